#pragma once
// What a floating panel asks of the window manager beyond what the toolkit offers: to be shown on
// every workspace, and to take the keyboard when the user summoned it from another application
// (a global shortcut is a user request, so focus-stealing prevention must let it through).
// Nothing happens in test runs (headless or under the control channel) or without X11.
#include <cstdint>

namespace FloatingWindow {
// Before each show of the (unmapped) window: the states the window manager reads as it maps it:
// above other windows, off the taskbar and the pager (the window switcher), on every workspace.
// A window manager drops them when the window is withdrawn, hence before every show.
void prepareToShow(uint64_t windowId);
// Puts the mapped window on all workspaces and keeps it there.
void joinAllWorkspaces(uint64_t windowId);
// Asks for the window to become the active one, on the user's behalf.
void activate(uint64_t windowId);
}  // namespace FloatingWindow
