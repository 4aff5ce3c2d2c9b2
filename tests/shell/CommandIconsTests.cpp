// The pictures of built-in command rows: each identifier drawn once and kept, the kept pictures
// bounded, and the front-application families always drawn afresh.
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QPainter>
#include <algorithm>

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

// A joined emoji (a ZWJ sequence such as the mending heart, ❤️‍🩹) that the emoji font has as one
// picture is drawn as that one picture: every pixel's colour comes from the font, so light and
// dark draw the same, and it is as wide as one emoji, not a heart in the label's colour beside a
// bandage. A heart asked for in its emoji form (❤️) is the font's red heart too.
TEST(CommandIcons, AJoinedEmojiIsDrawnAsOnePicture) {
  if (!QFontDatabase::families().contains(QStringLiteral("Noto Color Emoji"))) GTEST_SKIP() << "no colour emoji font";
  // The inked columns of a drawing, left and right.
  const auto inked = [](const QImage& image) {
    int left = image.width(), right = -1;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (qAlpha(image.pixel(x, y)) > 24) left = std::min(left, x), right = std::max(right, x);
    return right - left + 1;
  };
  // Drawn into a wide box, so that two pictures side by side would show whole.
  const auto draw = [](const QString& text, bool dark) {
    QImage image(240, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    CommandIcons::glyphImage(text, true).paint(painter, QRectF(0, 0, 240, 40), dark);
    return image;
  };
  const int single = inked(draw(QString::fromUcs4(U"\U0001FA79"), false));
  for (const char32_t* joined : {U"\u2764\uFE0F\u200D\U0001FA79", U"\u2764\u200D\U0001FA79", U"\U0001F3F3\uFE0F\u200D\U0001F308",
                                  U"\u2764\uFE0F"}) {
    const QString text = QString::fromUcs4(joined);
    SCOPED_TRACE(text.toStdString());
    const QImage light = draw(text, false);
    EXPECT_EQ(light, draw(text, true)) << "a character drawn in the label's colour";
    EXPECT_LT(inked(light), single * 3 / 2) << "two pictures side by side";
  }
}
}  // namespace
