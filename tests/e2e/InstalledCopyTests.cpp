// The program as a user gets it: installed with cmake --install into a prefix of its own, then
// started from there; and its command line's informational switches.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "platform/DesktopEntry.h"
#include "support/ControlClient.h"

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

TEST(InstalledCopy, InstallsItsEntriesAndIconsAndKnowsItIsInstalled) {
  QTemporaryDir prefix;
  ASSERT_TRUE(prefix.isValid());
  const auto [code, out] = run(QStringLiteral(BREVANE_CMAKE), {QStringLiteral("--install"), QStringLiteral(BREVANE_BUILD_DIR),
                                                                QStringLiteral("--prefix"), prefix.path()});
  ASSERT_EQ(code, 0) << out.toStdString();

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
  ControlClient built;
  ASSERT_TRUE(built.started());
  EXPECT_TRUE(built.send(QStringLiteral("settings snapshot")).contains("\ninstalledApplication: false\n"));
}
