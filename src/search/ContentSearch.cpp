/*
 * Turns a typed phrase into file rows by running up to two engines side by side and merging what
 * they find. The main thread checks the query, picks engines and folders, and creates one shared
 * record per search, which each engine fills with its own hits. The last engine to report sends
 * the record to a background queue, where the merge and the excerpt reads happen, and the finished
 * rows return to the main thread for the completion. The switches and counters are plain globals
 * without a lock, so they and the search entry point belong to the main thread.
 */
#include "search/ContentSearch.h"

#include <numeric>

#include "foundation/Characters.h"
#include "foundation/MainThread.h"
#include "foundation/SerialQueue.h"
#include "foundation/Testing.h"
#include "foundation/Text.h"
#include "foundation/TextFolding.h"
#include "search/Breadcrumbs.h"
#include "search/Excerpts.h"
#include "search/FolderGate.h"
#include "search/SpotlightContents.h"

namespace FileContentSearch {
namespace {
constexpr int kExcerptFiles = 12;
constexpr int kPdfReads = 5;
const QString kSeparator = QStringLiteral("  \u00b7  ");

// Main-thread state.
bool spotlightOff = false;
bool ripgrepOff = false;
std::optional<QString> ripgrepStandIn;
std::optional<QStringList> injectedPaths;
bool failed = false;
// Early exits touch neither counter, so started minus answered is the number of searches still
// running.
qint64 started = 0;
qint64 answered = 0;
QString report = QStringLiteral("no search yet");

// One search in flight: the two engines report here on the main thread.
struct Pending {
  QString query;
  int limit = 0;
  // Engines yet to report. A plain int is enough because it is only decremented on the main
  // thread.
  int waiting = 0;
  Gathered gathered;
  Completion completion;
};

void engineDone(const std::shared_ptr<Pending>& pending) {
  if (--pending->waiting > 0) return;
  // The count has reached zero, so no engine writes to the gathered hits any more and the
  // background queue can read them. Excerpts read files, which would stall the main thread.
  GlobalQueue::async([pending] {
    const QList<SearchResult> built = rows(pending->query, pending->gathered, pending->limit, FolderGate::blockedRoots());
    const QString line = QStringLiteral("spotlight: ") + QString::number(pending->gathered.spotlight.size()) +
                         QStringLiteral(", ripgrep: ") + QString::number(pending->gathered.grepped.size()) +
                         QStringLiteral(", rows: ") + QString::number(built.size());
    MainThread::async([pending, built, line] {
      // Report and counter change before the completion runs, so a completion that reads them sees
      // its own search.
      report = line;
      ++answered;
      // An engine's problem is passed on only when there are no rows; with even one row it is
      // dropped.
      pending->completion(built, built.isEmpty() ? pending->gathered.problem : std::nullopt);
    });
  });
}
}  // namespace

std::optional<QString> tool() {
  if (ripgrepStandIn && Testing::controlEnabled()) return ripgrepStandIn;
  return RipgrepRunner::installedTool();
}

namespace {
bool spotlightUsable() { return !spotlightOff && !failed; }
// The ripgrep executable this search runs, or nothing when that engine is off or not installed.
std::optional<QString> usableRipgrep() { return ripgrepOff ? std::nullopt : tool(); }

// The folders searched when no folder is given.
QStringList searchRoots() {
  const QString indexRoot = qEnvironmentVariable("BREVANE_INDEX_ROOT");
  // An override that names a missing path is ignored and the home folders are used.
  if (!indexRoot.isEmpty() && QFileInfo::exists(indexRoot)) return {indexRoot};
  const QString home = QDir::homePath();
  QStringList roots;
  for (const char* sub : {"/Documents", "/Desktop", "/Downloads", "/Library/Mobile Documents/com~apple~CloudDocs"}) {
    const QString path = home + QLatin1String(sub);
    // The gate is asked first, so a folder it refuses is not even probed on disk.
    if (FolderGate::mayList(path) && QFileInfo::exists(path)) roots << path;
  }
  return roots;
}
}  // namespace

void search(const QString& rawQuery, const std::optional<QString>& scope, int limit, Completion completion) {
  const QString query = Text::trimBlanks(rawQuery);
  if (Characters::count(query) < 3) {
    completion({}, std::nullopt);
    return;
  }
  // Both choices are made once, so the count of engines to wait for matches the engines launched
  // below.
  const bool useSpotlight = spotlightUsable();
  const std::optional<QString> ripgrep = usableRipgrep();
  if (!useSpotlight && !ripgrep) {
    completion({}, QStringLiteral("Searching inside files needs ripgrep"));
    return;
  }
  QStringList roots;
  // The given scope and the environment override have not been through the gate yet, so every root
  // is checked here.
  for (const QString& root : scope ? QStringList{*scope} : searchRoots())
    if (FolderGate::mayList(root)) roots << root;
  if (roots.isEmpty()) {
    completion({}, std::nullopt);
    return;
  }

  auto pending = std::make_shared<Pending>();
  pending->query = query;
  pending->limit = limit;
  pending->completion = std::move(completion);
  // Set to the full total before either engine starts; counting up at each launch could let a
  // quick first engine finish the search alone.
  pending->waiting = int(useSpotlight) + int(ripgrep.has_value());
  ++started;

  if (useSpotlight) {
    SpotlightContents::run(query, roots, limit, [pending](const QStringList& paths) {
      pending->gathered.spotlight = paths;
      engineDone(pending);
    });
  }
  if (ripgrep) {
    GlobalQueue::async([pending, path = *ripgrep, query, roots, limit] {
      auto result = RipgrepRunner::ripgrep(path, query, roots, limit);
      // The hits hop back to the main thread because the shared record and its count are changed
      // there.
      MainThread::async([pending, result = std::move(result)] {
        pending->gathered.grepped = result.pairs;
        pending->gathered.problem = result.problem;
        engineDone(pending);
      });
    });
  }
}

QList<SearchResult> rows(const QString& query, const Gathered& gathered, int limit, const QStringList& blockedRoots) {
  // The metadata engine's order first, then ripgrep's new paths; each path keeps its first line.
  QStringList ordered;
  // Example: spotlight gives a, b and ripgrep gives b, c, c. The order becomes a, b, c, and c
  // keeps the line of its first hit. With a limit of 2, c is cut.
  QSet<QString> seen;
  for (const QString& p : gathered.spotlight)
    if (!seen.contains(p)) {
      seen.insert(p);
      ordered << p;
    }
  QHash<QString, QString> lines;
  for (const auto& hit : gathered.grepped) {
    if (lines.contains(hit.path)) continue;
    lines.insert(hit.path, hit.line);
    if (!seen.contains(hit.path)) {
      seen.insert(hit.path);
      ordered << hit.path;
    }
  }
  // The cut comes before the excerpts are read, so a dropped file cannot return by holding the
  // whole phrase. A negative limit gives an empty list.
  if (ordered.size() > limit) ordered.resize(std::max(0, limit));

  std::vector<std::optional<QString>> excerpts(size_t(ordered.size()));
  int pdfs = 0;
  // Rows past the twelfth stay in the list without an excerpt.
  for (qsizetype i = 0; i < ordered.size() && i < kExcerptFiles; ++i) {
    const QString& path = ordered[i];
    if (QFileInfo(path).suffix().toLower() == u"pdf") {
      // A sixth PDF among these files keeps its row but gets no excerpt, not even ripgrep's line.
      if (pdfs >= kPdfReads) continue;
      ++pdfs;
    }
    auto excerpt = Excerpts::snippet(path, query, blockedRoots);
    if (!excerpt && lines.contains(path)) excerpt = Excerpts::excerpt(lines.value(path), query);
    excerpts[size_t(i)] = excerpt;
  }

  // Rows whose excerpt holds the whole phrase first, each group in the merged order.
  const QString folded = TextFolding::folded(query);
  std::vector<qsizetype> order(size_t(ordered.size()));
  std::iota(order.begin(), order.end(), 0);
  // Indices are sorted rather than paths, so paths and excerpts stay paired. If only the second
  // and third of three rows hold the phrase, the order is 1, 2, 0.
  std::stable_partition(order.begin(), order.end(), [&](qsizetype i) {
    return excerpts[size_t(i)] && TextFolding::folded(*excerpts[size_t(i)]).contains(folded);
  });

  QList<SearchResult> out;
  for (qsizetype i : order) {
    const QString& path = ordered[i];
    SearchResult row;
    row.id = QStringLiteral("contents:") + path;
    // Without a slash lastIndexOf gives -1, so the title is the whole path.
    row.title = path.mid(path.lastIndexOf(u'/') + 1);
    const QString crumb = Breadcrumbs::ofParent(path);
    row.subtitle = excerpts[size_t(i)] ? *excerpts[size_t(i)] + kSeparator + crumb : crumb;
    row.path = path;
    row.kind = ResultKind::file;
    row.score = 0;
    out << row;
  }
  return out;
}

SearchResult hintRow(const QString& query) {
  SearchResult row;
  row.kind = ResultKind::hint;
  // Uses the same two tests as the search, so the offer appears only when an engine could run.
  if (spotlightUsable() || usableRipgrep()) {
    row.id = QStringLiteral("hint:contents");
    row.title = QStringLiteral("Search inside files for: ") + query;
    row.subtitle = QStringLiteral("Searches the contents of your documents");
    row.payload = query;
  } else {
    row.id = QStringLiteral("hint:contents-unavailable");
    row.title = QStringLiteral("Searching inside files is not available");
    row.subtitle = QStringLiteral("Searching inside files needs ripgrep, which is not installed");
  }
  return row;
}

bool spotlightOffForTesting() { return spotlightOff; }
void setSpotlightOffForTesting(bool off) { spotlightOff = off; }
bool ripgrepOffForTesting() { return ripgrepOff; }
void setRipgrepOffForTesting(bool off) { ripgrepOff = off; }
std::optional<QString> ripgrepToolForTesting() { return ripgrepStandIn; }
void setRipgrepToolForTesting(const std::optional<QString>& path) { ripgrepStandIn = path; }
std::optional<QStringList> spotlightPathsForTesting() { return injectedPaths; }
void setSpotlightPathsForTesting(const std::optional<QStringList>& paths) { injectedPaths = paths; }
bool spotlightFailed() { return failed; }
// Nothing here clears this flag, so the engine stays out of later searches until the process ends.
void markSpotlightFailed() { failed = true; }
qint64 searchesStarted() { return started; }
qint64 searchesAnswered() { return answered; }
QString lastReport() { return report; }

}  // namespace FileContentSearch
