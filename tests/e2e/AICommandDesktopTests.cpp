// The real program on a private X server with a window manager and the desktop's accessibility
// switched on: the AI command shortcut opens the panel over the text field of another process,
// the field's selection is read, and the answer of a fake "claude" replaces it; an assistant that
// cannot answer leaves the text alone. Over a terminal the selection is read without a key, so the
// program running there goes on undisturbed.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <optional>

#include "support/ControlClient.h"
#include "support/TestEnvironment.h"
#include "support/TestPrograms.h"
#include "support/XvfbServer.h"

namespace {
void stopProcess(QProcess& p) {
  if (p.state() == QProcess::NotRunning) return;
  p.terminate();
  if (!p.waitForFinished(5000)) {
    p.kill();
    p.waitForFinished(5000);
  }
}

class AICommandDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"xdotool", "openbox", "dbus-daemon", "dbus-send"})
      if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) GTEST_SKIP() << tool << " is needed";
    if (!XvfbServer::available() || !QFile::exists(QStringLiteral("/usr/libexec/at-spi-bus-launcher")))
      GTEST_SKIP() << "Xvfb and the accessibility bus are needed";
    server = std::make_unique<XvfbServer>();
    ASSERT_TRUE(server->started());

    const QString root = TestEnvironment::makeFolder(QStringLiteral("aicommand-desktop"));
    const QString home = root + QStringLiteral("/home");
    environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), server->display());
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("TMPDIR"), root + QStringLiteral("/tmp"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    environment.insert(QStringLiteral("BREVANE_STORE_SUFFIX"), QStringLiteral("-desktop"));
    environment.insert(QStringLiteral("BREVANE_SPOTLIGHT_SHORTCUT"), QStringLiteral("off"));
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    environment.remove(QStringLiteral("BREVANE_CONTROL"));
    environment.remove(QStringLiteral("BREVANE_HEADLESS"));
    for (const QString& dir : {home + QStringLiteral("/.local/bin"), root + QStringLiteral("/tmp")}) QDir().mkpath(dir);

    // The assistant: a "claude" that answers every question with the corrected sentence, and
    // keeps the question (what it reads on its input) for the test, unless a test has another in
    // mind (or none at all).
    asked = root + QStringLiteral("/asked.txt");
    const QByteArray script = claudeScript.value_or(
        "#!/bin/sh\n"
        "cat > '" + asked.toUtf8() + "'\n"
        "echo '{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":\"Hello world\"}]}}'\n");
    if (!script.isEmpty()) {
      const QString claude = TestEnvironment::writeFile(home + QStringLiteral("/.local/bin/claude"), script);
      QFile::setPermissions(claude, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // Desktop entries the program finds installed when it starts.
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
      TestEnvironment::writeFile(home + QStringLiteral("/.local/share/applications/") + it.key(), it.value());

    startAccessibilityBus();
    ASSERT_TRUE(TestEnvironment::startWindowManager(manager, environment)) << "openbox never took the screen";

    // A user who finished the setup and chose Claude.
    TestEnvironment::pastTheSetup(root, QStringLiteral("-desktop"),
                                  R"({"hotkey":"ctrl+opt+b","usageDataNoticeShown":true,"assistant":"claude"})");
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(ControlClient::executable(), {});
    ASSERT_TRUE(program.waitForStarted(10000));
  }

  void openTextWindow() {
    window.setProcessEnvironment(environment);
    window.start(QStringLiteral(BREVANE_TEXT_WINDOW), {});
    ASSERT_TRUE(window.waitForStarted(5000));
    ASSERT_TRUE(waitFor([&] { return output.contains("ready\n"); }, 15000));
  }

  void startAccessibilityBus() {
    bus.setProcessEnvironment(environment);
    bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                              QStringLiteral("--print-address=1")});
    ASSERT_TRUE(bus.waitForStarted(5000));
    ASSERT_TRUE(bus.waitForReadyRead(5000));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(bus.readLine()).trimmed());
    QProcess enable;
    enable.setProcessEnvironment(environment);
    enable.start(QStringLiteral("dbus-send"),
                 {QStringLiteral("--session"), QStringLiteral("--print-reply"), QStringLiteral("--dest=org.a11y.Bus"),
                  QStringLiteral("/org/a11y/bus"), QStringLiteral("org.freedesktop.DBus.Properties.Set"),
                  QStringLiteral("string:org.a11y.Status"), QStringLiteral("string:IsEnabled"),
                  QStringLiteral("variant:boolean:true")});
    ASSERT_TRUE(enable.waitForFinished(10000));
    ASSERT_EQ(enable.exitCode(), 0) << enable.readAllStandardError().toStdString();
  }

  void TearDown() override {
    for (QProcess* p : {&window, &terminal, &program, &manager, &bus}) stopProcess(*p);
    server.reset();
  }

  QString xdotool(const QStringList& arguments) {
    QProcess tool;
    tool.setProcessEnvironment(environment);
    tool.start(QStringLiteral("xdotool"), arguments);
    tool.waitForFinished(10000);
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
  }

  bool panelShown() {
    return !xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                     QStringLiteral("^Brevane AI Command$")})
                .isEmpty();
  }

  template <typename Condition>
  bool waitFor(Condition condition, int milliseconds) {
    QDeadlineTimer deadline(milliseconds);
    const bool reading = window.state() == QProcess::Running;
    while (!deadline.hasExpired()) {
      if (reading) output += window.readAllStandardOutput();
      if (condition()) return true;
      if (reading) window.waitForReadyRead(100);
      else QThread::msleep(100);
    }
    if (reading) output += window.readAllStandardOutput();
    return condition();
  }

  QString text() {
    const QList<QByteArray> lines = output.split('\n');
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
      if (it->startsWith("text: ")) return QString::fromUtf8(it->mid(6));
    return QString();
  }

  // Types the text into the text window, selects it all, and opens the AI command panel on it.
  // The user narrows the panel's list to the spelling command and runs it with Return.
  void chooseSpelling() {
    QThread::msleep(500);
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), QStringLiteral("spelling")});
    QThread::msleep(300);
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
  }

  void openPanelOnText(const QString& typedText) {
    openTextWindow();
    if (HasFatalFailure()) return;
    const QStringList activate{QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--name"),
                               QStringLiteral("^Brevane Text Window$"), QStringLiteral("windowactivate"), QStringLiteral("--sync")};
    // The window may not have the keyboard yet when it says it is ready: type until the text is in.
    QDeadlineTimer typing(60000);
    bool typed = false;
    while (!typed && !typing.hasExpired()) {
      xdotool(activate);
      xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a"), QStringLiteral("BackSpace")});
      xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), typedText});
      typed = waitFor([&] { return text() == typedText; }, 3000);
    }
    ASSERT_TRUE(typed) << text().toStdString();

    // The program takes its shortcut once it is up: press until the panel shows.
    xdotool(activate);
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a")});
    ASSERT_TRUE(openPanelOver(activate));
  }

  // Presses the AI command shortcut over the window until the panel shows.
  bool openPanelOver(const QStringList& activate) {
    QDeadlineTimer deadline(60000);
    bool shown = false;
    while (!shown && !deadline.hasExpired()) {
      xdotool(activate);
      xdotool({QStringLiteral("key"), QStringLiteral("ctrl+super+a")});
      QDeadlineTimer wait(4000);
      while (!shown && !wait.hasExpired()) {
        shown = panelShown();
        if (!shown) QThread::msleep(100);
      }
    }
    return shown;
  }

  static QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  std::unique_ptr<XvfbServer> server;
  QProcessEnvironment environment;
  QProcess bus, manager, program, window, terminal;
  QByteArray output;
  QString asked;
  // The "claude" tool's script in place of the one that answers; empty: no tool at all.
  std::optional<QByteArray> claudeScript;
  // Desktop entries to install, by file name.
  QMap<QString, QByteArray> entries;
};

// A terminal: an xterm as the program knows it by name, or an xterm under a class and name of its
// own that only its desktop entry tells for a terminal (as a terminal the program has never heard
// of would be).
struct TerminalCase {
  const char* name;
  QStringList options;  // xterm's options that name its window
  QString windowClass;
};

void PrintTo(const TerminalCase& terminal, std::ostream* out) { *out << terminal.name; }

class AICommandTerminalTest : public AICommandDesktopTest, public ::testing::WithParamInterface<TerminalCase> {
 protected:
  void SetUp() override {
    if (GetParam().windowClass != u"XTerm")
      entries.insert(QStringLiteral("org.example.BrevaneTerm.desktop"),
                     "[Desktop Entry]\nType=Application\nName=Brevane Term\nExec=xterm\nCategories=System;TerminalEmulator;\n"
                     "StartupWMClass=" + GetParam().windowClass.toUtf8() + "\n");
    AICommandDesktopTest::SetUp();
  }
};

// The same desktop with an assistant that cannot answer: its tool fails, or is not installed.
class AICommandDesktopFailureTest : public AICommandDesktopTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    claudeScript = QByteArray(GetParam());
    AICommandDesktopTest::SetUp();
  }
};

TEST_F(AICommandDesktopTest, TheShortcutsPanelRewritesTheSelectionOfAnotherProcess) {
  openPanelOnText(QStringLiteral("helo wrld"));
  if (HasFatalFailure()) return;
  // The list narrows as the user types; Return runs the command and, once the answer is in,
  // Return again puts it in place of the selection.
  chooseSpelling();
  // Return does nothing while the answer is on its way.
  bool replaced = false;
  QDeadlineTimer answered(30000);
  while (!replaced && !answered.hasExpired()) {
    replaced = waitFor([&] { return text() == "Hello world"; }, 1000);
    if (!replaced && panelShown()) xdotool({QStringLiteral("key"), QStringLiteral("Return")});
  }
  EXPECT_TRUE(replaced) << text().toStdString();
  EXPECT_TRUE(waitFor([&] { return !panelShown(); }, 5000));
  EXPECT_EQ(program.state(), QProcess::Running);
}

TEST_P(AICommandDesktopFailureTest, ReturnAfterAFailureClosesThePanelAndLeavesTheTextAlone) {
  openPanelOnText(QStringLiteral("helo wrld"));
  if (HasFatalFailure()) return;
  chooseSpelling();
  // Return, as the user presses it again and again, only closes the panel: the failure is said,
  // never offered as the text to put in place of the selection.
  QDeadlineTimer closing(30000);
  while (panelShown() && !closing.hasExpired()) {
    QThread::msleep(1000);
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
  }
  EXPECT_FALSE(panelShown());
  waitFor([] { return false; }, 1500);
  EXPECT_EQ(text(), QStringLiteral("helo wrld"));
  EXPECT_EQ(program.state(), QProcess::Running);
}

INSTANTIATE_TEST_SUITE_P(Assistants, AICommandDesktopFailureTest,
                         ::testing::Values("#!/bin/sh\necho 'Invalid API key \302\267 Please run /login' >&2\nexit 1\n",
                                           ""),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(*info.param ? "TheToolFails" : "NoToolIsInstalled");
                         });

// A word selected in a terminal where `cat` runs: the shortcut's panel acts on that word, its
// result is never put into the terminal, and `cat` is still there afterwards to echo the next line
// (a copy keystroke would have reached it as an interrupt, a paste as typed input).
TEST_P(AICommandTerminalTest, OverATerminalTheSelectionIsReadAndTheRunningProgramGoesOn) {
  if (QStandardPaths::findExecutable(QStringLiteral("xterm")).isEmpty()) GTEST_SKIP() << "xterm is needed";
  const QString root = QFileInfo(asked).path();
  const QString echoed = root + QStringLiteral("/echoed.txt");
  terminal.setProcessEnvironment(environment);
  // The font every X server has, so that the cells of the text are where the test clicks. The
  // first line is written by the shell, then `cat` writes what is typed to a file.
  terminal.start(QStringLiteral("xterm"),
                 GetParam().options +
                     QStringList{QStringLiteral("-fn"), QStringLiteral("fixed"), QStringLiteral("-geometry"),
                                 QStringLiteral("80x10+40+40"), QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"),
                                 QStringLiteral("printf 'hello brevane\\n'; cat > '%1'").arg(echoed)});
  ASSERT_TRUE(terminal.waitForStarted(5000));
  const QString classPattern = u'^' + GetParam().windowClass + u'$';
  const QStringList activate{QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--class"),
                             classPattern, QStringLiteral("windowactivate"), QStringLiteral("--sync")};
  // The terminal may not have the keyboard yet when its window shows: type until a line is in.
  const auto reaches = [&](const QByteArray& line, int milliseconds) {
    QDeadlineTimer deadline(milliseconds);
    bool in = false;
    while (!in && !deadline.hasExpired() && terminal.state() == QProcess::Running) {
      xdotool(activate);
      xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), QString::fromUtf8(line)});
      xdotool({QStringLiteral("key"), QStringLiteral("Return")});
      in = waitFor([&] { return contents(echoed).contains(line + '\n'); }, 3000);
    }
    return in;
  };
  ASSERT_TRUE(reaches("ready", 60000)) << contents(echoed).toStdString();

  // A double click on the second word of the first line selects it (the cells of the font are 6
  // by 13 pixels, inside a border of 2).
  const QString xterm = xdotool({QStringLiteral("search"), QStringLiteral("--class"), classPattern}).section(u'\n', 0, 0);
  ASSERT_FALSE(xterm.isEmpty());
  QDeadlineTimer selecting(20000);
  QString selected;
  while (selected != u"brevane" && !selecting.hasExpired()) {
    xdotool(activate);
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), xterm, QStringLiteral("62"), QStringLiteral("8"),
             QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"), QStringLiteral("--delay"),
             QStringLiteral("80"), QStringLiteral("1")});
    QThread::msleep(300);
    selected = TestEnvironment::run(environment, QStringLiteral("xclip"),
                                    {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("primary")});
  }
  ASSERT_EQ(selected, "brevane");

  ASSERT_TRUE(openPanelOver(activate));
  // The word is what the command acts on: the assistant is asked about it alone.
  chooseSpelling();
  EXPECT_TRUE(waitFor([&] { return contents(asked).endsWith("\n\nbrevane"); }, 20000)) << contents(asked).toStdString();
  // Return on the result puts nothing into the terminal, where it would run: the result waits on
  // the clipboard and the panel stays to say so.
  QThread::msleep(1500);
  xdotool({QStringLiteral("key"), QStringLiteral("Return")});
  const auto clipboard = [&] {
    return TestEnvironment::run(environment, QStringLiteral("xclip"),
                                {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
  };
  EXPECT_TRUE(waitFor([&] { return clipboard() == u"Hello world"; }, 5000)) << clipboard().toStdString();
  QThread::msleep(800);
  EXPECT_TRUE(panelShown());
  xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
  EXPECT_TRUE(waitFor([&] { return !panelShown(); }, 5000));

  // `cat` still runs: the next line reaches it, and nothing before it.
  EXPECT_TRUE(reaches("still here", 20000)) << contents(echoed).toStdString();
  EXPECT_FALSE(contents(echoed).contains("Hello")) << contents(echoed).toStdString();
  EXPECT_EQ(terminal.state(), QProcess::Running);
  EXPECT_EQ(program.state(), QProcess::Running);
}

INSTANTIATE_TEST_SUITE_P(Terminals, AICommandTerminalTest,
                         ::testing::Values(TerminalCase{"KnownByName", {}, QStringLiteral("XTerm")},
                                           TerminalCase{"KnownByItsDesktopEntry",
                                                        {QStringLiteral("-name"), QStringLiteral("brevaneterm"),
                                                         QStringLiteral("-class"), QStringLiteral("BrevaneTerm")},
                                                        QStringLiteral("BrevaneTerm")}),
                         [](const ::testing::TestParamInfo<TerminalCase>& info) { return std::string(info.param.name); });
}  // namespace
