/*
 * Checks how a copy of the program is classified from its executable path and AppImage variable,
 * and how a downloaded file takes the place of an installed one. The executable paths are plain
 * strings handed to the classifier, while the replacement tests work on real files in test
 * folders. Those tests also look at the folder afterwards, so leftovers beside the target count as
 * failures too.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/updater/UpdateInstaller.h"
#include "support/TestEnvironment.h"

namespace {
using Kind = UpdateInstaller::Kind;

// A file that cannot be opened yields a marker text, so it can't pass for an empty file in a
// comparison.
QByteArray contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

TEST(UpdateInstaller, HowACopyWasInstalledDecidesWhatAnUpdateMayDo) {
  const QString folder = TestEnvironment::makeFolder(QStringLiteral("kinds"));
  // This file has to exist: the "/gone" case shows that a variable naming no file is ignored and
  // the executable's path decides instead.
  const QString appImage = TestEnvironment::writeFile(folder + QStringLiteral("/Brevane.AppImage"), "old");
  const struct {
    const char* name;
    QString executable;
    QString appImage;
    bool control;
    Kind expected;
  } cases[] = {
      {"under the control channel nothing is replaced", QStringLiteral("/tmp/x/brevane"), appImage, true, Kind::recorded},
      {"an AppImage", QStringLiteral("/tmp/.mount_Brev/usr/bin/brevane"), appImage, false, Kind::appImage},
      {"an AppImage variable naming no file", QStringLiteral("/home/u/brevane"), folder + QStringLiteral("/gone"), false,
       Kind::buildTree},
      {"a relative AppImage variable", QStringLiteral("/home/u/brevane"), QStringLiteral("Brevane.AppImage"), false,
       Kind::buildTree},
      {"the package manager's copy", QStringLiteral("/usr/bin/brevane"), QString(), false, Kind::package},
      {"a copy under /opt", QStringLiteral("/opt/brevane/brevane"), QString(), false, Kind::package},
      {"a build tree", QStringLiteral("/home/u/src/brevane/build/src/brevane"), QString(), false, Kind::buildTree},
      {"a folder merely named like /usr", QStringLiteral("/usrlocal/brevane"), QString(), false, Kind::buildTree},
  };
  for (const auto& c : cases) {
    // The first case passes an existing AppImage together with the control flag and still expects
    // recorded, so the flag outranks the variable. "/usrlocal/brevane" expects buildTree, so a
    // system folder must match as a whole path component.
    const Kind kind = UpdateInstaller::kindOf(c.executable, c.appImage, c.control);
    EXPECT_EQ(kind, c.expected) << c.name;
    // Only a copy that can be replaced downloads at all; the package manager's copy is never written.
    EXPECT_EQ(UpdateInstaller::installs(kind), kind == Kind::appImage || kind == Kind::recorded) << c.name;
  }
}

TEST(UpdateInstaller, ReplacingKeepsTheModeAndLeavesNoTemporaryFile) {
  const QString folder = TestEnvironment::makeFolder(QStringLiteral("replace"));
  const QString target = TestEnvironment::writeFile(folder + QStringLiteral("/Brevane.AppImage"), "old release");
  // An unusual mode, so that finding it afterwards shows it was carried over from the old file and
  // is no creation default.
  ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0751), 0);
  const QString update = TestEnvironment::writeFile(folder + QStringLiteral("/download"), QByteArray(100000, 'n'));

  // An empty optional means success; a failure carries a value.
  EXPECT_EQ(UpdateInstaller::replaceFile(update, target), std::nullopt);
  EXPECT_EQ(contents(target), QByteArray(100000, 'n'));
  struct stat after {};
  ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &after), 0);
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(after.st_mode & 07777, 0751u);
  // Hidden files are listed as well, so a dot-named temporary would show up. The download must
  // still be there: replacing does not consume it.
  EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden),
            (QStringList{QStringLiteral("Brevane.AppImage"), QStringLiteral("download")}));
}

TEST(UpdateInstaller, WhatCannotBeReplacedIsLeftAlone) {
  const QString folder = TestEnvironment::makeFolder(QStringLiteral("refuse"));
  const QString update = TestEnvironment::writeFile(folder + QStringLiteral("/download"), "new");
  const QString real = TestEnvironment::writeFile(folder + QStringLiteral("/real.AppImage"), "old");
  const QString link = folder + QStringLiteral("/link.AppImage");
  ASSERT_TRUE(QFile::link(real, link));
  const QString directory = TestEnvironment::makeFolder(QStringLiteral("refuse/dir.AppImage"));
  const struct {
    const char* name;
    QString file;
    QString target;
  } cases[] = {
      {"a link is never followed", update, link},
      {"a folder", update, directory},
      {"a missing target", update, folder + QStringLiteral("/missing.AppImage")},
      {"an unreadable download", folder + QStringLiteral("/no-download"), real},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(UpdateInstaller::replaceFile(c.file, c.target).has_value()) << c.name;
    // Checked after each case because real is both what the link points to and the target of the
    // last case.
    EXPECT_EQ(contents(real), "old") << c.name;
  }
  // A rename over the link would leave real's contents intact, so only this check notices it.
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".update")), QStringList());
  EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/missing.AppImage")));
}
}  // namespace
