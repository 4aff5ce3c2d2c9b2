/*
 * Rebuilds the shared file-name index once, then times each query against it in turn and gathers
 * the figures into one JSON document. The environment and options are checked before the index is
 * touched, so a refused run crawls nothing. For each query a first search is timed alone, then the
 * repeated searches, then the same number of raw name scans as a baseline. The document is written
 * only after the last query.
 */
#include "bench/SearchComparison.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <cstdio>

#include "bench/BenchmarkSupport.h"
#include "foundation/TextFolding.h"
#include "search/FileIndex.h"
#include "search/Frecency.h"

namespace {
// One cap for both the index search and the raw name scan, so their times are comparable; the
// report records it as "limit".
constexpr int kLimit = 150;

void refuse(const char* message) {
  std::fputs(message, stderr);
  std::fputc('\n', stderr);
}
}  // namespace

namespace SearchComparison {
int run(const QStringList& arguments) {
  using namespace BenchmarkSupport;
  // The suffix keeps the index cache this run writes apart from the user's own.
  if (qEnvironmentVariable("BREVANE_STORE_SUFFIX").isEmpty()) {
    refuse("Set BREVANE_STORE_SUFFIX. Run Scripts/compare-search.sh rather than the binary.");
    return 2;
  }
  const std::optional<QString> json = option(arguments, QStringLiteral("--json"));
  // Empty parts are dropped, so "a,,b" gives two queries, and a missing option gives an empty
  // list, which is refused below.
  const QStringList queries =
      option(arguments, QStringLiteral("--queries")).value_or(QString()).split(u',', Qt::SkipEmptyParts);
  // The qualified name is needed: the new local already hides the function inside its own
  // initialiser.
  const qint64 runs = BenchmarkSupport::runs(arguments);
  // A negative count cannot be measured: refused like any other incomplete command line.
  if (!json || queries.isEmpty() || runs < 0) {
    refuse("Usage: --compare-search --queries a,b,c --json <file> [--runs n]");
    return 2;
  }

  FileIndex& index = FileIndex::shared();
  const Frecency& frecency = Frecency::shared();
  const int64_t crawlStart = nowNanoseconds();
  index.rebuild();
  const double crawlMs = milliseconds(crawlStart, nowNanoseconds());

  QJsonArray entries;
  for (const QString& query : queries) {
    const QByteArray folded = TextFolding::foldedBytes(query);
    int64_t start = nowNanoseconds();
    // Timed apart from the warm runs and left out of their percentiles. It also fills the rows
    // when the run count is 0.
    QList<SearchResult> rows = index.search(folded, kLimit, frecency);
    const double coldMs = milliseconds(start, nowNanoseconds());
    QList<double> searches;
    QJsonArray samples;
    for (qint64 i = 0; i < runs; ++i) {
      start = nowNanoseconds();
      rows = index.search(folded, kLimit, frecency);
      searches << milliseconds(start, nowNanoseconds());
      // Only the listed sample is rounded; the percentiles are taken from the unrounded times.
      samples << r3(searches.last());
    }
    QList<double> scans;
    for (qint64 i = 0; i < runs; ++i) {
      start = nowNanoseconds();
      rawNameScan(folded, kLimit);
      scans << milliseconds(start, nowNanoseconds());
    }
    QList<QByteArray> words;
    // The match count takes each word folded separately, while the search takes the whole query
    // folded as one.
    for (const QString& word : query.split(u' ', Qt::SkipEmptyParts)) words << TextFolding::foldedBytes(word);
    QJsonObject entry;
    entry[QStringLiteral("query")] = query;
    entry[QStringLiteral("results")] = rows.size();
    entry[QStringLiteral("nameSubstringMatches")] = index.substringMatchCount(words);
    entry[QStringLiteral("coldMs")] = r3(coldMs);
    entry[QStringLiteral("medianMs")] = r3(SearchBenchmark::percentile(searches, 0.5));
    entry[QStringLiteral("p95Ms")] = r3(SearchBenchmark::percentile(searches, 0.95));
    entry[QStringLiteral("nameScanMedianMs")] = r3(SearchBenchmark::percentile(scans, 0.5));
    entry[QStringLiteral("nameScanP95Ms")] = r3(SearchBenchmark::percentile(scans, 0.95));
    entry[QStringLiteral("samplesMs")] = samples;
    entries << entry;
  }

  QJsonObject document;
  document[QStringLiteral("engine")] = QStringLiteral("brevane");
  document[QStringLiteral("entries")] = index.entryCount();
  document[QStringLiteral("capReached")] = index.capReached();
  document[QStringLiteral("crawlAndBuildMs")] = r1(crawlMs);
  document[QStringLiteral("limit")] = kLimit;
  document[QStringLiteral("warmRuns")] = runs;
  document[QStringLiteral("queries")] = entries;
  // A file that cannot be written leaves nothing half-written and is not reported.
  QSaveFile file(*json);
  if (file.open(QIODevice::WriteOnly)) {
    file.write(QJsonDocument(document).toJson(QJsonDocument::Indented));
    // QSaveFile replaces the target only here; until then an earlier report stays intact.
    file.commit();
  }
  return 0;
}
}  // namespace SearchComparison
