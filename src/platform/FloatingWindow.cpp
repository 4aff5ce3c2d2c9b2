#include "platform/FloatingWindow.h"

#include <xcb/xcb.h>

#include "foundation/Testing.h"
#include "platform/X11Connection.h"

namespace {
X11Connection* connection() {
  if (Testing::isHeadless() || Testing::controlEnabled()) return nullptr;
  return X11Connection::shared();
}
}  // namespace

namespace FloatingWindow {
void joinAllWorkspaces(uint64_t windowId) {
  X11Connection* x = connection();
  if (!x || !windowId) return;
  const xcb_window_t window = xcb_window_t(windowId);
  // Desktop 0xFFFFFFFF is every desktop; "sticky" keeps it there across viewports.
  x->sendToRoot(window, "_NET_WM_DESKTOP", 0xFFFFFFFFu, 2);
  x->sendToRoot(window, "_NET_WM_STATE", 1 /* add */, x->atom("_NET_WM_STATE_STICKY"));
}

void activate(uint64_t windowId) {
  X11Connection* x = connection();
  if (!x || !windowId) return;
  // Source 2: a request on the user's behalf; the timestamp is that of the last key the program
  // saw on its own connection (the shortcut's press).
  x->sendToRoot(xcb_window_t(windowId), "_NET_ACTIVE_WINDOW", 2, x->lastEventTime());
}
}  // namespace FloatingWindow
