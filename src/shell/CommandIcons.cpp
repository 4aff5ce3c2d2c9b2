#include "shell/CommandIcons.h"

#include <QFontMetricsF>
#include <QHash>
#include <QPainter>

#include "platform/files/WorkspaceIcons.h"
#include "ui/Glass.h"

namespace CommandIcons {
namespace {
constexpr int kCacheLimit = 500;

QHash<QString, IconImage>& cache() {
  static QHash<QString, IconImage> pictures;
  return pictures;
}

IconImage swatch(const QColor& colour) {
  return IconImage::drawn(
      QSizeF(26, 26),
      [colour](QPainter& painter, const QRectF& bounds, bool) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF inner = bounds.adjusted(3, 3, -3, -3);
        const QPainterPath shape = Glass::roundedRect(inner, 6);
        painter.fillPath(shape, colour);
        QColor rim(Qt::white);
        rim.setAlphaF(0.35f);
        painter.setPen(QPen(rim, 1));
        painter.drawPath(shape);
        painter.restore();
      },
      QStringLiteral("swatch:") + colour.name());
}

IconImage themed(const QuickCommands::ThemeIcon& icon) {
  const QImage image = WorkspaceIcons::themeIcon(icon.name, 64);
  if (image.isNull()) return ResultIcons::symbol(icon.orSymbol);
  return IconImage::fromImage(image, QStringLiteral("theme:") + icon.name, QSizeF(34, 34));
}
}  // namespace

IconImage glyphImage(const QString& given, bool emoji) {
  // The emoji font draws everything in its emoji form, so the selector asking for that form
  // (U+FE0F) is left out: the toolkit gave a character followed by it to the text font, which has
  // both, and a joined emoji such as the mending heart came out as a plain heart beside a bandage.
  const QString text = emoji ? QString(given).remove(QChar(0xFE0F)) : given;
  return IconImage::drawn(
      QSizeF(32, 32),
      [text, emoji](QPainter& painter, const QRectF& bounds, bool dark) {
        QFont font = Glass::systemFont(24);
        if (emoji) font.setFamilies({QStringLiteral("Noto Color Emoji"), font.family()});
        const QFontMetricsF metrics(font);
        painter.save();
        painter.setFont(font);
        painter.setPen(Glass::labelColor().resolve(dark));
        // Centred by the measured size, as the text would be laid out by itself.
        const QPointF origin(bounds.x() + (bounds.width() - metrics.horizontalAdvance(text)) * 0.5,
                             bounds.y() + (bounds.height() - metrics.height()) * 0.5 + metrics.ascent());
        painter.drawText(origin, text);
        painter.restore();
      },
      QStringLiteral("glyph:") + given);
}

IconImage draw(const QuickCommands::Icon& icon) {
  if (const auto* result = std::get_if<ResultIcon>(&icon)) return ResultIcons::image(*result);
  if (const auto* glyph = std::get_if<QuickCommands::Glyph>(&icon)) return glyphImage(glyph->text, glyph->emoji);
  if (const auto* colour = std::get_if<QuickCommands::Swatch>(&icon)) return swatch(colour->colour);
  return themed(std::get<QuickCommands::ThemeIcon>(icon));
}

IconImage icon(const SearchResult& row) {
  const QuickCommands::IconChoice choice = QuickCommands::icon(row);
  if (!choice.cacheable) return draw(choice.icon);
  QHash<QString, IconImage>& pictures = cache();
  if (const auto it = pictures.constFind(row.id); it != pictures.constEnd()) return *it;
  IconImage made = draw(choice.icon);
  if (pictures.size() > kCacheLimit) pictures.clear();
  pictures.insert(row.id, made);
  return made;
}

int cachedCount() { return int(cache().size()); }

void resetForTesting() { cache().clear(); }
}  // namespace CommandIcons
