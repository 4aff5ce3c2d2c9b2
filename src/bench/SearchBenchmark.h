#pragma once
// "--search-bench": the program's real search code measured on the synthetic home folder and
// the synthetic data of every other instant source, the same on every machine. It prints a
// Markdown summary and, on request, writes a JSON report, a fingerprint text of what each source
// returns (two runs of one build must give the same text) and a crawl of the same tree written to
// disk.
#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

#include "engine/EngineServices.h"

struct Corpus;

namespace SearchBenchmark {
// The eight benchmark queries, in order.
const QStringList& queries();

// One timed stage of a keystroke's instant pass; whatever it finds is discarded.
struct Stage {
  QString name;
  std::function<void(const QString& query, const QByteArray& folded, const NavigationSnapshot& navigation)> body;
};
// The six stages, in order, each calling the same source the instant pass calls.
QList<Stage> stages(const EngineServices& sources);

// The file-name index section: per query its search and its raw name scan.
QJsonObject measureFileIndex(qint64 runs);
// The whole-search section: every stage per query and pooled, and every typed prefix.
QJsonObject measureStages(const EngineServices& sources, const NavigationSnapshot& navigation, qint64 runs);
// The rows each source returns for each query, as text two runs can be compared by.
QString fingerprintText(const EngineServices& sources, const NavigationSnapshot& navigation);
// One source's rows for the fingerprint: the header, the rows above the lowest score (sorted),
// and how many share the lowest.
void describe(QStringList& lines, const QString& label, const QList<SearchResult>& rows);
// The corpus written below `root` as empty files and crawled by the index's real rebuild.
QJsonObject measureCrawl(const Corpus& corpus, const QString& root);
// Why a crawl root is refused (nothing when it is an empty folder outside the home folder).
std::optional<QString> crawlRootProblem(const QString& root);

// The machine facts of the report.
QJsonObject machine();
// The program's version: its own, else BREVANE_BENCH_VERSION when set, else "development".
QString appVersion();
// A double as "%.3f"; nothing as the empty text; anything else in its plain form.
QString fmt(const QJsonValue& value);
// The Markdown summary of a report, without a line feed after its last line.
QString markdown(const QJsonObject& report);

// The whole mode: the process's exit status (2 when the environment or the options refuse it,
// the reason then on standard error).
int run(const QStringList& arguments);
}  // namespace SearchBenchmark
