#include "platform/X11Selection.h"

#include <poll.h>
#include <xcb/xcb.h>

#include <QDeadlineTimer>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

namespace X11Selection {
namespace {
struct Free {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Free>;

// One read: a connection, an unmapped window whose property receives the value, the atoms.
class Reader {
 public:
  Reader(const QByteArray& display, const QByteArray& selection) {
    connection_ = xcb_connect(display.isEmpty() ? nullptr : display.constData(), nullptr);
    if (!connection_ || xcb_connection_has_error(connection_)) return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    if (!screen) return;
    window_ = xcb_generate_id(connection_);
    // Property changes on the window drive an INCR transfer.
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    selection_ = atom(selection.constData());
    property_ = atom("BREVANE_SELECTION");
    incr_ = atom("INCR");
    ready_ = selection_ && property_ && incr_;
  }
  ~Reader() {
    // Dropping the connection also ends a transfer the owner would go on with: its next write
    // to the window fails.
    if (connection_) xcb_disconnect(connection_);
  }

  bool ready() const { return ready_; }

  xcb_atom_t atom(const char* name) {
    Owned<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
  }

  // Whether the selection's owner is the client that made `window`.
  bool ownedByClientOf(xcb_window_t window) {
    Owned<xcb_get_selection_owner_reply_t> reply(
        xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, selection_), nullptr));
    if (!reply || reply->owner == XCB_NONE) return false;
    const uint32_t mask = xcb_get_setup(connection_)->resource_id_mask;
    return (reply->owner & ~mask) == (window & ~mask);
  }

  Fetched read(xcb_atom_t target, qint64 maxBytes, const QDeadlineTimer& deadline) {
    Fetched out;
    xcb_delete_property(connection_, window_, property_);
    xcb_convert_selection(connection_, window_, selection_, target, property_, XCB_CURRENT_TIME);
    xcb_flush(connection_);
    Owned<xcb_generic_event_t> notify = waitFor(XCB_SELECTION_NOTIFY, deadline);
    if (!notify) return out;
    const auto* selection = reinterpret_cast<const xcb_selection_notify_event_t*>(notify.get());
    if (selection->property == XCB_ATOM_NONE) {
      out.outcome = Fetched::Outcome::notOffered;
      return out;
    }
    // The length first, without the value: the server keeps the value until it is asked for.
    Owned<xcb_get_property_reply_t> head(property(false, 0, 1));
    if (!head) return out;
    if (head->type == incr_) return incremental(head.get(), maxBytes, deadline);
    const qint64 size = qint64(xcb_get_property_value_length(head.get())) + qint64(head->bytes_after);
    out.size = size;
    if (size > maxBytes) {
      out.outcome = Fetched::Outcome::tooLarge;
      return out;
    }
    Owned<xcb_get_property_reply_t> whole(property(true, 0, uint32_t((size + 3) / 4)));
    if (!whole) return out;
    out.bytes = QByteArray(static_cast<const char*>(xcb_get_property_value(whole.get())),
                           xcb_get_property_value_length(whole.get()));
    out.outcome = Fetched::Outcome::data;
    return out;
  }

 private:
  xcb_get_property_reply_t* property(bool remove, uint32_t offset, uint32_t words) {
    return xcb_get_property_reply(
        connection_, xcb_get_property(connection_, remove, window_, property_, XCB_GET_PROPERTY_TYPE_ANY, offset, words),
        nullptr);
  }

  // An INCR transfer: the property holds the size the owner expects to send (a lower bound);
  // deleting it asks for the first piece, each piece is taken by deleting it, and an empty
  // piece ends the transfer.
  Fetched incremental(const xcb_get_property_reply_t* head, qint64 maxBytes, const QDeadlineTimer& deadline) {
    Fetched out;
    if (xcb_get_property_value_length(head) >= 4) {
      uint32_t hint = 0;
      std::memcpy(&hint, xcb_get_property_value(head), 4);
      out.size = qint64(hint);
    }
    if (out.size > maxBytes) {
      out.outcome = Fetched::Outcome::tooLarge;
      return out;
    }
    xcb_delete_property(connection_, window_, property_);
    xcb_flush(connection_);
    QByteArray bytes;
    for (;;) {
      Owned<xcb_generic_event_t> event = waitFor(XCB_PROPERTY_NOTIFY, deadline, [this](const xcb_generic_event_t* e) {
        const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(e);
        return p->window == window_ && p->atom == property_ && p->state == XCB_PROPERTY_NEW_VALUE;
      });
      if (!event) return out;
      // The piece's length first: one that would carry the value past the limit is not fetched.
      Owned<xcb_get_property_reply_t> length(property(false, 0, 0));
      if (!length) return out;
      const qint64 piece = qint64(length->bytes_after);
      if (bytes.size() + piece > maxBytes) {
        out.outcome = Fetched::Outcome::tooLarge;
        out.size = std::max<qint64>(out.size, bytes.size() + piece);
        return out;
      }
      Owned<xcb_get_property_reply_t> chunk(property(true, 0, uint32_t((piece + 3) / 4)));
      if (!chunk) return out;
      const int n = xcb_get_property_value_length(chunk.get());
      if (n == 0) break;
      bytes.append(static_cast<const char*>(xcb_get_property_value(chunk.get())), n);
    }
    out.size = bytes.size();
    out.bytes = std::move(bytes);
    out.outcome = Fetched::Outcome::data;
    return out;
  }

  // The next event of the type (and, when given, that passes the test) before the deadline.
  Owned<xcb_generic_event_t> waitFor(uint8_t type, const QDeadlineTimer& deadline,
                                     const std::function<bool(const xcb_generic_event_t*)>& wanted = {}) {
    for (;;) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        Owned<xcb_generic_event_t> owned(event);
        if ((event->response_type & 0x7f) == type && (!wanted || wanted(event))) return owned;
      }
      if (xcb_connection_has_error(connection_) || deadline.hasExpired()) return nullptr;
      pollfd fd{xcb_get_file_descriptor(connection_), POLLIN, 0};
      ::poll(&fd, 1, int(std::clamp<qint64>(deadline.remainingTime(), 0, 1000)));
    }
  }

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t window_ = 0;
  xcb_atom_t selection_ = 0, property_ = 0, incr_ = 0;
  bool ready_ = false;
};
}  // namespace

std::optional<Fetched> read(const QByteArray& display, const Request& request) {
  Reader reader(display, request.selection);
  if (!reader.ready()) return std::nullopt;
  const QDeadlineTimer deadline(request.timeoutMs);
  Fetched last;
  last.outcome = Fetched::Outcome::notOffered;
  if (request.sameClientAs && !reader.ownedByClientOf(xcb_window_t(request.sameClientAs))) return last;
  for (const QByteArray& name : request.targets) {
    const xcb_atom_t target = reader.atom(name.constData());
    if (!target) continue;
    last = reader.read(target, request.maxBytes, deadline);
    last.target = name;
    if (last.outcome != Fetched::Outcome::notOffered) return last;
  }
  return last;
}

std::optional<Fetched> read(const QByteArray& display, const QList<QByteArray>& targets, qint64 maxBytes,
                            int timeoutMs) {
  Request request;
  request.targets = targets;
  request.maxBytes = maxBytes;
  request.timeoutMs = timeoutMs;
  return read(display, request);
}
}  // namespace X11Selection
