/*
 * Asks the X server who owns the compositing manager's selection, sending the request in the
 * constructor and collecting the reply in `answer`. Off X11 nothing is sent and the preset answer,
 * true, stands.
 */
#include "platform/x11/Compositing.h"

#include <QGuiApplication>

#include "platform/x11/X11Connection.h"

namespace Compositing {
namespace {
X11Connection* x11() {
  if (QGuiApplication::platformName() != u"xcb") return nullptr;
  X11Connection* x = X11Connection::shared();
  return x && x->isValid() ? x : nullptr;
}
}  // namespace

Question::Question() {
  X11Connection* x = x11();
  if (!x) return;
  const xcb_atom_t selection = x->atom("_NET_WM_CM_S0");
  if (selection == XCB_ATOM_NONE) {
    answered_ = true;
    answer_ = false;
    return;
  }
  sequence_ = xcb_get_selection_owner(x->connection(), selection).sequence;
  xcb_flush(x->connection());
  asked_ = true;
}

Question::~Question() {
  // A reply nobody read is discarded, or xcb would keep it queued for this sequence number.
  if (asked_ && !answered_)
    if (X11Connection* x = X11Connection::shared()) xcb_discard_reply(x->connection(), sequence_);
}

bool Question::answer() {
  // A reply can be fetched only once, so later calls return the stored result.
  if (!asked_ || answered_) return answer_;
  answered_ = true;
  X11Connection* x = X11Connection::shared();
  xcb_get_selection_owner_reply_t* reply =
      xcb_get_selection_owner_reply(x->connection(), xcb_get_selection_owner_cookie_t{sequence_}, nullptr);
  answer_ = reply && reply->owner != XCB_NONE;
  free(reply);
  return answer_;
}

bool isActive() { return Question().answer(); }
}  // namespace Compositing
