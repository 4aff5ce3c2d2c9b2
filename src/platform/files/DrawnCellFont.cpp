#include "platform/files/DrawnCellFont.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHash>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {
// No terminal font smaller than this is read; no terminal's cells are wider. A hinted font is
// drawn in whole pixels whatever size in points it is set in, so whole sizes are drawn.
constexpr int kFewestPixels = 6, kMostCellWidth = 40;

DrawnCellFont drawn(const QString& family, int pixels, QFont::HintingPreference hinting, int width) {
  QFont font(family);
  font.setPixelSize(pixels);
  // Each character's drawing stands alone, as in a terminal's cell; no shapes are joined.
  font.setStyleStrategy(QFont::NoSubpixelAntialias);
  font.setHintingPreference(hinting);
  const QFontMetricsF metrics(font);
  DrawnCellFont out;
  out.family = family;
  out.pixelSize = pixels;
  out.width = width;
  out.ascent = int(std::ceil(metrics.ascent()));
  out.descent = int(std::ceil(metrics.descent()));
  const QFontMetrics whole(font);
  const auto draw = [&](QChar c) {
    QImage cell(out.width, out.height(), QImage::Format_RGB32);
    cell.setDotsPerMeterX(3780);
    cell.setDotsPerMeterY(3780);
    cell.fill(Qt::white);
    {
      QPainter painter(&cell);
      painter.setFont(font);
      painter.setPen(Qt::black);
      painter.drawText(QPointF(0, out.ascent), QString(c));
    }
    std::vector<float> ink(size_t(out.width) * size_t(out.height()));
    for (int y = 0; y < out.height(); ++y) {
      const QRgb* row = reinterpret_cast<const QRgb*>(cell.constScanLine(y));
      for (int x = 0; x < out.width; ++x) ink[size_t(y * out.width + x)] = float(255 - qGray(row[x])) / 255.f;
    }
    return ink;
  };
  // Another font would stand in for one it lacks, and that drawing is no terminal's.
  for (const QChar c : DrawnCellFont::drawnCharacters())
    if (whole.inFont(c)) {
      out.characters += c;
      out.ink.push_back(draw(c));
    }
  for (const QChar c : QStringLiteral("\u2018\u2019\u201a\u201c\u201d\u201e"))
    if (whole.inFont(c)) {
      out.curlyQuotes += c;
      out.curlyInk.push_back(draw(c));
    }
  return out;
}
}  // namespace

const QString& DrawnCellFont::drawnCharacters() {
  static const QString all = [] {
    QString out;
    for (char16_t c = u'!'; c <= u'~'; ++c) out += QChar(c);
    for (char16_t c = 0xa1; c <= 0xff; ++c)
      if (c != 0xad) out += QChar(c);  // a soft hyphen is drawn as nothing
    return out + QStringLiteral("\u20ac");
  }();
  return all;
}

QList<DrawnCellFont> DrawnCellFont::installed(int width) {
  static std::mutex lock;
  static QHash<int, QList<DrawnCellFont>> byWidth;
  std::lock_guard guard(lock);
  if (const auto found = byWidth.constFind(width); found != byWidth.constEnd()) return *found;
  QList<DrawnCellFont> fonts;
  if (width > 2 && width <= kMostCellWidth)
    for (const QString& family : QFontDatabase::families(QFontDatabase::Latin)) {
      if (!QFontDatabase::isFixedPitch(family) || !QFontDatabase::isSmoothlyScalable(family)) continue;
      QFont probe(family);
      probe.setPixelSize(100);
      const double perPixel = QFontMetricsF(probe).horizontalAdvance(u'M') / 100.0;
      if (perPixel <= 0.2 || perPixel > 1.2) continue;
      // A terminal's cells are as wide as its font's widest character, which can be a pixel wider
      // than its letters: every size whose letters are within a pixel of the cells. And the
      // desktop's settings say how fonts are hinted, which a terminal follows: both ways.
      for (int px = std::max(kFewestPixels, int(std::floor((width - 1) / perPixel))); px <= int(std::ceil((width + 0.5) / perPixel)); ++px)
        for (const QFont::HintingPreference hinting : {QFont::PreferDefaultHinting, QFont::PreferNoHinting}) {
          DrawnCellFont font = drawn(family, px, hinting, width);
          // An alias ("Monospace") draws as the font it names.
          const bool again = std::any_of(fonts.cbegin(), fonts.cend(), [&](const DrawnCellFont& f) { return f.ink == font.ink; });
          if (font.height() > 0 && !again) fonts << font;
        }
    }
  byWidth.insert(width, fonts);
  return fonts;
}
