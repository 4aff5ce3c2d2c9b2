#pragma once
// Opening files, folders and addresses, revealing a file in the file manager and launching an
// application from its desktop entry. Callers check the control channel first and record the
// effect instead while it is on.
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

class QDBusConnection;

namespace Workspace {
// The address a path (a name that is not UTF-8 keeps its bytes) or an address is opened at.
QUrl address(const QString& pathOrAddress);
// The desktop's answer to an opening: whether it opened the item. Told once, on the main thread,
// never within the call that asked.
using Verdict = std::function<void(bool opened)>;
// Opens a file, folder or address with the user's default application and returns at once: the
// application GIO names for it (WorkspaceIcons::openerFor, what its row shows), started as GIO
// starts it; xdg-open only where GIO names none. Looking it up and starting it happen off the main
// thread. False when it is known at once that nothing can open it (GIO names no application and
// there is no xdg-open; `verdict` is then never told). Otherwise `verdict` follows: false when
// nothing could open it (the application named could not start, or xdg-open found none), true once
// the application started, or once xdg-open opened it or is still at work a few seconds on.
bool open(const QString& pathOrAddress, Verdict verdict = {});
// Shows the file manager with the item selected (the FileManager1 service), or opens the
// containing folder when no file manager offers that; returns and tells as `open` does.
bool reveal(const QString& path, Verdict verdict = {});
// The answer to a launch: nothing once the application started or took the activation, else the
// sentence saying why not. Told once, on the main thread.
using Launched = std::function<void(const std::optional<QString>& failure)>;
// Launches the application a desktop entry describes. An entry that asks to be started over D-Bus
// (DBusActivatable) is asked to activate (org.freedesktop.Application's Activate) on the bus name
// its file's name gives, also when it lies in a sub-folder, and its Exec line runs only when
// nothing on the bus takes it; any other runs its Exec line, without a shell. Nothing when it
// started or went to the bus: `launched`, if given, then follows, within the call for a command
// line, later for the bus. Otherwise one sentence saying why not, for the panel's status line (and
// `launched` is never told).
std::optional<QString> launchApplication(const QString& desktopFile, Launched launched = {});
// The same on another bus than the session's.
std::optional<QString> launchApplication(const QString& desktopFile, Launched launched, const QDBusConnection& bus);
// The path without its last component ("/a/b/c.txt" gives "/a/b"; "/" stays "/").
QString containingFolder(const QString& path);
}  // namespace Workspace
