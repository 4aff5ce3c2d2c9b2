#pragma once
// The interactive capture of a screen region: the user drags out a rectangle and gets its
// picture. The desktop portal's interactive screenshot (org.freedesktop.portal.Screenshot) is
// asked first, where a portal answers; on X11 without one, our own picker freezes the screen
// under the mouse and lets the user drag over it (Escape or a right click backs out).
#include <QImage>
#include <QString>
#include <functional>
#include <optional>

namespace ScreenRegionCapture {
struct Result {
  enum class Kind { image, cancelled, failed };
  Kind kind = Kind::cancelled;
  QImage image;     // the region, in device pixels
  QString message;  // why it failed
};
// Whether the screen can be read without the desktop asking the user first (an X11 session).
bool readsWithoutAsking();
// Starts a capture; `done` runs once, on the main thread.
void capture(std::function<void(const Result&)> done);
// While the program's windows that stepped aside for a capture come back: the picture of the
// screen with the given geometry as the capture took it, without them. The screen itself may
// still show the capture's dimmed copy for a moment, until every window under it has painted
// itself again. Nothing at any other time or for another screen.
std::optional<QImage> screenBehindReturningWindows(const QRect& screenGeometry);
// The rectangle a drag from `a` to `b` covers, clipped to `bounds` (empty when it covers nothing).
QRect dragRect(const QPoint& a, const QPoint& b, const QRect& bounds);
}  // namespace ScreenRegionCapture
