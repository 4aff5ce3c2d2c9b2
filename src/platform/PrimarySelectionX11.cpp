// The PRIMARY selection on X11: the owner is asked to convert it into a property of a small
// window of ours, on a connection of our own whose events nothing else reads.
#include <poll.h>
#include <xcb/xcb.h>

#include <QDeadlineTimer>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "platform/PrimarySelection.h"

namespace {
class X11Primary final : public PrimarySelection {
 public:
  explicit X11Primary(xcb_connection_t* connection) : c_(connection) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    requestor_ = xcb_generate_id(c_);
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, requestor_, screen->root, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    utf8_ = atom("UTF8_STRING");
    incr_ = atom("INCR");
    property_ = atom("BREVANE_SELECTION");
  }

  ~X11Primary() override { xcb_disconnect(c_); }

  std::optional<QString> textOwnedBy(quint64 window, int timeoutMs) override {
    if (!window || xcb_connection_has_error(c_)) return std::nullopt;
    const QDeadlineTimer deadline(timeoutMs);
    // Answers to an earlier read that gave up waiting.
    while (xcb_generic_event_t* stale = xcb_poll_for_event(c_)) std::free(stale);
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, XCB_ATOM_PRIMARY), nullptr);
    const xcb_window_t owner = reply ? reply->owner : XCB_NONE;
    std::free(reply);
    if (owner == XCB_NONE || !sameClient(owner, xcb_window_t(window))) return std::nullopt;
    if (auto bytes = convert(utf8_, deadline)) return QString::fromUtf8(*bytes);
    if (deadline.hasExpired()) return std::nullopt;
    // An owner from before UTF-8 offers Latin-1 text only.
    if (auto bytes = convert(XCB_ATOM_STRING, deadline)) return QString::fromLatin1(*bytes);
    return std::nullopt;
  }

 private:
  xcb_atom_t atom(const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t out = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return out;
  }

  // Windows of one client share the high bits the server handed that client for its identifiers.
  bool sameClient(xcb_window_t a, xcb_window_t b) const {
    const uint32_t mask = xcb_get_setup(c_)->resource_id_mask;
    return (a & ~mask) == (b & ~mask);
  }

  // Reads events until one satisfies `wanted`; false when the deadline passes first.
  bool waitFor(const std::function<bool(const xcb_generic_event_t*)>& wanted, const QDeadlineTimer& deadline) {
    for (;;) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
        const bool found = wanted(event);
        std::free(event);
        if (found) return true;
      }
      if (xcb_connection_has_error(c_) || deadline.hasExpired()) return false;
      pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
      ::poll(&fd, 1, int(std::max<qint64>(1, deadline.remainingTime())));
    }
  }

  // The selection as `target`, or nothing when the owner refused, sent too much or took too long.
  std::optional<QByteArray> convert(xcb_atom_t target, const QDeadlineTimer& deadline) {
    xcb_delete_property(c_, requestor_, property_);
    xcb_convert_selection(c_, requestor_, XCB_ATOM_PRIMARY, target, property_, XCB_CURRENT_TIME);
    xcb_flush(c_);
    bool converted = false;
    const bool answered = waitFor(
        [&](const xcb_generic_event_t* e) {
          if ((e->response_type & 0x7f) != XCB_SELECTION_NOTIFY) return false;
          const auto* n = reinterpret_cast<const xcb_selection_notify_event_t*>(e);
          if (n->requestor != requestor_ || n->selection != XCB_ATOM_PRIMARY) return false;
          converted = n->property != XCB_NONE;
          return true;
        },
        deadline);
    if (!answered || !converted) return std::nullopt;
    bool incremental = false;
    std::optional<QByteArray> bytes = take(&incremental);
    if (!bytes || !incremental) return bytes;
    // A large selection comes in pieces: each is put in the property once we delete the last, and
    // an empty piece ends it.
    QByteArray whole;
    for (;;) {
      const bool more = waitFor(
          [&](const xcb_generic_event_t* e) {
            if ((e->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
            const auto* n = reinterpret_cast<const xcb_property_notify_event_t*>(e);
            return n->window == requestor_ && n->atom == property_ && n->state == XCB_PROPERTY_NEW_VALUE;
          },
          deadline);
      if (!more) return std::nullopt;
      const std::optional<QByteArray> piece = take(nullptr);
      if (!piece) return std::nullopt;
      if (piece->isEmpty()) return whole;
      whole += *piece;
      if (whole.size() > kMostBytes) return std::nullopt;
    }
  }

  // The property's bytes, deleting it (which asks an incremental owner for the next piece).
  std::optional<QByteArray> take(bool* incremental) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c_, xcb_get_property(c_, 1, requestor_, property_, XCB_GET_PROPERTY_TYPE_ANY, 0, uint32_t(kMostBytes / 4)),
        nullptr);
    if (!reply) return std::nullopt;
    std::optional<QByteArray> out;
    if (reply->bytes_after == 0) {
      if (incremental) *incremental = reply->type == incr_;
      out = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
      if (incremental && *incremental) out = QByteArray();
    }
    std::free(reply);
    xcb_flush(c_);
    return out;
  }

  xcb_connection_t* c_;
  xcb_window_t requestor_ = XCB_NONE;
  xcb_atom_t utf8_ = XCB_NONE, incr_ = XCB_NONE, property_ = XCB_NONE;
};
}  // namespace

std::unique_ptr<PrimarySelection> PrimarySelection::makeX11(const QByteArray& displayName) {
  xcb_connection_t* c = xcb_connect(displayName.isEmpty() ? nullptr : displayName.constData(), nullptr);
  if (!c) return nullptr;
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return nullptr;
  }
  return std::make_unique<X11Primary>(c);
}
