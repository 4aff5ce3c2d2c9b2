#pragma once
// Capturing the text of a screen region: the launcher row that starts it, the capture itself
// (the user drags out a region, its text is recognised on this machine), the recognition of an
// image file, and the test image the control channel recognises instead of the screen.
#include <QImage>
#include <QList>
#include <QString>
#include <functional>

#include "foundation/SearchResult.h"

namespace TextCapture {
struct Outcome {
  enum class Kind { text, failed, cancelled, nothingFound };
  Kind kind = Kind::cancelled;
  QString text;  // the recognised lines joined by line feeds, or the failure sentence
  bool operator==(const Outcome&) const = default;
};

// The one "capture:screen" row when the query reads as one of the row's keywords, else none.
QList<SearchResult> results(const QString& query);
// Whether the screen can be read without the desktop asking first (the row's subtitle says so).
bool readsScreenWithoutAsking();
// One interactive capture; `completion` runs exactly once, on the main thread.
void captureRegion(std::function<void(const Outcome&)> completion);
// Reads the text of a captured region off the main thread, saying on the screen that it is
// reading until `completion` (on the main thread) has had the outcome; never `cancelled`.
void readRegion(const QImage& region, std::function<void(const Outcome&)> completion);
// What the screen says meanwhile.
inline constexpr char kReading[] = "Reading the text in the region…";
// Reads the text of an image file; never `cancelled`. Blocking.
Outcome recognise(const QString& path);
// Writes a 900 by 220 white PNG with the text in black at 56 points; false on any failure.
bool writeTestImage(const QString& text, const QString& path);
}  // namespace TextCapture
