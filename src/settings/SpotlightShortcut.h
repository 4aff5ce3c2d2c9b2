#pragma once
// Whether the desktop itself already uses Super+Space (the Command+Space of the shortcut table),
// so that the first-run choice and the settings do not offer it to Brevane.
namespace SpotlightShortcut {
// True when another program holds Super+Space, or when that cannot be read. The environment
// variable BREVANE_SPOTLIGHT_SHORTCUT set to "on" or "off" decides instead (tests).
bool holdsCommandSpace();
}  // namespace SpotlightShortcut
