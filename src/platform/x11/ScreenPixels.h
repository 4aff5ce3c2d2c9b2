#pragma once
// What the screen shows in a rectangle, read from the X server without holding up the caller.
// Where the server offers shared memory (MIT-SHM) it copies the pixels straight into ours, so only
// a short request and its answer cross the socket; otherwise they come as an ordinary reply. The
// picture is asked for at once and taken later: the server copies it while the caller goes on
// (maps a window, say), and taking it waits only for whatever is still missing.
#include <QImage>
#include <QRect>
#include <memory>

class ScreenPixels {
 public:
  // Asks for the pixels of `area`, in the root window's own pixels, clipped to the root window.
  // Nothing when there is no X11 display or the area is empty.
  static std::unique_ptr<ScreenPixels> request(const QRect& area);
  // Gets ready to answer quickly: the shared memory and what the server says of its pixels, so
  // that the first request costs no more than later ones.
  static void prepare();
  ~ScreenPixels();
  ScreenPixels(const ScreenPixels&) = delete;
  ScreenPixels& operator=(const ScreenPixels&) = delete;

  // The area asked for, after clipping.
  QRect area() const { return area_; }
  bool throughSharedMemory() const { return shared_ != nullptr; }
  // The picture (RGB32, its unused byte 0xff as the format has it), waiting for the server if it has not answered yet; a null image when it
  // refused or speaks a pixel format other than 32-bit true colour. Another thread may take it
  // (the object is then that thread's until it is gone): what the wait read off the connection
  // besides is handed to the main thread's event handlers.
  QImage take();

  struct Segment;

 private:
  ScreenPixels() = default;
  QRect area_;
  unsigned int sequence_ = 0;
  bool taken_ = false;
  QImage image_;
  std::unique_ptr<Segment> shared_;
};
