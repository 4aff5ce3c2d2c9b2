#include "platform/x11/FloatingWindow.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "foundation/Testing.h"
#include "platform/x11/X11Connection.h"

namespace {
X11Connection* connection() {
  if (Testing::isHeadless() || Testing::controlEnabled()) return nullptr;
  return X11Connection::shared();
}

// For what concerns our own windows only: whenever there is a screen.
X11Connection* ownWindows() { return Testing::isHeadless() ? nullptr : X11Connection::shared(); }
}  // namespace

namespace FloatingWindow {
void prepareToShow(uint64_t windowId) {
  // The panel's own window, not an effect on anything else: set whenever there is a screen.
  X11Connection* x = ownWindows();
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

bool pointerButtonDown() {
  X11Connection* x = ownWindows();
  if (!x || !x->isValid()) return false;
  xcb_connection_t* c = x->connection();
  xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(c, xcb_query_pointer(c, x->root()), nullptr);
  constexpr uint16_t kAnyButton = XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_3 | XCB_BUTTON_MASK_4 |
                                  XCB_BUTTON_MASK_5;
  const bool down = reply && (reply->mask & kAnyButton);
  std::free(reply);
  return down;
}

void setOwner(uint64_t windowId, uint64_t ownerId) {
  X11Connection* x = ownWindows();
  if (!x || !windowId) return;
  const xcb_window_t window = xcb_window_t(windowId);
  if (!ownerId) {
    xcb_delete_property(x->connection(), window, XCB_ATOM_WM_TRANSIENT_FOR);
    x->sync();
    return;
  }
  const xcb_window_t owner = xcb_window_t(ownerId);
  xcb_change_property(x->connection(), XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32,
                      1, &owner);
  // Source 2 (on the user's behalf): directly above the owner.
  constexpr uint32_t kAbove = 0;
  x->sendToRoot(window, "_NET_RESTACK_WINDOW", 2, owner, kAbove);
  x->sync();
}

void setSkipTaskbar(uint64_t windowId, bool skip) {
  X11Connection* x = ownWindows();
  if (!x || !windowId) return;
  const xcb_window_t window = xcb_window_t(windowId);
  const xcb_atom_t state = x->atom("_NET_WM_STATE_SKIP_TASKBAR");
  auto* attributes = xcb_get_window_attributes_reply(x->connection(), xcb_get_window_attributes(x->connection(), window), nullptr);
  const bool mapped = attributes && attributes->map_state != XCB_MAP_STATE_UNMAPPED;
  std::free(attributes);
  if (mapped) {
    // A shown window's states belong to the window manager: asked for.
    x->sendToRoot(window, "_NET_WM_STATE", skip ? 1 : 0, state, 0, 1);
  } else {
    // Read as the window maps; the toolkit keeps states it does not know of.
    std::vector<uint32_t> states = x->words("_NET_WM_STATE", window, XCB_ATOM_ATOM);
    states.erase(std::remove(states.begin(), states.end(), state), states.end());
    if (skip) states.push_back(state);
    xcb_change_property(x->connection(), XCB_PROP_MODE_REPLACE, window, x->atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 32,
                        uint32_t(states.size()), states.data());
  }
  x->sync();
}
}  // namespace FloatingWindow
