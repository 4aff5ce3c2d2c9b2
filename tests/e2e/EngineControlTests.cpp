#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThread>

#include "support/ControlClient.h"
#include "support/TestEnvironment.h"

namespace {
// The use count of `key` in the frecency file once a background save has written `expected`
// (or what it holds when a generous deadline passes).
int savedCount(const QString& path, const QString& key, int expected) {
  QDeadlineTimer deadline(10000);
  int count = 0;
  while (!deadline.hasExpired()) {
    QFile f(path);
    if (f.open(QIODevice::ReadOnly))
      count = QJsonDocument::fromJson(f.readAll()).object().value(key).toObject().value("count").toInt();
    if (count == expected) break;
    QThread::msleep(20);
  }
  return count;
}
}  // namespace

TEST(EngineControl, FrecencyRecordCountsAUse) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  EXPECT_EQ(app.send("frecency"), "frecency record <path>");
  EXPECT_EQ(app.send("frecency record"), "frecency record <path>");
  EXPECT_EQ(app.send("frecency forget /x"), "frecency record <path>");
  EXPECT_EQ(app.send("frecency record /tmp/some file.txt"), "recorded");
  EXPECT_EQ(app.send("frecency record /tmp/some file.txt"), "recorded");
  const QString file = app.dataFolder() + "/frecency" + app.suffix() + ".json";
  EXPECT_EQ(savedCount(file, "/tmp/some file.txt", 2), 2);
}

TEST(EngineControl, FrontmostIsUnknownWithoutADesktop) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  EXPECT_EQ(app.send("frontmost"), "unknown");
}

TEST(EngineControl, TypedQueryListsApplicationsAndReturnOpensTheChosenOne) {
  const QString apps = TestEnvironment::makeFolder("xdg-apps");
  const QString safari = TestEnvironment::writeDesktopEntry(apps, "safari.desktop", "Safari");
  TestEnvironment::writeDesktopEntry(apps, "code.desktop", "Visual Studio Code");
  const QString maps = TestEnvironment::writeDesktopEntry(apps, "maps.desktop", "Safety Maps");
  TestEnvironment::writeDesktopEntry(apps, "hidden.desktop", "Safari Hidden\nNoDisplay=true");
  ControlClient::Options options;
  options.extraEnvironment.insert("XDG_DATA_DIRS", apps);
  ControlClient app(options);
  ASSERT_TRUE(app.started());

  EXPECT_EQ(app.send("opened"), "nothing opened");
  app.send("show");
  EXPECT_EQ(app.send("type saf"), "typed");
  // The offer names the whole query: rows of "s" or "sa", still on screen on a busy machine,
  // would have Visual Studio Code among them.
  const QStringList shown = app.rowsOnceShown("Search inside files for: saf");
  // "saf" also begins emoji names ("Safety Vest"), whose rows come between.
  QStringList rows = shown.filter(QRegularExpression("^(?!.*\\|  Emoji)"));
  ASSERT_EQ(rows.size(), 3) << shown.join(u'\n').toStdString();
  EXPECT_TRUE(rows[0].startsWith("Safari  |  Application")) << rows[0].toStdString();
  EXPECT_TRUE(rows[1].startsWith("Safety Maps  |  Application")) << rows[1].toStdString();
  // The offer to search inside files follows the rows.
  EXPECT_TRUE(rows[2].startsWith("Search inside files for: saf  |  Searches the contents of your documents"))
      << rows[2].toStdString();

  // Down past the last row stays there; up comes back to the second.
  for (qsizetype i = 0; i < shown.size(); ++i) EXPECT_EQ(app.send("key down"), "ok");
  for (qsizetype i = 0; i < shown.size() - 2; ++i) EXPECT_EQ(app.send("key up"), "ok");
  app.send("key return");
  EXPECT_EQ(app.send("opened"), "would open " + maps);

  // The empty query lists what was opened.
  app.send("show");
  rows = app.rowsOnceShown("Safety Maps");
  ASSERT_EQ(rows.size(), 1);
  EXPECT_TRUE(rows[0].startsWith("Safety Maps  |  Application"));

  app.send("type vsc");
  rows = app.rowsOnceShown("Visual Studio Code");
  ASSERT_FALSE(rows.isEmpty());
  EXPECT_TRUE(rows[0].startsWith("Visual Studio Code"));
  app.send("key return");
  EXPECT_TRUE(app.send("opened").endsWith("/applications/code.desktop"));
  (void)safari;
}

// A desktop entry that came with a download, opened once as a file, comes back among the recent
// rows as that file: the entry's own name and "Application" are only for entries the desktop
// installed.
TEST(EngineControl, ADownloadedDesktopEntryComesBackAsAFileNotAnApplication) {
  const QString apps = TestEnvironment::makeFolder("xdg-recent-apps");
  const QString maps = TestEnvironment::writeDesktopEntry(apps, "maps.desktop", "Safety Maps");
  ControlClient::Options options;
  options.extraEnvironment.insert("XDG_DATA_DIRS", apps);
  ControlClient app(options);
  ASSERT_TRUE(app.started());
  const QString download = TestEnvironment::writeFile(
      app.home() + "/Projects/Invoice-2026-12.pdf.desktop",
      "[Desktop Entry]\nType=Application\nName=Invoice-2026-12.pdf\nIcon=application-pdf\nExec=touch " +
          app.home().toUtf8() + "/ran\n");
  QFile::setPermissions(download, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
  EXPECT_EQ(app.send("frecency record " + download), "recorded");
  EXPECT_EQ(app.send("frecency record " + maps), "recorded");
  app.send("show");
  const QStringList rows = app.rowsOnceShown("Safety Maps  |  Application");
  ASSERT_EQ(rows.size(), 2) << rows.join(u'\n').toStdString();
  for (const QString& row : rows) {
    if (row.startsWith("Safety Maps")) continue;
    EXPECT_TRUE(row.startsWith("Invoice-2026-12.pdf.desktop  |  ")) << row.toStdString();
    EXPECT_FALSE(row.contains("Application")) << row.toStdString();
  }
}

TEST(EngineControl, RecordedFilesAppearAmongTheRecentItems) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  const QString file = TestEnvironment::writeFile(app.home() + "/Projects/Plan.txt", "x");
  const QString gone = app.home() + "/Projects/gone.txt";
  // Inside a protected folder the user has not opened to the program: left out.
  const QString guarded = TestEnvironment::writeFile(app.home() + "/Documents/Plan.txt", "x");
  EXPECT_EQ(app.send("frecency record " + file), "recorded");
  EXPECT_EQ(app.send("frecency record " + gone), "recorded");
  EXPECT_EQ(app.send("frecency record " + guarded), "recorded");
  app.send("show");
  const QStringList rows = app.rowsOnceShown("Plan.txt");
  ASSERT_EQ(rows.size(), 1) << rows.join(u'\n').toStdString();
  EXPECT_TRUE(rows[0].startsWith("Plan.txt  |  ")) << rows[0].toStdString();
}

TEST(EngineControl, AskFileStartsAConversationAboutTheFile) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  const QString file = TestEnvironment::writeFile(app.home() + "/notes.txt", "hello notes");
  app.send("show");
  EXPECT_EQ(app.send("askfile " + file), "asking");
  const QString snapshot = app.waitFor("snapshot", [](const QString& s) { return s.contains("\nturns: 1\n"); });
  EXPECT_TRUE(snapshot.startsWith("mode: conversation\n"));
  EXPECT_TRUE(snapshot.contains("  [0] Q: Summarise this file.\n"));
}
