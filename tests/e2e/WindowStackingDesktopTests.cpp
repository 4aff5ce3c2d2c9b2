// The program's windows among the others, as the window manager (openbox) stacks them on a real
// display: a window opened while the panel stays (Settings from Ctrl+,, the import file chooser)
// comes above the panel, and the panel has the keyboard again once Settings closes; and "Show
// Brevane in the taskbar" keeps the settings and setup windows on or off the taskbar.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <cstdio>
#include <functional>

#include "support/ControlClient.h"
#include "support/OpenboxDesktop.h"
#include "support/TestEnvironment.h"
#include "support/TestPrograms.h"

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
    TestEnvironment::stop({&program, &other});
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
    QProcessEnvironment env = server->programEnvironment(root, QStringLiteral("-stacking"));
    // Only this display: no portal (Qt's own file chooser) and no tray host of the machine's session.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
    TestEnvironment::pastTheSetup(
        root, QStringLiteral("-stacking"),
        R"({"hotkey":"ctrl+opt+b","usageDataNoticeShown":true,"closeAfterAction":false,"showInDock":false,)"
        R"("diagnosticLogging":true})");
    // Its trace lines come on standard error, to wait for what the program did before checking
    // that something did not happen.
    env.insert(QStringLiteral("BREVANE_TRACE_STDERR"), QStringLiteral("1"));
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(ControlClient::executable(), {});
    ASSERT_TRUE(program.waitForStarted(10000));
    ASSERT_TRUE(waitUntil([&] {
      key(QStringLiteral("ctrl+alt+b"));
      return waitUntil([&] { return !(panel = window(QStringLiteral("Brevane"), 400)).isEmpty(); }, 3000);
    }, 40000)) << "the shortcut never opened the panel";
  }

  // Another application's two windows at the bottom of the screen, clear of the panel and the
  // settings window: "Brevane Text Window" on the left, in front, "Clicked Since" on the right.
  void openAnotherApplication() {
    QProcessEnvironment env = environment;
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    other.setProcessEnvironment(env);
    other.start(QStringLiteral(BREVANE_TEXT_WINDOW), {QStringLiteral("Clicked Since")});
    ASSERT_TRUE(other.waitForStarted(5000));
    ASSERT_TRUE(waitUntil([&] {
      return !(field = window(QStringLiteral("Brevane Text Window"))).isEmpty() &&
             !(clickedSince = window(QStringLiteral("Clicked Since"))).isEmpty();
    }));
    xdotool({QStringLiteral("windowmove"), QStringLiteral("--sync"), field, QStringLiteral("20"), QStringLiteral("620")});
    xdotool({QStringLiteral("windowmove"), QStringLiteral("--sync"), clickedSince, QStringLiteral("930"),
             QStringLiteral("580")});
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), field});
  }

  QString activeWindow() { return xdotool({QStringLiteral("getactivewindow")}); }

  // What the program wrote since the last call, passed on to the test's own output as before.
  QString output() {
    program.waitForReadyRead(50);
    const QByteArray chunk = program.readAll();
    std::fwrite(chunk.constData(), 1, size_t(chunk.size()), stderr);
    return QString::fromUtf8(chunk);
  }

  // After its panel hides, the program looks once where the keyboard went and gives it back if
  // nobody has it: a check of what it did must wait for that look, whatever it decided.
  bool waitForTheFocusCheck(QString* said) {
    QString lines;
    const bool seen = waitUntil([&] {
      lines += output();
      return lines.contains(QLatin1String("trace: focus: "));
    });
    *said = lines.section(QLatin1String("trace: focus: "), 1).section(u'\n', 0, 0);
    return seen;
  }

  void clickOn(const QString& id) {
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), id, QStringLiteral("100"), QStringLiteral("60")});
    QThread::msleep(120);
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
  }

  QString panel, field, clickedSince;
  QProcess program, other;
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
  ControlClient app(ControlClient::Options::onDisplay(server->display()));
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

namespace {
TEST_F(WindowManagerDesktop, ThePanelHasTheKeyboardAgainWhenSettingsClosesAndAClickElsewhereHidesIt) {
  ASSERT_NO_FATAL_FAILURE(startWithThePanelOpen());
  key(QStringLiteral("ctrl+alt+b"));
  ASSERT_TRUE(waitUntil([&] { return window(QStringLiteral("Brevane"), 400).isEmpty(); }));
  ASSERT_NO_FATAL_FAILURE(openAnotherApplication());

  // However Settings is closed, from the panel's Ctrl+, back to the panel.
  const struct {
    const char* how;
    std::function<void(const QString& settings)> close;
  } closings[] = {
      {"Escape", [&](const QString&) { key(QStringLiteral("Escape")); }},
      {"Ctrl+W", [&](const QString&) { key(QStringLiteral("ctrl+w")); }},
      {"the title bar's close button",
       [&](const QString& settings) {
         // The close button sits at the right end of the title bar the window manager puts above
         // the window (its frame's top extent).
         int x = 0, y = 0, width = 0;
         for (const QString& line : tool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), settings}).split(u'\n')) {
           const QString field = line.trimmed();
           if (field.startsWith(u"Absolute upper-left X:")) x = field.section(u':', 1).trimmed().toInt();
           if (field.startsWith(u"Absolute upper-left Y:")) y = field.section(u':', 1).trimmed().toInt();
           if (field.startsWith(u"Width:")) width = field.section(u':', 1).trimmed().toInt();
         }
         const QString extents = tool(QStringLiteral("xprop"), {QStringLiteral("-id"), settings, QStringLiteral("_NET_FRAME_EXTENTS")});
         const int titleBar = extents.section(u'=', 1).section(u',', 2, 2).trimmed().toInt();
         ASSERT_GT(titleBar, 0) << extents.toStdString();
         xdotool({QStringLiteral("mousemove"), QString::number(x + width - 10), QString::number(y - titleBar / 2)});
         QThread::msleep(150);
         xdotool({QStringLiteral("click"), QStringLiteral("1")});
       }},
  };
  for (const auto& closing : closings) {
    SCOPED_TRACE(closing.how);
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), field});
    ASSERT_TRUE(waitUntil([&] {
      key(QStringLiteral("ctrl+alt+b"));
      return waitUntil([&] { return !(panel = window(QStringLiteral("Brevane"), 400)).isEmpty(); }, 3000);
    }));
    ASSERT_TRUE(waitUntil([&] { return activeWindow() == panel; }));
    key(QStringLiteral("ctrl+comma"));
    QString settings;
    ASSERT_TRUE(waitUntil([&] { return !(settings = window(QStringLiteral("General"), 400)).isEmpty(); }));
    ASSERT_TRUE(waitUntil([&] { return activeWindow() == settings; }));
    closing.close(settings);
    ASSERT_TRUE(waitUntil([&] { return window(QStringLiteral("General"), 400).isEmpty(); })) << "Settings stays";
    EXPECT_TRUE(waitUntil([&] { return activeWindow() == panel; }, 5000))
        << "the panel shows without the keyboard; active: " << activeWindow().toStdString();
    // A click in another window hides the panel, and that window keeps the keyboard.
    output();
    clickOn(clickedSince);
    EXPECT_TRUE(waitUntil([&] { return window(QStringLiteral("Brevane"), 400).isEmpty(); }, 5000))
        << "a click elsewhere leaves the panel on top";
    EXPECT_TRUE(waitUntil([&] { return activeWindow() == clickedSince; }, 3000));
    QString decided;
    EXPECT_TRUE(waitForTheFocusCheck(&decided)) << "the program never looked where the keyboard went";
    EXPECT_EQ(decided.toStdString(), "another program has the keyboard; nothing to give back");
    EXPECT_EQ(activeWindow(), clickedSince) << "the keyboard went back to the window of before";
    if (!window(QStringLiteral("Brevane"), 400).isEmpty()) key(QStringLiteral("ctrl+alt+b"));
    ASSERT_TRUE(waitUntil([&] { return window(QStringLiteral("Brevane"), 400).isEmpty(); }));
  }
}

TEST_F(WindowManagerDesktop, LeavingSettingsForAnotherWindowHidesThePanelItWasOpenedFrom) {
  ASSERT_NO_FATAL_FAILURE(startWithThePanelOpen());
  key(QStringLiteral("ctrl+alt+b"));
  ASSERT_TRUE(waitUntil([&] { return window(QStringLiteral("Brevane"), 400).isEmpty(); }));
  ASSERT_NO_FATAL_FAILURE(openAnotherApplication());
  ASSERT_TRUE(waitUntil([&] {
    key(QStringLiteral("ctrl+alt+b"));
    return waitUntil([&] { return !(panel = window(QStringLiteral("Brevane"), 400)).isEmpty(); }, 3000);
  }));
  key(QStringLiteral("ctrl+comma"));
  QString settings;
  ASSERT_TRUE(waitUntil([&] { return !(settings = window(QStringLiteral("General"), 400)).isEmpty(); }));
  ASSERT_TRUE(waitUntil([&] { return activeWindow() == settings; }));
  output();
  clickOn(clickedSince);
  EXPECT_TRUE(waitUntil([&] { return window(QStringLiteral("Brevane"), 400).isEmpty(); }, 5000))
      << "the panel stays on top of the window the user went to";
  EXPECT_FALSE(window(QStringLiteral("General"), 400).isEmpty()) << "Settings stays open, as any window does";
  QString decided;
  EXPECT_TRUE(waitForTheFocusCheck(&decided)) << "the program never looked where the keyboard went";
  EXPECT_EQ(decided.toStdString(), "another program has the keyboard; nothing to give back");
  EXPECT_EQ(activeWindow(), clickedSince);
}
}  // namespace
