#pragma once
// The user's login session and the machine's power, through the standard services on the system
// and session buses:
// - lock and suspend: systemd-logind (org.freedesktop.login1), the session's Lock and the
//   manager's Suspend, allowed to ask for authentication;
// - restart, shut down and log out: the desktop's session manager where one answers on the
//   session bus (GNOME and the desktops that share its interface, Xfce, KDE), which asks every
//   application to quit first and lets it object. Without one, every ordinary window of the
//   other programs is asked to close (as Quit All does), and only when all of them have closed
//   within a bounded wait does logind reboot, power off or end this session; otherwise nothing
//   happens and the windows still open are named.
// Every request returns at once; `done` runs later on the main thread with nothing on success or
// what stopped it.
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>

namespace LoginSession {
// Why a request did not go through: the service's refusal, or the applications whose windows
// stayed open (then `refusal` is empty).
struct Problem {
  QString refusal;
  QStringList openWindows;
  bool operator==(const Problem&) const = default;
};
using Done = std::function<void(const std::optional<Problem>& problem)>;

enum class Request { lock, suspend, reboot, powerOff, logOut };
void send(Request request, Done done);

// The call that `send` would make, as one line ("org.gnome.SessionManager.Reboot").
QString route(Request request);
// Whether a session manager answers now (restart, shut down and log out then go to it).
bool hasSessionManager();

// How long the windows are given to close when no session manager asks the applications.
inline constexpr std::chrono::milliseconds kWindowCloseWait{10000};

// Tests: the buses at these addresses stand in for the session and the system bus (empty: the
// real ones again), and the wait for windows is this long (zero: `kWindowCloseWait`).
void useBusesForTesting(const QString& sessionAddress, const QString& systemAddress);
void setWindowCloseWaitForTesting(std::chrono::milliseconds wait);
}  // namespace LoginSession
