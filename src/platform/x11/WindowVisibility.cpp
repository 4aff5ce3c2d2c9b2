#include "platform/x11/WindowVisibility.h"

#include <QGuiApplication>
#include <map>
#include <utility>

#include "foundation/Testing.h"
#include "platform/x11/X11Connection.h"

struct WindowVisibility::Connection {
  X11Connection::Handle handle;
};

namespace {
// The selection of visibility events is one per connection and window, shared by everything
// that follows the window (the orbs of one panel): made by the first and dropped by the last.
struct Selection {
  int users = 0;
  bool covered = false;
};
std::map<std::pair<X11Connection*, xcb_window_t>, Selection>& selections() {
  static std::map<std::pair<X11Connection*, xcb_window_t>, Selection> all;
  return all;
}
}  // namespace

WindowVisibility::WindowVisibility(uint64_t windowId, std::function<void(bool covered)> covered)
    : window_(windowId), changed_(std::move(covered)) {
  // Only a window of the toolkit's X11 platform is an X window.
  if (!windowId || Testing::isHeadless() || QGuiApplication::platformName() != u"xcb") return;
  std::optional<X11Connection::Handle> handle = X11Connection::open(QByteArray());
  if (!handle) return;
  connection_ = std::make_unique<Connection>(Connection{std::move(*handle)});
  start(connection_->handle.connection);
}

WindowVisibility::WindowVisibility(const QByteArray& displayName, uint64_t windowId,
                                   std::function<void(bool covered)> covered)
    : window_(windowId), changed_(std::move(covered)) {
  if (!windowId) return;
  std::optional<X11Connection::Handle> handle = X11Connection::open(displayName);
  if (!handle) return;
  connection_ = std::make_unique<Connection>(Connection{std::move(*handle)});
  start(connection_->handle.connection);
}

void WindowVisibility::start(X11Connection* x) {
  const xcb_window_t window = xcb_window_t(window_);
  Selection& selection = selections()[{x, window}];
  covered_ = selection.covered;
  handler_ = x->addEventHandler([this, x, window](const xcb_generic_event_t* event) {
    if ((event->response_type & 0x7f) != XCB_VISIBILITY_NOTIFY) return;
    const auto* visibility = reinterpret_cast<const xcb_visibility_notify_event_t*>(event);
    if (visibility->window != window) return;
    const bool covered = visibility->state == XCB_VISIBILITY_FULLY_OBSCURED;
    selections()[{x, window}].covered = covered;
    if (covered == covered_) return;
    covered_ = covered;
    if (changed_) changed_(covered);
  });
  if (selection.users++ > 0) return;
  // The event mask is this connection's own for the window: the toolkit's connection keeps the
  // one it chose.
  const uint32_t mask = XCB_EVENT_MASK_VISIBILITY_CHANGE;
  xcb_change_window_attributes(x->connection(), window, XCB_CW_EVENT_MASK, &mask);
  x->flushAndDispatch();
}

WindowVisibility::~WindowVisibility() {
  if (!connection_ || !connection_->handle.connection) return;
  X11Connection* x = connection_->handle.connection;
  x->removeEventHandler(handler_);
  const auto key = std::make_pair(x, xcb_window_t(window_));
  auto it = selections().find(key);
  if (it == selections().end() || --it->second.users > 0) return;
  selections().erase(it);
  // The window may be gone already; an error about it is read and dropped with the other events.
  const uint32_t none = 0;
  xcb_change_window_attributes(x->connection(), xcb_window_t(window_), XCB_CW_EVENT_MASK, &none);
  x->flushAndDispatch();
}
