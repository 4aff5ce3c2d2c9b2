// An owner of the X11 clipboard for the desktop tests that speaks the selection protocol itself,
// so that it can misbehave as no toolkit would. It takes the CLIPBOARD and serves one text (the
// first argument) as UTF8_STRING, offering TARGETS, UTF8_STRING and nothing else.
//   --silent       never answers a request: the program asking waits in vain
//   --ignore-for <ms>  answers no request that comes in its first <ms> milliseconds (it writes
//                  "ignored <target>" for each), as a program that hangs for a while and then
//                  comes back
//   --delay <ms>   answers each request only after <ms> milliseconds, as a slow program does
//   --value-delay <ms>  answers each request for a value (not TARGETS) only after <ms>
//   --retake <ms>  takes the clipboard again every <ms> milliseconds, as a program does that
//                  copies over and over
//   --numbered     serves the text followed by a space and the number of its take (1, 2, ...),
//                  so that each take is a copy of its own
//   --bytes <n>    serves n bytes of letters instead of the text
//   --forms <k>    offers the value in k further forms too, text/x-form-1 to text/x-form-k
//   --incr <piece> hands a value longer than <piece> bytes over in pieces of that size (INCR) as
//                  xclip does: one transfer at a time, every request that comes meanwhile left
//                  unanswered ("dropped <target>"), each next piece sent only when the asker has
//                  deleted the last, waited for without end; "finished <target> <bytes>" once the
//                  empty piece that ends it is written
//   --announce <n> states n bytes as the size of an INCR transfer, whatever it sends
//   --stall-after <k>  sends no piece after the k-th of a transfer (and still serves nobody else),
//                  saying "stalled <target>"; a line "resume" on standard input lets the stalled
//                  transfer go on
//   --piece-delay <ms> sends each piece of a transfer <ms> after the last was taken
//   --endless      a transfer never ends: after the value it sends it again, piece after piece
//   --conceal      offers the concealed mark too, so that clipboard managers leave the copy alone
// It writes "took" each time it has taken the clipboard, "lost" when another program takes it
// from it, "asked <target>" for every request it receives, answered or not, "sent <target> <bytes>"
// after each piece of a transfer with the bytes sent so far, and "abandoned <target> <bytes>" when
// the asker's window goes away in the middle of a transfer (which it then gives up). A line "take"
// on standard input takes the clipboard again; it runs until standard input closes.
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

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
  std::string text = argv[1];
  bool silent = false, numbered = false, endless = false, conceal = false;
  int retakeMs = 0, ignoreMs = 0, delayMs = 0, valueDelayMs = 0, pieceDelayMs = 0, forms = 0;
  long long pieceBytes = 0, announced = -1, stallAfter = -1;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--silent") == 0) silent = true;
    else if (std::strcmp(argv[i], "--numbered") == 0) numbered = true;
    else if (std::strcmp(argv[i], "--endless") == 0) endless = true;
    else if (std::strcmp(argv[i], "--conceal") == 0) conceal = true;
    else if (std::strcmp(argv[i], "--retake") == 0 && i + 1 < argc) retakeMs = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--ignore-for") == 0 && i + 1 < argc) ignoreMs = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--delay") == 0 && i + 1 < argc) delayMs = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--value-delay") == 0 && i + 1 < argc) valueDelayMs = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--piece-delay") == 0 && i + 1 < argc) pieceDelayMs = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--forms") == 0 && i + 1 < argc) forms = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--incr") == 0 && i + 1 < argc) pieceBytes = std::atoll(argv[++i]);
    else if (std::strcmp(argv[i], "--announce") == 0 && i + 1 < argc) announced = std::atoll(argv[++i]);
    else if (std::strcmp(argv[i], "--stall-after") == 0 && i + 1 < argc) stallAfter = std::atoll(argv[++i]);
    else if (std::strcmp(argv[i], "--bytes") == 0 && i + 1 < argc) {
      text.assign(size_t(std::atoll(argv[++i])), 'a');
      for (size_t k = 0; k < text.size(); ++k) text[k] = char('a' + k % 26);
    }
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
  const xcb_atom_t incr = atom(c, "INCR");
  std::vector<xcb_atom_t> offered{targets, utf8};
  for (int k = 1; k <= forms; ++k) offered.push_back(atom(c, ("text/x-form-" + std::to_string(k)).c_str()));
  if (conceal) offered.push_back(atom(c, "org.nspasteboard.ConcealedType"));

  const auto say = [](const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  };
  const auto take = [&] {
    ++takes;
    xcb_set_selection_owner(c, window, clipboard, XCB_CURRENT_TIME);
    // A round trip: the server has made us the owner before the test hears of it.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    say("took");
  };
  take();
  Clock::time_point next = Clock::now() + std::chrono::milliseconds(retakeMs);

  // The INCR transfer under way, if any: to whom, which value, how far.
  struct Transfer {
    xcb_window_t requestor = XCB_NONE;
    xcb_atom_t property = XCB_NONE, target = XCB_NONE;
    std::string value;
    size_t sent = 0;
    long long pieces = 0;
    bool stalled = false;   // the asker has taken the last piece, the next is held back
    bool released = false;  // let go on past the stall
    bool abandoned = false;
  };
  std::optional<Transfer> transfer;
  // The next piece of the transfer, once the asker has deleted the last one.
  const auto sendPiece = [&] {
    Transfer& t = *transfer;
    if (stallAfter >= 0 && t.pieces >= stallAfter && !t.released) {
      if (!t.stalled) say("stalled " + atomName(c, t.target));
      t.stalled = true;
      return;
    }
    t.stalled = false;
    if (pieceDelayMs > 0) ::usleep(useconds_t(pieceDelayMs) * 1000);
    const size_t offset = endless ? t.sent % t.value.size() : t.sent;
    const size_t n = std::min(t.value.size() - offset, size_t(pieceBytes));
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, t.requestor, t.property, t.target, 8, uint32_t(n), t.value.data() + offset);
    xcb_flush(c);
    t.sent += n;
    ++t.pieces;
    if (n == 0) {
      say("finished " + atomName(c, t.target) + " " + std::to_string(t.sent));
      transfer.reset();
      return;
    }
    say("sent " + atomName(c, t.target) + " " + std::to_string(t.sent));
  };

  for (;;) {
    // Events first: a round trip (a take, an atom's name) reads whatever came meanwhile into the
    // connection's queue, where a wait on the socket would never see it.
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      const uint8_t type = event->response_type & 0x7f;
      if (type == XCB_SELECTION_CLEAR) say("lost");
      if (type == XCB_DESTROY_NOTIFY && transfer &&
          reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window == transfer->requestor) {
        // As xclip, it goes on waiting for the asker, and serves nobody else.
        if (!transfer->abandoned) say("abandoned " + atomName(c, transfer->target) + " " + std::to_string(transfer->sent));
        transfer->abandoned = true;
      }
      if (type == XCB_PROPERTY_NOTIFY && transfer) {
        const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if (change->window == transfer->requestor && change->atom == transfer->property &&
            change->state == XCB_PROPERTY_DELETE)
          sendPiece();
      }
      if (type == XCB_SELECTION_REQUEST) {
        const auto* request = reinterpret_cast<const xcb_selection_request_event_t*>(event);
        const std::string target = atomName(c, request->target);
        say("asked " + target);
        const bool hanging = Clock::now() - started < std::chrono::milliseconds(ignoreMs);
        if (hanging) say("ignored " + target);
        if (transfer && !silent && !hanging) say("dropped " + target);
        if (!silent && !hanging && !transfer) {
          if (delayMs > 0) ::usleep(useconds_t(delayMs) * 1000);
          if (valueDelayMs > 0 && request->target != targets) ::usleep(useconds_t(valueDelayMs) * 1000);
          xcb_selection_notify_event_t notify;
          std::memset(&notify, 0, sizeof notify);
          notify.response_type = XCB_SELECTION_NOTIFY;
          notify.time = request->time;
          notify.requestor = request->requestor;
          notify.selection = request->selection;
          notify.target = request->target;
          notify.property = request->property;
          const bool value = std::find(offered.begin() + 1, offered.end(), request->target) != offered.end();
          const std::string served = numbered ? text + " " + std::to_string(takes) : text;
          if (request->target == targets) {
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, request->property, XCB_ATOM_ATOM, 32,
                                uint32_t(offered.size()), offered.data());
          } else if (value && pieceBytes > 0 && served.size() > size_t(pieceBytes)) {
            // Told of the asker's deletions from now on; the size first, the pieces as they are taken.
            const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
            xcb_change_window_attributes(c, request->requestor, XCB_CW_EVENT_MASK, &mask);
            const uint32_t size = uint32_t(announced >= 0 ? announced : (long long)served.size());
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, request->property, incr, 32, 1, &size);
            transfer = Transfer{request->requestor, request->property, request->target, served, 0, 0};
          } else if (value) {
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, request->property, request->target, 8,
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
      const std::string said(buffer, size_t(n));
      if (said.find("take") != std::string::npos) take();
      // The stalled transfer goes on: its asker has long taken the last piece.
      if (said.find("resume") != std::string::npos && transfer && transfer->stalled) {
        transfer->released = true;
        sendPiece();
      }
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
