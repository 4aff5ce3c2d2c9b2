// An owner of the X11 clipboard for the desktop tests that speaks the selection protocol itself,
// so that it can misbehave as no toolkit would. It takes the CLIPBOARD and serves one text (the
// first argument) as UTF8_STRING, offering TARGETS, UTF8_STRING and nothing else.
//   --silent       never answers a request: the program asking waits in vain
//   --ignore-for <ms>  answers no request that comes in its first <ms> milliseconds (it writes
//                  "ignored <target>" for each), as a program that hangs for a while and then
//                  comes back
//   --delay <ms>   answers each request only after <ms> milliseconds, as a slow program does
//   --retake <ms>  takes the clipboard again every <ms> milliseconds, as a program does that
//                  copies over and over
//   --numbered     serves the text followed by a space and the number of its take (1, 2, ...),
//                  so that each take is a copy of its own
// It writes "took" each time it has taken the clipboard and "asked <target>" for every request
// it receives, answered or not. A line "take" on standard input takes the clipboard again; it runs
// until standard input closes.
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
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

std::string atomName(xcb_connection_t* c, xcb_atom_t a) {
  xcb_get_atom_name_reply_t* reply = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, a), nullptr);
  if (!reply) return "?";
  std::string name(xcb_get_atom_name_name(reply), size_t(xcb_get_atom_name_name_length(reply)));
  std::free(reply);
  return name;
}

using Clock = std::chrono::steady_clock;
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string text = argv[1];
  bool silent = false, numbered = false;
  int retakeMs = 0, ignoreMs = 0, delayMs = 0;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--silent") == 0) silent = true;
    else if (std::strcmp(argv[i], "--numbered") == 0) numbered = true;
    else if (std::strcmp(argv[i], "--retake") == 0 && i + 1 < argc) retakeMs = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--ignore-for") == 0 && i + 1 < argc) ignoreMs = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--delay") == 0 && i + 1 < argc) delayMs = std::atoi(argv[++i]);
  }
  const Clock::time_point started = Clock::now();
  int takes = 0;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 2;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t window = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  const xcb_atom_t clipboard = atom(c, "CLIPBOARD");
  const xcb_atom_t targets = atom(c, "TARGETS");
  const xcb_atom_t utf8 = atom(c, "UTF8_STRING");

  const auto take = [&] {
    ++takes;
    xcb_set_selection_owner(c, window, clipboard, XCB_CURRENT_TIME);
    // A round trip: the server has made us the owner before the test hears of it.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    std::printf("took\n");
    std::fflush(stdout);
  };
  take();
  Clock::time_point next = Clock::now() + std::chrono::milliseconds(retakeMs);

  for (;;) {
    int waitMs = -1;
    if (retakeMs > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
      waitMs = int(left < 0 ? 0 : left);
    }
    pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {0, POLLIN, 0}};
    ::poll(fds, 2, waitMs);
    if (fds[1].revents) {
      char buffer[64];
      const ssize_t n = ::read(0, buffer, sizeof buffer);
      if (n <= 0) break;
      if (std::string(buffer, size_t(n)).find("take") != std::string::npos) take();
    }
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      if ((event->response_type & 0x7f) == XCB_SELECTION_REQUEST) {
        const auto* request = reinterpret_cast<const xcb_selection_request_event_t*>(event);
        std::printf("asked %s\n", atomName(c, request->target).c_str());
        std::fflush(stdout);
        const bool hanging = Clock::now() - started < std::chrono::milliseconds(ignoreMs);
        if (hanging) {
          std::printf("ignored %s\n", atomName(c, request->target).c_str());
          std::fflush(stdout);
        }
        if (!silent && !hanging) {
          if (delayMs > 0) ::usleep(useconds_t(delayMs) * 1000);
          xcb_selection_notify_event_t notify;
          std::memset(&notify, 0, sizeof notify);
          notify.response_type = XCB_SELECTION_NOTIFY;
          notify.time = request->time;
          notify.requestor = request->requestor;
          notify.selection = request->selection;
          notify.target = request->target;
          notify.property = request->property;
          if (request->target == targets) {
            const xcb_atom_t offered[] = {targets, utf8};
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, request->property, XCB_ATOM_ATOM, 32, 2,
                                offered);
          } else if (request->target == utf8) {
            const std::string served = numbered ? text + " " + std::to_string(takes) : text;
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, request->property, utf8, 8,
                                uint32_t(served.size()), served.data());
          } else {
            notify.property = XCB_ATOM_NONE;
          }
          xcb_send_event(c, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
          xcb_flush(c);
        }
      }
      std::free(event);
    }
    if (xcb_connection_has_error(c)) break;
    if (retakeMs > 0 && Clock::now() >= next) {
      take();
      next = Clock::now() + std::chrono::milliseconds(retakeMs);
    }
  }
  xcb_disconnect(c);
  return 0;
}
