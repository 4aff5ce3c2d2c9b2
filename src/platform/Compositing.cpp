/*
 * Tells whether windows are composited, on X11 by whether the compositing manager's selection has
 * an owner; other platforms and an unusable X connection count as composited.
 */
#include "platform/Compositing.h"

#include <QGuiApplication>

#include "platform/X11Connection.h"

namespace Compositing {
bool isActive() {
  if (QGuiApplication::platformName() != u"xcb") return true;
  X11Connection* x = X11Connection::shared();
  if (!x || !x->isValid()) return true;
  const xcb_atom_t selection = x->atom("_NET_WM_CM_S0");
  if (selection == XCB_ATOM_NONE) return false;
  xcb_get_selection_owner_reply_t* reply =
      xcb_get_selection_owner_reply(x->connection(), xcb_get_selection_owner(x->connection(), selection), nullptr);
  // A failed request gives a null reply and counts as unowned.
  const bool owned = reply && reply->owner != XCB_NONE;
  free(reply);
  return owned;
}
}  // namespace Compositing
