/*
 * Turns a request to lock, suspend, reboot, power off or log out into D-Bus calls and reports the
 * outcome through the callback. send() picks the call and deliver() sends it without waiting for
 * the reply. Log out goes to the first listed session manager registered on the session bus;
 * failing that it takes two calls, a look-up of the session's identifier and then its termination.
 * route() makes the same choice but only names the call, so the two switches must change together.
 */
#include "platform/LoginSession.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QCoreApplication>

namespace LoginSession {
namespace {
const QString kLogind = QStringLiteral("org.freedesktop.login1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSession = QStringLiteral("org.freedesktop.login1.Session");
// logind resolves "auto" to the session of the caller (or the display's session).
const QString kThisSession = QStringLiteral("/org/freedesktop/login1/session/auto");

// A session manager that logs the user out after asking every application to quit.
struct SessionManager {
  QString service, path, interface, method;
  QVariantList arguments;
  QString line;
};

// The order is the preference: the first registered service wins. The list is built once and never
// changed, so pointers into it stay valid.
const QList<SessionManager>& sessionManagers() {
  static const QList<SessionManager> list = {
      // Mode 1: no dialog of its own (the launcher has confirmed), applications may still object.
      {QStringLiteral("org.gnome.SessionManager"), QStringLiteral("/org/gnome/SessionManager"),
       QStringLiteral("org.gnome.SessionManager"), QStringLiteral("Logout"), {QVariant::fromValue(uint(1))},
       QStringLiteral("org.gnome.SessionManager.Logout")},
      {QStringLiteral("org.xfce.SessionManager"), QStringLiteral("/org/xfce/SessionManager"),
       QStringLiteral("org.xfce.Session.Manager"), QStringLiteral("Logout"), {false, true},
       QStringLiteral("org.xfce.Session.Manager.Logout")},
      {QStringLiteral("org.kde.Shutdown"), QStringLiteral("/Shutdown"), QStringLiteral("org.kde.Shutdown"),
       QStringLiteral("logout"), {}, QStringLiteral("org.kde.Shutdown.logout")},
  };
  return list;
}

// Null when the session bus is out of reach or no listed name has an owner at this moment; callers
// then fall back to logind.
const SessionManager* answeringSessionManager() {
  const QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface()) return nullptr;
  for (const SessionManager& manager : sessionManagers())
    if (bus.interface()->isServiceRegistered(manager.service)) return &manager;
  return nullptr;
}

void deliver(const QDBusMessage& message, QDBusConnection bus, Done done) {
  if (!bus.isConnected()) {
    if (done) done(QStringLiteral("The bus of %1 cannot be reached.").arg(message.service()));
    return;
  }
  // The application owns the watcher, so it outlives this function; it is deleted once its answer
  // has come. No reply within 25 seconds arrives as an error through the same path.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, 25000), QCoreApplication::instance());
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [done](QDBusPendingCallWatcher* call) {
    call->deleteLater();
    if (!done) return;
    // An error without text is given by its name, so the callback is not handed an empty message.
    if (call->isError()) done(call->error().message().isEmpty() ? call->error().name() : call->error().message());
    else done(std::nullopt);
  });
}

QDBusMessage managerCall(const QString& method, bool interactive) {
  QDBusMessage message = QDBusMessage::createMethodCall(kLogind, kManagerPath, kManager, method);
  message << interactive;
  // Separate from the argument above: this flag sits in the message header and permits the service
  // to ask for authentication rather than refuse outright.
  message.setInteractiveAuthorizationAllowed(true);
  return message;
}

// TerminateSession needs this session's identifier: logind's "auto" session names it.
void terminateThisSession(Done done) {
  QDBusMessage ask = QDBusMessage::createMethodCall(kLogind, kThisSession, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    QStringLiteral("Get"));
  ask << kSession << QStringLiteral("Id");
  const QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) {
    if (done) done(QStringLiteral("The system bus cannot be reached."));
    return;
  }
  // At most 5 seconds here, then up to 25 more in deliver(): a log out by this way may take about
  // 30 seconds to report a failure.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(ask, 5000), QCoreApplication::instance());
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [done](QDBusPendingCallWatcher* call) {
    call->deleteLater();
    const QDBusPendingReply<QDBusVariant> reply = *call;
    // A reply of the wrong type counts as an error too. The callback is run here or handed to
    // deliver(), never both.
    if (reply.isError()) {
      if (done) done(reply.error().message());
      return;
    }
    QDBusMessage terminate = QDBusMessage::createMethodCall(kLogind, kManagerPath, kManager, QStringLiteral("TerminateSession"));
    terminate << reply.value().variant().toString();
    terminate.setInteractiveAuthorizationAllowed(true);
    deliver(terminate, QDBusConnection::systemBus(), done);
  });
}
}  // namespace

void send(Request request, Done done) {
  switch (request) {
    case Request::lock: {
      // Lock belongs to the session object and is sent without an argument, so managerCall() does
      // not fit.
      QDBusMessage message = QDBusMessage::createMethodCall(kLogind, kThisSession, kSession, QStringLiteral("Lock"));
      deliver(message, QDBusConnection::systemBus(), std::move(done));
      return;
    }
    case Request::suspend: deliver(managerCall(QStringLiteral("Suspend"), true), QDBusConnection::systemBus(), std::move(done)); return;
    case Request::reboot: deliver(managerCall(QStringLiteral("Reboot"), true), QDBusConnection::systemBus(), std::move(done)); return;
    case Request::powerOff: deliver(managerCall(QStringLiteral("PowerOff"), true), QDBusConnection::systemBus(), std::move(done)); return;
    case Request::logOut: {
      // Tried first because a session manager lets applications quit or object, which
      // TerminateSession does not.
      if (const SessionManager* manager = answeringSessionManager()) {
        QDBusMessage message = QDBusMessage::createMethodCall(manager->service, manager->path, manager->interface, manager->method);
        message.setArguments(manager->arguments);
        deliver(message, QDBusConnection::sessionBus(), std::move(done));
        return;
      }
      terminateThisSession(std::move(done));
      return;
    }
  }
}

QString route(Request request) {
  switch (request) {
    case Request::lock: return kSession + QStringLiteral(".Lock");
    case Request::suspend: return kManager + QStringLiteral(".Suspend");
    case Request::reboot: return kManager + QStringLiteral(".Reboot");
    case Request::powerOff: return kManager + QStringLiteral(".PowerOff");
    case Request::logOut:
      // Asked afresh on each call, so the answer can differ from the one a later send() finds.
      if (const SessionManager* manager = answeringSessionManager()) return manager->line;
      return kManager + QStringLiteral(".TerminateSession");
  }
  return {};
}
}  // namespace LoginSession
