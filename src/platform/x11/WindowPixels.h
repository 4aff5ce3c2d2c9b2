#pragma once
// Pictures put straight into one of the program's own windows, past the toolkit's painting. The
// toolkit waits for the X server at every repaint of a region it has flushed before (a round trip,
// so that the server is done reading the shared image before it is written again); for an
// animation's frames that wait, and the wake-ups around it, cost more than the frame itself. A
// frame put here travels in the request, so nothing waits.
//
// What the toolkit later paints over the same place wins, as it should: it paints from the
// widget's own painting, which draws the same frame.
#include <QImage>
#include <QPoint>
#include <cstdint>

class QWindow;

class WindowPixels {
 public:
  // For the native window of `window` (a top-level); nothing is asked of the server yet.
  explicit WindowPixels(QWindow* window);
  ~WindowPixels();
  WindowPixels(const WindowPixels&) = delete;
  WindowPixels& operator=(const WindowPixels&) = delete;

  // Puts `image` (opaque, in device pixels) with its top left corner at `at`, in the window's
  // device pixels. False when this window cannot take it this way (not on an X server, a window
  // not made yet, a depth or byte order the image does not have, too large for one request): the
  // caller then paints through the toolkit as usual.
  bool put(const QImage& image, const QPoint& at);

  // The native window this was made for; a window made again needs a new WindowPixels.
  uint64_t windowId() const { return window_; }

 private:
  uint64_t window_ = 0;
  uint32_t gc_ = 0;
  uint8_t depth_ = 0;
  bool usable_ = true;
};
