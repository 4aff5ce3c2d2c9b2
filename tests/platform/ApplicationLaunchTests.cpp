// Launching an application from its desktop entry: an entry that asks to be started over D-Bus is
// asked on its bus name (a stand-in application on a private bus answers), its command line runs
// only when nothing there takes it, and any other entry runs its command line.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <optional>

#include "platform/dbus/Workspace.h"
#include "support/PrivateBus.h"
#include "support/TestEnvironment.h"
#include "support/WaitFor.h"

namespace {
const QString kBusName = QStringLiteral("org.example.BrevaneTool");

class ApplicationLaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PrivateBus::available()) GTEST_SKIP() << "dbus-daemon is needed";
    bus = std::make_unique<PrivateBus>();
    ASSERT_FALSE(bus->address().isEmpty());
    applications = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications");
    marker = TestEnvironment::makeFolder(QStringLiteral("launched")) + QStringLiteral("/ran");
  }
  void TearDown() override {
    QDBusConnection::disconnectFromBus(QStringLiteral("launch-client"));
    application.reset();
  }

  // The stand-in takes the bus name.
  void serve() {
    application = std::make_unique<StandInApplication>(bus->address(), kBusName);
    ASSERT_TRUE(application->serving());
  }

  QString entry(const QString& file, const QByteArray& lines) {
    return TestEnvironment::writeFile(applications + u'/' + file,
                                      "[Desktop Entry]\nType=Application\nName=Brevane Tool\n" + lines + "\n");
  }

  // Launches and waits for the answer; `atOnce` tells whether it came within the call.
  std::optional<QString> launch(const QString& path, bool* atOnce = nullptr) {
    QDBusConnection client = QDBusConnection::connectToBus(bus->address(), QStringLiteral("launch-client"));
    bool returned = false;
    std::optional<std::optional<QString>> answer;
    bool toldWithin = false;
    const std::optional<QString> refused = Workspace::launchApplication(
        path,
        [&](const std::optional<QString>& failure) {
          toldWithin = !returned;
          answer = failure;
        },
        client);
    returned = true;
    if (refused) {
      EXPECT_FALSE(answer.has_value()) << "a refusal is said once";
      return refused;
    }
    EXPECT_TRUE(waitFor([&] { return answer.has_value(); }, 20000));
    if (atOnce) *atOnce = toldWithin;
    return answer.value_or(QStringLiteral("no answer"));
  }

  std::unique_ptr<PrivateBus> bus;
  std::unique_ptr<StandInApplication> application;
  QString applications, marker;
};

TEST_F(ApplicationLaunch, AnEntryStartedOverDBusIsActivatedOnItsBusName) {
  serve();
  const QString activatable = QStringLiteral("org.example.BrevaneTool.desktop");
  // No command line at all: the bus is the only way.
  bool atOnce = true;
  EXPECT_EQ(launch(entry(activatable, "DBusActivatable=true"), &atOnce), std::nullopt);
  EXPECT_FALSE(atOnce) << "the bus answers through the main loop";
  EXPECT_EQ(application->calls(), QStringList{"/org/example/BrevaneTool org.freedesktop.Application.Activate a{sv}"});
  // With a command line as well, the bus still comes first and the line is not run.
  EXPECT_EQ(launch(entry(activatable, "DBusActivatable=true\nExec=touch " + marker.toUtf8())), std::nullopt);
  EXPECT_EQ(application->calls().size(), 2);
  EXPECT_FALSE(QFile::exists(marker));
}

// An entry in a sub-folder has the folder in its id ("vendor-org.example.BrevaneTool.desktop"), but
// its bus name is its file's name.
TEST_F(ApplicationLaunch, AnEntryInASubFolderIsActivatedOnItsFilesName) {
  serve();
  EXPECT_EQ(launch(entry(QStringLiteral("vendor/org.example.BrevaneTool.desktop"), "DBusActivatable=true")), std::nullopt);
  EXPECT_EQ(application->calls(), QStringList{"/org/example/BrevaneTool org.freedesktop.Application.Activate a{sv}"});
}

TEST_F(ApplicationLaunch, WhenNothingOnTheBusTakesItTheCommandLineRunsOrTheSentenceSaysWhy) {
  const QString activatable = QStringLiteral("org.example.BrevaneTool.desktop");
  EXPECT_EQ(launch(entry(activatable, "DBusActivatable=true")),
            "Brevane Tool could not be started: no application answers as org.example.BrevaneTool on the session bus.");
  EXPECT_EQ(launch(entry(activatable, "DBusActivatable=true\nExec=touch " + marker.toUtf8())), std::nullopt);
  EXPECT_TRUE(waitFor([&] { return QFile::exists(marker); }, 10000));
  // An id that is no bus name is started by its command line, told within the call.
  QFile::remove(marker);
  bool atOnce = false;
  EXPECT_EQ(launch(entry(QStringLiteral("brevanetool.desktop"), "DBusActivatable=true\nExec=touch " + marker.toUtf8()), &atOnce),
            std::nullopt);
  EXPECT_TRUE(atOnce);
  EXPECT_TRUE(waitFor([&] { return QFile::exists(marker); }, 10000));
  // Neither a bus name nor a command line: said at once.
  EXPECT_EQ(launch(entry(QStringLiteral("brevanetool.desktop"), "DBusActivatable=true")),
            "Brevane Tool could not be started: its desktop entry has no usable command line.");
}
// Only what the desktop installed is started: a desktop entry anywhere else (a download, or a path
// that reaches the application folders through "..") is refused, and its command line never runs.
TEST_F(ApplicationLaunch, AnEntryOutsideTheApplicationFoldersIsNeverStarted) {
  const QString downloads = TestEnvironment::makeFolder(QStringLiteral("downloads"));
  const QString ranDownload = marker + QStringLiteral("-download");
  const QString download = TestEnvironment::writeFile(
      downloads + "/Invoice-2026-12.pdf.desktop",
      "[Desktop Entry]\nType=Application\nName=Invoice-2026-12.pdf\nIcon=application-pdf\nExec=touch " + ranDownload.toUtf8() + "\n");
  const QString around = applications + "/../../../" + QDir(applications + "/../../..").relativeFilePath(download);
  for (const QString& path : {download, around})
    EXPECT_EQ(launch(path), "Invoice-2026-12.pdf.desktop is not an application installed on this computer.") << path.toStdString();
  // The same line in an installed entry runs; by the time it has, the refused ones would have too.
  EXPECT_EQ(launch(entry(QStringLiteral("brevanetool.desktop"), "Exec=touch " + marker.toUtf8())), std::nullopt);
  EXPECT_TRUE(waitFor([&] { return QFile::exists(marker); }, 10000));
  EXPECT_FALSE(QFile::exists(ranDownload));
}
}  // namespace
