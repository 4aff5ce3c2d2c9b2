// The working application and the window layouts against a real desktop: a private Xvfb with a
// window manager that honours the EWMH hints, and a text window of another process.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "frontapp/AppNavigation.h"
#include "frontapp/WindowManager.h"
#include "frontapp/WindowReader.h"
#include "frontapp/WorkingApplication.h"
#include "platform/dbus/LoginSession.h"
#include "platform/x11/DesktopApplications.h"
#include "platform/x11/DesktopWindows.h"
#include "platform/x11/RunningApplications.h"
#include "platform/x11/SyntheticKeys.h"
#include "support/PrivateBus.h"
#include "support/TestEnvironment.h"
#include "support/TestPrograms.h"
#include "support/WaitFor.h"
#include "support/XWindowProcess.h"
#include "support/XvfbServer.h"

namespace {
// A loaded machine can take long to start a display, a window manager and a window.
constexpr int kDesktopPatience = 30000;


// A window named by a property of the display's root window, nothing when it has none.
std::optional<xcb_window_t> rootWindowProperty(const QString& display, const char* name) {
  xcb_connection_t* c = xcb_connect(display.toLatin1().constData(), nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return std::nullopt;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  std::optional<xcb_window_t> found;
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
  if (atom) {
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
    if (reply && xcb_get_property_value_length(reply) == 4)
      found = *static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
    std::free(reply);
    std::free(atom);
  }
  xcb_disconnect(c);
  return found;
}

class FrontAppDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XvfbServer::available()) GTEST_SKIP() << "Xvfb is not installed";
    if (QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty()) GTEST_SKIP() << "openbox is not installed";
    server = std::make_unique<XvfbServer>();
    ASSERT_TRUE(server->started());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), server->display());
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    manager.setProcessEnvironment(env);
    manager.setProcessChannelMode(QProcess::MergedChannels);
    ASSERT_TRUE(TestEnvironment::startWindowManager(manager, env))
        << manager.readAll().toStdString() << server->display().toStdString();

    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    window.setProcessEnvironment(env);
    window.start(QStringLiteral(BREVANE_TEXT_WINDOW), extraWindows);
    ASSERT_TRUE(window.waitForStarted(5000));
    ASSERT_TRUE(waitFor([&] {
      output += window.readAllStandardOutput();
      return output.contains("ready\n");
    }, kDesktopPatience));

    const QByteArray display = server->display().toLatin1();
    RunningApplications::setSharedForTesting(RunningApplications::makeX11(display));
    DesktopWindows::setSharedForTesting(DesktopWindows::makeX11(display));
    SyntheticKeys::setSharedForTesting(SyntheticKeys::makeX11(display));
    WorkingApplication::shared().resetForTesting();
    // The text window is the one the user was in.
    std::optional<RunningApplication> front;
    ASSERT_TRUE(waitFor([&] {
      front = RunningApplications::shared().frontmostApplication();
      return front && front->processIdentifier == window.processId();
    }, kDesktopPatience));
    WorkingApplication::shared().remember(front);
  }

  void TearDown() override {
    WorkingApplication::shared().resetForTesting();
    SyntheticKeys::setSharedForTesting(nullptr);
    DesktopWindows::setSharedForTesting(nullptr);
    RunningApplications::setSharedForTesting(nullptr);
    for (QProcess* p : {&window, &manager}) {
      if (p->state() == QProcess::NotRunning) continue;
      p->terminate();
      if (!p->waitForFinished(5000)) p->kill();
      p->waitForFinished(2000);
    }
    server.reset();
  }

  // The text the window reported last.
  QString lastText() {
    output += window.readAllStandardOutput();
    const QList<QByteArray> lines = output.split('\n');
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
      if (it->startsWith("text: ")) return QString::fromUtf8(it->mid(6));
    return QString();
  }

  // Titles of further windows the other process opens besides its text field.
  QStringList extraWindows;
  std::unique_ptr<XvfbServer> server;
  QProcess manager;
  QProcess window;
  QByteArray output;
};

TEST_F(FrontAppDesktopTest, AWindowOfAnotherProcessMovesToTheLeftHalfAndBack) {
  WindowManager& windows = WindowManager::shared();
  const qint64 pid = window.processId();
  const QList<QRect> areas = windows.visibleAreas();
  ASSERT_EQ(areas.size(), 1);
  const QRect area = areas.first();
  const quint64 handle = DesktopWindows::shared().focusedWindow(pid);
  ASSERT_NE(handle, 0u);
  const std::optional<QRect> before = DesktopWindows::shared().frame(handle);
  ASSERT_TRUE(before);

  WindowCommandOutcome outcome = windows.apply(WindowCommand::leftHalf, pid);
  ASSERT_EQ(outcome.kind, WindowCommandOutcome::Kind::moved) << outcome.message.toStdString();
  const QRect expected(area.x(), area.y(), WindowManager::round(area.width() / 2.0), area.height());
  EXPECT_EQ(outcome.frame, expected);
  EXPECT_EQ(DesktopWindows::shared().frame(handle), expected);
  EXPECT_EQ(windows.lastOutcome, QStringLiteral("left-half put the window of process %1 at ").arg(pid) +
                                     WindowManager::numbers(expected));

  outcome = windows.apply(WindowCommand::restore, pid);
  ASSERT_EQ(outcome.kind, WindowCommandOutcome::Kind::moved) << outcome.message.toStdString();
  EXPECT_EQ(outcome.frame, *before);
}

TEST_F(FrontAppDesktopTest, TextIsTypedIntoTheFieldOfAnotherProcess) {
  WorkingApplication& working = WorkingApplication::shared();
  // Letters, digits, shifted signs and characters the keyboard map does not have.
  const QString text = QStringLiteral("Hello, World! 42 (caf\u00e9 \u20ac\u00f1)");
  EXPECT_EQ(working.type(text).describe(), "posted");
  EXPECT_TRUE(waitFor([&] { return lastText() == text; }, kDesktopPatience)) << lastText().toStdString();
  EXPECT_EQ(working.deleteBackward(2).describe(), "posted");
  EXPECT_TRUE(waitFor([&] { return lastText() == text.chopped(2); }, kDesktopPatience)) << lastText().toStdString();
}
class TwoWindowsTest : public FrontAppDesktopTest {
 protected:
  TwoWindowsTest() { extraWindows = {QStringLiteral("Brevane Back Window")}; }
};

TEST_F(TwoWindowsTest, TheWindowsOfAnotherProcessAreListedFrontToBackAndTheBackOneIsRaised) {
  WindowReader::Target target;
  target.pid = window.processId();
  target.name = QStringLiteral("Text window");
  target.source = WindowReader::DesktopSource{};
  const auto read = [&] { return WindowReader::read({target}, QStringLiteral("accessibility"), 1.5); };
  // The other process says it is ready before the window manager has taken both windows in and
  // given the field the focus.
  WindowReading before;
  ASSERT_TRUE(waitFor([&] {
    before = read();
    return before.windows.size() == 2 && before.windows[0].title == "Brevane Text Window";
  }, kDesktopPatience));
  EXPECT_EQ(before.windows[1].title, "Brevane Back Window");
  const SwitchableWindow back = before.windows[1];
  EXPECT_EQ(back.order, 1);

  AppNavigation& navigation = AppNavigation::shared();
  EXPECT_EQ(navigation.raise(back).kind, QuickCommands::Outcome::Kind::close);
  // The window manager makes the back window the active one, and the list then begins with it.
  EXPECT_TRUE(waitFor([&] {
    return navigation.lastOutcome.startsWith("brought ") &&
           rootWindowProperty(server->display(), "_NET_ACTIVE_WINDOW") == xcb_window_t(back.handle.desktopWindow);
  }, kDesktopPatience));
  EXPECT_EQ(navigation.lastOutcome, "brought " + back.title + " forward through Accessibility");
  // The stacking order follows the active window a moment later.
  WindowReading after;
  EXPECT_TRUE(waitFor([&] {
    after = read();
    return after.windows.size() == 2 && after.windows[0].title == back.title;
  }, kDesktopPatience));
  ASSERT_EQ(after.windows.size(), 2);
  EXPECT_EQ(after.windows[1].title, before.windows[0].title);
}
// A restart where no session manager answers, on a real desktop: every window is asked to close;
// the other process's text window closes, a window that ignores the request stays, and the restart
// stops with its name instead of going ahead (the bus here has no logind either: a call to it
// would come back as a refusal).
TEST_F(FrontAppDesktopTest, ARestartWithoutASessionManagerStopsAtAWindowThatStaysOpen) {
  if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) GTEST_SKIP() << "dbus-daemon is needed";
  PrivateBus bus;
  ASSERT_FALSE(bus.address().isEmpty());

  // A window of another program that takes the close request and does nothing with it: the
  // helper's window, which names its own process, made ordinary and given the close protocol here.
  XWindowProcess other(QStringLiteral(BREVANE_X_WINDOW), server->display(), {QStringLiteral("stubborn.Stubborn=self")});
  ASSERT_EQ(other.ids.size(), 1);
  xcb_connection_t* c = xcb_connect(server->display().toLatin1().constData(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  const auto atom = [c](const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return value;
  };
  const xcb_window_t stubborn = other.ids.first();
  const QString pid = QString::number(other.pid());
  const xcb_atom_t normal = atom("_NET_WM_WINDOW_TYPE_NORMAL");
  const xcb_atom_t deleteWindow = atom("WM_DELETE_WINDOW");
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, stubborn, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &normal);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, stubborn, atom("WM_PROTOCOLS"), XCB_ATOM_ATOM, 32, 1, &deleteWindow);
  xcb_flush(c);

  DesktopApplications::setSharedForTesting(DesktopApplications::makeX11(server->display().toLatin1()));
  const auto names = [] {
    QStringList out;
    for (const DesktopApplication& a : DesktopApplications::shared().applications()) out << QString::number(a.pid);
    return out;
  };
  ASSERT_TRUE(waitFor([&] { return names().contains(pid) && names().contains(QString::number(window.processId())); },
                      kDesktopPatience));

  LoginSession::useBusesForTesting(bus.address(), bus.address());
  // Long enough for the other process to take the request and end on a loaded machine.
  LoginSession::setWindowCloseWaitForTesting(std::chrono::milliseconds(15000));
  bool finished = false;
  std::optional<LoginSession::Problem> outcome;
  LoginSession::send(LoginSession::Request::reboot, [&](const std::optional<LoginSession::Problem>& problem) {
    finished = true;
    outcome = problem;
  });
  EXPECT_TRUE(waitFor([&] { return finished; }, kDesktopPatience));
  EXPECT_EQ(outcome, (LoginSession::Problem{QString(), {QStringLiteral("Stubborn")}}));
  // The text window took the request and its program ended.
  EXPECT_TRUE(waitFor([&] { return window.state() == QProcess::NotRunning; }, kDesktopPatience));

  LoginSession::setWindowCloseWaitForTesting(std::chrono::milliseconds(0));
  LoginSession::useBusesForTesting({}, {});
  DesktopApplications::setSharedForTesting(nullptr);
  xcb_disconnect(c);
}
}  // namespace
