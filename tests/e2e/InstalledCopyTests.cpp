// The program as a user gets it: installed with cmake --install into a prefix of its own, then
// started from there; and its command line's informational switches.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "platform/files/DesktopEntry.h"
#include "support/ControlClient.h"
#include "support/TestEnvironment.h"
#include "support/TestPrograms.h"
#include "support/WaitFor.h"
#include "support/XvfbServer.h"

namespace {
// Runs a program to its end; its exit code and standard output.
std::pair<int, QString> run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process.start(program, arguments);
  if (!process.waitForFinished(120000)) {
    process.kill();
    process.waitForFinished(5000);
    return {-1, {}};
  }
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
          QString::fromUtf8(process.readAllStandardOutput())};
}
}  // namespace

TEST(CommandLine, HelpAndVersionPrintAndExitWithoutStarting) {
  for (const char* help : {"--help", "-h"}) {
    const auto [code, out] = run(ControlClient::executable(), {QString::fromLatin1(help)});
    EXPECT_EQ(code, 0) << help;
    EXPECT_TRUE(out.startsWith("Usage: brevane")) << out.toStdString();
    for (const char* named : {"Super+Space", "Alt+Space", "BREVANE_HEADLESS", "BREVANE_CONTROL_SOCKET", "--version"})
      EXPECT_TRUE(out.contains(QString::fromLatin1(named))) << named;
  }
  const auto [code, out] = run(ControlClient::executable(), {QStringLiteral("--version")});
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, QStringLiteral("brevane " BREVANE_VERSION "\n"));
}

// Every option a benchmark mode takes, as its own usage line names them, is in the help.
TEST(CommandLine, HelpListsEveryOptionTheBenchmarksTake) {
  const QString help = run(ControlClient::executable(), {QStringLiteral("--help")}).second;
  // Each mode refuses a negative count of runs with its usage line.
  for (const char* mode : {"--search-bench", "--compare-search"}) {
    SCOPED_TRACE(mode);
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("BREVANE_STORE_SUFFIX"), QStringLiteral("-usage"));
    process.setProcessEnvironment(environment);
    process.start(ControlClient::executable(), {QString::fromLatin1(mode), QStringLiteral("--runs"), QStringLiteral("-2")});
    ASSERT_TRUE(process.waitForFinished(60000));
    const QString usage = QString::fromUtf8(process.readAllStandardError());
    ASSERT_TRUE(usage.startsWith(QStringLiteral("Usage: ") + QString::fromLatin1(mode))) << usage.toStdString();
    QStringList options;
    static const QRegularExpression option(QStringLiteral("--[a-z][a-z-]*"));
    for (const auto& match : option.globalMatch(usage)) options << match.captured();
    EXPECT_GE(options.size(), 3) << usage.toStdString();
    // Listed on a line of its own, under its mode.
    const QString section = help.mid(help.indexOf(QStringLiteral("\n  ") + QString::fromLatin1(mode)));
    for (const QString& named : options)
      EXPECT_TRUE(section.contains(QStringLiteral("\n  ") + named) || section.contains(QStringLiteral("\n      ") + named))
          << named.toStdString();
  }
  EXPECT_TRUE(help.contains(QStringLiteral("\n  --bench ")));
}

TEST(CommandLine, AnUnknownArgumentIsRefusedBeforeAnythingStarts) {
  for (const char* wrong : {"--bogus", "--hlep", "-x", "stray"}) {
    SCOPED_TRACE(wrong);
    // No display and no channel: a program that started would run unseen in this home.
    const QString home = TestEnvironment::makeFolder(QStringLiteral("cli-home"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "BREVANE_CONTROL", "BREVANE_HEADLESS", "QT_QPA_PLATFORM"})
      environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(ControlClient::executable(), {QString::fromLatin1(wrong)});
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 2);
    const QString said = QString::fromUtf8(process.readAllStandardError());
    const QString first = QString::fromLatin1(wrong).startsWith(u'-') ? QStringLiteral("brevane: unknown option ")
                                                                       : QStringLiteral("brevane: unexpected argument ");
    // (Qt may warn first, about the runtime folder of a machine without a login session.)
    EXPECT_TRUE(said.contains(first + QString::fromLatin1(wrong) + QStringLiteral("\n\nUsage: brevane"))) << said.toStdString();
    EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
    // Nothing was made in the home folder.
    EXPECT_TRUE(QDir(home).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
  }
}

TEST(CommandLine, QtsOwnSwitchesStillWork) {
  ControlClient::Options options;
  options.arguments = {QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("-reverse")};
  ControlClient app(options);
  ASSERT_TRUE(app.started());
  EXPECT_TRUE(app.send(QStringLiteral("snapshot")).contains("field: "));
}

// The build installed with cmake --install into a prefix; the install's output when it failed.
QString install(const QTemporaryDir& prefix) {
  if (!prefix.isValid()) return QStringLiteral("no folder to install into");
  const auto [code, out] = run(QStringLiteral(BREVANE_CMAKE), {QStringLiteral("--install"), QStringLiteral(BREVANE_BUILD_DIR),
                                                                QStringLiteral("--prefix"), prefix.path()});
  return code == 0 ? QString() : out + QStringLiteral("\nexit code %1").arg(code);
}

TEST(InstalledCopy, InstallsItsEntriesAndIconsAndKnowsItIsInstalled) {
  QTemporaryDir prefix;
  const QString failed = install(prefix);
  ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();

  const QString program = prefix.filePath(QStringLiteral("bin/brevane"));
  EXPECT_TRUE(QFileInfo(program).isExecutable());
  for (const char* icon : {"share/icons/hicolor/scalable/apps/com.mirelquist.brevane.svg",
                           "share/icons/hicolor/256x256/apps/com.mirelquist.brevane.png"})
    EXPECT_TRUE(QFile::exists(prefix.filePath(QString::fromLatin1(icon)))) << icon;
  // Both entries start the installed program, by the path it was installed to.
  for (const char* path : {"share/applications/com.mirelquist.brevane.desktop",
                           "share/brevane/autostart/com.mirelquist.brevane.desktop"}) {
    const auto entry = DesktopEntry::read(prefix.filePath(QString::fromLatin1(path)));
    ASSERT_TRUE(entry) << path;
    EXPECT_TRUE(entry->isListedApplication({})) << path;
    EXPECT_EQ(entry->commandLine(), QStringList{program}) << path;
    EXPECT_EQ(entry->icon, "com.mirelquist.brevane") << path;
  }

  const auto [helpCode, help] = run(program, {QStringLiteral("--help")});
  EXPECT_EQ(helpCode, 0);
  EXPECT_TRUE(help.startsWith("Usage: brevane"));

  // Started from the prefix, the copy counts as installed: "Start at login" can apply to it.
  ControlClient::Options options;
  options.program = program;
  ControlClient installed(options);
  ASSERT_TRUE(installed.started());
  const QString settings = installed.send(QStringLiteral("settings snapshot"));
  EXPECT_TRUE(settings.contains("\nstate: disabled\ninstalledApplication: true\n")) << settings.toStdString();
  // General, the pane the window opens on, says so from the start.
  installed.send(QStringLiteral("settings open"));
  const QString general = installed.send(QStringLiteral("settings texts"));
  EXPECT_TRUE(general.contains(QStringLiteral("Start Brevane when I log in"))) << general.toStdString();
  EXPECT_FALSE(general.contains(QStringLiteral("not installed"))) << general.toStdString();
  ControlClient built;
  ASSERT_TRUE(built.started());
  EXPECT_TRUE(built.send(QStringLiteral("settings snapshot")).contains("\ninstalledApplication: false\n"));
}

// A copy run from its build folder keeps the wish to start at login, as it says ("will apply once
// it is installed"); the installed copy carries it out when it first starts, without the setup.
TEST(InstalledCopyDesktopTest, TheWishKeptByACopyThatWasNotInstalledIsCarriedOutAtTheFirstStart) {
  if (!XvfbServer::available()) GTEST_SKIP() << "Xvfb is needed";
  QTemporaryDir prefix;
  const QString failed = install(prefix);
  ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
  XvfbServer server;
  ASSERT_TRUE(server.started());

  const QString root = TestEnvironment::makeFolder(QStringLiteral("installed-login"));
  const QString suffix = QStringLiteral("-installed-login");
  TestEnvironment::pastTheSetup(root, suffix,
                                R"({"hotkey":"ctrl+opt+b","usageDataNoticeShown":true,"startAtLogin":true,)"
                                R"("hasAppliedLoginDefault":false})");
  const QString entry = root + QStringLiteral("/home/.config/autostart/com.mirelquist.brevane.desktop");
  QProcess program;
  program.setProcessEnvironment(server.programEnvironment(root, suffix));
  program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  program.start(prefix.filePath(QStringLiteral("bin/brevane")), {});
  ASSERT_TRUE(program.waitForStarted(10000));
  const bool written = waitFor([&] { return QFile::exists(entry); }, 30000);
  TestEnvironment::stop({&program});
  ASSERT_TRUE(written) << "no autostart entry at " << entry.toStdString();
  const auto started = DesktopEntry::read(entry);
  ASSERT_TRUE(started);
  EXPECT_EQ(started->commandLine(), QStringList{prefix.filePath(QStringLiteral("bin/brevane"))});
  QFile preferences(root + QStringLiteral("/home/.config/brevane/com.mirelquist.brevane") + suffix + QStringLiteral(".json"));
  ASSERT_TRUE(preferences.open(QIODevice::ReadOnly));
  const QByteArray stored = preferences.readAll();
  EXPECT_TRUE(QJsonDocument::fromJson(stored).object().value(QStringLiteral("hasAppliedLoginDefault")).toBool())
      << stored.toStdString();
}
