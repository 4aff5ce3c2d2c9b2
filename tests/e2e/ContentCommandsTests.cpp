/*
 * Drives the content search, file text, browser history and navigation commands of a running
 * application and compares their replies as text. Each test starts its own application, some with
 * environment variables that point it at a fixture folder or a seeded database. A content search
 * is answered later than the command that starts it, so that test polls the status report until
 * the expected number of answers is reached. Switches and counters last as long as the application
 * does, so the steps inside a test depend on their order.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sqlite3.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QPdfWriter>
#include <QProcessEnvironment>
#include <QThread>

#include "support/ControlClient.h"
#include "support/TestEnvironment.h"

namespace {
const QString kHelp = QStringLiteral(
    "contents spotlight on|off|inject <path>|<path> | ripgrep on|off|tool <path>|none | supersede <text> | status");

// Builds the complete report, so a comparison after one switch also shows that the other switch,
// the last search and both counters did not move.
QString status(const QString& spotlight, const QString& ripgrep, const QString& last, int started, int answered) {
  return "spotlight: " + spotlight + "\nripgrep: " + ripgrep + "\nlastSearch: " + last + "\nsearches: " +
         QString::number(started) + " started, " + QString::number(answered) + " answered";
}

// Waits until the status report says that `answered` searches have been answered.
QString waitForAnswers(ControlClient& app, int answered) {
  // The comma and blank in front pin the whole number: ", 1 answered" does not match a report that
  // ends in ", 11 answered".
  const QString ending = ", " + QString::number(answered) + " answered";
  return app.waitFor("contents status", [&](const QString& report) { return report.endsWith(ending); }, 20000);
}

// Writes an SQLite file with three visits and returns its path. The visit times 3, 2 and 1 fix the
// order when sorted newest first; one title is empty and one address is a local file, to cover
// those cases. The folder must not hold such a database yet, since sqlite3_exec stops at the first
// failing statement and the rows would not be inserted.
QString seededHistory(const QString& folder) {
  const QString path = folder + "/History";
  // sqlite3_open creates a missing file but not the folders above it.
  QDir().mkpath(folder);
  sqlite3* db = nullptr;
  sqlite3_open(QFile::encodeName(path).constData(), &db);
  sqlite3_exec(db,
               "CREATE TABLE urls (id INTEGER PRIMARY KEY, url TEXT, title TEXT, last_visit_time INTEGER);"
               "INSERT INTO urls (url, title, last_visit_time) VALUES"
               " ('https://www.qt.io/download', 'Download Qt', 3),"
               " ('https://docs.example.org/guide', '', 2),"
               " ('file:///etc/hosts', 'Local hosts file', 1);",
               nullptr, nullptr, nullptr);
  // Closed before the path is handed out, so the application does not meet a connection still open
  // on the file.
  sqlite3_close(db);
  return path;
}

// The variables have to be in the options before the client is built, because a process gets its
// environment when it starts.
ControlClient::Options withEnvironment(const QList<std::pair<QString, QString>>& variables) {
  ControlClient::Options options;
  for (const auto& [name, value] : variables) options.extraEnvironment.insert(name, value);
  return options;
}
}  // namespace

TEST(ContentCommands, SwitchesAndTheStatusReport) {
  // The expected reports call ripgrep available, which needs the tool on this machine.
  if (!QFile::exists("/usr/bin/rg")) GTEST_SKIP() << "ripgrep is not installed";
  ControlClient app;
  ASSERT_TRUE(app.started());
  EXPECT_EQ(app.send("contents status"), status("available", "available", "no search yet", 0, 0));
  EXPECT_EQ(app.send("contents"), kHelp);
  EXPECT_EQ(app.send("contents frobnicate"), kHelp);
  EXPECT_EQ(app.send("contents spotlight inject /a/b.txt|/a/c.txt"),
            status("available (injected)", "available", "no search yet", 0, 0));
  // Switching on also drops the injected paths: the report goes back from "available (injected)"
  // to "available".
  EXPECT_EQ(app.send("contents spotlight on"), status("available", "available", "no search yet", 0, 0));
  EXPECT_EQ(app.send("contents spotlight off"), status("unavailable", "available", "no search yet", 0, 0));
  EXPECT_EQ(app.send("contents spotlight maybe"), "usage: contents spotlight on|off|inject <path>|<path>");
  EXPECT_EQ(app.send("contents ripgrep off"), status("unavailable", "unavailable", "no search yet", 0, 0));
  EXPECT_EQ(app.send("contents ripgrep on"), status("unavailable", "available", "no search yet", 0, 0));
  EXPECT_EQ(app.send("contents ripgrep sometimes"), "usage: contents ripgrep on|off|tool <path>|none");
  EXPECT_EQ(app.send("contents supersede ab"), "usage: contents supersede <text>");

  // A stand-in tool must be an absolute path to an executable file.
  const QString folder = TestEnvironment::makeFolder("tools");
  const QString script = TestEnvironment::writeFile(folder + "/rg", "#!/bin/sh\nexit 0\n");
  const QString refusal = "refused: the search tool must be an absolute path to an executable file";
  EXPECT_EQ(app.send("contents ripgrep tool rg"), refusal);
  EXPECT_EQ(app.send("contents ripgrep tool " + script), refusal);  // not executable yet
  // A folder normally carries execute permission too, so checking that permission alone would let
  // it pass.
  EXPECT_EQ(app.send("contents ripgrep tool " + folder), refusal);
  // Nothing but the permissions changes between the refusal above and the acceptance below, so the
  // execute permission decides.
  QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  EXPECT_EQ(app.send("contents ripgrep tool " + script),
            status("unavailable", "available (stand-in)", "no search yet", 0, 0));
  EXPECT_EQ(app.send("contents ripgrep tool none"), status("unavailable", "available", "no search yet", 0, 0));
}

// The counters run through the whole test: one search, a second with injected paths, two from a
// single supersede, and one limited to a folder make five. Adding a search in the middle shifts
// the numbers after it.
TEST(ContentCommands, ContentSearchOverAFixtureTree) {
  if (!QFile::exists("/usr/bin/rg")) GTEST_SKIP() << "ripgrep is not installed";
  const QString root = TestEnvironment::makeFolder("fixture");
  TestEnvironment::writeFile(root + "/notes/plan.txt", "intro\nthe quarterly budget plan\n");
  TestEnvironment::writeFile(root + "/notes/other.md", "nothing here\n");
  TestEnvironment::writeFile(root + "/mail/letter.txt", "Quarterly budget attached.\n");
  ControlClient app(withEnvironment({{"BREVANE_INDEX_ROOT", root}}));
  ASSERT_TRUE(app.started());

  EXPECT_EQ(app.send("content quarterly budget"), "searching");
  // Both engines find the same two files, and a file found twice gives one row, so 2 and 2 make 2
  // rows, not 4. The letter starts with a capital Q, so case does not matter.
  EXPECT_EQ(waitForAnswers(app, 1),
            status("available", "available", "spotlight: 2, ripgrep: 2, rows: 2", 1, 1));

  // The metadata engine answers with injected paths; only those under the root count.
  app.send("contents spotlight inject " + root + "/mail/letter.txt|/elsewhere/x.txt");
  // With ripgrep off, rows can come from the injected list alone: two paths go in, one lies under
  // the root, one row comes out.
  app.send("contents ripgrep off");
  EXPECT_EQ(app.send("content quarterly"), "searching");
  EXPECT_EQ(waitForAnswers(app, 2),
            status("available (injected)", "unavailable", "spotlight: 1, ripgrep: 0, rows: 1", 2, 2));

  // Two searches back to back: both are answered; the counters show it.
  EXPECT_TRUE(app.send("contents supersede budget").endsWith("searches: 4 started, 2 answered"));
  // Waiting for both answers leaves no search running that could disturb the counts of the next
  // step.
  EXPECT_TRUE(waitForAnswers(app, 4).endsWith("searches: 4 started, 4 answered"));

  EXPECT_EQ(app.send("content-in " + root + "/notes"), "content-in <folder> <query>");
  EXPECT_EQ(app.send("content-in " + root + "/notes plan"), "searching");
  EXPECT_TRUE(waitForAnswers(app, 5).contains("rows: 0"));  // injected paths lie outside that folder
  // Too short to search: nothing is counted.
  EXPECT_EQ(app.send("content ab"), "searching");
  // The reply is the same "searching" as for a real search, so the counters have to show that
  // nothing was started.
  EXPECT_TRUE(app.send("contents status").endsWith("searches: 5 started, 5 answered"));
}

TEST(ContentCommands, FileTextAndScopes) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  const QString folder = TestEnvironment::makeFolder("filetext");
  // The text is 254 characters long and the reply shows the first 200, so "tail" does not appear.
  // The truncated flag stays false: it does not refer to that excerpt.
  const QString text = TestEnvironment::writeFile(folder + "/notes.txt", QByteArray(250, 'a') + "tail");
  EXPECT_EQ(app.send("filetext " + text), "readable, truncated: false, first 200: " + QString(200, u'a'));
  const QString pdf = folder + "/report.pdf";
  {
    // The inner block matters: the painter is destroyed first and then the writer, which completes
    // the PDF before the application reads it.
    QPdfWriter writer(pdf);
    QPainter painter(&writer);
    painter.setFont(QFont("DejaVu Sans", 12));
    // The point names the baseline. At the writer's default of 1200 dots per inch, 12 point type
    // is about 200 units high, so a baseline at 400 keeps the whole line on the page.
    painter.drawText(QPointF(200, 400), "Quarterly report");
  }
  EXPECT_EQ(app.send("filetext " + pdf), "readable, truncated: false, first 200: Quarterly report");
  EXPECT_EQ(app.send("filetext " + folder + "/gone.txt"), "unreadable: gone.txt no longer exists.");
  EXPECT_EQ(app.send("filetext " + TestEnvironment::writeFile(folder + "/sheet.xlsx", "x")),
            "unreadable: sheet.xlsx is not a kind of file that can be read as text.");

  EXPECT_EQ(app.send("scopes"), "kMDQueryScopeHome");
  // A relative path and a missing folder are both dropped, and with nothing left the home scope is
  // used. Below, the one usable folder is kept and the relative one dropped.
  EXPECT_EQ(app.send("scopes relative|" + folder + "/missing"), "kMDQueryScopeHome");
  EXPECT_EQ(app.send("scopes " + folder + "|relative"), "file://" + folder + "/");
}

TEST(BrowserCommands, SeededDatabaseAndRefusals) {
  const QString folder = TestEnvironment::makeFolder("history");
  const QString db = seededHistory(folder);
  ControlClient app(withEnvironment({{"BREVANE_BROWSER_HISTORY", db}}));
  ASSERT_TRUE(app.started());
  const QString sql = "SELECT url, title FROM urls ORDER BY last_visit_time DESC";

  EXPECT_EQ(app.send("browser"), "browser availability | cache | read | search | open | copy | redact <text>");
  EXPECT_EQ(app.send("browser availability"),
            "Chrome: not installed\nChromium: not installed\nBrave: not installed\nFirefox: not installed");
  // The cache is not expected to be full as soon as the application is ready, so the count is
  // polled for up to ten seconds.
  EXPECT_EQ(app.waitFor("browser cache", [](const QString& r) { return r == "cached entries: 3"; }, 10000),
            "cached entries: 3");

  // An empty title leaves its line ending in the separator and a blank.
  EXPECT_EQ(app.send("browser read " + db + "|" + sql),
            "https://www.qt.io/download | Download Qt\nhttps://docs.example.org/guide | \nfile:///etc/hosts | Local hosts file");
  // The searches below still find rows in the same file, so the statement removed nothing.
  EXPECT_EQ(app.send("browser read " + db + "|DELETE FROM urls"), "no entries read");
  EXPECT_EQ(app.send("browser read " + db + "|" + sql + "|x"), "browser read <path>|<sql>");
  EXPECT_EQ(app.send("browser search " + db + "|" + sql), "browser search <path>|<sql>|<text>");
  // This entry has an empty title, so its host name is shown in the title's place.
  EXPECT_EQ(app.send("browser search " + db + "|" + sql + "|docs"), "docs.example.org || Test  \u00b7  docs.example.org");
  EXPECT_EQ(app.send("browser search " + db + "|" + sql + "|zzzz"), "no match");
  EXPECT_EQ(app.send("browser open " + db + "|" + sql + "|download qt"), "opened: https://www.qt.io/download");
  EXPECT_EQ(app.send("browser copy " + db + "|" + sql + "|hosts"), "clipboard: file:///etc/hosts");
  EXPECT_EQ(app.send("browser redact https://x.example/search?q=secret"), "https://x.example/search?\u2026");
  EXPECT_EQ(app.send("browser redact"), "");

  // Real browsing history is never read on request, also not through a link.
  const passwd* pw = ::getpwuid(::getuid());
  // The home folder comes from the user database and not from HOME, which may point somewhere else
  // during a test run.
  const QString realHome = QFile::decodeName(pw->pw_dir);
  EXPECT_EQ(app.send("browser read " + realHome + "/Library/Safari/History.db|" + sql),
            "refused: that path is inside the Library folder, where real browsing history lives");
  EXPECT_EQ(app.send("browser read " + realHome + "/.config/google-chrome/Default/History|" + sql),
            "refused: that path is inside a browser's profile folder, where real browsing history lives");
  const QString link = folder + "/sneaky";
  // The link's own name says nothing about a browser, so the path has to be resolved before it is
  // judged. The refusal is expected even where the link's target does not exist.
  QFile::link(realHome + "/.mozilla", link);
  EXPECT_EQ(app.send("browser search " + link + "/places.sqlite|" + sql + "|qt"),
            "refused: that path is inside a browser's profile folder, where real browsing history lives");
}

TEST(NavigationCommands, MenuReaderSwitchesAndShortcutText) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  const QString help =
      "nav host | open menus|windows | status | rows | pills | pressed | slow <ms> | refresh | cache-clear | "
      "shortcut-text <character> <glyph> <modifiers> | refuse <pid>";
  EXPECT_EQ(app.send("nav"), help);
  EXPECT_EQ(app.send("nav unknown"), help);
  // Modifiers 0 draws Command alone, 1 adds Shift, and 8 leaves Command out. A "-" means no
  // character, so glyph 100 supplies the arrow; with glyph 0 as well, nothing is drawn, not even
  // Command.
  EXPECT_EQ(app.send("nav shortcut-text c 0 0"), "drawn: '\u2318C'");
  EXPECT_EQ(app.send("nav shortcut-text s 0 1"), "drawn: '\u21e7\u2318S'");
  EXPECT_EQ(app.send("nav shortcut-text - 100 8"), "drawn: '\u2190'");
  EXPECT_EQ(app.send("nav shortcut-text - 0 0"), "drawn: ''");
  // The number may carry a plus sign: "+8" counts as 8.
  EXPECT_EQ(app.send("nav shortcut-text x 0 +8"), "drawn: 'X'");
  const QString usage = "usage: nav shortcut-text <character|-> <glyph> <modifiers>";
  EXPECT_EQ(app.send("nav shortcut-text k 0"), usage);
  EXPECT_EQ(app.send("nav shortcut-text k x 0"), usage);
  EXPECT_EQ(app.send("nav slow 250"), "delay: 250 ms per item");
  // A fraction is accepted and comes back as whole milliseconds, while a word gets the usage line.
  EXPECT_EQ(app.send("nav slow 2.5"), "delay: 2 ms per item");
  EXPECT_EQ(app.send("nav slow fast"), "usage: nav slow <milliseconds>");
  EXPECT_EQ(app.send("nav route appkit"), "appKitOnly: true");
  EXPECT_EQ(app.send("nav route auto"), "appKitOnly: false");
  // The route names are matched with their case.
  EXPECT_EQ(app.send("nav route AppKit"), "usage: nav route appkit|auto");
  EXPECT_EQ(app.send("nav cache-clear"), "cache cleared");
}
