#pragma once
// The login-item service on Linux: an XDG autostart entry ($XDG_CONFIG_HOME/autostart) that the
// desktop session starts at login.
#include <QString>
#include <optional>

namespace AutostartEntry {
enum class Status { enabled, requiresApproval, notRegistered };

// The entry's path: "<config>/autostart/com.mirelquist.brevane.desktop".
QString path();
// Enabled when the entry exists and neither hides nor disables itself.
Status status();
// Writes the entry that starts `executable`: the installed template beside it
// (<prefix>/share/brevane/autostart/) with its Exec line naming `executable`, or an entry of our
// own when there is none. The error's description on failure.
std::optional<QString> registerExecutable(const QString& executable);
// Where an installed copy keeps its autostart template, for the program at `executable`.
QString templatePath(const QString& executable);
// Removes the entry; the error's description on failure (a missing entry is no failure).
std::optional<QString> unregister();
// The Exec value for a program path, quoted by the desktop-entry rules.
QString execLine(const QString& executable);
}  // namespace AutostartEntry
