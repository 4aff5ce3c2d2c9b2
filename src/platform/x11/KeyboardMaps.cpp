/*
 * Asks the server for keyboard map events on a connection, then picks those events out of what the
 * caller reads from it. `follow` must succeed first, because XKB events reach only clients that
 * selected them.
 */
#include "platform/x11/KeyboardMaps.h"

#include <xkbcommon/xkbcommon-x11.h>

// The XKB protocol header names a field `explicit`, a word C++ keeps for itself.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

namespace KeyboardMaps {
bool follow(xcb_connection_t* c) {
  if (!xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                   XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr))
    return false;
  const uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
  const uint16_t parts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP |
                         XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS | XCB_XKB_MAP_PART_KEY_ACTIONS |
                         XCB_XKB_MAP_PART_VIRTUAL_MODS | XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
  xcb_xkb_select_events_details_t details{};
  details.affectNewKeyboard = details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
  xcb_xkb_select_events_aux(c, XCB_XKB_ID_USE_CORE_KBD, events, 0, 0, parts, parts, &details);
  xcb_flush(c);
  return true;
}

bool changed(xcb_connection_t* c, const xcb_generic_event_t* event) {
  // The top bit only marks an event sent by another client, so it is dropped before comparing.
  const uint8_t type = event->response_type & 0x7f;
  if (type == XCB_MAPPING_NOTIFY) return true;
  const xcb_query_extension_reply_t* xkb = xcb_get_extension_data(c, &xcb_xkb_id);
  // XKB events all share the extension's first event code; the subtype is not read, so any
  // selected one counts.
  return xkb && xkb->present && type == xkb->first_event;
}
}  // namespace KeyboardMaps
