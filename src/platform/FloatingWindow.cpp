#include "platform/FloatingWindow.h"

#include <xcb/xcb.h>

#include <iterator>

#include "foundation/Testing.h"
#include "platform/X11Connection.h"

namespace {
X11Connection* connection() {
  if (Testing::isHeadless() || Testing::controlEnabled()) return nullptr;
  return X11Connection::shared();
}
}  // namespace

namespace FloatingWindow {
void prepareToShow(uint64_t windowId) {
  // The panel's own window, not an effect on anything else: set whenever there is a screen.
  X11Connection* x = Testing::isHeadless() ? nullptr : X11Connection::shared();
  if (!x || !windowId) return;
  const xcb_window_t window = xcb_window_t(windowId);
  const xcb_atom_t states[] = {x->atom("_NET_WM_STATE_ABOVE"), x->atom("_NET_WM_STATE_SKIP_TASKBAR"),
                               x->atom("_NET_WM_STATE_SKIP_PAGER"), x->atom("_NET_WM_STATE_STICKY")};
  xcb_change_property(x->connection(), XCB_PROP_MODE_REPLACE, window, x->atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 32,
                      std::size(states), states);
  const uint32_t everyDesktop = 0xFFFFFFFFu;
  xcb_change_property(x->connection(), XCB_PROP_MODE_REPLACE, window, x->atom("_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL,
                      32, 1, &everyDesktop);
  // The toolkit maps the window on a connection of its own: the properties must be there first.
  x->sync();
}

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
