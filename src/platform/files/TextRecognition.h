#pragma once
// Reading the text in a picture, on this machine: Tesseract with its English data. Slow and
// memory-hungry for large pictures, so callers run it off the main thread; one recognition runs
// at a time, whoever calls.
#include <QImage>
#include <QString>
#include <QStringList>
#include <optional>

namespace TextRecognition {
// Pictures are scaled down first so that the longer side is at most this many pixels.
constexpr int kMaxSide = 4096;
// A smaller picture is enlarged up to this many times, while it stays within kEnlargedPixels.
constexpr int kMostEnlarged = 4;
constexpr qint64 kEnlargedPixels = 4'000'000;
struct Outcome {
  QStringList lines;  // the recognised lines, top to bottom, without blank ones
  QString error;      // why nothing could be read; empty on success
};
Outcome recognize(const QImage& image);
}  // namespace TextRecognition
