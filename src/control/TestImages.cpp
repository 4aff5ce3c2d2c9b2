/*
 * Draws test pictures in memory and returns them as PNG bytes. Both public functions fill a QImage
 * and pass it to png(). An empty optional means that the size was refused, or that the image could
 * not be allocated or encoded.
 */
#include "control/TestImages.h"

#include <QBuffer>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>

namespace TestImages {
namespace {
std::optional<QByteArray> png(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) return std::nullopt;
  return bytes;
}
}  // namespace

std::optional<QByteArray> seededPNG(qint64 seed, qint64 width, qint64 height) {
  // Large enough for any test, small enough never to exhaust memory on a typo.
  if (width < 1 || height < 1 || width > 16384 || height > 16384) return std::nullopt;
  // At four bytes a pixel the largest size takes 1 GiB, so the allocation can still fail; QImage
  // is then null.
  QImage image(int(width), int(height), QImage::Format_ARGB32);
  if (image.isNull()) return std::nullopt;
  // Seeds repeat every 256: 300 and 44 both give 44 / 255. The remainder of a negative seed is
  // zero or below, which the clamp lifts to 0.
  const double red = std::clamp(double(seed % 256) / 255.0, 0.0, 1.0);
  image.fill(QColor::fromRgbF(float(red), 0.35f, 0.75f, 1.0f));
  return png(image);
}

std::optional<QByteArray> textPNG(const QString& text) {
  constexpr int kWidth = 900, kHeight = 260, kBand = 36;
  QImage image(kWidth, kHeight, QImage::Format_ARGB32);
  if (image.isNull()) return std::nullopt;
  image.fill(QColor::fromRgbF(0.97f, 0.97f, 0.97f, 1.0f));
  QPainter painter(&image);
  painter.fillRect(0, 0, kWidth, kBand, QColor::fromRgbF(0.2f, 0.45f, 0.95f, 1.0f));
  QFont font = QGuiApplication::font();
  font.setPixelSize(54);
  font.setWeight(QFont::DemiBold);
  painter.setFont(font);
  painter.setPen(QColor::fromRgbF(0.1f, 0.1f, 0.1f, 1.0f));
  // The line's lower edge sits 80 pixels above the bottom of the picture.
  const QFontMetrics metrics(font);
  // drawText() takes the baseline, so the descent comes off the lower edge at 180: a descent of 12
  // puts the baseline at 168.
  painter.drawText(48, kHeight - 80 - metrics.descent(), text);
  // The painter must let go of the image before it is encoded.
  painter.end();
  return png(image);
}
}  // namespace TestImages
