// Whether a window is wholly covered, as a private Xvfb reports it: covering it, uncovering it,
// covering only part of it.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/x11/WindowVisibility.h"
#include "support/WaitFor.h"
#include "support/XvfbServer.h"

namespace {
// Plain windows of another client, stacked as they are mapped.
class Windows {
 public:
  explicit Windows(const QString& display) : c_(xcb_connect(display.toLatin1().constData(), nullptr)) {
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
  }
  ~Windows() { xcb_disconnect(c_); }

  xcb_window_t make(int x, int y, int width, int height) {
    const xcb_window_t window = xcb_generate_id(c_);
    const uint32_t background = screen_->white_pixel;
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window, screen_->root, int16_t(x), int16_t(y), uint16_t(width),
                      uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, XCB_CW_BACK_PIXEL,
                      &background);
    sync();
    return window;
  }
  void map(xcb_window_t window) {
    xcb_map_window(c_, window);
    sync();
  }
  void unmap(xcb_window_t window) {
    xcb_unmap_window(c_, window);
    sync();
  }
  void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

 private:
  xcb_connection_t* c_;
  xcb_screen_t* screen_;
};
}  // namespace

TEST(WindowVisibility, FollowsTheWindowBeingWhollyCoveredAndUncovered) {
  if (!XvfbServer::available()) GTEST_SKIP() << "Xvfb is not installed";
  XvfbServer server;
  ASSERT_TRUE(server.started());
  Windows windows(server.display());
  const xcb_window_t watched = windows.make(100, 100, 200, 150);

  std::vector<bool> reports;
  WindowVisibility visibility(server.display().toLatin1(), watched, [&](bool covered) { reports.push_back(covered); });
  windows.map(watched);
  EXPECT_FALSE(visibility.covered()) << "on screen and in view";

  // Another window over part of it: still seen.
  const xcb_window_t part = windows.make(150, 150, 60, 60);
  windows.map(part);
  // Then one over all of it.
  const xcb_window_t whole = windows.make(50, 50, 400, 300);
  windows.map(whole);
  ASSERT_TRUE(waitFor([&] { return visibility.covered(); })) << "wholly covered";
  EXPECT_EQ(reports, std::vector<bool>{true}) << "half covered is not covered";

  windows.unmap(whole);
  ASSERT_TRUE(waitFor([&] { return !visibility.covered(); })) << "in view again";
  EXPECT_EQ(reports, (std::vector<bool>{true, false}));
}
