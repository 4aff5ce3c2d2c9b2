// The real program on a private X server with a window manager: a snippet's own shortcut types
// its text into the text field of another process, and with expansion on and the desktop's
// accessibility switched on, ";dd" typed there is replaced by today's date.
#include <gtest/gtest.h>

#include <QDate>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include "support/ControlClient.h"
#include "support/TestEnvironment.h"
#include "support/XvfbServer.h"

namespace {
QString today() { return QLocale(QLocale::English, QLocale::UnitedStates).toString(QDate::currentDate(), QLocale::ShortFormat); }

class SnippetDesktopTest : public ::testing::Test {
 protected:
  void start(bool accessibility) {
    for (const char* tool : {"xdotool", "openbox", "dbus-daemon", "dbus-send"})
      if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) GTEST_SKIP() << tool << " is needed";
    if (!XvfbServer::available() || !QFile::exists(QStringLiteral("/usr/libexec/at-spi-bus-launcher")))
      GTEST_SKIP() << "Xvfb and the accessibility bus are needed";
    server = std::make_unique<XvfbServer>();
    ASSERT_TRUE(server->started());

    const QString root = TestEnvironment::makeFolder(QStringLiteral("snippet-desktop"));
    environment = server->programEnvironment(root, QStringLiteral("-desktop"));
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));

    if (accessibility) startAccessibilityBus();
    startProgram();
  }

  // A session bus of the test's own, with the desktop's accessibility switched on.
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

  void startProgram() {
    manager.setProcessEnvironment(environment);
    manager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    ASSERT_TRUE(manager.waitForStarted(5000));

    // The snippets and the expansion setting the user left behind.
    const QString data = environment.value(QStringLiteral("TMPDIR")) + QStringLiteral("/Brevane-desktop");
    ASSERT_TRUE(QDir().mkpath(data));
    QFile::setPermissions(data, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    TestEnvironment::writeFile(data + QStringLiteral("/snippets-desktop.json"),
                               R"([{"id":"A","name":"Greeting","trigger":"hi","body":"Hello from Brevane","hotkey":"ctrl+opt+g","pressReturn":false},)"
                               R"({"id":"B","name":"Today's date","trigger":"dd","body":"{date}","hotkey":"","pressReturn":false}])");
    TestEnvironment::writeFile(data + QStringLiteral("/text-actions-desktop.json"),
                               R"({"aiCommandShortcut":"","expandWhileTyping":true,"expansionPrefix":";"})");

    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(ControlClient::executable(), {});
    ASSERT_TRUE(program.waitForStarted(10000));
  }

  void TearDown() override {
    TestEnvironment::stop({&window, &program, &manager, &bus});
    server.reset();
  }

  void openWindow() {
    TestEnvironment::stop({&window});
    output.clear();
    window.setProcessEnvironment(environment);
    window.start(QStringLiteral(BREVANE_TEXT_WINDOW), {});
    ASSERT_TRUE(window.waitForStarted(5000));
    ASSERT_TRUE(waitFor([&] { return output.contains("ready\n"); }, 15000));
    activateWindow();
  }

  // The program may show a window of its own at its first run: the text window is brought back.
  void activateWindow() {
    xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--name"), QStringLiteral("^Brevane Text Window$"),
             QStringLiteral("windowactivate"), QStringLiteral("--sync")});
  }

  QString xdotool(const QStringList& arguments) {
    return TestEnvironment::run(environment, QStringLiteral("xdotool"), arguments);
  }

  template <typename Condition>
  bool waitFor(Condition condition, int milliseconds) {
    QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired()) {
      output += window.readAllStandardOutput();
      if (condition()) return true;
      window.waitForReadyRead(100);
    }
    output += window.readAllStandardOutput();
    return condition();
  }

  // The field's text as the window reported it last.
  QString text() {
    const QList<QByteArray> lines = output.split('\n');
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
      if (it->startsWith("text: ")) return QString::fromUtf8(it->mid(6));
    return QString();
  }

  void clearField() {
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a"), QStringLiteral("BackSpace")});
    ASSERT_TRUE(waitFor([&] { return text().isEmpty(); }, 10000));
  }

  std::unique_ptr<XvfbServer> server;
  QProcessEnvironment environment;
  QProcess bus, manager, program, window;
  QByteArray output;
};

TEST_F(SnippetDesktopTest, ASnippetsShortcutTypesItsTextIntoAnotherProcess) {
  start(false);
  if (HasFatalFailure() || IsSkipped()) return;
  openWindow();
  // The program takes its shortcuts once it is up: press until the text arrives.
  const QString greeting = QStringLiteral("Hello from Brevane");
  QDeadlineTimer deadline(60000);
  bool typed = false;
  while (!typed && !deadline.hasExpired()) {
    activateWindow();
    // The shortcut is held down while the snippet is typed, as a person's fingers would be.
    xdotool({QStringLiteral("keydown"), QStringLiteral("ctrl+alt+g")});
    typed = waitFor([&] { return text().contains(greeting); }, 1500);
    xdotool({QStringLiteral("keyup"), QStringLiteral("g"), QStringLiteral("alt"), QStringLiteral("ctrl")});
    typed = typed || waitFor([&] { return text().contains(greeting); }, 1500);
  }
  ASSERT_TRUE(typed) << text().toStdString();
  EXPECT_TRUE(text().endsWith(greeting)) << text().toStdString();
  EXPECT_EQ(program.state(), QProcess::Running);
}

TEST_F(SnippetDesktopTest, ATriggerTypedInAnotherProcessIsReplacedByItsSnippet) {
  start(true);
  if (HasFatalFailure() || IsSkipped()) return;
  openWindow();
  const QString expanded = QStringLiteral("Due ") + today();
  QDeadlineTimer deadline(60000);
  bool done = false;
  // The listener starts with the program: type until it has heard the trigger.
  while (!done && !deadline.hasExpired()) {
    activateWindow();
    clearField();
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("120"), QStringLiteral("Due ;dd")});
    done = waitFor([&] { return text() == expanded; }, 5000);
  }
  EXPECT_TRUE(done) << text().toStdString();
  EXPECT_EQ(program.state(), QProcess::Running);
}
}  // namespace
