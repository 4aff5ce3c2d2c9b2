// The pictures of built-in command rows: each identifier drawn once and kept, the kept pictures
// bounded, and the front-application families always drawn afresh.
#include <gtest/gtest.h>

#include "shell/CommandIcons.h"

namespace {
SearchResult commandRow(const QString& id) {
  SearchResult row;
  row.id = id;
  row.kind = ResultKind::command;
  return row;
}

TEST(CommandIcons, KeptByIdentifierUpToTheLimit) {
  CommandIcons::resetForTesting();
  for (int i = 0; i < 501; ++i) CommandIcons::icon(commandRow(QStringLiteral("qc:sys:none%1").arg(i)));
  EXPECT_EQ(CommandIcons::cachedCount(), 501);
  CommandIcons::icon(commandRow(QStringLiteral("qc:sys:none0")));  // already kept
  EXPECT_EQ(CommandIcons::cachedCount(), 501);
  // The 502nd identifier empties the cache before it is kept.
  CommandIcons::icon(commandRow(QStringLiteral("qc:sys:another")));
  EXPECT_EQ(CommandIcons::cachedCount(), 1);
  CommandIcons::icon(commandRow(QStringLiteral("qc:nav:menus")));
  CommandIcons::icon(commandRow(QStringLiteral("qc:win:left-half")));
  EXPECT_EQ(CommandIcons::cachedCount(), 1);
  CommandIcons::resetForTesting();
}

TEST(CommandIcons, GlyphsAndSwatchesDraw) {
  for (const QuickCommands::Icon& icon :
       {QuickCommands::Icon(QuickCommands::Glyph{QStringLiteral("A")}), QuickCommands::Icon(QuickCommands::Swatch{QColor(255, 136, 0)}),
        QuickCommands::Icon(QuickCommands::ThemeIcon{QStringLiteral("no-such-icon-anywhere"), QStringLiteral("trash")})}) {
    const IconImage image = CommandIcons::draw(icon);
    ASSERT_FALSE(image.isNull());
    const QImage drawn = image.render(false);
    int opaque = 0;
    for (int y = 0; y < drawn.height(); ++y)
      for (int x = 0; x < drawn.width(); ++x) opaque += qAlpha(drawn.pixel(x, y)) > 0;
    EXPECT_GT(opaque, 20) << image.origin().toStdString();
  }
  EXPECT_EQ(CommandIcons::glyphImage(QStringLiteral("x")).size(), QSizeF(32, 32));
  const QImage swatch = CommandIcons::draw(QuickCommands::Swatch{QColor(255, 136, 0)}).render(false, 1);
  EXPECT_EQ(swatch.pixelColor(13, 13), QColor(255, 136, 0));
}
}  // namespace
