#pragma once
// Finds the documents that contain a piece of text. Two engines run at once over the search
// roots: our metadata stand-in (words inside documents, newest change first) and ripgrep when it
// is installed. Their hits are merged into one list of file rows with excerpts, rows whose
// excerpt holds the whole query first. It also builds the row that offers a content search, and
// owns the test switches and counters the control channel sets and reports.
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "foundation/SearchResult.h"
#include "search/RipgrepRunner.h"

namespace FileContentSearch {

using Completion = std::function<void(QList<SearchResult> rows, std::optional<QString> sentence)>;

// Main thread. The completion runs exactly once, on the main thread: at once for the early
// exits (a query under 3 characters, no engine usable, no root left), later otherwise.
void search(const QString& query, const std::optional<QString>& scope, int limit, Completion completion);

// "Search inside files for: …", or the row saying that no engine is usable.
SearchResult hintRow(const QString& query);

// The ripgrep executable: the test's stand-in (only under the control channel), else the first
// installed candidate.
std::optional<QString> tool();

// What both engines found for one search.
struct Gathered {
  QStringList spotlight;
  QList<RipgrepRunner::Hit> grepped;
  std::optional<QString> problem;
};
// The merged, excerpted and ordered rows (runs file reads: call it off the main thread).
QList<SearchResult> rows(const QString& query, const Gathered& gathered, int limit,
                         const QStringList& blockedRoots);

// ---- Test switches and counters (main thread) ----
bool spotlightOffForTesting();
void setSpotlightOffForTesting(bool off);
bool ripgrepOffForTesting();
void setRipgrepOffForTesting(bool off);
std::optional<QString> ripgrepToolForTesting();
void setRipgrepToolForTesting(const std::optional<QString>& path);
std::optional<QStringList> spotlightPathsForTesting();
void setSpotlightPathsForTesting(const std::optional<QStringList>& paths);
bool spotlightFailed();
void markSpotlightFailed();
qint64 searchesStarted();
qint64 searchesAnswered();
QString lastReport();

}  // namespace FileContentSearch
