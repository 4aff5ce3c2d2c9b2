#pragma once
// Start at login: the user's wish is the setting "startAtLogin"; an installed copy of the
// program carries it out as an XDG autostart entry. A build tree and every test run leave the
// desktop's autostart entries alone.
#include <QString>
#include <optional>

namespace LoginItem {
// Stores the wish, then registers or unregisters; a sentence for the user either way.
QString set(bool enabled);
// The first-run default, applied once (called when the setup records the login choice).
void applyDefaultOnce();
// Six report lines joined with line feeds.
QString describe();

// An installed copy: the running executable lives under /usr or /opt, or is an installed
// AppImage. A build tree is not one.
bool isInstalledApplication();
// The program to start at login (the AppImage itself when running from one).
QString executableToStart();
// Tests decide the answer of `isInstalledApplication` (nothing: look at the executable).
void setInstalledForTesting(std::optional<bool> installed);
}  // namespace LoginItem
