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
// Writes the entry that starts `executable`; the error's description on failure.
std::optional<QString> registerExecutable(const QString& executable);
// Removes the entry; the error's description on failure (a missing entry is no failure).
std::optional<QString> unregister();
// The Exec value for a program path, quoted by the desktop-entry rules.
QString execLine(const QString& executable);
}  // namespace AutostartEntry
