// Copying the earlier edition's data folder and preferences: never over what exists, never
// through a link, each step marked only after it finished cleanly.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include "foundation/Defaults.h"
#include "foundation/Testing.h"
#include "importer/LegacyMigration.h"
#include "support/TestEnvironment.h"

namespace {
// A file that cannot be opened reads as empty, so a missing file fails any comparison with real
// text. To show that something is absent the tests ask QFileInfo instead.
QByteArray contents(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class Migration : public ::testing::Test {
 protected:
  // Only the paths are set here. Each test writes what it needs, so the new folder may not exist
  // when copying starts.
  void SetUp() override {
    root = TestEnvironment::makeFolder(QStringLiteral("migration"));
    oldFolder = root + QStringLiteral("/Vorl");
    newFolder = root + QStringLiteral("/Brevane");
  }
  QString root, oldFolder, newFolder;
};

TEST_F(Migration, FilesAreCopiedOnceWithoutOverwritingOrFollowingLinks) {
  TestEnvironment::writeFile(oldFolder + QStringLiteral("/snippets.json"), "old snippets");
  TestEnvironment::writeFile(oldFolder + QStringLiteral("/clipboard.json"), "old clipboard");
  TestEnvironment::writeFile(oldFolder + QStringLiteral("/images/a.png"), "png");
  QDir().mkpath(oldFolder + QStringLiteral("/empty"));
  const QString secret = TestEnvironment::writeFile(root + QStringLiteral("/elsewhere/secret.txt"), "secret");
  // One link to a file and one to a folder, both leading out of the old folder. Neither the links
  // nor what they point to may turn up in the new one.
  ASSERT_TRUE(QFile::link(secret, oldFolder + QStringLiteral("/link.txt")));
  ASSERT_TRUE(QFile::link(root + QStringLiteral("/elsewhere"), oldFolder + QStringLiteral("/linked-folder")));
  // Already here: kept; and a stale temporary file of an interrupted run.
  TestEnvironment::writeFile(newFolder + QStringLiteral("/snippets.json"), "mine");
  TestEnvironment::writeFile(newFolder + QStringLiteral("/.clipboard.json.migrating"), "half");

  const LegacyMigration::FilesCopied first = LegacyMigration::copyFiles(oldFolder, newFolder);
  EXPECT_TRUE(first.failures.isEmpty()) << first.failures.join(u'\n').toStdString();
  // The two are clipboard.json and images/a.png. snippets.json is already there, the links are
  // skipped, and the empty folder is created without being counted.
  EXPECT_EQ(first.copied, 2);
  EXPECT_EQ(contents(newFolder + QStringLiteral("/snippets.json")), "mine");
  EXPECT_EQ(contents(newFolder + QStringLiteral("/clipboard.json")), "old clipboard");
  EXPECT_FALSE(QFileInfo::exists(newFolder + QStringLiteral("/.clipboard.json.migrating")));
  EXPECT_TRUE(QFileInfo(newFolder + QStringLiteral("/empty")).isDir());
  EXPECT_FALSE(QFileInfo::exists(newFolder + QStringLiteral("/link.txt")));
  EXPECT_FALSE(QFileInfo::exists(newFolder + QStringLiteral("/linked-folder")));
  // Qt gives each class of user one hex digit: 0x0070 is the group and 0x0007 everyone else. The
  // copied file must be closed to both.
  EXPECT_EQ(QFileInfo(newFolder + QStringLiteral("/clipboard.json")).permissions() & 0x0077, 0);

  // A second run finds each file in place and copies none, so repeating the step does no harm. An
  // old folder that does not exist, tried below, also counts as nothing to copy.
  const LegacyMigration::FilesCopied again = LegacyMigration::copyFiles(oldFolder, newFolder);
  EXPECT_EQ(again.copied, 0);
  EXPECT_EQ(contents(oldFolder + QStringLiteral("/snippets.json")), "old snippets");  // the source is never changed
  EXPECT_EQ(LegacyMigration::copyFiles(root + QStringLiteral("/none"), newFolder).copied, 0);
}

TEST_F(Migration, FailuresAreReportedAndOnlyWhatIsMissingIsCopiedOnTheNextTry) {
  TestEnvironment::writeFile(oldFolder + QStringLiteral("/sub/a.json"), "a");
  TestEnvironment::writeFile(oldFolder + QStringLiteral("/c.json"), "c");
  // A file where the folder must go: the folder and the file inside it fail, the rest goes on.
  const QString blocker = TestEnvironment::writeFile(newFolder + QStringLiteral("/sub"), "in the way");
  const LegacyMigration::FilesCopied first = LegacyMigration::copyFiles(oldFolder, newFolder);
  // c.json is copied even though sub failed, so one failure does not end the run. Failures carry
  // the path relative to the old folder, with the folder listed before the file inside it.
  EXPECT_EQ(first.copied, 1);
  ASSERT_EQ(first.failures.size(), 2) << first.failures.join(u'\n').toStdString();
  EXPECT_TRUE(first.failures[0].startsWith(QStringLiteral("sub: "))) << first.failures[0].toStdString();
  EXPECT_TRUE(first.failures[1].startsWith(QStringLiteral("sub/a.json: "))) << first.failures[1].toStdString();
  // The temporary names start with a dot, so the listing has to ask for hidden files or it would
  // miss them.
  EXPECT_TRUE(QDir(newFolder).entryList(QDir::Hidden | QDir::Files).filter(QStringLiteral(".migrating")).isEmpty());
  ASSERT_TRUE(QFile::remove(blocker));
  const LegacyMigration::FilesCopied second = LegacyMigration::copyFiles(oldFolder, newFolder);
  EXPECT_TRUE(second.failures.isEmpty());
  // Once the blocking file is gone only sub/a.json is still missing; c.json is there from the
  // first try and is not copied again.
  EXPECT_EQ(second.copied, 1);
  EXPECT_EQ(contents(newFolder + QStringLiteral("/sub/a.json")), "a");
}

TEST_F(Migration, PreferencesKeepWhatIsSetAndSkipTheMarkers) {
  const QString oldFile = TestEnvironment::writeFile(
      root + QStringLiteral("/vorl/dev.vorl.launcher.json"),
      QJsonDocument(QJsonObject{{"hotkey", "ctrl+cmd+space"}, {"closeAfterAction", false}, {"assistant", "apiKey"},
                                {"hasAppliedLoginDefault", true}, {"legacyMigration", QJsonObject{{"files", true}}},
                                {"count", 3}})
          .toJson());
  Defaults current(QStringLiteral("migration-test"), root + QStringLiteral("/brevane/current.json"));
  // Set before the copy, so the old hotkey has to give way to it.
  current.set(QStringLiteral("hotkey"), QStringLiteral("opt+space"));
  LegacyMigration::Locations where;
  where.oldDomainFile = oldFile;
  where.newDefaults = &current;
  const LegacyMigration::PreferencesCopied copied = LegacyMigration::copyPreferences(where);
  // Six keys in the old file give three copies: closeAfterAction, assistant and count. hotkey
  // already has a value, and hasAppliedLoginDefault and legacyMigration record what the old
  // edition had done, not a choice of the user.
  EXPECT_EQ(copied.copied, 3);
  EXPECT_TRUE(copied.missing.isEmpty());
  EXPECT_EQ(current.stringValue(QStringLiteral("hotkey")), QStringLiteral("opt+space"));
  // False is a real setting and has to be carried over like any other. Comparing variants tells a
  // stored false from an invalid value.
  EXPECT_EQ(current.value(QStringLiteral("closeAfterAction")), QVariant(false));
  EXPECT_EQ(current.integerValue(QStringLiteral("count")), 3);
  EXPECT_FALSE(current.contains(QStringLiteral("hasAppliedLoginDefault")));
  EXPECT_FALSE(current.contains(QStringLiteral("legacyMigration")));

  // The old marker was not copied, so what is read below comes from these two calls. The second
  // adds its step to the map and leaves the first in place.
  LegacyMigration::markDone(LegacyMigration::Step::preferences, where);
  LegacyMigration::markDone(LegacyMigration::Step::files, where);
  EXPECT_EQ(current.value(QStringLiteral("legacyMigration")).toMap(),
            (QVariantMap{{"files", true}, {"preferences", true}}));
}

TEST_F(Migration, RunsOnlyUnderTheCheckSwitchAndOnlyOnce) {
  struct Env {
    const char* check;
    bool runs;
  };
  // The suffix appears in the folder and file names written below, on the old side as well as the
  // new.
  TestEnvironment::useStoreSuffix(QStringLiteral("-mig"));
  const QString data = qEnvironmentVariable("XDG_DATA_HOME");
  const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  TestEnvironment::writeFile(data + QStringLiteral("/Vorl-mig/quicklinks-mig.json"), "[]");
  TestEnvironment::writeFile(config + QStringLiteral("/vorl/dev.vorl.launcher-mig.json"), R"({"assistant":"codex"})");
  // Only the value 1 lets the migration run; an unset variable and the word yes do not. That case
  // stands last so the checks after the loop see its result.
  for (const Env& e : {Env{nullptr, false}, Env{"yes", false}, Env{"1", true}}) {
    if (e.check) qputenv("BREVANE_MIGRATION_CHECK", e.check);
    else qunsetenv("BREVANE_MIGRATION_CHECK");
    // Both resets come before each simulated launch, so one turn's result does not carry into the
    // next.
    Testing::resetForTesting();
    LegacyMigration::resetForTesting();
    LegacyMigration::runAtLaunch();
    if (!e.runs) {
      EXPECT_EQ(LegacyMigration::describe(), QStringLiteral("migration: not run for this build"));
      EXPECT_FALSE(QFileInfo::exists(data + QStringLiteral("/Brevane-mig/quicklinks-mig.json")));
    }
  }
  // The one file is the quicklinks list and the one preference is assistant. The marker names both
  // steps, which is what the next launch goes by.
  EXPECT_EQ(LegacyMigration::describe(),
            QStringLiteral("files: done, copied 1 this launch\npreferences: done, copied 1 this launch\n"
                           "keychain: not copied, the old item is never read\nmarker: files preferences"));
  EXPECT_FALSE(LegacyMigration::usedOpenRouterBefore());
  // Resetting stands for a new process. The marker is still stored, so this launch reports both
  // steps as done earlier and copies nothing.
  LegacyMigration::resetForTesting();
  LegacyMigration::runAtLaunch();
  EXPECT_TRUE(LegacyMigration::describe().startsWith(
      QStringLiteral("files: done at an earlier launch, copied 0 this launch\npreferences: done at an earlier launch")));
  // The environment variable and the suffix apply to the whole process, so they are put back for
  // the tests that run after this one.
  qunsetenv("BREVANE_MIGRATION_CHECK");
  TestEnvironment::clearStoreSuffix();
  Testing::resetForTesting();
  LegacyMigration::resetForTesting();
}
}  // namespace
