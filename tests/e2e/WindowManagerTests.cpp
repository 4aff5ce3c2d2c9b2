// The real program on a private X server with a window manager (openbox), as a user runs it:
// where the panel opens, what it tells the window manager about itself, and its tray icon when
// the tray starts after it.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <cstdlib>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include "support/ControlClient.h"
#include "support/FakeTray.h"
#include "support/TestEnvironment.h"
#include "support/XvfbServer.h"

namespace {
// The server's screen is 1280 by 800 and openbox reserves nothing of it, so the panel opens
// centred (x = (1280 - 720) / 2) and 18 % of the height below the top (y = 0.18 * 800).
constexpr int kCentredX = 280;
constexpr int kTopY = 144;

class WindowManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"xdotool", "openbox", "xprop"})
      if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
        GTEST_SKIP() << tool << " is needed (scripts/install-deps installs it)";
    if (!XvfbServer::available()) GTEST_SKIP() << "Xvfb is needed";
    server = std::make_unique<XvfbServer>();
    ASSERT_TRUE(server->started());

    const QString root = TestEnvironment::makeFolder(QStringLiteral("wm"));
    environment = server->programEnvironment(root, QStringLiteral("-wm"));
    // Only the X11 tray of this server: no StatusNotifier host from the machine's own session.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
    const QByteArray preferences = R"({"hotkey":"cmd+space","usageDataNoticeShown":true})";
    if (welcomeWindow()) {
      TestEnvironment::writeFile(root + QStringLiteral("/home/.config/brevane/com.mirelquist.brevane-wm.json"),
                                 preferences);
    } else {
      TestEnvironment::pastTheSetup(root, QStringLiteral("-wm"), preferences);
    }

    windowManager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ASSERT_TRUE(TestEnvironment::startWindowManager(windowManager, environment)) << "openbox never took the screen";

    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(ControlClient::executable(), {});
    ASSERT_TRUE(program.waitForStarted(10000));
    xdotool({QStringLiteral("mousemove"), QStringLiteral("640"), QStringLiteral("400")});
  }

  // Whether the program starts at its welcome window, as on its first run.
  virtual bool welcomeWindow() const { return false; }

  void TearDown() override {
    for (QProcess* process : {&program, &windowManager}) {
      if (process->state() == QProcess::NotRunning) continue;
      process->terminate();
      if (!process->waitForFinished(5000)) {
        process->kill();
        process->waitForFinished(5000);
      }
    }
    server.reset();
  }

  static bool waitFor(const std::function<bool()>& done, int ms = 15000) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
      if (done()) return true;
      QThread::msleep(100);
    }
    return done();
  }

  QString tool(const QString& name, const QStringList& arguments) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(name, arguments);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
  }
  QString xdotool(const QStringList& arguments) { return tool(QStringLiteral("xdotool"), arguments); }

  QString panelWindow() {
    return xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                    QStringLiteral("^Brevane$")})
        .section(u'\n', 0, 0);
  }

  // The panel's position on the screen, as the server has it.
  std::optional<QPoint> panelPosition() {
    const QString window = panelWindow();
    if (window.isEmpty()) return std::nullopt;
    const QString geometry = xdotool({QStringLiteral("getwindowgeometry"), window});
    const auto match = QRegularExpression(QStringLiteral("Position: (-?\\d+),(-?\\d+)")).match(geometry);
    if (!match.hasMatch()) return std::nullopt;
    return QPoint(match.captured(1).toInt(), match.captured(2).toInt());
  }

  // Whether the program holds Super+Space: another client's grab of the same keys is refused
  // while it does, and released again at once when it is not.
  bool programHoldsTheShortcut() {
    xcb_connection_t* connection = xcb_connect(server->display().toLatin1().constData(), nullptr);
    if (xcb_connection_has_error(connection)) {
      xcb_disconnect(connection);
      return false;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(connection);
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, 0x20 /* space */);
    const xcb_keycode_t space = codes ? codes[0] : 0;
    std::free(codes);
    xcb_key_symbols_free(symbols);
    xcb_generic_error_t* error = xcb_request_check(
        connection, xcb_grab_key_checked(connection, 1, root, XCB_MOD_MASK_4, space, XCB_GRAB_MODE_ASYNC,
                                         XCB_GRAB_MODE_ASYNC));
    const bool held = error != nullptr;
    std::free(error);
    xcb_disconnect(connection);  // lets go of a grab that succeeded
    return space != 0 && held;
  }

  // Presses the shortcut once the program listens for it, and waits for the panel however slowly
  // it comes: a second press could close a panel that was only slow to show.
  bool openPanel() {
    if (!waitFor([this] { return programHoldsTheShortcut(); }, 60000)) return false;
    xdotool({QStringLiteral("key"), QStringLiteral("super+space")});
    return waitFor([this] { return !panelWindow().isEmpty(); }, 60000);
  }

  std::unique_ptr<XvfbServer> server;
  QProcessEnvironment environment;
  QProcess windowManager;
  QProcess program;
};

TEST_F(WindowManagerTest, ThePanelOpensCentredEveryTimeAndStaysOffTheTaskbar) {
  for (int open = 1; open <= 20; ++open) {
    ASSERT_TRUE(openPanel()) << "open " << open;
    // Settled: the same place at several reads in a row (a move to the edge comes soon after
    // the show when it comes at all).
    std::optional<QPoint> settled;
    int same = 0;
    waitFor([&] {
      const auto now = panelPosition();
      same = now == settled ? same + 1 : 0;
      settled = now;
      return same >= 5;
    });
    EXPECT_EQ(settled, QPoint(kCentredX, kTopY)) << "open " << open;
    if (open == 1) {
      const QString states = tool(QStringLiteral("xprop"), {QStringLiteral("-id"), panelWindow(),
                                                           QStringLiteral("_NET_WM_STATE")});
      for (const char* state : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
        EXPECT_TRUE(states.contains(QString::fromLatin1(state))) << state << " in " << states.toStdString();
    }
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    ASSERT_TRUE(waitFor([this] { return panelWindow().isEmpty(); })) << "open " << open;
  }
}

TEST_F(WindowManagerTest, ATrayThatStartsLaterGetsTheIconInItsColour) {
  // The program is up once its shortcut works; only then does the tray start.
  ASSERT_TRUE(openPanel());
  xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
  FakeTray tray(server->display());
  ASSERT_TRUE(tray.connected());
  // A dark panel whose tray asks for light icons.
  ASSERT_TRUE(tray.start(QColor(0x20, 0x20, 0x20), QColor(0xee, 0xee, 0xee)));
  ASSERT_TRUE(waitFor([&tray] { return tray.poll(); }, 20000)) << "the icon never asked to be docked";
  // Inside the circle, away from the glass: the circle's own colour once the icon has drawn.
  const auto circle = [&tray]() -> std::optional<QColor> {
    const QImage picture = tray.iconPicture();
    if (picture.isNull()) return std::nullopt;
    return picture.pixelColor(int(picture.width() * 0.25), int(picture.height() * 0.75));
  };
  EXPECT_TRUE(waitFor([&] {
    tray.poll();
    const auto colour = circle();
    return colour && colour->lightness() > 200;
  })) << "the icon is not drawn light on the dark tray: " << circle().value_or(QColor()).name().toStdString();
}

class WelcomeWindowManagerTest : public WindowManagerTest {
 protected:
  bool welcomeWindow() const override { return true; }

  QString welcome() {
    return xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                    QStringLiteral("^Welcome to Brevane$")})
        .section(u'\n', 0, 0);
  }
  QString activeWindow() { return xdotool({QStringLiteral("getactivewindow")}); }
};

TEST_F(WelcomeWindowManagerTest, TheKeyboardHandedToTheWelcomeWindowLateComesBackButAClickThereHidesThePanel) {
  ASSERT_TRUE(waitFor([this] { return !welcome().isEmpty(); }, 60000)) << "no welcome window";
  const QString welcomeWindow = welcome();
  ASSERT_TRUE(openPanel());
  const QString panel = panelWindow();
  ASSERT_TRUE(waitFor([&] { return activeWindow() == panel; })) << "the panel never had the keyboard";

  // The window manager hands the keyboard to the welcome window with nobody clicking there, as it
  // does late for a hide before this opening: the panel stays and takes the keyboard back.
  xdotool({QStringLiteral("windowactivate"), welcomeWindow});
  ASSERT_TRUE(waitFor([&] { return activeWindow() == panel; })) << "the panel did not take the keyboard back";
  QThread::msleep(500);
  EXPECT_EQ(panelWindow(), panel) << "the panel hid";
  EXPECT_EQ(activeWindow(), panel);

  // A click in the welcome window, below the panel, is the user going there: the panel hides.
  const auto match = QRegularExpression(QStringLiteral("Geometry: (\\d+)x(\\d+)"))
                         .match(xdotool({QStringLiteral("getwindowgeometry"), welcomeWindow}));
  ASSERT_TRUE(match.hasMatch());
  xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), welcomeWindow, QStringLiteral("30"),
           QString::number(match.captured(2).toInt() - 30)});
  xdotool({QStringLiteral("click"), QStringLiteral("1")});
  EXPECT_TRUE(waitFor([this] { return panelWindow().isEmpty(); })) << "a click in the welcome window left the panel up";
}
}  // namespace
