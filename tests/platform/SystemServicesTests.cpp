// The platform services behind the system commands that can be checked without touching the
// machine: emptying a trash folder of our own making, reading process lines, and which mounted
// volumes count as ejectable.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/files/RemovableVolumes.h"
#include "platform/files/TrashFolder.h"
#include "platform/processes/ProcessTable.h"
#include "support/TestEnvironment.h"

namespace {
// Lays out a trash with four items: a file, a folder with nested content, a link and a locked
// folder. Only the first two have a record in info. The path of the folder outside is written
// through the pointer, which must not be null.
QString makeTrash(QString* outside) {
  const QString root = TestEnvironment::makeFolder(QStringLiteral("trash"));
  const QString trash = root + QStringLiteral("/Trash");
  *outside = root + QStringLiteral("/outside");
  TestEnvironment::writeFile(*outside + QStringLiteral("/keep.txt"), "precious");
  TestEnvironment::writeFile(trash + QStringLiteral("/files/a.txt"), "a");
  TestEnvironment::writeFile(trash + QStringLiteral("/info/a.txt.trashinfo"), "[Trash Info]\n");
  TestEnvironment::writeFile(trash + QStringLiteral("/files/folder/deep/b.txt"), "b");
  TestEnvironment::writeFile(trash + QStringLiteral("/info/folder.trashinfo"), "[Trash Info]\n");
  TestEnvironment::writeFile(trash + QStringLiteral("/directorysizes"), "1 2 folder\n");
  // A link in the trash to a folder outside it, and a read-only folder.
  QFile::link(*outside, trash + QStringLiteral("/files/link"));
  // The file has to be written before the folder loses its write permission. After that an
  // ordinary user cannot remove it without first changing the folder's mode.
  TestEnvironment::writeFile(trash + QStringLiteral("/files/locked/c.txt"), "c");
  ::chmod(QFile::encodeName(trash + QStringLiteral("/files/locked")).constData(), 0500);
  return trash;
}

TEST(TrashFolder, EmptiesItemsAndRecordsWithoutFollowingLinks) {
  QString outside;
  const QString trash = makeTrash(&outside);
  // Items are counted by what lies directly in files: the nested folder counts once, and the two
  // items without a record count too.
  EXPECT_EQ(TrashFolder::count(trash), 4);
  const TrashFolder::Result result = TrashFolder::empty(trash);
  EXPECT_EQ(result.removed, 4);
  EXPECT_TRUE(result.failed.isEmpty());
  EXPECT_TRUE(result.problem.isEmpty());
  EXPECT_TRUE(QDir(trash + QStringLiteral("/files")).isEmpty());
  EXPECT_TRUE(QDir(trash + QStringLiteral("/info")).isEmpty());
  EXPECT_FALSE(QFileInfo::exists(trash + QStringLiteral("/directorysizes")));
  // Only the link itself went; following it would have deleted this file.
  EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/keep.txt")));
  EXPECT_EQ(TrashFolder::count(trash), 0);
}

TEST(TrashFolder, ATrashThatIsALinkIsLeftAlone) {
  QString outside;
  const QString trash = makeTrash(&outside);
  const QString alias = QFileInfo(trash).path() + QStringLiteral("/AliasTrash");
  ASSERT_TRUE(QFile::link(outside, alias));
  const TrashFolder::Result result = TrashFolder::empty(alias);
  EXPECT_EQ(result.removed, 0);
  // A refusal is told through problem, and that is what sets it apart from a trash with nothing in
  // it, which also removes 0.
  EXPECT_FALSE(result.problem.isEmpty());
  EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/keep.txt")));
  // A missing trash is an empty one.
  const TrashFolder::Result missing = TrashFolder::empty(QFileInfo(trash).path() + QStringLiteral("/none"));
  EXPECT_EQ(missing.removed, 0);
  EXPECT_TRUE(missing.problem.isEmpty());
}

TEST(TrashFolder, FollowsTheDataFolder) {
  qputenv("XDG_DATA_HOME", "/somewhere/data");
  EXPECT_EQ(TrashFolder::path(), "/somewhere/data/Trash");
  // A relative path is not used; the trash falls back to its place under the home folder.
  qputenv("XDG_DATA_HOME", "relative");
  EXPECT_EQ(TrashFolder::path(), QDir::homePath() + "/.local/share/Trash");
  // Later tests in this process read the same variable, so it is pointed back into the test
  // folder.
  qputenv("XDG_DATA_HOME", QString(TestEnvironment::root() + "/home/.local/share").toUtf8());
}

TEST(ProcessTable, ReadsStatLines) {
  const auto plain = ProcessTable::parseStat("4242 (sleep) S 1 4242 4242 0 -1 4194560 0 0 0 0 0 0 0 0 20 0 1 0 987654 0 0");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->command, "sleep");
  // Fields are counted from the name's closing parenthesis: the state, the parent and then the
  // group. The start time is the twentieth, here 987654.
  EXPECT_EQ(plain->group, 4242);
  EXPECT_EQ(plain->startTime, 987654u);
  // A name may hold spaces and parentheses; only the last one closes it.
  const auto odd = ProcessTable::parseStat("7 (a) (b c) R 1 99 7 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 12 0 0");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->command, "a) (b c");
  EXPECT_EQ(odd->group, 99);
  EXPECT_EQ(odd->startTime, 12u);
  EXPECT_FALSE(ProcessTable::parseStat("7 sleep S 1"));
  // The name is well formed, but the line ends long before the start time, so nothing is returned
  // in place of a half-filled result.
  EXPECT_FALSE(ProcessTable::parseStat("7 (sleep) S 1 2"));
  EXPECT_FALSE(ProcessTable::parseStat(""));
}

TEST(ProcessTable, ReadsThisProcess) {
  const auto self = ProcessTable::read(ProcessTable::currentProcess());
  ASSERT_TRUE(self);
  EXPECT_EQ(self->uid, ProcessTable::currentUser());
  EXPECT_EQ(self->group, ProcessTable::currentGroup());
  EXPECT_GT(self->startTime, 0u);
  const auto glance = ProcessTable::glance(ProcessTable::currentProcess());
  ASSERT_TRUE(glance);
  EXPECT_EQ(glance->uid, self->uid);
  // The kernel's short name holds at most 15 bytes, so it may be only the beginning of the full
  // one.
  EXPECT_TRUE(self->name.startsWith(glance->command)) << self->name.toStdString();
  // A name of 15 bytes may be whole or shortened, and its length cannot tell which, so it counts
  // as cut either way.
  EXPECT_EQ(glance->cut, glance->command.toUtf8().size() >= 15);
  EXPECT_FALSE(ProcessTable::read(0));
  EXPECT_FALSE(ProcessTable::read(-1));
  const auto ids = ProcessTable::identifiers();
  // Binary search needs a sorted range, so this also relies on the identifiers coming in ascending
  // order.
  EXPECT_TRUE(std::binary_search(ids.begin(), ids.end(), ProcessTable::currentProcess()));
}

TEST(RemovableVolumes, WhatCountsAsEjectable) {
  using RemovableVolumes::Facts;
  struct Case {
    // The first value says whether the volume is the root, and true there overrules the rest. The
    // others may be unknown: in these cases a true in the second or third, or a false in the
    // fourth or fifth, is enough to make the volume ejectable.
    Facts facts;
    bool ejectable;
  };
  const Case cases[] = {
      {{false, true, std::nullopt, std::nullopt, std::nullopt}, true},
      {{false, std::nullopt, true, std::nullopt, std::nullopt}, true},
      {{false, std::nullopt, std::nullopt, false, std::nullopt}, true},   // external
      {{false, false, false, std::nullopt, false}, true},                 // a network volume
      {{true, true, true, false, false}, false},                          // never the root
      {{false, false, false, true, true}, false},                         // an internal disk
      {{false, std::nullopt, std::nullopt, std::nullopt, std::nullopt}, false},  // nothing known
  };
  for (const Case& c : cases) EXPECT_EQ(RemovableVolumes::isEjectable(c.facts), c.ejectable);
  EXPECT_TRUE(RemovableVolumes::isNetworkType(QStringLiteral("nfs4")));
  EXPECT_TRUE(RemovableVolumes::isNetworkType(QStringLiteral("fuse.sshfs")));
  EXPECT_FALSE(RemovableVolumes::isNetworkType(QStringLiteral("ext4")));
  // A FUSE mount is judged by what follows the prefix: sshfs counts as a network type, this one
  // does not.
  EXPECT_FALSE(RemovableVolumes::isNetworkType(QStringLiteral("fuse.gvfsd-fuse")));
  // The name is the last part of the mount path, with its space kept; the other fields are left
  // empty here.
  EXPECT_EQ((RemovableVolumes::Volume{QStringLiteral("/media/me/USB STICK"), {}, {}, {}}).name(), "USB STICK");
}
}  // namespace
