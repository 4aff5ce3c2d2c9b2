// Restart, shut down and log out over a private bus: a stand-in session manager (GNOME's, Xfce's or
// KDE's) takes the request when it answers; without one every window is asked to close first and
// a stand-in logind is asked only when all have, while a window that stays open stops the request.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QStandardPaths>
#include <QTimer>

#include "platform/dbus/LoginSession.h"
#include "platform/processes/ProcessTable.h"
#include "platform/x11/DesktopApplications.h"
#include "support/PrivateBus.h"
#include "support/WaitFor.h"

namespace {
using LoginSession::Problem;
using LoginSession::Request;

// Every call the stand-in services receive, as "interface.member(arguments)".
class StandIn : public QDBusVirtualObject {
 public:
  QStringList calls;
  QString refusal;  // an error reply with this message; empty: a plain reply
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    QStringList arguments;
    for (const QVariant& a : message.arguments()) arguments << a.toString();
    calls << message.interface() + u'.' + message.member() + u'(' + arguments.join(u',') + u')';
    if (message.member() == u"Get") {
      // logind's own session, asked for its identifier before it is ended.
      connection.send(message.createReply(QVariant::fromValue(QDBusVariant(QStringLiteral("c7")))));
    } else if (!refusal.isEmpty()) {
      connection.send(message.createErrorReply(QStringLiteral("org.example.Objected"), refusal));
    } else {
      connection.send(message.createReply());
    }
    return true;
  }
};

class LoginSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) GTEST_SKIP() << "dbus-daemon is needed";
    bus = std::make_unique<PrivateBus>();
    ASSERT_FALSE(bus->address().isEmpty());
    services = QDBusConnection::connectToBus(bus->address(), QStringLiteral("login-stand-ins"));
    ASSERT_TRUE(services.isConnected());
    // The one bus plays both parts: the session's (session managers) and the system's (logind).
    LoginSession::useBusesForTesting(bus->address(), bus->address());
    ASSERT_TRUE(services.registerService(QStringLiteral("org.freedesktop.login1")));
    ASSERT_TRUE(services.registerVirtualObject(QStringLiteral("/org/freedesktop/login1"), &logind, QDBusConnection::SubPath));
    DesktopApplications::setSharedForTesting(DesktopApplications::makeSimulated());
    LoginSession::setWindowCloseWaitForTesting(std::chrono::milliseconds(1500));
  }
  void TearDown() override {
    LoginSession::setWindowCloseWaitForTesting(std::chrono::milliseconds(0));
    LoginSession::useBusesForTesting({}, {});
    DesktopApplications::setSharedForTesting(nullptr);
    QDBusConnection::disconnectFromBus(QStringLiteral("login-stand-ins"));
    bus.reset();
  }

  void serveSessionManager(const QString& service, const QString& path) {
    ASSERT_TRUE(services.registerService(service));
    ASSERT_TRUE(services.registerVirtualObject(path, &manager, QDBusConnection::SubPath));
  }

  // What the request came to: nothing when it went through.
  std::optional<Problem> sent(Request request) {
    bool finished = false;
    std::optional<Problem> outcome;
    LoginSession::send(request, [&](const std::optional<Problem>& problem) {
      finished = true;
      outcome = problem;
    });
    EXPECT_TRUE(waitFor([&] { return finished; }, 20000));
    return outcome;
  }

  static void setApplications(const QList<DesktopApplication>& list) {
    DesktopApplications::shared().setApplicationsForTesting(list);
  }

  std::unique_ptr<PrivateBus> bus;
  QDBusConnection services{QString()};
  StandIn logind;
  StandIn manager;
};

struct ManagerCase {
  const char* service;
  const char* path;
  const char* reboot;
  const char* powerOff;
  const char* logOut;
  friend void PrintTo(const ManagerCase& c, std::ostream* os) { *os << c.service; }
};

class SessionManagers : public LoginSessionTest, public ::testing::WithParamInterface<ManagerCase> {};

// The session manager takes all three requests, asks the applications itself, and logind is
// never called over it; no window is touched from here.
TEST_P(SessionManagers, TakeRestartShutDownAndLogOut) {
  const ManagerCase& c = GetParam();
  serveSessionManager(QString::fromLatin1(c.service), QString::fromLatin1(c.path));
  setApplications({DesktopApplication{4242, QStringLiteral("Editor"), QStringLiteral("editor"), {1}, {}}});
  EXPECT_TRUE(LoginSession::hasSessionManager());
  EXPECT_EQ(LoginSession::route(Request::reboot), QString::fromLatin1(c.reboot).section(u'(', 0, 0));
  EXPECT_EQ(sent(Request::reboot), std::nullopt);
  EXPECT_EQ(sent(Request::powerOff), std::nullopt);
  EXPECT_EQ(sent(Request::logOut), std::nullopt);
  EXPECT_EQ(manager.calls, (QStringList{QString::fromLatin1(c.reboot), QString::fromLatin1(c.powerOff), QString::fromLatin1(c.logOut)}));
  EXPECT_TRUE(logind.calls.isEmpty()) << logind.calls.join(u' ').toStdString();
  EXPECT_TRUE(DesktopApplications::shared().requestsForTesting().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, SessionManagers,
    ::testing::Values(ManagerCase{"org.gnome.SessionManager", "/org/gnome/SessionManager", "org.gnome.SessionManager.Reboot()",
                                  "org.gnome.SessionManager.Shutdown()", "org.gnome.SessionManager.Logout(1)"},
                      ManagerCase{"org.xfce.SessionManager", "/org/xfce/SessionManager", "org.xfce.Session.Manager.Restart(true)",
                                  "org.xfce.Session.Manager.Shutdown(true)", "org.xfce.Session.Manager.Logout(false,true)"},
                      ManagerCase{"org.kde.Shutdown", "/Shutdown", "org.kde.Shutdown.logoutAndReboot()",
                                  "org.kde.Shutdown.logoutAndShutdown()", "org.kde.Shutdown.logout()"}));

// An application that objects through the session manager stops the request, and nothing else
// ends the session behind its back.
TEST_F(LoginSessionTest, AnObjectionThroughTheSessionManagerStopsTheRequest) {
  serveSessionManager(QStringLiteral("org.gnome.SessionManager"), QStringLiteral("/org/gnome/SessionManager"));
  manager.refusal = QStringLiteral("Text Editor has unsaved changes");
  EXPECT_EQ(sent(Request::reboot), (Problem{QStringLiteral("Text Editor has unsaved changes"), {}}));
  EXPECT_TRUE(logind.calls.isEmpty());
}

// Without a session manager a window that does not close within the wait stops the request, which
// names it; logind is not asked.
TEST_F(LoginSessionTest, WithoutASessionManagerAWindowThatStaysOpenStopsIt) {
  EXPECT_FALSE(LoginSession::hasSessionManager());
  EXPECT_EQ(LoginSession::route(Request::powerOff), "org.freedesktop.login1.Manager.PowerOff");
  setApplications({DesktopApplication{4242, QStringLiteral("Editor"), QStringLiteral("editor"), {1}, {}},
                   DesktopApplication{4343, QString(), QStringLiteral("org.example.Notes"), {2}, {}},
                   DesktopApplication{ProcessTable::currentProcess(), QStringLiteral("Brevane"), QStringLiteral("brevane"), {3}, {}}});
  EXPECT_EQ(sent(Request::powerOff), (Problem{QString(), {QStringLiteral("Editor"), QStringLiteral("org.example.Notes")}}));
  // Every other program's windows were asked to close; this program's own were left alone.
  EXPECT_EQ(DesktopApplications::shared().requestsForTesting(), (QStringList{"close 4242", "close 4343"}));
  EXPECT_TRUE(logind.calls.isEmpty()) << logind.calls.join(u' ').toStdString();
}

// Once every window has closed, logind restarts, powers off or ends the session.
TEST_F(LoginSessionTest, WithoutASessionManagerLogindActsOnceEveryWindowHasClosed) {
  setApplications({DesktopApplication{4242, QStringLiteral("Editor"), QStringLiteral("editor"), {1}, {}}});
  QTimer::singleShot(400, [] { setApplications({}); });
  EXPECT_EQ(sent(Request::reboot), std::nullopt);
  EXPECT_EQ(logind.calls, QStringList{"org.freedesktop.login1.Manager.Reboot(true)"});
  // Nothing open: at once.
  setApplications({});
  EXPECT_EQ(sent(Request::logOut), std::nullopt);
  EXPECT_EQ(logind.calls, (QStringList{"org.freedesktop.login1.Manager.Reboot(true)",
                                       "org.freedesktop.DBus.Properties.Get(org.freedesktop.login1.Session,Id)",
                                       "org.freedesktop.login1.Manager.TerminateSession(c7)"}));
}
}  // namespace
