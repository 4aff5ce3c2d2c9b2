// Speed of the matcher and the instant pass over a home folder's worth of generated file names
// (285,000) and 200 applications. Run: build/tests/brevane_benchmarks --benchmark_filter=...
#include <benchmark/benchmark.h>

#include <QDir>
#include <QUuid>
#include <algorithm>
#include <cctype>
#include <random>
#include <vector>

#include "engine/SearchEngine.h"
#include "foundation/SearchBenchmarkState.h"
#include "foundation/TextFolding.h"
#include "search/AppCatalog.h"
#include "search/FileIndex.h"
#include "search/Frecency.h"
#include "search/Matcher.h"

namespace {
constexpr int kFileCount = 285000;
constexpr int kAppCount = 200;

const char* const kWords[] = {
    "report", "invoice", "draft", "final", "notes", "meeting", "budget", "photo", "scan", "project",
    "summary", "design", "backup", "archive", "letter", "contract", "plan", "review", "data", "export",
    "image", "screenshot", "receipt", "travel", "tax", "slides", "paper", "thesis", "chapter", "index",
    "main", "test", "config", "readme", "build", "release", "client", "server", "model", "safari",
    "music", "video", "podcast", "recipe", "garden", "family", "school", "holiday", "insurance", "bank"};
const char* const kExtensions[] = {".pdf", ".txt", ".md", ".docx", ".jpg", ".png", ".csv", ".json", ".swift",
                                   ".cpp", ".h", ".py", ".xlsx", ".pptx", ".mov", ".mp3", ""};
const char* const kSeparators[] = {" ", "-", "_", ".", ""};

// Names as the index keeps them: folded bytes in one flat buffer with offsets and masks.
struct FlatNames {
  QByteArray bytes;
  std::vector<uint32_t> start, length, mask;
  QStringList paths;
};

// A vocabulary of common words and generated syllable words, so that letter masks spread as
// they do over real names.
const std::vector<QByteArray>& vocabulary() {
  static const std::vector<QByteArray> words = [] {
    std::vector<QByteArray> out;
    for (const char* w : kWords) out.emplace_back(w);
    const char* const onsets[] = {"b", "br", "c", "ch", "d", "f", "g", "gr", "h", "j", "k", "l", "m", "n", "p",
                                  "pl", "r", "s", "st", "t", "tr", "v", "w", "z"};
    const char* const vowels[] = {"a", "e", "i", "o", "u", "y", "ai", "ou"};
    const char* const codas[] = {"", "", "n", "r", "s", "t", "l", "x", "ck", "m"};
    std::mt19937 random(99);
    for (int i = 0; i < 2000; ++i) {
      QByteArray w;
      const int syllables = 1 + int(random() % 3);
      for (int k = 0; k < syllables; ++k) {
        w += onsets[random() % std::size(onsets)];
        w += vowels[random() % std::size(vowels)];
        w += codas[random() % std::size(codas)];
      }
      out.push_back(w);
    }
    return out;
  }();
  return words;
}

const FlatNames& fileNames() {
  static const FlatNames names = [] {
    FlatNames n;
    std::mt19937 random(20240501);
    const auto pick = [&](auto& list) { return list[random() % std::size(list)]; };
    const auto& words = vocabulary();
    for (int i = 0; i < kFileCount; ++i) {
      QByteArray name;
      const unsigned kind = random() % 8;
      if (kind == 0) {
        name = "IMG_" + QByteArray::number(1000 + int(random() % 9000)) + (random() % 2 ? ".JPG" : ".HEIC");
      } else if (kind == 1) {
        name = "Screenshot 2024-0" + QByteArray::number(1 + int(random() % 9)) + "-1" +
               QByteArray::number(int(random() % 10)) + " at 1" + QByteArray::number(int(random() % 10)) + "." +
               QByteArray::number(10 + int(random() % 50)) + ".png";
      } else {
        const int count = 1 + int(random() % 4);
        for (int w = 0; w < count; ++w) {
          if (w) name += pick(kSeparators);
          // Common words a third of the time.
          QByteArray word = random() % 3 == 0 ? QByteArray(pick(kWords)) : words[random() % words.size()];
          if (random() % 4 == 0) word[0] = char(std::toupper(static_cast<unsigned char>(word[0])));
          name += word;
        }
        if (random() % 3 == 0) name += QByteArray::number(int(random() % 2025));
        name += pick(kExtensions);
      }
      const QByteArray folded = TextFolding::foldedBytes(QString::fromLatin1(name));
      n.start.push_back(uint32_t(n.bytes.size()));
      n.length.push_back(uint32_t(folded.size()));
      n.mask.push_back(Matcher::letterMask(folded));
      n.bytes += folded;
      n.paths << QStringLiteral("/home/user/Documents/") + QString::fromLatin1(name);
    }
    return n;
  }();
  return names;
}

// A stand-in for the file index's scan: the mask pre-test, the matcher, frecency, the best
// `limit` kept in a bounded heap; nothing allocated per candidate.
QList<SearchResult> scanFiles(const QByteArray& folded, int limit, const Frecency& frecency) {
  const FlatNames& n = fileNames();
  const Matcher::Query q(folded);
  struct Hit {
    double score;
    uint32_t index;
  };
  std::vector<Hit> best;
  best.reserve(size_t(limit) + 1);
  const auto worse = [](const Hit& a, const Hit& b) { return a.score > b.score; };
  const char* buffer = n.bytes.constData();
  for (uint32_t i = 0; i < n.start.size(); ++i) {
    const double s = Matcher::score(q, n.mask[i], buffer, n.start[i], n.length[i]);
    if (s == 0) continue;
    if (int(best.size()) < limit) {
      best.push_back({s, i});
      std::push_heap(best.begin(), best.end(), worse);
    } else if (s > best.front().score) {
      std::pop_heap(best.begin(), best.end(), worse);
      best.back() = {s, i};
      std::push_heap(best.begin(), best.end(), worse);
    }
  }
  std::sort_heap(best.begin(), best.end(), worse);
  QList<SearchResult> rows;
  rows.reserve(qsizetype(best.size()));
  for (const Hit& h : best) {
    SearchResult r;
    r.id = n.paths[qsizetype(h.index)];
    r.title = r.id.section(u'/', -1);
    r.path = r.id;
    r.kind = ResultKind::file;
    r.score = h.score * frecency.multiplier(r.id);
    rows << r;
  }
  return rows;
}

Frecency& benchFrecency() {
  static Frecency store(QDir::tempPath() + QStringLiteral("/brevane-bench-") +
                        QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral("/frecency.json"));
  return store;
}

AppCatalog& benchCatalog() {
  static AppCatalog* catalog = [] {
    auto* c = new AppCatalog({});
    QList<std::pair<QString, QString>> apps;
    std::mt19937 random(7);
    for (int i = 0; i < kAppCount; ++i) {
      QString name = QString::fromLatin1(kWords[random() % std::size(kWords)]);
      name[0] = name[0].toUpper();
      if (random() % 2) name += QStringLiteral(" ") + QString::fromLatin1(kWords[random() % std::size(kWords)]);
      apps.append({name, QStringLiteral("/usr/share/applications/app%1.desktop").arg(i)});
    }
    apps.append({QStringLiteral("Safari"), QStringLiteral("/usr/share/applications/safari.desktop")});
    c->installForTesting(apps);
    return c;
  }();
  return *catalog;
}

EngineServices benchServices() {
  EngineServices s = EngineServices::none();
  s.applications = [](const QByteArray& folded, int limit) { return benchCatalog().search(folded, limit, benchFrecency()); };
  s.files = [](const QByteArray& folded, int limit) { return scanFiles(folded, limit, benchFrecency()); };
  return s;
}
}  // namespace

// One call of scoreWord over names that pass the mask pre-test for "rep".
static void BM_ScoreWordPassingMask(benchmark::State& state) {
  const FlatNames& n = fileNames();
  const QByteArray query("rep");
  const uint32_t qmask = Matcher::letterMask(query);
  std::vector<uint32_t> passing;
  for (uint32_t i = 0; i < n.start.size(); ++i)
    if (Matcher::passesMask(qmask, n.mask[i])) passing.push_back(i);
  size_t k = 0;
  for (auto _ : state) {
    const uint32_t i = passing[k];
    benchmark::DoNotOptimize(Matcher::scoreWord(query.constData(), 3, n.bytes.constData(), n.start[i], n.length[i]));
    if (++k == passing.size()) k = 0;
  }
  state.counters["passing"] = double(passing.size());
}
BENCHMARK(BM_ScoreWordPassingMask);

// Several words, the phrase rule included.
static void BM_ScoreWordsTwoWords(benchmark::State& state) {
  const FlatNames& n = fileNames();
  const QByteArray query("tax report");
  const Matcher::Query q(query);
  std::vector<uint32_t> passing;
  for (uint32_t i = 0; i < n.start.size(); ++i)
    if (Matcher::passesMask(q.mask, n.mask[i])) passing.push_back(i);
  size_t k = 0;
  for (auto _ : state) {
    const uint32_t i = passing[k];
    benchmark::DoNotOptimize(Matcher::scoreWords(q.bytes, q.count, n.bytes.constData(), n.start[i], n.length[i]));
    if (++k == passing.size()) k = 0;
  }
}
BENCHMARK(BM_ScoreWordsTwoWords);

// The whole list: the mask pre-test and the matcher over 285,000 names, best 150 kept.
static void BM_ScanAllFileNames(benchmark::State& state, const char* query) {
  const QByteArray folded(query);
  const FlatNames& n = fileNames();
  const Matcher::Query q(folded);
  int passing = 0, matching = 0;
  for (size_t i = 0; i < n.start.size(); ++i) {
    if (!Matcher::passesMask(q.mask, n.mask[i])) continue;
    ++passing;
    if (Matcher::score(q, n.mask[i], n.bytes.constData(), n.start[i], n.length[i]) > 0) ++matching;
  }
  for (auto _ : state) benchmark::DoNotOptimize(scanFiles(folded, 150, benchFrecency()));
  state.SetItemsProcessed(int64_t(state.iterations()) * kFileCount);
  state.counters["passMask"] = passing;
  state.counters["match"] = matching;
}
BENCHMARK_CAPTURE(BM_ScanAllFileNames, saf, "saf")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScanAllFileNames, rep, "rep")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScanAllFileNames, two_words, "tax rep")->Unit(benchmark::kMillisecond);

static void BM_ApplicationSearch(benchmark::State& state) {
  const QByteArray folded("saf");
  for (auto _ : state) benchmark::DoNotOptimize(benchCatalog().search(folded, 12, benchFrecency()));
}
BENCHMARK(BM_ApplicationSearch)->Unit(benchmark::kMicrosecond);

// The background half of one keystroke: applications, files, leading rows, sort and cut.
static void BM_InstantTier(benchmark::State& state, const char* query) {
  const EngineServices services = benchServices();
  const QString trimmed = QString::fromLatin1(query);
  const QByteArray folded = TextFolding::foldedBytes(trimmed);
  fileNames();
  for (auto _ : state)
    benchmark::DoNotOptimize(SearchEngine::instantTier(trimmed, folded, nullptr, services));
}
BENCHMARK_CAPTURE(BM_InstantTier, saf, "saf")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InstantTier, doc, "doc")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InstantTier, xq, "xq")->Unit(benchmark::kMillisecond);

// The same keystroke with the program's own file index holding the 285,000 names.
static void BM_InstantTierWithFileIndex(benchmark::State& state, const char* query) {
  static const bool installed = [] {
    const FlatNames& n = fileNames();
    SearchBenchmark::setRunning(true);
    FileIndex::shared().installForBenchmark(n.paths, QList<bool>(n.paths.size(), false));
    SearchBenchmark::setRunning(false);
    return true;
  }();
  (void)installed;
  EngineServices services = benchServices();
  services.files = [](const QByteArray& folded, int limit) { return FileIndex::shared().search(folded, limit, benchFrecency()); };
  const QString trimmed = QString::fromLatin1(query);
  const QByteArray folded = TextFolding::foldedBytes(trimmed);
  for (auto _ : state) benchmark::DoNotOptimize(SearchEngine::instantTier(trimmed, folded, nullptr, services));
}
BENCHMARK_CAPTURE(BM_InstantTierWithFileIndex, saf, "saf")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InstantTierWithFileIndex, doc, "doc")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InstantTierWithFileIndex, rep, "rep")->Unit(benchmark::kMillisecond);
