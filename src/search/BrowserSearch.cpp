#include "search/BrowserSearch.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDesktopServices>
#include <QSettings>
#include <QUrl>
#include <QUuid>
#include <chrono>

#include "foundation/BrevaneLog.h"
#include "foundation/Characters.h"
#include "foundation/MainThread.h"
#include "foundation/PrivateStore.h"
#include "foundation/RegularFile.h"
#include "foundation/SerialQueue.h"
#include "foundation/Testing.h"
#include "foundation/TextFolding.h"
#include "platform/files/DesktopEntry.h"
#include "search/Matcher.h"

namespace BrowserSearch {
namespace {
using Clock = std::chrono::system_clock;

std::mutex cacheLock;
QList<Searchable> cached;
QHash<QString, QString> cachedApplications;  // browser name to its desktop entry, found at load time
std::optional<Clock::time_point> cachedAt;
std::atomic<int> loads{0};
std::atomic<int> loadsWaiting{0};  // queued or running on the loader
std::optional<QString> lastOpenedAddress;  // main thread
std::atomic<qint64> copyLimit{kMaxCopyBytes};
std::atomic<bool> queryRanOnMain{false};
std::function<void(const QUrl&)> openerForTesting;

SerialQueue& loader() {
  static SerialQueue queue(QStringLiteral("brevane.browser"));
  return queue;
}

QString home() { return QDir::homePath(); }

// The first desktop entry with one of these names in the application folders, or empty.
QString desktopEntry(const QStringList& ids) {
  for (const QString& folder : DesktopEntry::applicationFolders())
    for (const QString& id : ids) {
      const QString path = folder + u'/' + id;
      if (QFileInfo(path).isFile()) return path;
    }
  return {};
}

// Firefox keeps history per profile; the one the installation uses by default is named in
// profiles.ini (an [Install…] section first, then the profile marked Default=1).
QString firefoxHistory() {
  const QString base = home() + QStringLiteral("/.mozilla/firefox");
  const QString ini = base + QStringLiteral("/profiles.ini");
  if (!QFileInfo(ini).isFile()) return {};
  QSettings profiles(ini, QSettings::IniFormat);
  QString chosen;
  bool relative = true;
  for (const QString& group : profiles.childGroups()) {
    if (!group.startsWith(QStringLiteral("Install"))) continue;
    chosen = profiles.value(group + QStringLiteral("/Default")).toString();
    if (!chosen.isEmpty()) break;
  }
  if (chosen.isEmpty()) {
    // The profile marked as default, else the first one listed.
    for (const QString& group : profiles.childGroups()) {
      if (!group.startsWith(QStringLiteral("Profile"))) continue;
      const bool isDefault = profiles.value(group + QStringLiteral("/Default")).toString() == u"1";
      if (!chosen.isEmpty() && !isDefault) continue;
      chosen = profiles.value(group + QStringLiteral("/Path")).toString();
      relative = profiles.value(group + QStringLiteral("/IsRelative"), 1).toString() != u"0";
      if (isDefault) break;
    }
  }
  if (chosen.isEmpty()) return {};
  const QString folder = relative && !chosen.startsWith(u'/') ? base + u'/' + chosen : chosen;
  return folder + QStringLiteral("/places.sqlite");
}

bool isReadableFile(const QString& path) {
  if (path.isEmpty()) return false;
  const QFileInfo info(path);
  return info.isFile() && info.isReadable();
}

// ---- Reading a database ----

// Owner-only copy of a regular file (never a FIFO or device, never through a link at the
// destination), at most `limit` bytes; false on any failure or when the file is larger.
bool copyPrivately(const QString& from, const QString& to, qint64 limit) {
  const auto in = RegularFile::open(QFile::encodeName(from));
  if (!in) return false;
  if (in->size > limit) {
    ::close(in->fd);
    BrevaneLog::trace(QStringLiteral("a browser history larger than %1 MB is not read").arg(limit >> 20));
    return false;
  }
  const int out = ::open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    ::close(in->fd);
    return false;
  }
  char buffer[1 << 16];
  bool ok = true;
  qint64 total = 0;
  for (;;) {
    const ssize_t n = ::read(in->fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    // A file that grows while it is copied is held to the same limit.
    total += n;
    if (total > limit) {
      ok = false;
      break;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer + done, size_t(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  ::close(in->fd);
  if (::close(out) != 0) ok = false;
  return ok;
}

// The statement may read and compute, nothing else: no attaching other files, no pragmas, no
// writes, no schema changes.
int authorize(void*, int action, const char*, const char*, const char*, const char*) {
  switch (action) {
    case SQLITE_SELECT:
    case SQLITE_READ:
    case SQLITE_FUNCTION:
    case SQLITE_RECURSIVE:
      return SQLITE_OK;
    default:
      return SQLITE_DENY;
  }
}

bool onlyTerminators(const char* tail) {
  for (const char* p = tail; p && *p; ++p)
    if (*p != ';' && !std::isspace(static_cast<unsigned char>(*p))) return false;
  return true;
}

// One column of the current row as text: its bytes decoded as UTF-8 with replacement, so one bad
// byte spoils one character and not the whole history. Nothing when it holds no text, or more
// than `limit` bytes unless `cut` (then it ends at the last whole character within the limit).
std::optional<QString> column(sqlite3_stmt* statement, int index, qsizetype limit, bool cut) {
  const int type = sqlite3_column_type(statement, index);
  if (type != SQLITE_TEXT && type != SQLITE_BLOB) return std::nullopt;
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, index));
  qsizetype size = sqlite3_column_bytes(statement, index);
  if (size > limit) {
    if (!cut) return std::nullopt;
    size = limit;
    while (size > 0 && (static_cast<unsigned char>(bytes[size]) & 0xC0) == 0x80) --size;
  }
  return QString::fromUtf8(bytes, size);
}

int pastDeadline(void* context) {
  const auto* end = static_cast<const std::chrono::steady_clock::time_point*>(context);
  return std::chrono::steady_clock::now() >= *end ? 1 : 0;
}

// The entries a statement yields: the first column is the address, the second the title, each
// read as a value of its own, never through a text format in which a title could forge a row.
std::optional<QList<Entry>> runQuery(const QString& databasePath, const QString& query, const QString& browserName) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(QFile::encodeName(databasePath).constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    sqlite3_close_v2(db);
    return std::nullopt;
  }
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
  sqlite3_set_authorizer(db, authorize, nullptr);
  // A database can hold a view that never ends (a recursive one, say): the query gives up.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kQueryMilliseconds);
  sqlite3_progress_handler(db, 1000, pastDeadline, const_cast<std::chrono::steady_clock::time_point*>(&deadline));

  const QByteArray sql = query.toUtf8();
  sqlite3_stmt* statement = nullptr;
  const char* tail = nullptr;
  std::optional<QList<Entry>> entries;
  if (sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &statement, &tail) == SQLITE_OK && statement &&
      onlyTerminators(tail) && sqlite3_stmt_readonly(statement)) {
    entries.emplace();
    qint64 held = 0;
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      if (sqlite3_column_count(statement) < 2) continue;
      // An address longer than any browser keeps is no address; a long title is cut.
      const auto url = column(statement, 0, kMaxAddressBytes, false);
      if (!url || url->isEmpty()) continue;
      const QString title = column(statement, 1, kMaxTitleBytes, true).value_or(QString());
      held += url->size() + title.size();
      entries->append({*url, title, browserName});
      // However the rows are shaped, what is kept stays bounded.
      if (entries->size() >= kMaxEntries || held > kMaxHeldCharacters) {
        rc = SQLITE_DONE;
        break;
      }
    }
    if (rc != SQLITE_DONE) entries->clear();  // a failing or stopped query yields nothing
  }
  sqlite3_finalize(statement);
  sqlite3_close_v2(db);
  return entries;
}

bool looksLikeAddress(const QString& text) {
  if (text.contains(QLatin1String("://"))) return true;
  qsizetype cut = text.size();
  for (QChar c : {QChar(u'/'), QChar(u'?'), QChar(u'#')}) {
    const qsizetype at = text.indexOf(c);
    if (at >= 0) cut = std::min(cut, at);
  }
  return QStringView(text).first(cut).contains(u'.');
}

QString hexIdentifier(const QString& url) {
  const auto hash = quint64(qHash(url, QHashSeed::globalSeed()));
  return QStringLiteral("browser:") + QStringLiteral("%1").arg(hash, 16, 16, QChar(u'0'));
}

QHash<QString, QString> applicationPaths() {
  QHash<QString, QString> out;
  for (const Browser& b : all()) out.insert(b.name, b.applicationPath);
  return out;
}

void replaceCache(QList<Searchable> next, Clock::time_point at) {
  QHash<QString, QString> applications = applicationPaths();
  std::lock_guard guard(cacheLock);
  cached = std::move(next);
  cachedApplications = std::move(applications);
  cachedAt = at;
}

QList<SearchResult> ranked(const QString& query, const QList<Searchable>& in, int limit,
                           const QHash<QString, QString>& applications);
}  // namespace

QList<Browser> all() {
  const QString config = DesktopEntry::configHome();
  return {
      {QStringLiteral("Chrome"), desktopEntry({QStringLiteral("google-chrome.desktop")}),
       config + QStringLiteral("/google-chrome/Default/History"), kChromiumQuery},
      {QStringLiteral("Chromium"),
       desktopEntry({QStringLiteral("chromium.desktop"), QStringLiteral("chromium-browser.desktop")}),
       config + QStringLiteral("/chromium/Default/History"), kChromiumQuery},
      {QStringLiteral("Brave"),
       desktopEntry({QStringLiteral("brave-browser.desktop"), QStringLiteral("com.brave.Browser.desktop")}),
       config + QStringLiteral("/BraveSoftware/Brave-Browser/Default/History"), kChromiumQuery},
      {QStringLiteral("Firefox"),
       desktopEntry({QStringLiteral("firefox.desktop"), QStringLiteral("firefox-esr.desktop"),
                     QStringLiteral("org.mozilla.firefox.desktop")}),
       firefoxHistory(), kFirefoxQuery},
  };
}

QList<Browser> installed() {
  QList<Browser> out;
  for (const Browser& b : all())
    if (!b.applicationPath.isEmpty()) out.append(b);
  return out;
}

QString availability() {
  QStringList lines;
  for (const Browser& b : all()) {
    if (b.applicationPath.isEmpty()) lines << b.name + QStringLiteral(": not installed");
    else if (isReadableFile(b.historyPath)) lines << b.name + QStringLiteral(": readable");
    else lines << b.name + QStringLiteral(": installed, history not readable without Full Disk Access");
  }
  return lines.join(u'\n');
}

namespace {
// The copies live in a folder of their own inside the data folder, emptied after each read and at
// every launch, so a copy that a crash left behind does not stay.
QString copiesFolder() { return PrivateStore::url(QStringLiteral("history-copies")); }

QList<Entry> readCopy(const QString& path, const QString& query, const QString& browserName) {
  queryRanOnMain = MainThread::isCurrent();
  if (!isReadableFile(path)) return {};
  const QString folder = copiesFolder();
  const QByteArray nativeFolder = QFile::encodeName(folder);
  if (::mkdir(nativeFolder.constData(), 0700) != 0 && errno != EEXIST) return {};
  struct stat st{};
  if (::lstat(nativeFolder.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return {};
  // A database in write-ahead mode keeps its newest pages beside it; they are copied along.
  const QString copy = folder + u'/' + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".db");
  const auto removeCopy = [&] {
    for (const QString& c : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")})
      QFile::remove(copy + c);
  };
  const qint64 limit = copyLimit.load();
  std::optional<QList<Entry>> entries;
  if (copyPrivately(path, copy, limit)) {
    if (QFileInfo(path + QStringLiteral("-wal")).isFile() &&
        !copyPrivately(path + QStringLiteral("-wal"), copy + QStringLiteral("-wal"), limit))
      QFile::remove(copy + QStringLiteral("-wal"));
    entries = runQuery(copy, query, browserName);
  }
  removeCopy();
  return entries.value_or(QList<Entry>());
}

SerialQueue& reader() {
  static SerialQueue queue(QStringLiteral("brevane.browser-read"));
  return queue;
}
}  // namespace

QList<Entry> history(const QString& path, const QString& query, const QString& browserName) {
  // A query may take up to its time limit: never on the main thread, where the panel would freeze.
  if (!MainThread::isCurrent()) return readCopy(path, query, browserName);
  QList<Entry> entries;
  reader().sync([&] { entries = readCopy(path, query, browserName); });
  return entries;
}

void removeLeftovers() {
  PrivateStore::remove(copiesFolder());
  // Earlier versions copied beside the stores.
  const QDir data(PrivateStore::directory());
  for (const QString& name : data.entryList({QStringLiteral("brevane-history-*")}, QDir::Files | QDir::Hidden | QDir::System))
    ::unlink(QFile::encodeName(data.filePath(name)).constData());
}

QList<Entry> allHistory() {
  const QString seeded = qEnvironmentVariable("BREVANE_BROWSER_HISTORY");
  if (!seeded.isEmpty()) return history(seeded, kChromiumQuery, QStringLiteral("Test"));
  QList<Entry> out;
  for (const Browser& b : installed())
    if (isReadableFile(b.historyPath)) out += history(b.historyPath, b.query, b.name);
  return out;
}

QString domain(const QString& text) {
  QString rest = text;
  const qsizetype scheme = rest.indexOf(QLatin1String("://"));
  if (scheme >= 0) rest = rest.mid(scheme + 3);
  qsizetype cut = rest.size();
  for (QChar c : {QChar(u'/'), QChar(u'?'), QChar(u'#')}) {
    const qsizetype at = rest.indexOf(c);
    if (at >= 0) cut = std::min(cut, at);
  }
  rest.truncate(cut);
  const qsizetype at = rest.lastIndexOf(u'@');
  if (at >= 0) rest = rest.mid(at + 1);
  if (rest.startsWith(QLatin1String("www."))) rest = rest.mid(4);
  if (rest.isEmpty()) return QStringLiteral("web page");
  rest = rest.trimmed();
  if (const auto end = Characters::endOfFirst(rest, 70)) rest = rest.left(*end) + u'\u2026';
  return rest;
}

QString label(const Entry& entry) {
  const QString title = entry.title.trimmed();
  if (title.isEmpty()) return domain(entry.url);
  if (looksLikeAddress(title)) return domain(title);
  return title;
}

Searchable searchable(const Entry& entry) {
  Searchable s;
  s.entry = entry;
  s.haystack = TextFolding::foldedBytes(label(entry) + u' ' + domain(entry.url));
  s.mask = Matcher::letterMask(s.haystack);
  return s;
}

void warmCache() {
  ++loadsWaiting;
  loader().async([] {
    QList<Searchable> next;
    const QList<Entry> entries = allHistory();
    next.reserve(entries.size());
    for (const Entry& e : entries) next.append(searchable(e));
    const auto count = next.size();
    replaceCache(std::move(next), Clock::now());
    ++loads;
    --loadsWaiting;
    BrevaneLog::trace(QStringLiteral("browser history loaded, ") + QString::number(count) + QStringLiteral(" entries"));
  });
}

QList<SearchResult> results(const QString& query, int limit) {
  if (!qEnvironmentVariable("BREVANE_INDEX_ROOT").isEmpty()) return {};
  QList<Searchable> snapshot;
  QHash<QString, QString> applications;
  bool stale = false;
  {
    std::lock_guard guard(cacheLock);
    snapshot = cached;
    applications = cachedApplications;
    stale = !cachedAt || Clock::now() - *cachedAt > std::chrono::seconds(600);
  }
  // One load at a time serves the keystrokes that find the cache stale (or not loaded yet).
  if (stale && loadsWaiting.load() == 0) warmCache();
  if (snapshot.isEmpty()) return {};
  // The desktop entries were looked up when the cache was loaded, never per keystroke.
  return ranked(query, snapshot, limit, applications);
}

QList<SearchResult> search(const QString& query, const QList<Searchable>& in, int limit) {
  return ranked(query, in, limit, applicationPaths());
}

namespace {
QList<SearchResult> ranked(const QString& query, const QList<Searchable>& in, int limit,
                           const QHash<QString, QString>& applications) {
  const QByteArray folded = TextFolding::foldedBytes(query);
  if (folded.size() < 2 || limit <= 0) return {};
  const Matcher::Query q(folded);
  struct Kept {
    const Searchable* item;
    double score;
  };
  std::vector<Kept> kept;
  for (const Searchable& s : in) {
    const double score = Matcher::score(q, s.mask, s.haystack);
    if (score > 0) kept.push_back({&s, score});
  }
  // Only the rows shown are put in order: the best first, at equal scores the earlier entry first,
  // as a stable sort of all of them would have it.
  const auto before = [](const Kept& a, const Kept& b) { return a.score > b.score || (a.score == b.score && a.item < b.item); };
  const auto shown = kept.begin() + std::min<qsizetype>(qsizetype(kept.size()), limit);
  std::partial_sort(kept.begin(), shown, kept.end(), before);
  QList<SearchResult> rows;
  for (const Kept& k : kept) {
    if (rows.size() >= limit) break;
    const Entry& e = k.item->entry;
    SearchResult row;
    row.id = hexIdentifier(e.url);
    row.title = label(e);
    row.subtitle = e.browser + QStringLiteral("  \u00b7  ") + domain(e.url);
    row.kind = ResultKind::hint;
    row.score = k.score;
    row.payload = e.url;
    const auto app = applications.constFind(e.browser);
    if (app != applications.constEnd() && !app->isEmpty()) row.icon = ResultIcon::file(*app);
    rows.append(std::move(row));
  }
  return rows;
}
}  // namespace

QList<SearchResult> search(const QString& query, const QList<Entry>& in, int limit) {
  QList<Searchable> items;
  items.reserve(in.size());
  for (const Entry& e : in) items.append(searchable(e));
  return search(query, items, limit);
}

qsizetype cachedCount() {
  std::lock_guard guard(cacheLock);
  return cached.size();
}

bool activate(const SearchResult& row) {
  if (!row.payload) return true;
  lastOpenedAddress = *row.payload;
  // A history database is outside data: only web addresses are handed to the opener, never a
  // file or a scheme that starts some other program.
  const QUrl url(*row.payload, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != u"http" && scheme != u"https") || Testing::controlEnabled()) return true;
  if (openerForTesting) openerForTesting(url);
  else QDesktopServices::openUrl(url);
  return true;
}

std::optional<QString> lastOpened() { return lastOpenedAddress; }

void installForBenchmark(const QList<Entry>& entries, bool benchmarkRunning) {
  if (!benchmarkRunning) return;
  QList<Searchable> next;
  next.reserve(entries.size());
  for (const Entry& e : entries) next.append(searchable(e));
  replaceCache(std::move(next), Clock::time_point::max());
}

void ageCacheForTesting(int seconds) {
  std::lock_guard guard(cacheLock);
  if (cachedAt) *cachedAt -= std::chrono::seconds(seconds);
}

int loadsForTesting() {
  loader().flush();
  return loads.load();
}

void setCopyLimitForTesting(std::optional<qint64> bytes) { copyLimit = bytes.value_or(kMaxCopyBytes); }

bool queryRanOnMainForTesting() { return queryRanOnMain.load(); }

void setOpenerForTesting(std::function<void(const QUrl&)> opener) { openerForTesting = std::move(opener); }

void resetForTesting() {
  loader().flush();
  std::lock_guard guard(cacheLock);
  cached.clear();
  cachedApplications.clear();
  cachedAt.reset();
  loads = 0;
  lastOpenedAddress.reset();
}

}  // namespace BrowserSearch
