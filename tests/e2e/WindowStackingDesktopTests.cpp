// The program's windows among the others, as the window manager (openbox) stacks them on a real
// display: a window opened while the panel stays (Settings from Ctrl+,, the import file chooser)
// comes above the panel; and "Show Brevane in the taskbar" keeps the settings and setup windows
// on or off the taskbar.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include "support/ControlClient.h"
#include "support/OpenboxDesktop.h"
#include "support/TestEnvironment.h"

namespace {
bool waitUntil(const std::function<bool()>& done, int ms = 15000) {
  QDeadlineTimer deadline(ms);
  while (!deadline.hasExpired()) {
    if (done()) return true;
    QThread::msleep(100);
  }
  return done();
}

class WindowManagerDesktop : public OpenboxDesktopTest {
 protected:
  void TearDown() override {
    TestEnvironment::stop({&program});
    OpenboxDesktopTest::TearDown();
  }

  QString tool(const QString& name, const QStringList& arguments) { return TestEnvironment::run(environment, name, arguments); }

  QString window(const QString& title, int minimumWidth = 0) {
    return TestEnvironment::visibleWindow(environment, title, minimumWidth);
  }

  // The window manager's stacking order, bottom first.
  QList<qulonglong> stacking() {
    QList<qulonglong> order;
    const QString list = tool(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")});
    for (const auto& m : QRegularExpression(QStringLiteral("0x[0-9a-fA-F]+")).globalMatch(list))
      order << m.captured(0).mid(2).toULongLong(nullptr, 16);
    return order;
  }

  // Whether `upper` is stacked above `lower` (both decimal window ids, as xdotool gives them).
  bool above(const QString& upper, const QString& lower) {
    const QList<qulonglong> order = stacking();
    const qsizetype up = order.indexOf(upper.toULongLong()), down = order.indexOf(lower.toULongLong());
    return up >= 0 && down >= 0 && up > down;
  }

  bool skipsTaskbar(const QString& id) {
    return tool(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("_NET_WM_STATE")})
        .contains(QStringLiteral("_NET_WM_STATE_SKIP_TASKBAR"));
  }

  void key(const QString& keys) {
    xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("60"), keys});
    QThread::msleep(60);
  }

  // The real program of a user who finished the setup, keeps the panel open after an action and
  // wants no taskbar entry; then its panel, opened with the shortcut.
  void startWithThePanelOpen() {
    const QString root = TestEnvironment::makeFolder(QStringLiteral("stacking"));
    QProcessEnvironment env = TestEnvironment::desktopProgram(root, server->display(), QStringLiteral("-stacking"));
    env.insert(QStringLiteral("BREVANE_SPOTLIGHT_SHORTCUT"), QStringLiteral("off"));
    // Only this display: no portal (Qt's own file chooser) and no tray host of the machine's session.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
    env.remove(QStringLiteral("BREVANE_CONTROL"));
    env.remove(QStringLiteral("BREVANE_HEADLESS"));
    TestEnvironment::pastTheSetup(
        root, QStringLiteral("-stacking"),
        R"({"hotkey":"ctrl+opt+b","usageDataNoticeShown":true,"closeAfterAction":false,"showInDock":false})");
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(ControlClient::executable(), {});
    ASSERT_TRUE(program.waitForStarted(10000));
    ASSERT_TRUE(waitUntil([&] {
      key(QStringLiteral("ctrl+alt+b"));
      return waitUntil([&] { return !(panel = window(QStringLiteral("Brevane"), 400)).isEmpty(); }, 3000);
    }, 40000)) << "the shortcut never opened the panel";
  }

  QString panel;
  QProcess program;
};

TEST_F(WindowManagerDesktop, SettingsOpenedFromThePanelComesAboveIt) {
  ASSERT_NO_FATAL_FAILURE(startWithThePanelOpen());
  // Ctrl+, in the panel: the panel stays, the settings window comes above it.
  key(QStringLiteral("ctrl+comma"));
  QString settings;
  ASSERT_TRUE(waitUntil([&] { return !(settings = window(QStringLiteral("General"), 400)).isEmpty(); }));
  EXPECT_TRUE(waitUntil([&] { return above(settings, panel); }))
      << "settings " << settings.toStdString() << ", panel " << panel.toStdString();
  EXPECT_FALSE(window(QStringLiteral("Brevane"), 400).isEmpty()) << "the panel stays while Settings is shown";
  EXPECT_TRUE(skipsTaskbar(settings)) << "Show Brevane in the taskbar is off";
}

TEST_F(WindowManagerDesktop, TheImportFileChooserComesAboveThePanelThatStays) {
  ASSERT_NO_FATAL_FAILURE(startWithThePanelOpen());
  // A panel row, with the panel kept open after the action.
  xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("60"), QStringLiteral("Import from Raycast")});
  QThread::msleep(1500);
  key(QStringLiteral("Return"));
  QString chooser;
  ASSERT_TRUE(waitUntil([&] { return !(chooser = window(QStringLiteral("Import from Raycast"), 200)).isEmpty(); }))
      << "the file chooser never opened";
  EXPECT_FALSE(window(QStringLiteral("Brevane"), 400).isEmpty()) << "the panel stays";
  EXPECT_TRUE(waitUntil([&] { return above(chooser, panel); })) << "the chooser is under the panel";
}

TEST_F(WindowManagerDesktop, ShowInTheTaskbarPutsTheSettingsAndSetupWindowsOnItOrOff) {
  ControlClient::Options options;
  options.headless = false;
  options.extraEnvironment.insert(QStringLiteral("DISPLAY"), server->display());
  options.extraEnvironment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  ControlClient app(options);
  ASSERT_TRUE(app.started());
  app.send("settings set showInDock false");
  app.send("settings open");
  app.send("setup show welcome");
  QString settings, setup;
  ASSERT_TRUE(waitUntil([&] { return !(settings = window(QStringLiteral("General"), 400)).isEmpty(); }));
  ASSERT_TRUE(waitUntil([&] { return !(setup = window(QStringLiteral("Welcome to Brevane"), 400)).isEmpty(); }));
  EXPECT_TRUE(waitUntil([&] { return skipsTaskbar(settings) && skipsTaskbar(setup); })) << "off the taskbar";
  // Switched while they show, and kept across a closing and opening again.
  app.send("settings set showInDock true");
  EXPECT_TRUE(waitUntil([&] { return !skipsTaskbar(settings) && !skipsTaskbar(setup); })) << "on the taskbar";
  app.send("settings set showInDock false");
  EXPECT_TRUE(waitUntil([&] { return skipsTaskbar(settings) && skipsTaskbar(setup); }));
  app.send("settings close");
  ASSERT_TRUE(waitUntil([&] { return window(QStringLiteral("General"), 400).isEmpty(); }));
  app.send("settings open");
  ASSERT_TRUE(waitUntil([&] { return !(settings = window(QStringLiteral("General"), 400)).isEmpty(); }));
  EXPECT_TRUE(waitUntil([&] { return skipsTaskbar(settings); }));
}
}  // namespace
