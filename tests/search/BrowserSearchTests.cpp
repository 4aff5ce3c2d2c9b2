/*
 * Tests how browser history becomes search rows, using small SQLite databases made here.
 * BrowserSearch::history() copies a database, runs one query on the copy and returns entries,
 * which search() then scores; results() answers from a cache of such entries, loaded from the file
 * named in BREVANE_BROWSER_HISTORY. The cache, the copy limit and the opener are shared by the
 * process, so tests that change them put them back. Many tests end by checking that no copy of the
 * history is left on disk.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDir>
#include <QFileInfo>

#include "foundation/PrivateStore.h"
#include "search/BrowserSearch.h"
#include "search/SearchTestSupport.h"
#include "support/TestEnvironment.h"

using BrowserSearch::Entry;

namespace {
// Only borrows its strings, so they have to live until chromeHistory() has inserted them.
struct Visit {
  const char* url;
  const char* title;
  qint64 lastVisit;
};

// A database with the columns the Chromium query names.
QString chromeHistory(const QList<Visit>& visits, bool wal = false) {
  // The path is also what a "-wal" file next to the database is named after.
  const QString path = TestEnvironment::makeFolder("history") + "/History";
  sqlite3* db = nullptr;
  sqlite3_open(QFile::encodeName(path).constData(), &db);
  if (wal) sqlite3_exec(db, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "CREATE TABLE urls (id INTEGER PRIMARY KEY, url TEXT, title TEXT, last_visit_time INTEGER);",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO urls (url, title, last_visit_time) VALUES (?, ?, ?)", -1, &insert, nullptr);
  for (const Visit& v : visits) {
    // SQLITE_TRANSIENT makes SQLite take its own copy at once, and -1 means the text ends at its
    // first zero byte.
    sqlite3_bind_text(insert, 1, v.url, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, v.title, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 3, v.lastVisit);
    sqlite3_step(insert);
    // A statement that has been stepped must be reset before it can be bound and run for the next
    // row.
    sqlite3_reset(insert);
  }
  // Has to come before sqlite3_close, which refuses to close a connection that still has open
  // statements.
  sqlite3_finalize(insert);
  if (wal) {
    // Leave the newest rows in the write-ahead log, as a running browser does.
    sqlite3_exec(db, "PRAGMA wal_autocheckpoint=0;", nullptr, nullptr, nullptr);
    // Its visit time of 99 is later than the one its test gives the ordinary row, so this row is
    // expected first.
    sqlite3_exec(db, "INSERT INTO urls (url, title, last_visit_time) VALUES ('https://wal.example/', 'Only in the log', 99);",
                 nullptr, nullptr, nullptr);
    return path;  // the writer stays open, which keeps the log from being folded back
  }
  sqlite3_close(db);
  return path;
}

// Copies of a history database left anywhere the program keeps them.
QStringList leftoverCopies() {
  // Looks in two places: files with the known prefix directly in the data folder, and any file in
  // the folder for copies. Hidden files are included, so a copy with a leading dot would be
  // noticed too.
  return QDir(PrivateStore::directory()).entryList({"brevane-history-*"}, QDir::Files | QDir::Hidden) +
         QDir(PrivateStore::url("history-copies")).entryList(QDir::Files | QDir::Hidden | QDir::System);
}
}  // namespace

TEST(BrowserSearch, DomainOfAddresses) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"https://user:pw@www.example.com:8080/path/a?q=1#top", "example.com:8080"},
      {"http://example.org", "example.org"},
      {"file:///home/u/page.html", "web page"},
      {"", "web page"},
      {"www.bare.net/path", "bare.net"},
      {"Release 1.2/notes", "Release 1.2"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(BrowserSearch::domain(in), out) << in;
  // The limit is 70 characters, and the ellipsis comes on top of them.
  const QString longHost = "https://" + QString(80, u'a') + ".com/";
  EXPECT_EQ(BrowserSearch::domain(longHost), QString(70, u'a') + QChar(0x2026));
  // Characters as a reader counts them: a letter with a combining accent is one.
  const QString accented = QString("e\u0301").repeated(80);
  // Each letter with its accent takes two QChar units, so 70 visible characters are 140 units.
  EXPECT_EQ(BrowserSearch::domain("https://" + accented + "/"), accented.left(140) + QChar(0x2026));
}

TEST(BrowserSearch, LabelsFallBackToTheDomainForEmptyOrAddressLikeTitles) {
  // What counts is where the dot stands. "Release 1.2/notes" has one before the slash and is cut
  // like an address, while "Docs/Guide 1.2" has it after the slash and stays whole. A blank title
  // falls back to the entry's address.
  const std::vector<std::pair<Entry, const char*>> cases = {
      {{"https://www.site.com/x", "  ", "Test"}, "site.com"},
      {{"https://a.com/", "Release 1.2/notes", "Test"}, "Release 1.2"},
      {{"https://a.com/", "Docs/Guide 1.2", "Test"}, "Docs/Guide 1.2"},
      {{"https://a.com/", " Inbox ", "Test"}, "Inbox"},
      {{"https://a.com/", "https://b.org/page", "Test"}, "b.org"},
  };
  for (const auto& [entry, label] : cases) EXPECT_EQ(BrowserSearch::label(entry), label) << qPrintable(entry.title);
}

TEST(BrowserSearch, HistoryReadsAPrivateCopyAndRemovesIt) {
  // The row without an address has the latest visit, so it would come first if it were not
  // dropped.
  const QString db = chromeHistory({{"https://one.example/", "One\tafter tab", 2},
                                    {"https://two.example/", "Two", 3},
                                    {"", "no address", 4}});
  const auto entries = BrowserSearch::history(db, BrowserSearch::kChromiumQuery, "Test");
  // The newest visit comes first, and the tab inside the title does not split it.
  EXPECT_EQ(entries, QList<Entry>({{"https://two.example/", "Two", "Test"}, {"https://one.example/", "One\tafter tab", "Test"}}));
  EXPECT_TRUE(leftoverCopies().isEmpty()) << qPrintable(leftoverCopies().join(", "));
  // A database that does not exist gives an empty list, just like one without entries.
  EXPECT_TRUE(BrowserSearch::history(db + ".missing", BrowserSearch::kChromiumQuery, "Test").isEmpty());
}

TEST(BrowserSearch, OnlyOneReadOnlyStatementRuns) {
  const QString db = chromeHistory({{"https://one.example/", "One", 2}});
  const QString other = TestEnvironment::makeFolder("other") + "/other.db";
  // ATTACH would create the other file, which is checked below. The load_extension line is a
  // SELECT with two fields, so being a SELECT is not enough to get a result.
  const std::vector<QString> refused = {
      "DELETE FROM urls",
      "SELECT url, title FROM urls; DELETE FROM urls;",
      "ATTACH DATABASE '" + other + "' AS x",
      "PRAGMA table_info(urls)",
      "CREATE TABLE t (a)",
      "SELECT load_extension('/tmp/evil.so'), 'x'",
      "",
  };
  for (const QString& sql : refused) EXPECT_TRUE(BrowserSearch::history(db, sql, "Test").isEmpty()) << qPrintable(sql);
  EXPECT_FALSE(QFile::exists(other));
  // The statement may end in a semicolon, and the original stays untouched.
  EXPECT_EQ(BrowserSearch::history(db, "SELECT url, title FROM urls;  ", "Test").size(), 1);
  EXPECT_EQ(BrowserSearch::history(db, "SELECT url FROM urls", "Test").size(), 0);  // one field is no entry
  EXPECT_TRUE(leftoverCopies().isEmpty());
}

TEST(BrowserSearch, WriteAheadLogOfARunningBrowserIsRead) {
  const QString db = chromeHistory({{"https://one.example/", "One", 2}}, true);
  // Without a log file the rest would prove nothing, so the test stops here if SQLite did not make
  // one.
  ASSERT_TRUE(QFile::exists(db + "-wal"));
  const auto entries = BrowserSearch::history(db, BrowserSearch::kChromiumQuery, "Chrome");
  // Copying the main file alone would give one entry, since the second row is only in the log.
  ASSERT_EQ(entries.size(), 2);
  EXPECT_EQ(entries.first().title, "Only in the log");
  EXPECT_TRUE(leftoverCopies().isEmpty());
}

TEST(BrowserSearch, FieldsAreReadAsValuesSoATitleCannotForgeAnEntry) {
  // Every kind of line break and a tab, as a title might hold them to pose as a second row.
  const char* forged = "Innocent\nhttps://evil.example/\tEvil\r\n\u2028x\u0085y\u2029z";
  const QString db = chromeHistory({{"https://good.example/", forged, 2}});
  const auto entries = BrowserSearch::history(db, BrowserSearch::kChromiumQuery, "Test");
  // One row in the table has to stay one entry. If rows were split out of text, the line break and
  // tab in the title would add a second one for evil.example.
  ASSERT_EQ(entries.size(), 1);
  EXPECT_EQ(entries.first().url, "https://good.example/");
  EXPECT_EQ(entries.first().title, QString::fromUtf8(forged));
}

TEST(BrowserSearch, ABadByteSpoilsOneCharacterNotTheHistory) {
  // The byte E9 followed by a space is not valid UTF-8. It turns into one replacement character,
  // and both rows are still returned.
  const QString db = chromeHistory({{"https://cafe.example/", "Caf\xe9 menu", 3}, {"https://fine.example/", "Fine", 2}});
  const auto entries = BrowserSearch::history(db, BrowserSearch::kChromiumQuery, "Test");
  EXPECT_EQ(entries, QList<Entry>({{"https://cafe.example/", QString("Caf\uFFFD menu"), "Test"},
                                   {"https://fine.example/", "Fine", "Test"}}));
}

TEST(BrowserSearch, FieldsAndTheCopyAreCapped) {
  // 3000 letters make 6000 bytes. The cap counts bytes, so the title expected below has half as
  // many letters as kMaxTitleBytes.
  const QByteArray longTitle = QString(3000, QChar(0xE9)).toUtf8();  // two bytes each
  // The 21 bytes in front push the address over the cap. Such an entry is dropped, not shortened,
  // since a cut address would lead somewhere else.
  const QByteArray hugeAddress = "https://huge.example/" + QByteArray(BrowserSearch::kMaxAddressBytes, 'a');
  const QString db = chromeHistory({{"https://long.example/", longTitle.constData(), 3}, {hugeAddress.constData(), "Huge", 2}});
  const auto entries = BrowserSearch::history(db, BrowserSearch::kChromiumQuery, "Test");
  ASSERT_EQ(entries.size(), 1);
  EXPECT_EQ(entries.first().url, "https://long.example/");
  EXPECT_EQ(entries.first().title, QString(BrowserSearch::kMaxTitleBytes / 2, QChar(0xE9)));
  // A database larger than the copy may hold is not read at all.
  BrowserSearch::setCopyLimitForTesting(QFileInfo(db).size() - 1);
  EXPECT_TRUE(BrowserSearch::history(db, BrowserSearch::kChromiumQuery, "Test").isEmpty());
  // An empty value brings back the normal limit, and the same file can be read again.
  BrowserSearch::setCopyLimitForTesting(std::nullopt);
  EXPECT_EQ(BrowserSearch::history(db, BrowserSearch::kChromiumQuery, "Test").size(), 1);
  EXPECT_TRUE(leftoverCopies().isEmpty());
}

TEST(BrowserSearch, AQueryThatNeverEndsIsStoppedAndNeverRunsOnTheMainThread) {
  // A "urls" view that recurses for ever, as a planted database could hold.
  const QString path = TestEnvironment::makeFolder("endless") + "/History";
  sqlite3* db = nullptr;
  sqlite3_open(QFile::encodeName(path).constData(), &db);
  // The view offers the columns url, title and last_visit_time, so the query is valid and only its
  // endless run gives it away.
  sqlite3_exec(db,
               "CREATE VIEW urls AS WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) "
               "SELECT 'https://x.example/' || n AS url, 'T' AS title, n AS last_visit_time FROM r;",
               nullptr, nullptr, nullptr);
  sqlite3_close(db);
  // The call has to return by itself, with no rows, even though the view could go on producing
  // them.
  EXPECT_TRUE(BrowserSearch::history(path, BrowserSearch::kChromiumQuery, "Test").isEmpty());
  EXPECT_FALSE(BrowserSearch::queryRanOnMainForTesting());
  EXPECT_TRUE(leftoverCopies().isEmpty());
}

TEST(BrowserSearch, LeftoverCopiesAreRemovedAtLaunch) {
  const QString data = PrivateStore::directory();
  const QString copies = PrivateStore::url("history-copies");
  // One leftover for each place that leftoverCopies() looks in, with a log file as the second.
  TestEnvironment::writeFile(data + "/brevane-history-1234.db", "old copy");
  TestEnvironment::writeFile(copies + "/5678.db-wal", "crashed copy");
  TestEnvironment::writeFile(data + "/keep-me.json", "{}");
  BrowserSearch::removeLeftovers();
  EXPECT_TRUE(leftoverCopies().isEmpty());
  // The folder for copies is removed as well, while the unrelated file in the data folder is kept.
  EXPECT_FALSE(QFileInfo::exists(copies));
  EXPECT_TRUE(QFileInfo::exists(data + "/keep-me.json"));
  QFile::remove(data + "/keep-me.json");
}

TEST(BrowserSearch, SearchScoresLabelsAndDomains) {
  const QList<Entry> entries = {
      {"https://github.com/qt/qtbase", "qt/qtbase: Qt Base", "Chrome"},
      {"https://github.com/qt/qtbase", "qt/qtbase: Qt Base", "Firefox"},
      {"https://news.example/", "Morning news", "Test"},
  };
  // One letter is too short to search for, and two are enough.
  EXPECT_TRUE(BrowserSearch::search("g", entries, 6).isEmpty());
  const auto rows = BrowserSearch::search("gi", entries, 6);
  ASSERT_EQ(rows.size(), 2);
  // The id does not depend on the browser, so the same page from two browsers gives two rows with
  // one id, told apart by their subtitles.
  EXPECT_EQ(rows[0].id, rows[1].id);
  EXPECT_TRUE(rows[0].id.startsWith("browser:"));
  // Eight characters for "browser:" and sixteen for the rest.
  EXPECT_EQ(rows[0].id.size(), 8 + 16);
  EXPECT_EQ(rows[0].subtitle, "Chrome  \u00b7  github.com");
  EXPECT_EQ(rows[1].subtitle, "Firefox  \u00b7  github.com");
  EXPECT_EQ(rows[0].kind, ResultKind::hint);
  EXPECT_EQ(rows[0].payload, "https://github.com/qt/qtbase");
  EXPECT_FALSE(rows[0].path);

  const auto news = BrowserSearch::search("morning", entries, 6);
  ASSERT_EQ(news.size(), 1);
  EXPECT_EQ(news[0].title, "Morning news");
  EXPECT_EQ(news[0].subtitle, "Test  \u00b7  news.example");
  EXPECT_FALSE(news[0].icon);
  EXPECT_EQ(BrowserSearch::search("gi", entries, 1).size(), 1);
}

TEST(BrowserSearch, CacheAnswersFromItsSnapshotAndReloadsWhenStale) {
  BrowserSearch::resetForTesting();
  const QString db = chromeHistory({{"https://docs.example/", "Documentation", 1}});
  // Points the cache at the test's own database.
  qputenv("BREVANE_BROWSER_HISTORY", db.toUtf8());
  // The first query finds an empty cache and schedules a load.
  EXPECT_TRUE(BrowserSearch::results("docu", 4).isEmpty());
  EXPECT_EQ(BrowserSearch::loadsForTesting(), 1);
  EXPECT_EQ(BrowserSearch::cachedCount(), 1);
  EXPECT_EQ(BrowserSearch::results("docu", 4).size(), 1);
  // The count has not moved, so a fresh snapshot answers without another load.
  EXPECT_EQ(BrowserSearch::loadsForTesting(), 1);

  // Makes the snapshot stale without waiting.
  BrowserSearch::ageCacheForTesting(601);
  EXPECT_EQ(BrowserSearch::results("docu", 4).size(), 1);  // still answered while reloading
  EXPECT_EQ(BrowserSearch::loadsForTesting(), 2);

  qputenv("BREVANE_INDEX_ROOT", TestEnvironment::root().toUtf8());
  // The cache is filled and the history variable is still set, yet with BREVANE_INDEX_ROOT set no
  // rows come back.
  EXPECT_TRUE(BrowserSearch::results("docu", 4).isEmpty());
  qunsetenv("BREVANE_INDEX_ROOT");
  qunsetenv("BREVANE_BROWSER_HISTORY");
  BrowserSearch::resetForTesting();
}

TEST(BrowserSearch, KeystrokesWhileTheCacheLoadsStartNoLoadOfTheirOwn) {
  BrowserSearch::resetForTesting();
  const QString db = chromeHistory({{"https://docs.example/", "Documentation", 1}});
  qputenv("BREVANE_BROWSER_HISTORY", db.toUtf8());
  // Each string is longer than one letter and begins "documentation", so each one is a query that
  // can match the entry.
  const auto type = [] {
    for (const char* typed : {"do", "doc", "docu", "docum", "docume", "documen"}) BrowserSearch::results(typed, 4);
  };
  // Each keystroke finds the cache not loaded yet, or loaded by the first keystroke's load.
  type();
  EXPECT_EQ(BrowserSearch::loadsForTesting(), 1);
  BrowserSearch::ageCacheForTesting(601);
  type();
  // Six more queries on a stale cache add one load, not six, which brings the total to two.
  EXPECT_EQ(BrowserSearch::loadsForTesting(), 2);
  qunsetenv("BREVANE_BROWSER_HISTORY");
  BrowserSearch::resetForTesting();
}

TEST(BrowserSearch, ActivateOpensOnlyWebAddressesAndNothingUnderTheControlChannel) {
  QStringList opened;
  // The opener holds a reference to the local list, so it has to be taken out again before the
  // test ends.
  BrowserSearch::setOpenerForTesting([&](const QUrl& url) { opened << url.toString(); });
  const auto row = [](const char* address) {
    SearchResult r;
    r.id = "browser:0";
    r.payload = QString(address);
    return r;
  };
  for (const char* address : {"https://ok.example/a", "http://ok.example/b", "file:///etc/passwd",
                              "javascript:alert(1)", "ssh://host", "not a url at all"}) {
    // Refused addresses also return true and are recorded as last opened. Only the opener's list
    // shows which ones were really passed on.
    EXPECT_TRUE(BrowserSearch::activate(row(address)));
    EXPECT_EQ(BrowserSearch::lastOpened(), address);
  }
  EXPECT_EQ(opened, QStringList({"https://ok.example/a", "http://ok.example/b"}));

  qputenv("BREVANE_CONTROL", "1");
  EXPECT_TRUE(BrowserSearch::activate(row("https://recorded.example/")));
  qunsetenv("BREVANE_CONTROL");
  // With BREVANE_CONTROL set, even a web address is only recorded, and the opener's list stays at
  // two.
  EXPECT_EQ(BrowserSearch::lastOpened(), "https://recorded.example/");
  EXPECT_EQ(opened.size(), 2);
  BrowserSearch::setOpenerForTesting(nullptr);
}
