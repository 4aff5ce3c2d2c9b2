#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include "foundation/PrivateStore.h"
#include "platform/processes/SystemSettings.h"
#include "search/FileAccess.h"
#include "support/TestEnvironment.h"
#include "support/TraceCapture.h"

using FileAccess::Choice;
using FileAccess::Kind;
using FileAccess::Root;

namespace {

QString recordPath() { return PrivateStore::url(QStringLiteral("file-access.json")); }

const QString kNotYet = QStringLiteral("Files: Documents, Desktop, Downloads and Mounts are not searched yet.");

QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Protected roots in a private folder, a record written as given, and the control channel on so
// that the full-disk probe answers the simulated flag.
class FileAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = TestEnvironment::makeFolder(QStringLiteral("protected"));
    rootsVariable_ = base_ + "/Documents:" + base_ + "/Desktop:" + base_ + "/Downloads:" + base_ + "/Mounts";
    qputenv("BREVANE_PROTECTED_ROOTS", rootsVariable_.toUtf8());
    qputenv("BREVANE_CONTROL", "1");
    PrivateStore::remove(recordPath());
    FileAccess::resetForTesting();
  }
  void TearDown() override {
    qunsetenv("BREVANE_PROTECTED_ROOTS");
    qunsetenv("BREVANE_CONTROL");
    PrivateStore::remove(recordPath());
    FileAccess::resetForTesting();
  }
  void writeRecord(const QByteArray& json) {
    TestEnvironment::writeFile(recordPath(), json);
    FileAccess::resetForTesting();
  }
  QStringList blockedPaths() {
    QStringList paths;
    for (const Root& root : FileAccess::blockedRoots()) paths << root.path;
    return paths;
  }

  QString base_;
  QString rootsVariable_;
};

TEST_F(FileAccessTest, RootsFromTheVariableGetKindsByTheirLastComponent) {
  qputenv("BREVANE_PROTECTED_ROOTS", "/tmp/a/Documents::/tmp/b/../c/./");
  FileAccess::resetForTesting();
  const QList<Root> expected{{"/tmp/a/Documents", Kind::documents}, {"/tmp/c", Kind::other}};
  EXPECT_EQ(FileAccess::roots(), expected);
  EXPECT_EQ(FileAccess::askableRoots(), QList<Root>{expected.first()});

  qputenv("BREVANE_PROTECTED_ROOTS", ":::");
  FileAccess::resetForTesting();
  EXPECT_TRUE(FileAccess::roots().isEmpty());
  EXPECT_TRUE(FileAccess::mayList(base_ + "/Documents/x"));
}

TEST_F(FileAccessTest, WithoutAChoiceEveryRootIsBlockedEvenWithFullDiskAccess) {
  FileAccess::setSimulatedFullDiskAccess(true);
  EXPECT_EQ(FileAccess::blockedRoots(), FileAccess::roots());
  EXPECT_FALSE(FileAccess::mayList(base_ + "/Documents/report.pdf"));
  EXPECT_FALSE(FileAccess::mayList(base_ + "/Documents"));
  EXPECT_TRUE(FileAccess::mayList(base_ + "/Projects/report.pdf"));
  EXPECT_TRUE(FileAccess::mayList(base_ + "/Documents2/report.pdf"));
  // Standardised before the test: ".." cannot walk around a blocked root.
  EXPECT_FALSE(FileAccess::mayList(base_ + "/Projects/../Documents/report.pdf"));
  EXPECT_EQ(FileAccess::summary(), kNotYet);
}

// The summary names the folders a user of this desktop has, by their own names: the folders
// the desktop keeps for documents, the desktop and downloads, and the drives mounted under
// /media; a cloud folder only where one is there.
TEST_F(FileAccessTest, TheSummaryNamesTheProtectedFoldersThisDesktopHas) {
  const QString home = QDir::homePath();
  const QString cloud = home + "/Library/Mobile Documents";
  const struct {
    const char* name;
    QString roots;  // empty: the desktop's own
    bool cloudFolder;
    QString summary;
  } cases[] = {
      {"the desktop's own", {}, false,
       "Files: Documents, Desktop, Downloads and drives mounted under /media are not searched yet."},
      {"with a cloud folder carried over", {}, true,
       "Files: Documents, Desktop, Downloads, iCloud Drive and drives mounted under /media are not searched yet."},
      {"named ones", rootsVariable_, false, kNotYet},
      {"one", base_ + "/Downloads", false, "Files: Downloads are not searched yet."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.roots.isEmpty()) qunsetenv("BREVANE_PROTECTED_ROOTS");
    else qputenv("BREVANE_PROTECTED_ROOTS", c.roots.toUtf8());
    if (c.cloudFolder) QDir().mkpath(cloud);
    FileAccess::resetForTesting();
    EXPECT_EQ(FileAccess::summary(), c.summary);
    if (c.cloudFolder) QDir(cloud).removeRecursively();
  }
}

TEST_F(FileAccessTest, BlockingRootNeedsAPathInsideTheRoot) {
  const QString documents = base_ + "/Documents";
  EXPECT_EQ(FileAccess::blockingRoot(documents + "/a/b.txt"), (Root{documents, Kind::documents}));
  EXPECT_FALSE(FileAccess::blockingRoot(documents));
  EXPECT_FALSE(FileAccess::blockingRoot(documents + "2/b.txt"));
  EXPECT_FALSE(FileAccess::blockingRoot(documents + "/b.txt", {}));
}

struct RecordCase {
  const char* name;
  QByteArray json;
  bool fullDisk;
  QStringList granted;  // last components of the granted roots
  QString summary;
};

class FileAccessRecords : public FileAccessTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(FileAccessRecords, GrantRuleAndSummary) {
  const RecordCase& c = GetParam();
  writeRecord(c.json);
  FileAccess::setSimulatedFullDiskAccess(c.fullDisk);
  QStringList granted;
  for (const Root& root : FileAccess::roots())
    if (!blockedPaths().contains(root.path)) granted << QFileInfo(root.path).fileName();
  EXPECT_EQ(granted, c.granted);
  EXPECT_EQ(FileAccess::summary(), c.summary);
}

const QString kEverything = QStringLiteral("Files: Full Disk Access is on, so every folder is searched.");
const QStringList kAll{"Documents", "Desktop", "Downloads", "Mounts"};

INSTANTIATE_TEST_SUITE_P(
    FileAccess, FileAccessRecords,
    ::testing::Values(
        RecordCase{"foldersDownloads", R"({"choice":"folders","allowedFolders":["downloads"]})", false,
                   {"Downloads"}, "Files: Downloads searched. Other protected folders are not."},
        RecordCase{"foldersInOrderWithUnknown", R"({"allowedFolders":["documents","bogus","downloads"],"choice":"folders"})",
                   false, {"Documents", "Downloads"}, "Files: Documents, Downloads searched. Other protected folders are not."},
        RecordCase{"foldersNone", R"({"choice":"folders","allowedFolders":[]})", false, {},
                   "Files: no protected folders are searched."},
        RecordCase{"foldersWithFullDisk", R"({"choice":"folders","allowedFolders":["desktop"]})", true, kAll, kEverything},
        RecordCase{"fullDiskWithoutAccess", R"({"choice":"fullDisk","allowedFolders":[]})", false, {}, kEverything},
        RecordCase{"fullDiskWithAccess", R"({"choice":"fullDisk","allowedFolders":[]})", true, kAll, kEverything},
        RecordCase{"skippedWithoutAccess", R"({"choice":"skipped","allowedFolders":["documents"]})", false, {},
                   "Files: Documents, Desktop, Downloads and Mounts are not searched."},
        RecordCase{"skippedWithAccess", R"({"choice":"skipped","allowedFolders":[]})", true, kAll, kEverything},
        RecordCase{"foldersWithoutList", R"({"choice":"folders"})", true, {},
                   kNotYet},
        RecordCase{"choiceNotAString", R"({"choice":1,"allowedFolders":[]})", true, {},
                   kNotYet},
        RecordCase{"unknownChoice", R"({"choice":"everything","allowedFolders":[]})", true, {},
                   kNotYet},
        RecordCase{"notJson", "choice=folders", true, {},
                   kNotYet}),
    [](const ::testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.name); });

TEST_F(FileAccessTest, CommitWritesOwnerOnlyAndSkippingNeverReplacesAChoice) {
  TraceCapture trace;
  int changes = 0;
  FileAccess::addAccessObserver([&] { ++changes; });

  FileAccess::commit(Choice::folders, {Kind::desktop});
  EXPECT_EQ(readAll(recordPath()), R"({"allowedFolders":["desktop"],"choice":"folders"})");
  EXPECT_EQ(PrivateStore::permissions(recordPath()), "600");
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(trace.lines().contains("file access is now folders"));

  trace.clear();
  FileAccess::commit(Choice::skipped, {});
  EXPECT_EQ(readAll(recordPath()), R"({"allowedFolders":["desktop"],"choice":"folders"})");
  EXPECT_EQ(changes, 1);
  EXPECT_FALSE(trace.lines().contains("file access is now skipped"));

  // Full disk keeps the earlier list of folders.
  FileAccess::commit(Choice::fullDisk, {});
  EXPECT_EQ(readAll(recordPath()), R"({"allowedFolders":["desktop"],"choice":"fullDisk"})");
  EXPECT_EQ(changes, 2);
}

TEST_F(FileAccessTest, SkippingFirstIsRecorded) {
  FileAccess::commit(Choice::skipped, {Kind::documents});
  EXPECT_EQ(readAll(recordPath()), R"({"allowedFolders":[],"choice":"skipped"})");
}

TEST_F(FileAccessTest, DescribeUnderTheControlChannel) {
  writeRecord(R"({"choice":"folders","allowedFolders":["downloads","bogus"]})");
  bool answered = false;
  FileAccess::request(FileAccess::roots().first(), [&](bool allowed) { answered = allowed; });
  EXPECT_TRUE(answered);  // at once, not later
  FileAccess::open(QUrl(FileAccess::fullDiskSettingsURL));
  FileAccess::noteTouched(base_ + "/Downloads");
  FileAccess::noteTouched(base_ + "/Desktop");
  FileAccess::noteTouched(base_ + "/Downloads");

  const QString expected =
      "choice: folders\n"
      "allowed folders: downloads bogus\n"
      "full disk access: off\n"
      "protected roots: " + QString(rootsVariable_).replace(':', ' ') + "\n"
      "granted roots: " + base_ + "/Downloads\n"
      "touched protected roots: " + base_ + "/Desktop " + base_ + "/Downloads\n"
      "intents:\n"
      "  would ask for Documents at " + base_ + "/Documents\n"
      "  would open x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles";
  EXPECT_EQ(FileAccess::describe(), expected);

  FileAccess::resetForTesting();
  PrivateStore::remove(recordPath());
  EXPECT_EQ(FileAccess::describe(),
            "choice: none\nallowed folders: none\nfull disk access: off\nprotected roots: " +
                QString(rootsVariable_).replace(':', ' ') +
                "\ngranted roots: \ntouched protected roots: none\nintents: none");
}

TEST_F(FileAccessTest, OutsideTheChannelTheProbeReadsTheUsersGrantAndRequestListsTheFolder) {
  qunsetenv("BREVANE_CONTROL");
  writeRecord(R"({"choice":"skipped","allowedFolders":[]})");
  SystemSettings::setFullDiskAccessGranted(false);
  EXPECT_FALSE(FileAccess::hasFullDiskAccess());
  EXPECT_EQ(FileAccess::blockedRoots().size(), 4);
  // "Allow Full Disk Access" opens the settings address, which records the grant here.
  FileAccess::open(QUrl(FileAccess::fullDiskSettingsURL));
  EXPECT_TRUE(FileAccess::hasFullDiskAccess());
  EXPECT_TRUE(FileAccess::blockedRoots().isEmpty());
  // Folders chosen one by one afterwards replace the full grant.
  FileAccess::commit(Choice::folders, {Kind::downloads});
  EXPECT_FALSE(FileAccess::hasFullDiskAccess());
  EXPECT_EQ(blockedPaths(), (QStringList{base_ + "/Documents", base_ + "/Desktop", base_ + "/Mounts"}));

  QDir().mkpath(base_ + "/Downloads");
  std::optional<bool> present;
  std::optional<bool> missing;
  FileAccess::request({base_ + "/Downloads", Kind::downloads}, [&](bool allowed) { present = allowed; });
  FileAccess::request({base_ + "/Nowhere", Kind::other}, [&](bool allowed) { missing = allowed; });
  QElapsedTimer timer;
  timer.start();
  while ((!present || !missing) && timer.elapsed() < 10000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  EXPECT_EQ(present, true);
  EXPECT_EQ(missing, false);
}

// The default roots are the desktop's user folders, as localised and moved by the user; a user
// folder that is the home folder itself protects nothing.
TEST_F(FileAccessTest, DefaultRootsAreTheDesktopsUserFolders) {
  qunsetenv("BREVANE_PROTECTED_ROOTS");
  const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
  const QString config = TestEnvironment::makeFolder(QStringLiteral("xdg-config"));
  TestEnvironment::writeFile(config + "/user-dirs.dirs",
                             "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\nXDG_DESKTOP_DIR=\"$HOME/\"\n"
                             "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
  qputenv("XDG_CONFIG_HOME", config.toUtf8());
  FileAccess::resetForTesting();
  const QString home = QDir::homePath();
  EXPECT_EQ(FileAccess::roots(),
            (QList<Root>{{home + "/Dokumente", Kind::documents},
                         {home + "/Downloads", Kind::downloads},
                         {home + "/Library/Mobile Documents", Kind::iCloud},
                         {"/media", Kind::volumes}}));
  const QList<Root> askable = FileAccess::askableRoots();
  ASSERT_EQ(askable.size(), 2);
  EXPECT_EQ(FileAccess::folderName(askable[0]), "Dokumente");
  EXPECT_EQ(FileAccess::folderName(askable[1]), "Downloads");
  EXPECT_EQ(FileAccess::folderName({"/media", Kind::volumes}), "external and network drives");
  if (oldConfig.isNull()) qunsetenv("XDG_CONFIG_HOME");
  else qputenv("XDG_CONFIG_HOME", oldConfig);
}

}  // namespace
