#pragma once
// Pages the user visited, found by name: each installed browser's history database is read from
// a private copy, kept in memory with its folded search text, and scored against each query
// with the common fuzzy matcher.
//
// The browsers are the ones a Linux user has: Chrome, Chromium, Brave and Firefox, with their
// profiles under the home folder.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <optional>

#include "foundation/SearchResult.h"

namespace BrowserSearch {

struct Browser {
  QString name;
  QString applicationPath;  // the desktop entry that starts it; empty when it is not installed
  QString historyPath;      // its history database; empty when it has no profile
  QString query;            // the SQL that yields address and title, most recent first
};

struct Entry {
  QString url;
  QString title;
  QString browser;  // a browser's name, or "Test" for a seeded database
  bool operator==(const Entry&) const = default;
};

struct Searchable {
  Entry entry;
  QByteArray haystack;  // folded label and domain
  uint32_t mask = 0;
};

inline const QString kChromiumQuery =
    QStringLiteral("SELECT url, title FROM urls ORDER BY last_visit_time DESC LIMIT 4000;");
inline const QString kFirefoxQuery = QStringLiteral(
    "SELECT url, COALESCE(title, '') FROM moz_places WHERE last_visit_date IS NOT NULL "
    "ORDER BY last_visit_date DESC LIMIT 4000;");

// What a history read takes at most: the copied database, an address (the longest a browser
// keeps), a title, the time of the query, and the entries kept from one query.
inline constexpr qint64 kMaxCopyBytes = qint64(256) << 20;
inline constexpr qsizetype kMaxAddressBytes = 2 * 1024 * 1024;
inline constexpr qsizetype kMaxTitleBytes = 1024;
inline constexpr int kQueryMilliseconds = 2000;
inline constexpr qsizetype kMaxEntries = 10000;
inline constexpr qint64 kMaxHeldCharacters = qint64(16) << 20;

// The known browsers, in this order: Chrome, Chromium, Brave, Firefox. Read afresh at each call.
QList<Browser> all();
QList<Browser> installed();
// One line per known browser: not installed, readable, or installed but unreadable.
QString availability();

// Runs one query against a private, read-only copy of one database, never on the main thread
// (called there, it waits for a reader of its own). Only a single read-only statement runs, for
// at most the query time; anything else yields no entries. The first column is the address, the
// second the title, each decoded on its own with replacement of bytes that are not UTF-8.
QList<Entry> history(const QString& path, const QString& query, const QString& browserName);
// Removes copies that an interrupted read left behind (at launch, by the instance that holds the
// data folder).
void removeLeftovers();
// Every readable browser's entries, or the seeded database named by BREVANE_BROWSER_HISTORY.
QList<Entry> allHistory();

// Reloads the cache in the background ("brevane.browser") and returns at once.
void warmCache();
// Up to `limit` rows for the query from the cache (any thread); a stale cache is still used
// while a reload runs.
QList<SearchResult> results(const QString& query, int limit);
QList<SearchResult> search(const QString& query, const QList<Searchable>& in, int limit);
QList<SearchResult> search(const QString& query, const QList<Entry>& in, int limit);
Searchable searchable(const Entry& entry);
qsizetype cachedCount();

// The short site name of an address ("web page" when it has none).
QString domain(const QString& text);
// The row's title for an entry: its trimmed title, or a domain when the title is empty or
// reads as an address.
QString label(const Entry& entry);

// Opens a history row's address in the default browser (only http and https addresses are
// opened; under the control channel nothing is). Always handled.
bool activate(const SearchResult& row);
std::optional<QString> lastOpened();

// Replaces the cache for the search benchmark (only while it runs); never stale afterwards.
void installForBenchmark(const QList<Entry>& entries, bool benchmarkRunning);

// Tests: the cache's load time moved back by the given seconds, and the loads finished so far.
void ageCacheForTesting(int seconds);
int loadsForTesting();
void resetForTesting();
// Tests: another limit for the copied database (nothing: the standard one), and whether
// the last query ran on the main thread.
void setCopyLimitForTesting(std::optional<qint64> bytes);
bool queryRanOnMainForTesting();
// Tests: receives the addresses that would be opened.
void setOpenerForTesting(std::function<void(const QUrl&)> opener);

}  // namespace BrowserSearch
