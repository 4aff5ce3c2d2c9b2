/*
 * Measures how fast the search answers over a generated home folder and prints the result as
 * Markdown, with JSON and a fingerprint text on request. The run checks its arguments, swaps HOME
 * for a fixed path, then fills the shared file index, application, clipboard and browser stores
 * from the corpus. Those shared stores are the state the measuring functions work on, so they must
 * be filled first. The index is measured alone, then each search stage, then the fingerprint is
 * taken. The optional crawl comes last, because it rebuilds the same shared index from disk. The
 * Markdown is made purely from the finished JSON report.
 */
#include "bench/SearchBenchmark.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bench/BenchmarkSupport.h"
#include "bench/Corpus.h"
#include "clipboard/ClipboardHistory.h"
#include "engine/SearchEngine.h"
#include "foundation/SearchBenchmarkState.h"
#include "foundation/TextFolding.h"
#include "platform/BundleInfo.h"
#include "platform/MachineFacts.h"
#include "search/AppCatalog.h"
#include "search/BrowserSearch.h"
#include "search/FileIndex.h"
#include "search/Frecency.h"

namespace {
using namespace BenchmarkSupport;

// The count used when --entries is absent. The crawl root's message repeats it as text, so a
// change here needs one there too.
constexpr qsizetype kEntries = 285000;
// Shared by the index measurement, the filenameIndex stage and the fingerprint, so they ask for
// the same number of rows; the report prints it as well.
constexpr int kFileLimit = 150;
constexpr int kApplicationLimit = 12;
constexpr int kClipboardLimit = 4;
constexpr int kBrowserLimit = 4;
// Independent of --runs, so the typed-prefix figure rests on the same number of timings in every
// run and is there even with --runs 0.
constexpr int kPrefixRuns = 5;

// The synthetic home folder, whoever runs the benchmark. Its path is part of every generated path
// and so of what the sources find and how they rank it: the clipboard's file items are matched by
// their whole paths, a file's rank falls with its depth and rises in the home's preferred folders.
// From the user's own home, one name of it made the clipboard find a row that another did not.
// Nothing is read or written there: the benchmark's stores are isolated by its store suffix.
const QString kSyntheticHome = QStringLiteral("/home/brevane");

// The process's home folder is the synthetic one while it lives.
class SyntheticHome {
 public:
  // Both members are read in the initialiser list, before the body overwrites HOME. The flag is
  // kept beside the value because qgetenv gives an empty array both for an unset variable and for
  // an empty one.
  SyntheticHome() : saved_(qgetenv("HOME")), wasSet_(qEnvironmentVariableIsSet("HOME")) {
    qputenv("HOME", QFile::encodeName(kSyntheticHome));
  }
  // An unset HOME goes back to being unset rather than becoming an empty string.
  ~SyntheticHome() {
    if (wasSet_) qputenv("HOME", saved_);
    else qunsetenv("HOME");
  }
  // A copy would put the old HOME back when it died, while the first object still counted on the
  // synthetic one.
  SyntheticHome(const SyntheticHome&) = delete;
  SyntheticHome& operator=(const SyntheticHome&) = delete;

 private:
  const QByteArray saved_;
  const bool wasSet_;
};

const QString kUsage = QStringLiteral(
    "Usage: --search-bench [--runs n] [--json <file>] [--fingerprint <file>] [--crawl-root <empty folder>] "
    "[--commit <text>] [--entries n]");

// The text is written by its length and not used as a format, so a percent sign in a path or a
// commit text comes out as it is. The flush makes it appear at once.
void say(FILE* stream, const QString& text) {
  const QByteArray bytes = text.toUtf8();
  std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
  std::fflush(stream);
}

// Times `runs` calls of `call` into `into`.
template <typename Call>
void timeRuns(qint64 runs, QList<double>& into, Call&& call) {
  // The end time is read before the value is appended, so growth of the list is not part of the
  // timing. With a count of 0 nothing is appended, and callers must cope with an empty list.
  for (qint64 i = 0; i < runs; ++i) {
    const int64_t start = nowNanoseconds();
    call();
    into << milliseconds(start, nowNanoseconds());
  }
}

// The median's key is the caller's choice: rows for one query use medianMs and pooled figures use
// p50Ms. The Markdown looks them up under exactly these names, so a renamed key would leave an
// empty cell.
QJsonObject percentiles(const QList<double>& timings, const QString& medianKey) {
  return {{medianKey, r3(SearchBenchmark::percentile(timings, 0.5))},
          {QStringLiteral("p95Ms"), r3(SearchBenchmark::percentile(timings, 0.95))}};
}

// Spaces and tabs off both ends; line breaks stay.
QString trimBlanks(const QString& text) {
  // The kept text is the half-open range from `from` to `to`. For "budget " the end moves from 7
  // to 6; for text of blanks alone the first loop reaches the end, the second stops at once and
  // the result is empty.
  qsizetype from = 0;
  qsizetype to = text.size();
  const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
  while (from < to && blank(text[from])) ++from;
  while (to > from && blank(text[to - 1])) --to;
  return text.mid(from, to - from);
}

// Four fixed decimals, with no space inside: the sort in `describe` reads the number back from the
// text up to the first space.
QString score(double value) { return QString::asprintf("%.4f", value); }

// The home folders a crawl must never write into: the one this process was given and the
// account's own.
QStringList homeFolders() {
  // The first entry follows the HOME variable, the second comes from the account database and does
  // not. A changed HOME therefore cannot hide the account's own folder from the check. An account
  // without an entry leaves just the first.
  QStringList homes{QDir::homePath()};
  if (const passwd* account = getpwuid(getuid()); account && account->pw_dir) homes << QFile::decodeName(account->pw_dir);
  return homes;
}

// `path` must already be canonical, as only `folder` is resolved here. A folder that does not
// exist contains nothing.
bool inside(const QString& path, const QString& folder) {
  const QString canonical = QFileInfo(folder).canonicalFilePath();
  if (canonical.isEmpty()) return false;
  // The slash keeps the comparison to whole folder names: "/home/ab" is not inside "/home/a". The
  // root folder already ends in one and gets no second.
  return path == canonical || path.startsWith(canonical.endsWith(u'/') ? canonical : canonical + u'/');
}

// QSaveFile writes beside the target and puts the new file in place on commit, so a failure leaves
// an earlier file as it was. An error while writing also makes the commit return false, which is
// why the write itself is not tested.
bool write(const QString& path, const QByteArray& bytes) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write(bytes);
  return file.commit();
}

// Doubles in their shortest form that reads back the same, always with a decimal point.
QString plainDouble(const QJsonValue& value) {
  if (value.isUndefined() || value.isNull()) return {};
  QString text = QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
  // The number 12 becomes "12.0". An exponent, "nan" and "inf" are left alone, which the tests for
  // e, n and i see to.
  if (!text.contains(u'.') && !text.contains(u'e') && !text.contains(u'n') && !text.contains(u'i')) text += QStringLiteral(".0");
  return text;
}

// A missing value gives empty text rather than 0, so a gap in the report shows as a gap.
QString plainInteger(const QJsonValue& value) {
  if (value.isUndefined() || value.isNull()) return {};
  return QString::number(value.toInteger());
}
}  // namespace

namespace SearchBenchmark {
// The order here is the order of the report's rows and of the fingerprint. A changed query alters
// the pooled figures and the fingerprint, so earlier results can no longer be compared; the
// Markdown also speaks of "eight queries".
const QStringList& queries() {
  static const QStringList list{QStringLiteral("inv"),   QStringLiteral("report"), QStringLiteral("budget 2026"),
                                QStringLiteral("png"),   QStringLiteral("notes"),  QStringLiteral("q3"),
                                QStringLiteral("readme"), QStringLiteral("photo")};
  return list;
}

// One common signature lets `measureStages` run the stages in a single loop. Each body takes the
// form of the query its source expects: applications, files and clipboard the folded bytes,
// browser history and menus the text as typed, the whole search both.
QList<Stage> stages(const EngineServices& sources) {
  // Copies of the entries: a stage outlives nothing it calls.
  const EngineServices s = sources;
  // The names are also keys of the report: the timings are stored under them and the Markdown
  // finds them again through the "order" array.
  return {
      {QStringLiteral("applications"),
       [s](const QString&, const QByteArray& folded, const NavigationSnapshot&) { fetch(s.applications, folded, kApplicationLimit); }},
      {QStringLiteral("filenameIndex"),
       [s](const QString&, const QByteArray& folded, const NavigationSnapshot&) { fetch(s.files, folded, kFileLimit); }},
      {QStringLiteral("clipboard"),
       [s](const QString&, const QByteArray& folded, const NavigationSnapshot&) { fetch(s.clipboardSearch, folded, kClipboardLimit); }},
      {QStringLiteral("browserHistory"),
       [s](const QString& query, const QByteArray&, const NavigationSnapshot&) { fetch(s.browserHistory, query, kBrowserLimit); }},
      {QStringLiteral("menusAndWindows"),
       [s](const QString& query, const QByteArray&, const NavigationSnapshot& navigation) { fetch(s.navigationRows, query, navigation); }},
      {QStringLiteral("wholeSearch"),
       [s](const QString& query, const QByteArray& folded, const NavigationSnapshot& navigation) {
         SearchEngine::instantTier(query, folded, navigation, s);
       }},
  };
}

// For each query, times the full index search and, beside it, the bare name scan with the same
// limit, so the difference shows what ranking and row making cost. The index must already be
// filled.
QJsonObject measureFileIndex(qint64 runs) {
  FileIndex& index = FileIndex::shared();
  const Frecency& frecency = Frecency::shared();
  QJsonArray rows;
  for (const QString& query : queries()) {
    const QByteArray folded = TextFolding::foldedBytes(query);
    // An untimed first search, so the timed ones are warm. It also supplies the result count when
    // the run count is 0.
    QList<SearchResult> found = index.search(folded, kFileLimit, frecency);
    QList<double> searches;
    QList<double> scans;
    qsizetype candidates = 0;
    timeRuns(runs, searches, [&] { found = index.search(folded, kFileLimit, frecency); });
    // The count is the one from the last scan; it stays 0 when there are no runs.
    timeRuns(runs, scans, [&] { candidates = rawNameScan(folded, kFileLimit); });
    QJsonObject row = percentiles(searches, QStringLiteral("medianMs"));
    row[QStringLiteral("query")] = query;
    row[QStringLiteral("results")] = found.size();
    // With no runs the minimum would be the end iterator, which must not be read, so 0 stands in.
    row[QStringLiteral("minMs")] = searches.isEmpty() ? 0.0 : r3(*std::min_element(searches.begin(), searches.end()));
    QJsonObject scan = percentiles(scans, QStringLiteral("medianMs"));
    scan[QStringLiteral("candidates")] = candidates;
    row[QStringLiteral("nameScan")] = scan;
    rows << row;
  }
  return {{QStringLiteral("limit"), kFileLimit}, {QStringLiteral("queries"), rows}};
}

// Times every stage for every query, then the whole search for every typed prefix. The timings
// serve twice: as percentiles of one query, and gathered per stage over the queries. With 10 runs
// a pooled figure rests on 8 × 10 = 80 timings, not on an average of eight medians.
QJsonObject measureStages(const EngineServices& sources, const NavigationSnapshot& navigation, qint64 runs) {
  const QList<Stage> all = stages(sources);
  QHash<QString, QList<double>> pooled;
  QJsonArray rows;
  for (const QString& query : queries()) {
    const QByteArray folded = TextFolding::foldedBytes(query);
    QJsonObject row{{QStringLiteral("query"), query}};
    for (const Stage& stage : all) {
      // An untimed call first, so one-off costs of a first search with this query stay out of the
      // figures.
      stage.body(query, folded, navigation);
      QList<double> timings;
      timeRuns(runs, timings, [&] { stage.body(query, folded, navigation); });
      pooled[stage.name] << timings;
      row[stage.name] = percentiles(timings, QStringLiteral("medianMs"));
    }
    rows << row;
  }

  // Every prefix as it is typed, five times each whatever the run count: the figure a user feels.
  QList<double> typed;
  // The eight queries have 41 prefixes, which gives 205 timings at five each. "budget " is trimmed
  // to "budget" and so measured a second time, just as someone typing passes through both.
  for (const QString& query : queries()) {
    for (qsizetype k = 1; k <= query.size(); ++k) {
      const QString prefix = trimBlanks(query.left(k));
      // Reached only by a query that starts with a blank; none of the present ones does.
      if (prefix.isEmpty()) continue;
      const QByteArray folded = TextFolding::foldedBytes(prefix);
      SearchEngine::instantTier(prefix, folded, navigation, sources);
      timeRuns(kPrefixRuns, typed, [&] { SearchEngine::instantTier(prefix, folded, navigation, sources); });
    }
  }

  // QJsonObject sorts its keys, so the stage order would be lost without this array. typedPrefixes
  // is not in it; the Markdown adds that row itself.
  QJsonArray order;
  QJsonObject pooledSection;
  for (const Stage& stage : all) {
    order << stage.name;
    pooledSection[stage.name] = percentiles(pooled[stage.name], QStringLiteral("p50Ms"));
  }
  QJsonObject prefixes = percentiles(typed, QStringLiteral("p50Ms"));
  // The number of timings, not of prefixes: 205 with the present queries.
  prefixes[QStringLiteral("searches")] = typed.size();
  pooledSection[QStringLiteral("typedPrefixes")] = prefixes;
  return {{QStringLiteral("order"), order}, {QStringLiteral("pooled"), pooledSection}, {QStringLiteral("queries"), rows}};
}

// Adds one result list to the fingerprint. Rows above the lowest score are written out and those
// at it are merely counted, since a limit that cuts through a group of equal scores can keep
// different members of it. Scores 9, 7, 5 and 5 give two written rows and "+ 2 at 5.0000"; if
// every score is equal, none is written out.
void describe(QStringList& lines, const QString& label, const QList<SearchResult>& rows) {
  lines << label + QStringLiteral(" (") + QString::number(rows.size()) + u')';
  // The heading with its (0) is already added. Going on would read the first row of an empty list.
  if (rows.isEmpty()) return;
  double low = rows.first().score;
  for (const SearchResult& row : rows) low = std::min(low, row.score);
  QStringList above;
  qsizetype atLow = 0;
  for (const SearchResult& row : rows) {
    // Compares the full values, not the printed ones: a row a hair above the lowest is written out
    // even if both print the same four decimals.
    if (row.score > low) {
      above << score(row.score) + QStringLiteral("  ") + row.title + QStringLiteral("  |  ") +
                   (row.kind == ResultKind::clipboard ? row.id : row.subtitle);
    } else {
      ++atLow;
    }
  }
  // By score, highest first; equal scores by their whole text, so list order never shows.
  const auto leading = [](const QString& text) {
    // Takes the text before the first space, which is the printed score, so digits in a title play
    // no part. "12.5000  Report" gives 12.5.
    bool ok = false;
    const double value = text.section(u' ', 0, 0).toDouble(&ok);
    return ok ? value : 0.0;
  };
  // Compared as numbers, since as text "9.0000" would come before "12.0000". The tie break
  // compares character codes and not by locale, so the order is the same on every machine.
  std::sort(above.begin(), above.end(), [&](const QString& a, const QString& b) {
    const double x = leading(a);
    const double y = leading(b);
    if (x != y) return x > y;
    return a < b;
  });
  for (const QString& text : above) lines << QStringLiteral("  ") + text;
  lines << QStringLiteral("  + ") + QString::number(atLow) + QStringLiteral(" at ") + score(low);
}

// Writes what each source finds for each query, without any timing, so two runs over the same data
// can be compared as text. The shared stores must still hold the generated data.
QString fingerprintText(const EngineServices& sources, const NavigationSnapshot& navigation) {
  QStringList lines;
  for (const QString& q : queries()) {
    const QByteArray folded = TextFolding::foldedBytes(q);
    describe(lines, QStringLiteral("files ") + q, fetch(sources.files, folded, kFileLimit));
    describe(lines, QStringLiteral("applications ") + q, fetch(sources.applications, folded, kApplicationLimit));
    describe(lines, QStringLiteral("clipboard ") + q, fetch(sources.clipboardSearch, folded, kClipboardLimit));
    describe(lines, QStringLiteral("browser ") + q, fetch(sources.browserHistory, q, kBrowserLimit));
    describe(lines, QStringLiteral("menus ") + q, fetch(sources.navigationRows, q, navigation));
    const SearchEngine::InstantTier tier = SearchEngine::instantTier(q, folded, navigation, sources);
    QStringList titles;
    // The leading rows are listed by title in the order they came, so a change of order shows
    // here, unlike in the sorted lists.
    for (const SearchResult& row : tier.leading) titles << row.title;
    lines << QStringLiteral("leading ") + q + QStringLiteral(": ") + titles.join(QStringLiteral(", "));
    // Skips as many rows as there are leading ones, which relies on them standing first in
    // `tier.rows`.
    describe(lines, QStringLiteral("whole ") + q, tier.rows.mid(tier.leading.size()));
  }
  return lines.join(u'\n') + u'\n';
}

// Returns the message to show, or nothing if the folder will do. Hidden and system entries count
// as well, so a folder holding just a dot file is refused.
std::optional<QString> crawlRootProblem(const QString& root) {
  const QFileInfo info(root);
  const QDir folder(root);
  if (!info.isDir() || !folder.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
    return QStringLiteral("The crawl root must be an existing empty folder: ") + root;
  // Links are resolved first: a link outside the home folder that points into it is refused like
  // the folder itself.
  const QString canonical = info.canonicalFilePath();
  for (const QString& home : homeFolders())
    if (inside(canonical, home))
      return QStringLiteral("The crawl root must lie outside the home folder (") + home +
             QStringLiteral("); the crawl writes 285000 entries there: ") + root;
  return std::nullopt;
}

// Writes the corpus to disk below `root` and times that, then times the index's rebuild from
// there. Afterwards the shared index holds the crawled tree, so nothing that needs the generated
// one may follow.
QJsonObject measureCrawl(const Corpus& corpus, const QString& root) {
  // The home's length, cut off each path. With the home "/home/brevane" that is 13 characters, so
  // "/home/brevane/a/b" lands at root + "/a/b". HOME must still be the one the corpus was
  // generated with.
  const qsizetype skip = QDir::homePath().size();
  const int64_t start = nowNanoseconds();
  // Goes in corpus order, where a folder stands before its contents, so each parent is made before
  // its files. O_EXCL makes opening an existing file fail instead of touching it, and each
  // descriptor is closed at once, so their number does not grow with the tree.
  for (qsizetype i = 0; i < corpus.paths.size(); ++i) {
    const QByteArray target = QFile::encodeName(root + corpus.paths[i].mid(skip));
    // Whatever fails (it exists, its folder is missing) is passed over; nothing is changed.
    if (corpus.dirs[i]) {
      ::mkdir(target.constData(), 0755);
    } else if (const int fd = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644); fd >= 0) {
      ::close(fd);
    }
  }
  const double writeMs = milliseconds(start, nowNanoseconds());

  FileIndex& index = FileIndex::shared();
  // Set just around the rebuild, so the crawl root does not stay in the environment afterwards.
  qputenv("BREVANE_INDEX_ROOT", QFile::encodeName(root));
  const int64_t crawlStart = nowNanoseconds();
  index.rebuild();
  const double crawlMs = milliseconds(crawlStart, nowNanoseconds());
  qunsetenv("BREVANE_INDEX_ROOT");
  return {{QStringLiteral("writeTreeMs"), r1(writeMs)},
          {QStringLiteral("crawlAndBuildMs"), r1(crawlMs)},
          {QStringLiteral("entriesFound"), index.entryCount()},
          {QStringLiteral("capReached"), index.capReached()}};
}

QJsonObject machine() {
  return {{QStringLiteral("model"), MachineFacts::model()},
          {QStringLiteral("chip"), MachineFacts::chip()},
          {QStringLiteral("cores"), qint64(MachineFacts::cores())},
          {QStringLiteral("memoryGB"), qint64(MachineFacts::memoryGB())},
          {QStringLiteral("system"), MachineFacts::system()}};
}

// The first source that has a value wins: the bundle, then the environment variable, then a fixed
// word, so the report is never without a version.
QString appVersion() {
  if (const auto version = BundleInfo::value(BundleInfo::shortVersionKey)) return *version;
  if (qEnvironmentVariableIsSet("BREVANE_BENCH_VERSION")) return qEnvironmentVariable("BREVANE_BENCH_VERSION");
  return QStringLiteral("development");
}

// For table cells: numbers get three decimals so that columns line up. JSON does not tell whole
// numbers apart, so 150 would become "150.000"; counts go through `plainInteger` instead.
QString fmt(const QJsonValue& value) {
  if (value.isUndefined() || value.isNull()) return {};
  if (value.isDouble()) return QString::asprintf("%.3f", value.toDouble());
  if (value.isBool()) return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
  return value.toString();
}

// Lays out the report and measures nothing itself. Keys are looked up by name and a missing one
// gives empty text rather than an error, so a key renamed where the report is filled must be
// renamed here as well.
QString markdown(const QJsonObject& report) {
  const QJsonObject machine = report[QStringLiteral("machine")].toObject();
  const QJsonObject build = report[QStringLiteral("build")].toObject();
  const QJsonObject index = report[QStringLiteral("index")].toObject();
  const QJsonObject providers = report[QStringLiteral("providers")].toObject();
  const auto text = [](const QJsonObject& o, const char* key) { return o[QLatin1String(key)].toString(); };
  const auto integer = [](const QJsonObject& o, const char* key) { return plainInteger(o[QLatin1String(key)]); };
  const auto decimal = [](const QJsonObject& o, const char* key) { return plainDouble(o[QLatin1String(key)]); };

  // An empty string in the list becomes a blank line when joined, which Markdown needs before
  // headings and tables.
  QStringList lines{QStringLiteral("# Brevane search benchmark"), QString()};
  lines << QStringLiteral("- Date: ") + report[QStringLiteral("date")].toString();
  lines << QStringLiteral("- Machine: ") + text(machine, "model") + QStringLiteral(" (") + text(machine, "chip") +
               QStringLiteral(", ") + integer(machine, "cores") + QStringLiteral(" cores, ") +
               integer(machine, "memoryGB") + QStringLiteral(" GB)");
  lines << QStringLiteral("- System: ") + text(machine, "system");
  lines << QStringLiteral("- Build: ") + text(build, "version") + QStringLiteral(" at ") + text(build, "commit") +
               QStringLiteral(", ") + text(build, "configuration");
  lines << QStringLiteral("- Entries: ") + integer(index, "entries") + QStringLiteral(" (") + integer(index, "files") +
               QStringLiteral(" files, ") + integer(index, "folders") +
               QStringLiteral(" folders), generated in memory from seed ") + plainInteger(report[QStringLiteral("seed")]);
  lines << QStringLiteral("- Index build from paths: ") + decimal(index, "buildMs") + QStringLiteral(" ms");
  // The section exists only after a run with --crawl-root.
  if (report.contains(QStringLiteral("crawl"))) {
    const QJsonObject crawl = report[QStringLiteral("crawl")].toObject();
    lines << QStringLiteral("- Real crawl of the same tree written to disk as empty files, with build and save: ") +
                 decimal(crawl, "crawlAndBuildMs") + QStringLiteral(" ms, ") + integer(crawl, "entriesFound") +
                 QStringLiteral(" entries found") +
                 (crawl[QStringLiteral("capReached")].toBool()
                      ? QStringLiteral(" and kept (the index's cap; the rest of the tree was left out)")
                      : QString());
  }
  lines << QStringLiteral("- Memory: ") + decimal(index, "footprintBeforeIndexMB") + QStringLiteral(" MB before the index, ") +
               decimal(index, "footprintAfterIndexMB") + QStringLiteral(" MB after (") + decimal(index, "indexMemoryMB") +
               QStringLiteral(" MB for the index)");
  lines << QStringLiteral("- Warm runs per query: ") + plainInteger(report[QStringLiteral("warmRuns")]);

  lines << QString() << QStringLiteral("## Filename index search") << QString();
  lines << QStringLiteral("`FileIndex.search` as the app calls it: the name scan over every entry, then ranking the best "
                          "candidates by usage and location and making the top ") +
               QString::number(kFileLimit) + QStringLiteral(" rows. The name scan alone is shown on the right.");
  // The heading, the alignment row and the rows below must have the same number of columns, here
  // six.
  lines << QString() << QStringLiteral("| Query | Median ms | p95 ms | Results | Name scan median ms | Name scan p95 ms |")
        << QStringLiteral("|---|---:|---:|---:|---:|---:|");
  for (const QJsonValue& value : report[QStringLiteral("filenameIndex")].toObject()[QStringLiteral("queries")].toArray()) {
    const QJsonObject row = value.toObject();
    const QJsonObject scan = row[QStringLiteral("nameScan")].toObject();
    lines << QStringLiteral("| ") + row[QStringLiteral("query")].toString() + QStringLiteral(" | ") +
                 fmt(row[QStringLiteral("medianMs")]) + QStringLiteral(" | ") + fmt(row[QStringLiteral("p95Ms")]) +
                 QStringLiteral(" | ") + integer(row, "results") + QStringLiteral(" | ") +
                 fmt(scan[QStringLiteral("medianMs")]) + QStringLiteral(" | ") + fmt(scan[QStringLiteral("p95Ms")]) +
                 QStringLiteral(" |");
  }

  lines << QString() << QStringLiteral("## Whole search, by stage") << QString();
  lines << QStringLiteral("What the timing badge and the usage data measure (`SearchEngine.instantTier`). Pooled over all "
                          "eight queries.");
  lines << QString() << QStringLiteral("| Stage | p50 ms | p95 ms |") << QStringLiteral("|---|---:|---:|");
  const QJsonObject whole = report[QStringLiteral("wholeSearch")].toObject();
  const QJsonObject pooled = whole[QStringLiteral("pooled")].toObject();
  QStringList names;
  for (const QJsonValue& name : whole[QStringLiteral("order")].toArray()) names << name.toString();
  // Added by hand because the order array holds just the stages.
  names << QStringLiteral("typedPrefixes");
  for (const QString& name : names) {
    const QJsonObject entry = pooled[name].toObject();
    lines << QStringLiteral("| ") + name + QStringLiteral(" | ") + fmt(entry[QStringLiteral("p50Ms")]) +
                 QStringLiteral(" | ") + fmt(entry[QStringLiteral("p95Ms")]) + QStringLiteral(" |");
  }
  lines << QString()
        << QStringLiteral("Generated providers: ") + integer(providers, "applications") + QStringLiteral(" applications, ") +
               integer(providers, "clipboardEntries") + QStringLiteral(" clipboard entries, ") +
               integer(providers, "browserHistoryEntries") + QStringLiteral(" browser history entries, ") +
               integer(providers, "menuCommands") + QStringLiteral(" menu commands, ") + integer(providers, "windows") +
               QStringLiteral(" windows.");
  return lines.join(u'\n');
}

// Returns 2 when the call is refused and 0 at the end. The checks come before the first change to
// HOME, the shared stores or the disk, so a refused call leaves nothing to undo.
int run(const QStringList& arguments) {
  // The suffix keeps what the run writes (the crawl's index cache) apart from the user's data.
  if (qEnvironmentVariable("BREVANE_STORE_SUFFIX").isEmpty()) {
    say(stderr, QStringLiteral("Set BREVANE_STORE_SUFFIX. Run Scripts/benchmark.sh rather than the binary.\n"));
    return 2;
  }
  // A negative count stands for a bad argument. 0 is accepted: the stages then have no timings,
  // while the typed prefixes are still measured.
  const qint64 runs = BenchmarkSupport::runs(arguments);
  // A measurement needs a count of 0 or more.
  if (runs < 0) {
    say(stderr, kUsage + u'\n');
    return 2;
  }
  const std::optional<QString> json = option(arguments, QStringLiteral("--json"));
  const std::optional<QString> fingerprint = option(arguments, QStringLiteral("--fingerprint"));
  const std::optional<QString> crawlRoot = option(arguments, QStringLiteral("--crawl-root"));
  const QString commit = option(arguments, QStringLiteral("--commit")).value_or(QStringLiteral("unknown"));
  // Another size of the same corpus, to see how the index grows (its fingerprint then differs).
  qsizetype entryCount = kEntries;
  if (const auto text = option(arguments, QStringLiteral("--entries"))) {
    bool ok = false;
    // Text that is no number clears `ok`. Zero and negative counts are refused too, because the
    // corpus would be empty.
    entryCount = text->toLongLong(&ok);
    if (!ok || entryCount < 1) {
      say(stderr, kUsage + u'\n');
      return 2;
    }
  }
  // The crawl writes the whole tree as files: only into an empty folder of its own, never
  // among the user's files.
  if (crawlRoot) {
    if (const auto problem = crawlRootProblem(*crawlRoot)) {
      say(stderr, *problem + u'\n' + kUsage + u'\n');
      return 2;
    }
  }

  // After the crawl root's check, which keeps the crawl out of the real home folder.
  const SyntheticHome syntheticHome;
  // Must come before the stores are filled, since the browser history's installation is given this
  // flag.
  SearchBenchmark::setRunning(true);
  QJsonObject report{
      {QStringLiteral("date"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
      {QStringLiteral("machine"), machine()},
      {QStringLiteral("build"),
       QJsonObject{{QStringLiteral("commit"), commit},
                   {QStringLiteral("version"), appVersion()},
                   {QStringLiteral("configuration"), BundleInfo::buildConfiguration()}}},
      {QStringLiteral("seed"), qint64(Corpus::kSeed)},
      {QStringLiteral("warmRuns"), runs},
  };

  const int64_t generateStart = nowNanoseconds();
  // Gives the synthetic home, because HOME was replaced above.
  const QString home = QDir::homePath();
  const Corpus corpus = Corpus::generate(entryCount, home);
  const double generateMs = milliseconds(generateStart, nowNanoseconds());
  const qsizetype folders = corpus.dirs.count(true);

  FileIndex& index = FileIndex::shared();
  // Counts in units of 2^20 bytes: 157286400 bytes are 150.0. A reading that is not available
  // counts as 0.
  const auto megabytes = [](std::optional<int64_t> bytes) { return bytes ? double(*bytes) / double(1 << 20) : 0.0; };
  // Read after the corpus is made, so its memory is in both readings and the difference shows what
  // installing the index added.
  const double before = megabytes(MachineFacts::residentBytes());
  const int64_t buildStart = nowNanoseconds();
  index.installForBenchmark(corpus.paths, corpus.dirs);
  const double buildMs = milliseconds(buildStart, nowNanoseconds());
  const double after = megabytes(MachineFacts::residentBytes());
  const int entries = index.entryCount();
  report[QStringLiteral("index")] = QJsonObject{
      {QStringLiteral("entries"), entries},
      {QStringLiteral("folders"), folders},
      {QStringLiteral("files"), entries - folders},
      {QStringLiteral("generateMs"), r1(generateMs)},
      {QStringLiteral("buildMs"), r1(buildMs)},
      {QStringLiteral("footprintBeforeIndexMB"), r1(before)},
      {QStringLiteral("footprintAfterIndexMB"), r1(after)},
      {QStringLiteral("indexMemoryMB"), r1(after - before)},
  };

  AppCatalog::shared().installForBenchmark(Corpus::applications());
  ClipboardHistory::shared().installForBenchmark(Corpus::clipboard());
  // Made before the clock starts, so the cache figure covers the installation and not the
  // generation.
  const QList<BrowserSearch::Entry> history = Corpus::browserHistory();
  const int64_t cacheStart = nowNanoseconds();
  BrowserSearch::installForBenchmark(history, SearchBenchmark::isRunning());
  const double cacheMs = milliseconds(cacheStart, nowNanoseconds());
  const NavigationSnapshot navigation = std::make_shared<const InlineNavigationSnapshot>(Corpus::navigation());
  report[QStringLiteral("providers")] = QJsonObject{
      {QStringLiteral("applications"), Corpus::applications().size()},
      {QStringLiteral("clipboardEntries"), Corpus::clipboard().size()},
      {QStringLiteral("browserHistoryEntries"), history.size()},
      {QStringLiteral("browserHistoryCacheMs"), r1(cacheMs)},
      {QStringLiteral("menuCommands"), navigation->commands.size()},
      {QStringLiteral("windows"), navigation->windows.size()},
  };

  // Taken once the stores are filled; the same sources serve both the stage timings and the
  // fingerprint.
  const EngineServices sources = EngineServices::instantSources();
  report[QStringLiteral("filenameIndex")] = measureFileIndex(runs);
  report[QStringLiteral("wholeSearch")] = measureStages(sources, navigation, runs);

  // Made before the crawl, so it describes the synthetic index and not the crawled one.
  const QString text = fingerprintText(sources, navigation);
  if (fingerprint) write(*fingerprint, text.toUtf8());
  if (crawlRoot) report[QStringLiteral("crawl")] = measureCrawl(corpus, *crawlRoot);
  // Written after the crawl, so the file includes its figures.
  if (json) write(*json, QJsonDocument(report).toJson(QJsonDocument::Indented));

  // The report goes to standard output and refusals to the error stream, so the Markdown can be
  // redirected into a file by itself.
  say(stdout, markdown(report) + u'\n');
  // No return lies between setting the flag and here, so a single reset is enough. HOME is put
  // back when the function ends.
  SearchBenchmark::setRunning(false);
  return 0;
}
}  // namespace SearchBenchmark
