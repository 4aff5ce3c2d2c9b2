#include "platform/dbus/LoginSession.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <memory>

#include "platform/processes/ProcessTable.h"
#include "platform/x11/DesktopApplications.h"

namespace LoginSession {
namespace {
const QString kLogind = QStringLiteral("org.freedesktop.login1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSession = QStringLiteral("org.freedesktop.login1.Session");
// logind resolves "auto" to the session of the caller (or the display's session).
const QString kThisSession = QStringLiteral("/org/freedesktop/login1/session/auto");
const QString kTestSessionBus = QStringLiteral("brevane-login-session");
const QString kTestSystemBus = QStringLiteral("brevane-login-system");

struct TestSettings {
  bool buses = false;
  std::chrono::milliseconds windowWait{0};
};
TestSettings& testing() {
  static TestSettings settings;
  return settings;
}

QDBusConnection sessionBus() {
  return testing().buses ? QDBusConnection(kTestSessionBus) : QDBusConnection::sessionBus();
}
QDBusConnection systemBus() { return testing().buses ? QDBusConnection(kTestSystemBus) : QDBusConnection::systemBus(); }

// One method of a session manager, with its arguments.
struct Call {
  QString method;
  QVariantList arguments;
};

// A session manager that ends the session, or the machine's run, after asking every application
// to quit; an application may object.
struct SessionManager {
  QString service, path, interface;
  Call logOut, reboot, powerOff;
  const Call& call(Request request) const {
    return request == Request::reboot ? reboot : request == Request::powerOff ? powerOff : logOut;
  }
  QString line(Request request) const { return interface + u'.' + call(request).method; }
};

const QList<SessionManager>& sessionManagers() {
  static const QList<SessionManager> list = {
      // Log out in mode 1: no dialog of its own (the launcher has confirmed), applications may
      // still object. Restart and shut down show the desktop's own list of what objects.
      {QStringLiteral("org.gnome.SessionManager"), QStringLiteral("/org/gnome/SessionManager"),
       QStringLiteral("org.gnome.SessionManager"),
       {QStringLiteral("Logout"), {QVariant::fromValue(uint(1))}},
       {QStringLiteral("Reboot"), {}},
       {QStringLiteral("Shutdown"), {}}},
      // The flags: no dialog for log out, and applications may save first.
      {QStringLiteral("org.xfce.SessionManager"), QStringLiteral("/org/xfce/SessionManager"),
       QStringLiteral("org.xfce.Session.Manager"),
       {QStringLiteral("Logout"), {false, true}},
       {QStringLiteral("Restart"), {true}},
       {QStringLiteral("Shutdown"), {true}}},
      {QStringLiteral("org.kde.Shutdown"), QStringLiteral("/Shutdown"), QStringLiteral("org.kde.Shutdown"),
       {QStringLiteral("logout"), {}},
       {QStringLiteral("logoutAndReboot"), {}},
       {QStringLiteral("logoutAndShutdown"), {}}},
  };
  return list;
}

const SessionManager* answeringSessionManager() {
  const QDBusConnection bus = sessionBus();
  if (!bus.isConnected() || !bus.interface()) return nullptr;
  for (const SessionManager& manager : sessionManagers())
    if (bus.interface()->isServiceRegistered(manager.service)) return &manager;
  return nullptr;
}

void refuse(const Done& done, const QString& why) {
  if (done) done(Problem{why, {}});
}

void deliver(const QDBusMessage& message, QDBusConnection bus, Done done) {
  if (!bus.isConnected()) {
    refuse(done, QStringLiteral("The bus of %1 cannot be reached.").arg(message.service()));
    return;
  }
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, 25000), QCoreApplication::instance());
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [done](QDBusPendingCallWatcher* call) {
    call->deleteLater();
    if (!done) return;
    if (call->isError()) refuse(done, call->error().message().isEmpty() ? call->error().name() : call->error().message());
    else done(std::nullopt);
  });
}

QDBusMessage managerCall(const QString& method, bool interactive) {
  QDBusMessage message = QDBusMessage::createMethodCall(kLogind, kManagerPath, kManager, method);
  message << interactive;
  message.setInteractiveAuthorizationAllowed(true);
  return message;
}

// TerminateSession needs this session's identifier: logind's "auto" session names it.
void terminateThisSession(Done done) {
  QDBusMessage ask = QDBusMessage::createMethodCall(kLogind, kThisSession, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    QStringLiteral("Get"));
  ask << kSession << QStringLiteral("Id");
  const QDBusConnection bus = systemBus();
  if (!bus.isConnected()) {
    refuse(done, QStringLiteral("The system bus cannot be reached."));
    return;
  }
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(ask, 5000), QCoreApplication::instance());
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [done](QDBusPendingCallWatcher* call) {
    call->deleteLater();
    const QDBusPendingReply<QDBusVariant> reply = *call;
    if (reply.isError()) {
      refuse(done, reply.error().message());
      return;
    }
    QDBusMessage terminate = QDBusMessage::createMethodCall(kLogind, kManagerPath, kManager, QStringLiteral("TerminateSession"));
    terminate << reply.value().variant().toString();
    terminate.setInteractiveAuthorizationAllowed(true);
    deliver(terminate, systemBus(), done);
  });
}

QString logindMethod(Request request) {
  switch (request) {
    case Request::lock: return QStringLiteral("Lock");
    case Request::suspend: return QStringLiteral("Suspend");
    case Request::reboot: return QStringLiteral("Reboot");
    case Request::powerOff: return QStringLiteral("PowerOff");
    case Request::logOut: return QStringLiteral("TerminateSession");
  }
  return {};
}

// logind ends everything at once, unsaved work included: it is asked only once no window of
// another program is left.
void askLogind(Request request, Done done) {
  if (request == Request::logOut) terminateThisSession(std::move(done));
  else deliver(managerCall(logindMethod(request), true), systemBus(), std::move(done));
}

// The other programs' applications with an ordinary window (this program's own windows go with it).
QList<DesktopApplication> otherApplications() {
  QList<DesktopApplication> out;
  for (const DesktopApplication& application : DesktopApplications::shared().applications())
    if (application.pid != ProcessTable::currentProcess()) out << application;
  return out;
}

QStringList namesOf(const QList<DesktopApplication>& applications) {
  QStringList names;
  for (const DesktopApplication& a : applications) {
    const QString name = !a.name.isEmpty()        ? a.name
                         : !a.desktopId.isEmpty() ? a.desktopId
                                                  : QStringLiteral("process ") + QString::number(a.pid);
    if (!names.contains(name)) names << name;
  }
  return names;
}

// Without a session manager: every window is asked to close (each application may ask to save
// or refuse), and logind is asked only once all have gone. A window still open when the wait
// ends stops the request.
void afterWindowsClose(Request request, Done done) {
  const QList<DesktopApplication> open = otherApplications();
  if (open.isEmpty()) {
    askLogind(request, std::move(done));
    return;
  }
  for (const DesktopApplication& application : open) DesktopApplications::shared().requestClose(application);
  const std::chrono::milliseconds wait = testing().windowWait.count() > 0 ? testing().windowWait : kWindowCloseWait;
  auto* timer = new QTimer(QCoreApplication::instance());
  timer->setInterval(250);
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  QObject::connect(timer, &QTimer::timeout, timer, [timer, clock, wait, request, done] {
    const QList<DesktopApplication> left = otherApplications();
    if (!left.isEmpty() && clock->elapsed() < wait.count()) return;
    timer->stop();
    timer->deleteLater();
    if (left.isEmpty()) askLogind(request, done);
    else if (done) done(Problem{QString(), namesOf(left)});
  });
  timer->start();
}
}  // namespace

void send(Request request, Done done) {
  switch (request) {
    case Request::lock: {
      QDBusMessage message = QDBusMessage::createMethodCall(kLogind, kThisSession, kSession, QStringLiteral("Lock"));
      deliver(message, systemBus(), std::move(done));
      return;
    }
    case Request::suspend: deliver(managerCall(QStringLiteral("Suspend"), true), systemBus(), std::move(done)); return;
    case Request::reboot:
    case Request::powerOff:
    case Request::logOut: {
      if (const SessionManager* manager = answeringSessionManager()) {
        const Call& call = manager->call(request);
        QDBusMessage message = QDBusMessage::createMethodCall(manager->service, manager->path, manager->interface, call.method);
        message.setArguments(call.arguments);
        deliver(message, sessionBus(), std::move(done));
        return;
      }
      afterWindowsClose(request, std::move(done));
      return;
    }
  }
}

QString route(Request request) {
  if (request == Request::lock) return kSession + QStringLiteral(".Lock");
  if (request != Request::suspend) {
    if (const SessionManager* manager = answeringSessionManager()) return manager->line(request);
  }
  return kManager + u'.' + logindMethod(request);
}

bool hasSessionManager() { return answeringSessionManager() != nullptr; }

void useBusesForTesting(const QString& sessionAddress, const QString& systemAddress) {
  QDBusConnection::disconnectFromBus(kTestSessionBus);
  QDBusConnection::disconnectFromBus(kTestSystemBus);
  testing().buses = !sessionAddress.isEmpty() || !systemAddress.isEmpty();
  if (!testing().buses) return;
  QDBusConnection::connectToBus(sessionAddress, kTestSessionBus);
  QDBusConnection::connectToBus(systemAddress, kTestSystemBus);
}

void setWindowCloseWaitForTesting(std::chrono::milliseconds wait) { testing().windowWait = wait; }
}  // namespace LoginSession
