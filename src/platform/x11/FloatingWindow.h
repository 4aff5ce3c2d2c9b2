#pragma once
// What a floating panel asks of the window manager beyond what the toolkit offers: to be shown on
// every workspace, and to take the keyboard when the user summoned it from another application
// (a global shortcut is a user request, so focus-stealing prevention must let it through); and
// for the windows opened beside it, to stack above it and to stay on or off the taskbar.
// Nothing happens without X11; what reaches beyond our own windows (workspaces, activation)
// nothing either in test runs (headless or under the control channel).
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
// Whether a pointer button is held down now, as the X server has it: a window that takes the
// keyboard while one is held was clicked (a window manager focuses on the press, before the
// client hears of the click itself).
bool pointerButtonDown();

// Makes a window of ours transient for `ownerId` (0: for none again) and stacks it right above
// it: a window manager keeps a transient above its owner and in the owner's layer, so a window
// opened from the floating panel comes above the panel instead of under it.
void setOwner(uint64_t windowId, uint64_t ownerId);
// Keeps a window of ours off the taskbar, or puts it back; before its show or while it shows.
void setSkipTaskbar(uint64_t windowId, bool skip);
}  // namespace FloatingWindow
