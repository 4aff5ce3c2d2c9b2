#pragma once
// The user's login session and the machine's power, through the standard services on the system
// and session buses:
// - lock, suspend, reboot and power off: systemd-logind (org.freedesktop.login1), the session's
//   Lock and the manager's Suspend, Reboot and PowerOff, each allowed to ask for authentication;
// - log out: the desktop's session manager where one answers on the session bus (GNOME and the
//   desktops that share its interface, Xfce, KDE), which asks every application to quit first;
//   else logind's TerminateSession for this session.
// Every request returns at once; `done` runs later on the main thread with nothing on success or
// the service's error message.
#include <QString>
#include <functional>
#include <optional>

namespace LoginSession {
using Done = std::function<void(const std::optional<QString>& error)>;

enum class Request { lock, suspend, reboot, powerOff, logOut };
void send(Request request, Done done);

// The call that `send` would make, as one line ("org.freedesktop.login1.Manager.Reboot").
// For log out it names the session manager that answers now.
QString route(Request request);
}  // namespace LoginSession
