#include "platform/FloatingWindow.h"

#include <xcb/xcb.h>

#include <cstring>

#include "foundation/Testing.h"
#include "platform/X11Connection.h"

namespace {
X11Connection* connection() {
  if (Testing::isHeadless() || Testing::controlEnabled()) return nullptr;
  return X11Connection::shared();
}

void sendToRoot(X11Connection* x, xcb_window_t window, xcb_atom_t type, uint32_t d0, uint32_t d1, uint32_t d2) {
  xcb_client_message_event_t message;
  std::memset(&message, 0, sizeof message);
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = type;
  message.data.data32[0] = d0;
  message.data.data32[1] = d1;
  message.data.data32[2] = d2;
  xcb_send_event(x->connection(), 0, x->root(),
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&message));
}
}  // namespace

namespace FloatingWindow {
void joinAllWorkspaces(uint64_t windowId) {
  X11Connection* x = connection();
  if (!x || !windowId) return;
  const xcb_window_t window = xcb_window_t(windowId);
  // Desktop 0xFFFFFFFF is every desktop; "sticky" keeps it there across viewports.
  sendToRoot(x, window, x->atom("_NET_WM_DESKTOP"), 0xFFFFFFFFu, 2, 0);
  sendToRoot(x, window, x->atom("_NET_WM_STATE"), 1 /* add */, x->atom("_NET_WM_STATE_STICKY"), 0);
  x->flushAndDispatch();
}

void activate(uint64_t windowId) {
  X11Connection* x = connection();
  if (!x || !windowId) return;
  // Source 2: a request on the user's behalf; the timestamp is that of the last key the program
  // saw on its own connection (the shortcut's press).
  sendToRoot(x, xcb_window_t(windowId), x->atom("_NET_ACTIVE_WINDOW"), 2, x->lastEventTime(), 0);
  x->flushAndDispatch();
}
}  // namespace FloatingWindow
