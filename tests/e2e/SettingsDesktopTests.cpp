// The real program on a private X server with a tray: the tray menu's Settings item opens the
// settings window, the shortcut recorder takes a new main shortcut from the keyboard, and that
// shortcut then opens the panel.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include "support/ControlClient.h"
#include "support/TestEnvironment.h"
#include "support/XvfbServer.h"

namespace {
class SettingsDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"xdotool", "trayer"})
      if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) GTEST_SKIP() << tool << " is needed";
    if (!XvfbServer::available()) GTEST_SKIP() << "Xvfb is needed";
    server = std::make_unique<XvfbServer>();
    ASSERT_TRUE(server->started());

    const QString root = TestEnvironment::makeFolder(QStringLiteral("settings-desktop"));
    environment = server->programEnvironment(root, QStringLiteral("-settings-desktop"));
    // No session bus: the tray icon is the X11 one that the tray below takes in.
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));

    tray.setProcessEnvironment(environment);
    tray.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                                          QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("pixel"),
                                          QStringLiteral("--width"), QStringLiteral("100"), QStringLiteral("--height"),
                                          QStringLiteral("24")});
    ASSERT_TRUE(tray.waitForStarted(10000));
    ASSERT_TRUE(waitFor([this] { return !xdotool({QStringLiteral("search"), QStringLiteral("--class"), QStringLiteral("trayer")}).isEmpty(); }));

    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(ControlClient::executable(), {});
    ASSERT_TRUE(program.waitForStarted(10000));
  }

  void TearDown() override {
    TestEnvironment::stop({&program, &tray});
    server.reset();
  }

  QString xdotool(const QStringList& arguments) {
    return TestEnvironment::run(environment, QStringLiteral("xdotool"), arguments);
  }

  static bool waitFor(const std::function<bool()>& done, int ms = 20000) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
      if (done()) return true;
      QThread::msleep(100);
    }
    return false;
  }

  // Visible windows of the program with this title and at least this width (the tray icon is
  // titled like the panel, but is a small square).
  QString visibleWindow(const QString& title, int minimumWidth = 0) {
    const QStringList ids = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                     u'^' + title + u'$'})
                                .split(u'\n', Qt::SkipEmptyParts);
    for (const QString& id : ids) {
      const QString geometry = xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id});
      for (const QString& line : geometry.split(u'\n'))
        if (line.startsWith(u"WIDTH=") && line.mid(6).toInt() >= minimumWidth) return id;
    }
    return {};
  }

  std::unique_ptr<XvfbServer> server;
  QProcessEnvironment environment;
  QProcess tray;
  QProcess program;
};

TEST_F(SettingsDesktopTest, TheTraysSettingsItemOpensTheWindowWhoseRecorderSetsTheMainShortcut) {
  // A first launch opens the setup window; the user closes it with Ctrl+W before turning to the tray.
  QString welcome;
  ASSERT_TRUE(waitFor([&] { return !(welcome = visibleWindow(QStringLiteral("Welcome to Brevane"))).isEmpty(); }, 40000));
  ASSERT_TRUE(waitFor([&] {
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), welcome});
    xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+w")});
    return waitFor([&] { return visibleWindow(QStringLiteral("Welcome to Brevane")).isEmpty(); }, 2000);
  }, 20000));

  // The tray icon appears once the program has started and the tray has taken it in.
  QString icon;
  ASSERT_TRUE(waitFor([&] {
    icon = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"),
                    QStringLiteral("brevane")})
               .section(u'\n', 0, 0);
    return !icon.isEmpty() && visibleWindow(QStringLiteral("Brevane"), 100).isEmpty();
  }, 40000));

  // Its menu: "Open Brevane", then "Settings…"; the keyboard walks the open menu.
  QString settings;
  ASSERT_TRUE(waitFor([&] {
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), icon, QStringLiteral("11"), QStringLiteral("11"),
             QStringLiteral("click"), QStringLiteral("1")});
    QThread::msleep(700);
    xdotool({QStringLiteral("key"), QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Return")});
    return waitFor([&] { return !(settings = visibleWindow(QStringLiteral("General"), 400)).isEmpty(); }, 3000);
  }, 40000));

  // The recorder has the keyboard: Space starts recording and the next combination is taken.
  xdotool({QStringLiteral("key"), QStringLiteral("space")});
  QThread::msleep(300);
  xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+b")});
  const QString prefs = environment.value(QStringLiteral("XDG_CONFIG_HOME")) +
                        QStringLiteral("/brevane/com.mirelquist.brevane-settings-desktop.json");
  ASSERT_TRUE(waitFor([&] {
    QFile file(prefs);
    return file.open(QIODevice::ReadOnly) && file.readAll().contains("\"ctrl+opt+b\"");
  })) << "the recorded shortcut is stored";

  // The new shortcut opens the panel, and a second press closes it. Pressed again only when no
  // panel came long after: on a busy machine a press that came while the first was still opening
  // it would close it, and the last press open it again.
  ASSERT_TRUE(waitFor([&] {
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+b")});
    return waitFor([&] { return !visibleWindow(QStringLiteral("Brevane"), 400).isEmpty(); }, 10000);
  }, 30000));
  // Likewise the press that closes it, which on a busy machine (the whole suite running at once)
  // now and then left the panel open: pressed again only when the panel stays long after.
  EXPECT_TRUE(waitFor([&] {
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+b")});
    return waitFor([&] { return visibleWindow(QStringLiteral("Brevane"), 400).isEmpty(); }, 10000);
  }, 30000));
  EXPECT_EQ(program.state(), QProcess::Running);
}
}  // namespace
