#pragma once
// Whether a window of ours is wholly covered by other windows, as the X server tells it
// (VisibilityNotify): an animation inside it may then rest, for nobody can see it. Without X11
// nothing is ever reported, so a window counts as uncovered. Under a compositing manager the
// server reports every window as uncovered, which is what it then looks like to the user as well
// (the compositor may show it through translucent windows above it).
#include <QByteArray>
#include <cstdint>
#include <functional>
#include <memory>

class X11Connection;

class WindowVisibility {
 public:
  // Follows the window on the process's own X connection; `covered` is called on the main thread
  // each time the window becomes wholly covered (true) or partly or fully visible again (false).
  WindowVisibility(uint64_t windowId, std::function<void(bool covered)> covered);
  // The same on a connection to the named display ("" means $DISPLAY), for tests.
  WindowVisibility(const QByteArray& displayName, uint64_t windowId, std::function<void(bool covered)> covered);
  ~WindowVisibility();
  WindowVisibility(const WindowVisibility&) = delete;
  WindowVisibility& operator=(const WindowVisibility&) = delete;

  uint64_t windowId() const { return window_; }
  // The last state the server reported; false before any report.
  bool covered() const { return covered_; }

 private:
  void start(X11Connection* connection);

  struct Connection;
  std::unique_ptr<Connection> connection_;
  uint64_t window_ = 0;
  bool covered_ = false;
  int handler_ = 0;
  std::function<void(bool)> changed_;
};
