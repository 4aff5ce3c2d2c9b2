#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include "foundation/PrivateStore.h"
#include "support/ControlClient.h"
#include "support/TestEnvironment.h"

namespace {

const QString kSetupUsage = QStringLiteral(
    "usage: setup show [welcome|files|folders|ai|done] | snapshot | press <button> | focus | fill <text> | files | "
    "grant-full-disk | state | menu | appearance light|dark|system | close | image <path>");

// A small tree with a protected Documents folder, crawled as the index root.
struct Fixture {
  QString root = TestEnvironment::makeFolder(QStringLiteral("fixture"));
  QString protectedRoots = root + "/Documents:" + root + "/Downloads";

  Fixture() {
    for (const char* path : {"Documents/secret-plan.txt", "Downloads/plan-b.pdf", "Projects/plan.md",
                             "Projects/node_modules/plan.js", "Projects/Planning/notes.txt"})
      TestEnvironment::writeFile(root + "/" + path, "x");
  }

  ControlClient::Options options() const {
    ControlClient::Options o;
    o.extraEnvironment.insert(QStringLiteral("BREVANE_INDEX_ROOT"), root);
    o.extraEnvironment.insert(QStringLiteral("BREVANE_PROTECTED_ROOTS"), protectedRoots);
    return o;
  }
};

QByteArray waitForFile(const QString& path) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < 20000) {
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) return file.readAll();
    QThread::msleep(50);
  }
  return {};
}

TEST(SetupCommands, FilesDescribesAccessAndGrantIsSimulated) {
  const Fixture fixture;
  ControlClient app(fixture.options());
  ASSERT_TRUE(app.started());
  const QString roots = QString(fixture.protectedRoots).replace(':', ' ');
  EXPECT_EQ(app.send("setup files"),
            "choice: none\nallowed folders: none\nfull disk access: off\nprotected roots: " + roots +
                "\ngranted roots: \ntouched protected roots: none\nintents: none");
  EXPECT_EQ(app.send("setup grant-full-disk"), "full disk access simulated");
  EXPECT_TRUE(app.send("setup  files ignored").contains("\nfull disk access: on\n"));
  EXPECT_EQ(app.send("setup"), kSetupUsage);
  EXPECT_EQ(app.send("setup bogus"), kSetupUsage);
  EXPECT_EQ(app.send("setup Files"), kSetupUsage);
}

TEST(SetupCommands, BlockedProtectedRootIsListedButNotEntered) {
  const Fixture fixture;
  ControlClient app(fixture.options());
  ASSERT_TRUE(app.started());
  const QString cache = app.dataFolder() + "/" + PrivateStore::suffixed(QStringLiteral("index.cache"), app.suffix());
  const QByteArray text = waitForFile(cache);
  const QByteArray root = fixture.root.toUtf8();
  EXPECT_EQ(text, "1" + root + "/Documents\n" + "1" + root + "/Downloads\n" + "1" + root + "/Projects\n" + "1" + root +
                      "/Projects/Planning\n" + "0" + root + "/Projects/Planning/notes.txt\n" + "0" + root +
                      "/Projects/plan.md\n");
  EXPECT_TRUE(app.send("setup files").contains("\ntouched protected roots: none\n"));
}

}  // namespace

namespace {
// The rows of the panel's snapshot once they hold `expected`, typing the query again meanwhile.
QStringList rowsOnceShown(ControlClient& app, const QString& query, const QString& expected) {
  QElapsedTimer timer;
  timer.start();
  QStringList rows;
  while (timer.elapsed() < 20000) {
    app.send("type " + query);
    QThread::msleep(100);
    rows = ControlClient::rowsOf(app.send("snapshot"));
    if (rows.join(u'\n').contains(expected)) return rows;
  }
  return rows;
}

TEST(FilesMode, ListsTheIndexMatchesWithBreadcrumbsAndFollowsChanges) {
  const Fixture fixture;
  ControlClient app(fixture.options());
  ASSERT_TRUE(app.started());
  waitForFile(app.dataFolder() + "/" + PrivateStore::suffixed(QStringLiteral("index.cache"), app.suffix()));
  app.send("show");
  ASSERT_TRUE(app.send("modes set files").startsWith("panelMode: files\n"));

  // A document before a folder of the same score; nothing from the protected folders or from
  // node_modules; the offer to search inside files last.
  const QString crumb = QStringLiteral("Home \u203A Projects");
  QStringList rows = rowsOnceShown(app, "plan", "Search inside files");
  EXPECT_EQ(rows, (QStringList{"plan.md  |  " + crumb + "  |  file", "Planning  |  " + crumb + "  |  folder",
                               "Search inside files for: plan  |  Searches the contents of your documents  |  hint"}));

  // A protected folder the user has not opened is found by name, but nothing inside it is.
  rows = rowsOnceShown(app, "documents", "Documents");
  EXPECT_EQ(rows.first(), "Documents  |  Home  |  folder");
  rows = rowsOnceShown(app, "secret", "Search inside files for: secret");
  EXPECT_EQ(rows.size(), 1) << rows.join(u'\n').toStdString();

  // Two letters: no offer.
  rows = rowsOnceShown(app, "pl", "plan.md");
  EXPECT_FALSE(rows.join(u'\n').contains("Search inside files"));

  // A file made while the program runs is found once the index has followed the change.
  TestEnvironment::writeFile(fixture.root + "/Projects/Planning/plan-new.txt", "x");
  rows = rowsOnceShown(app, "plan", "plan-new.txt");
  EXPECT_TRUE(rows.contains("plan-new.txt  |  " + crumb + " \u203A Planning  |  file")) << rows.join(u'\n').toStdString();
  QFile::remove(fixture.root + "/Projects/plan.md");
  rows = rowsOnceShown(app, "plan", "plan-new.txt");
  QElapsedTimer timer;
  timer.start();
  while (rows.join(u'\n').contains("plan.md") && timer.elapsed() < 20000) rows = rowsOnceShown(app, "plan", "plan");
  EXPECT_FALSE(rows.join(u'\n').contains("plan.md"));
}
}  // namespace

namespace {
TEST(FilesMode, OddNamesAreShownOnOneLineAndOpenedAsTheyAre) {
  const QString root = TestEnvironment::makeFolder(QStringLiteral("odd-names"));
  TestEnvironment::writeFile(root + "/two\nlines-menu.txt", "x");
  const QByteArray raw = QFile::encodeName(root) + "/caf\xe9-menu.txt";
  const int fd = ::open(raw.constData(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ::close(fd);
  ControlClient::Options options;
  options.extraEnvironment.insert(QStringLiteral("BREVANE_INDEX_ROOT"), root);
  ControlClient app(options);
  ASSERT_TRUE(app.started());
  app.send("show");
  ASSERT_TRUE(app.send("modes set files").startsWith("panelMode: files\n"));
  const QStringList rows = rowsOnceShown(app, "menu", "Search inside files for: menu");
  // A line break in a name is escaped, never a row of its own; a byte that is not UTF-8 shows as
  // a replacement character.
  ASSERT_EQ(rows.size(), 3) << rows.join(u'\n').toStdString();
  const QStringList names = {rows[0].section(QStringLiteral("  |  "), 0, 0), rows[1].section(QStringLiteral("  |  "), 0, 0)};
  EXPECT_TRUE(names.contains(QStringLiteral("two\\nlines-menu.txt"))) << names.join(u',').toStdString();
  EXPECT_TRUE(names.contains(QString::fromUtf8("caf\uFFFD-menu.txt"))) << names.join(u',').toStdString();
}
}  // namespace

namespace {
// The media folders the index leaves out are covered by the desktop's name search: a picture is
// a row for its name among the file rows, also one saved while the program runs, while hidden
// folders inside them stay out as everywhere else.
TEST(MediaNames, APictureInThePicturesFolderIsARowForItsName) {
  ControlClient::Options options;
  options.prepare = [](const QString& home, const QString&) {
    TestEnvironment::writeFile(home + "/Pictures/sunset.png", "x");
    TestEnvironment::writeFile(home + "/Pictures/.thumbnails/sunset-small.png", "x");
    TestEnvironment::writeFile(home + "/Music/Sunset Boulevard.mp3", "x");
    TestEnvironment::writeFile(home + "/Videos/sunset timelapse.mp4", "x");
  };
  ControlClient app(options);
  ASSERT_TRUE(app.started());
  app.send("show");
  QStringList rows = rowsOnceShown(app, "sunset", "Sunset Boulevard.mp3");
  EXPECT_TRUE(rows.contains(QStringLiteral("sunset.png  |  Home \u203A Pictures  |  file"))) << rows.join(u'\n').toStdString();
  EXPECT_TRUE(rows.contains(QStringLiteral("Sunset Boulevard.mp3  |  Home \u203A Music  |  file")))
      << rows.join(u'\n').toStdString();
  EXPECT_TRUE(rows.contains(QStringLiteral("sunset timelapse.mp4  |  Home \u203A Videos  |  file")))
      << rows.join(u'\n').toStdString();
  EXPECT_FALSE(rows.join(u'\n').contains("sunset-small")) << rows.join(u'\n').toStdString();

  TestEnvironment::writeFile(app.home() + "/Pictures/Holiday/beach sunset.jpg", "x");
  rows = rowsOnceShown(app, "sunset", "beach sunset.jpg");
  EXPECT_TRUE(rows.contains(QStringLiteral("beach sunset.jpg  |  Home \u203A Pictures \u203A Holiday  |  file")))
      << rows.join(u'\n').toStdString();
}
}  // namespace
