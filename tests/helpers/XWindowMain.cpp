// Another process's windows for the desktop tests, each made exactly as asked, with no toolkit
// adding properties of its own. Every argument makes one window: "<instance>.<class>" for its
// WM_CLASS, then optionally "=<pid>" for the process it names in _NET_WM_PID ("=self" for this
// process's own). The window identifiers are written to standard output, one line each, then
// "ready"; the windows stay until standard input closes.
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
  const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
  std::free(reply);
  return value;
}
}  // namespace

int main(int argc, char** argv) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 2;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  for (int i = 1; i < argc; ++i) {
    std::string spec = argv[i];
    std::string pid;
    if (const size_t equals = spec.find('='); equals != std::string::npos) {
      pid = spec.substr(equals + 1);
      spec.resize(equals);
    }
    const size_t dot = spec.find('.');
    std::string wmClass = spec.substr(0, dot) + '\0' + (dot == std::string::npos ? spec : spec.substr(dot + 1)) + '\0';
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 200, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, uint32_t(wmClass.size()),
                        wmClass.data());
    if (!pid.empty()) {
      const uint32_t value = pid == "self" ? uint32_t(::getpid()) : uint32_t(std::strtoul(pid.c_str(), nullptr, 10));
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &value);
    }
    xcb_map_window(c, window);
    std::printf("%u\n", window);
  }
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  std::printf("ready\n");
  std::fflush(stdout);
  char buffer[64];
  while (::read(0, buffer, sizeof buffer) > 0) {
  }
  xcb_disconnect(c);
  return 0;
}
