#pragma once
// The keyboard map as a client of our own follows it: the XKB extension set up on the connection,
// and the events that say the map changed (a new layout, a key given a character) asked for.
//
// Only files in src/platform include this header.
#include <xcb/xcb.h>

#include <cstdint>

namespace KeyboardMaps {
// Sets up XKB on the connection and asks for the events of a changed map; false without XKB.
bool follow(xcb_connection_t* connection);
// Whether an event read on such a connection says that the map changed.
bool changed(xcb_connection_t* connection, const xcb_generic_event_t* event);
}  // namespace KeyboardMaps
