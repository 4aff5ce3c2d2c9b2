// What the built-in command rows add to every keystroke: the quick commands' merge and the
// bare-word emoji lookup over the list an instant pass produces, for queries of each family,
// and the emoji catalogue's build. Run: build/tests/brevane_benchmarks --benchmark_filter=BuiltIn
#include <benchmark/benchmark.h>

#include "answers/EmojiPicker.h"
#include "answers/QuickCommands.h"

namespace {
// The test switch keeps every reader on its simulated service and nothing is carried out.
const bool kUnderTest = (qputenv("BREVANE_CONTROL", "1"), true);

void ensureCatalog() {
  static const bool built = [] {
    EmojiPicker::setCatalogForTesting(EmojiPicker::buildCatalog());
    return true;
  }();
  (void)built;
}

// Twelve ordinary rows, as the instant pass hands them over.
QList<SearchResult> instantRows() {
  QList<SearchResult> rows;
  for (int i = 0; i < 12; ++i) {
    SearchResult row;
    row.id = QStringLiteral("/home/me/Documents/report-%1.pdf").arg(i);
    row.title = QStringLiteral("report-%1.pdf").arg(i);
    row.path = row.id;
    row.kind = i == 0 ? ResultKind::application : ResultKind::file;
    rows << row;
  }
  return rows;
}

void BM_BuiltInRows(benchmark::State& state, const char* typed) {
  (void)kUnderTest;
  ensureCatalog();
  const QString query = QString::fromUtf8(typed);
  const QList<SearchResult> rows = instantRows();
  for (auto _ : state) {
    QList<SearchResult> list = rows;
    list << EmojiPicker::bareWordResults(query);
    benchmark::DoNotOptimize(QuickCommands::merge(std::move(list), query));
  }
}
#define BUILT_IN(name, query) \
  BENCHMARK_CAPTURE(BM_BuiltInRows, name, query)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true)
BUILT_IN(plain_word, "rep");
BUILT_IN(report_2024, "report 2024");
BUILT_IN(system_command, "lock");
BUILT_IN(bare_word_emoji, "heart");
BUILT_IN(colour, "colour");
BUILT_IN(emoji_search, "emoji smile");
BUILT_IN(symbol_search, "symbol cmd");
BUILT_IN(emoji_listing, "emoji");
BUILT_IN(end_process, "kill fire");

void BM_BuiltInEmojiCatalogBuild(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(EmojiPicker::buildCatalog());
}
BENCHMARK(BM_BuiltInEmojiCatalogBuild)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
}  // namespace
