// The file-name index over 285,000 generated entries: search with the instant tier's limit, the
// raw scan, crawl with table build of an on-disk tree, the table build alone, and cache load.
// Run: build/tests/brevane_benchmarks --benchmark_filter=FileIndex
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <random>
#include <thread>

#include "bench/Corpus.h"
#include "foundation/PrivateStore.h"
#include "search/FileAccess.h"
#include "foundation/SearchBenchmarkState.h"
#include "search/FileIndex.h"
#include "search/Frecency.h"
#include "search/IndexedPaths.h"
#include "search/Matcher.h"

namespace {

// Benchmarks keep their data in their own store, never in the user's.
[[maybe_unused]] const bool kIsolated = [] {
  if (qEnvironmentVariableIsEmpty("BREVANE_STORE_SUFFIX")) qputenv("BREVANE_STORE_SUFFIX", "-bench");
  return true;
}();

constexpr int kEntries = 285000;
constexpr int kProjects = 50;
constexpr int kFoldersPerProject = 57;

const char* const kWords[] = {
    "report",  "invoice", "budget",  "notes",   "draft",   "final",   "summary", "meeting", "project", "design",
    "main",    "index",   "config",  "test",    "utils",   "helper",  "model",   "view",    "server",  "client",
    "photo",   "scan",    "receipt", "letter",  "contract", "plan",   "roadmap", "backup",  "archive", "export",
    "quarterly", "annual", "weekly", "team",    "travel",  "recipe",  "resume",  "thesis",  "chapter", "slides"};
const char* const kExtensions[] = {"pdf", "docx", "txt", "md", "png", "jpg", "swift", "cpp", "h", "py",
                                   "js", "json", "csv", "xlsx", "key", "mov", "zip", "html", "css", "rs"};

// Folders p<i>/<word>-<j> under the base, each holding files with generated names; exactly
// kEntries entries in all, in crawl order.
struct Corpus {
  QStringList paths;
  QList<bool> dirs;
};

QString fileName(std::mt19937& random) {
  const auto word = [&] { return QString::fromLatin1(kWords[random() % std::size(kWords)]); };
  QString name;
  switch (random() % 4) {
    case 0: name = word() + "-" + word() + "-" + QString::number(2015 + random() % 10); break;
    case 1: name = word().left(1).toUpper() + word().mid(1) + " " + word() + " " + QString::number(random() % 100); break;
    case 2: name = "IMG_" + QString::number(1000 + random() % 9000); break;
    default: name = word() + "_" + word(); break;
  }
  return name + "." + kExtensions[random() % std::size(kExtensions)];
}

Corpus makeCorpus(const QString& base) {
  std::mt19937 random(42);
  Corpus corpus;
  corpus.paths.reserve(kEntries);
  const int folders = kProjects * (1 + kFoldersPerProject);
  const int files = kEntries - folders;
  const int subfolders = kProjects * kFoldersPerProject;
  for (int p = 0; p < kProjects; ++p) {
    const QString project = base + QStringLiteral("/Project %1").arg(p);
    corpus.paths << project;
    corpus.dirs << true;
    for (int f = 0; f < kFoldersPerProject; ++f) {
      const QString folder = project + "/" + kWords[(p * 7 + f) % std::size(kWords)] + QStringLiteral("-%1").arg(f);
      corpus.paths << folder;
      corpus.dirs << true;
      const int index = p * kFoldersPerProject + f;
      const int count = files / subfolders + (index < files % subfolders ? 1 : 0);
      QSet<QString> names;
      while (names.size() < count) names.insert(fileName(random));
      for (const QString& name : names) {
        corpus.paths << folder + "/" + name;
        corpus.dirs << false;
      }
    }
  }
  return corpus;
}

const Corpus& listCorpus() {
  static const Corpus corpus = makeCorpus(QDir::homePath() + "/Documents");
  return corpus;
}

// The same corpus on disk, made once per run.
struct DiskTree {
  QTemporaryDir dir;
  QString root;
  DiskTree() {
    root = dir.path() + "/home";
    const Corpus corpus = makeCorpus(root);
    for (qsizetype i = 0; i < corpus.paths.size(); ++i) {
      if (corpus.dirs[i]) {
        QDir().mkpath(corpus.paths[i]);
      } else {
        QFile file(corpus.paths[i]);
        file.open(QIODevice::WriteOnly);
      }
    }
  }
};

const DiskTree& diskTree() {
  static const DiskTree tree;
  return tree;
}

FileIndex& listIndex() {
  static FileIndex* index = [] {
    auto* made = new FileIndex;
    SearchBenchmark::setRunning(true);
    made->installForBenchmark(listCorpus().paths, listCorpus().dirs);
    SearchBenchmark::setRunning(false);
    return made;
  }();
  return *index;
}

const char* const kQueries[] = {"rep", "invoice 2023", "qrtly", "img_48", "main.cpp", "zzzq"};

void FileIndexSearch(benchmark::State& state) {
  FileIndex& index = listIndex();
  const QByteArray query = kQueries[state.range(0)];
  const auto weight = [](const QString&) { return 1.0; };
  size_t rows = 0;
  for (auto _ : state) {
    const QList<SearchResult> found = index.search(query, 150, weight);
    rows = size_t(found.size());
    benchmark::DoNotOptimize(found.constData());
  }
  state.SetLabel(std::string("\"") + kQueries[state.range(0)] + "\" rows " + std::to_string(rows));
}
BENCHMARK(FileIndexSearch)->DenseRange(0, int(std::size(kQueries)) - 1)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// As a keystroke meets it: after a pause in which the pool's threads went to sleep.
void FileIndexSearchAfterPause(benchmark::State& state) {
  FileIndex& index = listIndex();
  const QByteArray query = kQueries[state.range(0)];
  const auto weight = [](const QString&) { return 1.0; };
  for (auto _ : state) {
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    state.ResumeTiming();
    benchmark::DoNotOptimize(index.search(query, 150, weight).constData());
  }
  state.SetLabel(kQueries[state.range(0)]);
}
BENCHMARK(FileIndexSearchAfterPause)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond)->Iterations(100)->Repetitions(3)->ReportAggregatesOnly(true);

void FileIndexScan(benchmark::State& state) {
  const auto table = listIndex().snapshot();
  const QByteArray query = kQueries[state.range(0)];
  for (auto _ : state) benchmark::DoNotOptimize(FileIndex::scan(*table, query, 150));
  state.SetLabel(kQueries[state.range(0)]);
}
BENCHMARK(FileIndexScan)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// Turning the candidates of a search into rows.
void FileIndexRank(benchmark::State& state) {
  const auto table = listIndex().snapshot();
  const auto candidates = FileIndex::scan(*table, kQueries[state.range(0)], 150);
  const auto weight = [](const QString&) { return 1.0; };
  for (auto _ : state) benchmark::DoNotOptimize(FileIndex::rank(*table, candidates, 150, weight).constData());
  state.SetLabel(std::string(kQueries[state.range(0)]) + ", candidates " + std::to_string(candidates.size()));
}
BENCHMARK(FileIndexRank)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

void FileIndexBuildTable(benchmark::State& state) {
  const Corpus& corpus = listCorpus();
  const auto entries = std::make_shared<const PathTable>(PathTable::from(corpus.paths, corpus.dirs));
  for (auto _ : state) {
    const FileIndex::Snapshot table = FileIndex::build(entries);
    state.counters["entries"] = double(table.count());
    state.counters["table bytes/entry beyond names"] = double(table.overheadBytes()) / double(table.count());
    state.counters["folded name bytes/entry"] = double(table.bytes.size()) / double(table.count());
    state.counters["all bytes/entry"] = double(table.totalBytes()) / double(table.count());
  }
}
BENCHMARK(FileIndexBuildTable)->Unit(benchmark::kMillisecond);

// The whole crawl: enumerate, path set, table, cache write.
void FileIndexCrawlAndBuild(benchmark::State& state) {
  const DiskTree& tree = diskTree();
  qputenv("BREVANE_INDEX_ROOT", tree.root.toUtf8());
  qputenv("BREVANE_PROTECTED_ROOTS", ":");
  FileAccess::resetForTesting();
  const auto heap = [] {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;  // small blocks and mapped ones
  };
  const size_t before = heap();
  FileIndex index;
  index.rebuild();  // warm
  state.counters["heap bytes/entry, table and path set"] = double(heap() - before) / index.entryCount();
  for (auto _ : state) index.rebuild();
  state.counters["entries"] = index.entryCount();
  qunsetenv("BREVANE_INDEX_ROOT");
  qunsetenv("BREVANE_PROTECTED_ROOTS");
}
BENCHMARK(FileIndexCrawlAndBuild)->Unit(benchmark::kMillisecond)->Iterations(5);

void FileIndexLoadCache(benchmark::State& state) {
  const Corpus& corpus = listCorpus();
  qputenv("BREVANE_PROTECTED_ROOTS", ":");
  FileAccess::resetForTesting();
  FileIndex index;
  index.writeCache(corpus.paths, corpus.dirs);
  size_t entries = 0;
  for (auto _ : state) {
    const auto table = index.loadCache();
    entries = table ? table->count() : 0;
  }
  state.counters["entries"] = double(entries);
  PrivateStore::remove(PrivateStore::url(QStringLiteral("index.cache")));
  qunsetenv("BREVANE_PROTECTED_ROOTS");
}
BENCHMARK(FileIndexLoadCache)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

namespace {
// One thread over the whole table: the work the parallel chunks share.
void FileIndexScanOneThread(benchmark::State& state) {
  const auto table = listIndex().snapshot();
  const QByteArray query = kQueries[state.range(0)];
  const Matcher::Query q(query);
  std::vector<FileIndex::Candidate> best;
  size_t passed = 0;
  size_t matched = 0;
  for (size_t i = 0; i < table->count(); ++i) {
    const char* name = table->bytes.constData() + table->starts[i];
    const uint32_t mask = Matcher::letterMask(name, table->lens[i]);
    passed += Matcher::passesMask(q.mask, mask) &&
              !(FileIndex::symbolMask(q.bytes, q.count, q.severalWords) & ~FileIndex::symbolMask(name, table->lens[i]));
    matched += Matcher::score(q, mask, table->bytes.constData(), size_t(table->starts[i]), table->lens[i]) > 0;
  }
  state.counters["match"] = double(matched);
  for (auto _ : state) {
    FileIndex::scanChunk(*table, q, 0, table->count(), 150, best);
    benchmark::DoNotOptimize(best.data());
  }
  state.counters["pass masks"] = double(passed);
  state.SetLabel(kQueries[state.range(0)]);
}
BENCHMARK(FileIndexScanOneThread)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);
}  // namespace

namespace {
// Ranking alone: one chunk, so the scan runs on this thread and the difference between the two
// is what turning 150 candidates into rows costs.
FileIndex& smallIndex() {
  static FileIndex* index = [] {
    auto* made = new FileIndex;
    SearchBenchmark::setRunning(true);
    made->installForBenchmark(listCorpus().paths.mid(0, 24000), listCorpus().dirs.mid(0, 24000));
    SearchBenchmark::setRunning(false);
    return made;
  }();
  return *index;
}

void FileIndexSmallScan(benchmark::State& state) {
  const auto table = smallIndex().snapshot();
  for (auto _ : state) benchmark::DoNotOptimize(FileIndex::scan(*table, "rep", 150));
}
BENCHMARK(FileIndexSmallScan)->Unit(benchmark::kMicrosecond);

void FileIndexSmallSearch(benchmark::State& state) {
  FileIndex& index = smallIndex();
  const auto weight = [](const QString&) { return 1.0; };
  for (auto _ : state) benchmark::DoNotOptimize(index.search("rep", 150, weight).constData());
}
BENCHMARK(FileIndexSmallSearch)->Unit(benchmark::kMicrosecond);

// Ranking as a keystroke meets it: the recent-use store holds a few hundred records.
void FileIndexRankWithFrecency(benchmark::State& state) {
  static Frecency* store = [] {
    auto* made = new Frecency(PrivateStore::url(QStringLiteral("bench-frecency.json")));  // never written
    const Corpus& corpus = listCorpus();
    for (qsizetype i = 0; i < 500; ++i) made->setRecordForTesting(corpus.paths[i * 500], {3, Frecency::now()});
    return made;
  }();
  const auto table = listIndex().snapshot();
  const auto candidates = FileIndex::scan(*table, kQueries[state.range(0)], 150);
  const auto weight = [](const QString& path) { return store->multiplier(path); };
  for (auto _ : state) benchmark::DoNotOptimize(FileIndex::rank(*table, candidates, 150, weight).constData());
  state.SetLabel(std::string(kQueries[state.range(0)]) + ", candidates " + std::to_string(candidates.size()));
}
BENCHMARK(FileIndexRankWithFrecency)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// What "--search-bench --entries n" times as the index build, by its two steps, at the
// benchmark's size and at a million entries: the time per entry should not grow with the size.
const ::Corpus& benchmarkCorpus(qsizetype entries) {
  static std::map<qsizetype, ::Corpus> made;
  auto it = made.find(entries);
  if (it == made.end()) it = made.emplace(entries, ::Corpus::generate(entries, QStringLiteral("/home/brevane"))).first;
  return it->second;
}

void perEntry(benchmark::State& state) {
  state.counters["ns/entry"] = benchmark::Counter(double(state.iterations()) * double(state.range(0)),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void FileIndexPathTablePerEntry(benchmark::State& state) {
  const ::Corpus& corpus = benchmarkCorpus(state.range(0));
  for (auto _ : state) {
    const PathTable table = PathTable::from(corpus.paths, corpus.dirs);
    benchmark::DoNotOptimize(table.names.constData());
  }
  perEntry(state);
}
BENCHMARK(FileIndexPathTablePerEntry)->Arg(285000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void FileIndexTablePerEntry(benchmark::State& state) {
  const ::Corpus& corpus = benchmarkCorpus(state.range(0));
  const auto paths = std::make_shared<const PathTable>(PathTable::from(corpus.paths, corpus.dirs));
  for (auto _ : state) {
    const FileIndex::Snapshot table = FileIndex::build(paths);
    benchmark::DoNotOptimize(table.bytes.constData());
  }
  perEntry(state);
}
BENCHMARK(FileIndexTablePerEntry)->Arg(285000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
}  // namespace
