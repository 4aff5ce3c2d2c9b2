// The clipboard history at its default size: 500 entries of which 100 are images with recognised
// text. A keystroke's clipboard rows, the main thread's share of a capture, and the memory the
// list takes (the "residentBytes" counter: growth of the process while the history is built).
// Run: build/tests/brevane_benchmarks --benchmark_filter=Clipboard
#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QUuid>
#include <random>

#include "clipboard/ClipboardHistory.h"
#include "foundation/TextFolding.h"
#include "platform/x11/Pasteboard.h"

namespace {
const char* const kWords[] = {"invoice", "meeting", "notes", "café", "crème", "budget", "travel", "receipt",
                              "address", "password", "report", "draft", "the", "quarterly", "numbers", "link",
                              "https://example.org/path", "kitchen", "garden", "appointment", "Zürich", "order"};

QString words(std::mt19937& random, int count) {
  std::uniform_int_distribution<size_t> pick(0, std::size(kWords) - 1);
  QStringList out;
  for (int i = 0; i < count; ++i) out << QString::fromUtf8(kWords[pick(random)]);
  return out.join(u' ');
}

long residentBytes() {
  QFile status(QStringLiteral("/proc/self/statm"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  return status.readAll().split(' ').value(1).toLong() * 4096;
}

struct Fixture {
  QString folder = QDir::tempPath() + QStringLiteral("/brevane-clip-bench-") + QUuid::createUuid().toString(QUuid::Id128);
  std::unique_ptr<Pasteboard> board = Pasteboards::makePrivate(QStringLiteral("bench"));
  std::unique_ptr<ClipboardHistory> history;
  long grew = 0;

  Fixture() {
    // Image files go to an isolated data folder, never the user's.
    qputenv("BREVANE_STORE_SUFFIX", "-clipbench");
    QDir().mkpath(folder);
    const long before = residentBytes();
    history = std::make_unique<ClipboardHistory>(folder + "/clipboard.json", folder + "/clipboard-settings.json", *board);
    std::mt19937 random(7);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < 500; ++i) {
      ClipboardHistory::Item item;
      item.id = ClipboardHistory::newID();
      item.copiedAt = now.addSecs(-60LL * i);
      item.sourceApp = QStringLiteral("Notes");
      if (i % 5 == 0) {
        item.kind = ClipboardHistory::Kind::image;
        item.text = QStringLiteral("Image 1,920\u00D71,080");
        item.imageFile = QString(64, u'a') + QStringLiteral(".png");
        item.imageBytes = 250000;
        item.recognizedText = words(random, 40);
      } else {
        // Mostly short copies, now and then a long one.
        item.text = words(random, i % 17 == 0 ? 2000 : 12);
      }
      history->record(std::move(item));
    }
    history->flushCaptures();
    history->flush();
    grew = residentBytes() - before;
  }
  ~Fixture() {
    history.reset();
    QDir(folder).removeRecursively();
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}
}  // namespace

static void ClipboardKeystroke(benchmark::State& state) {
  Fixture& f = fixture();
  const QList<QByteArray> queries{"i", "inv", "invoice", "cafe cr", "quarterly numbers", "zzz"};
  size_t rows = 0;
  for (auto _ : state) {
    for (const QByteArray& q : queries) rows += size_t(f.history->search(q, 4).size());
    benchmark::DoNotOptimize(rows);
  }
  state.counters["perKeystrokeUs"] = benchmark::Counter(double(queries.size()), benchmark::Counter::kIsIterationInvariantRate |
                                                                                    benchmark::Counter::kInvert);
  state.counters["residentBytes"] = double(f.grew);
}
BENCHMARK(ClipboardKeystroke)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

static void ClipboardRecentRows(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(f.history->recent(12));
}
BENCHMARK(ClipboardRecentRows)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// What a capture costs the main thread: reading the pasteboard and handing the rest on.
static void ClipboardCaptureOnMainThread(benchmark::State& state) {
  Fixture& f = fixture();
  const bool image = state.range(0) == 1;
  QByteArray picture(3 * 1024 * 1024, 'p');
  for (auto _ : state) {
    state.PauseTiming();
    if (image)
      f.board->write({{QStringLiteral("image/png"), picture}});
    else
      f.board->setString(QStringLiteral("copied text %1").arg(state.iterations()));
    state.ResumeTiming();
    f.history->poll();
    state.PauseTiming();
    f.history->flushCaptures();
    state.ResumeTiming();
  }
}
BENCHMARK(ClipboardCaptureOnMainThread)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// A small copy beside a long history: 500 entries of about 92 MB of text in all, Latin (0) or
// Greek (1). What recording the copy costs, taking the pasteboard's change to the entry in the
// list; the write of the file that follows is left out. "loadMs": what reading the history at
// start took, once.
static void ClipboardCopyBesideALongHistory(benchmark::State& state) {
  const bool greek = state.range(0) == 1;
  const QString folder = QDir::tempPath() + QStringLiteral("/brevane-clip-long-") + QUuid::createUuid().toString(QUuid::Id128);
  QDir().mkpath(folder);
  qputenv("BREVANE_STORE_SUFFIX", "-clipbench");
  const QString unit = greek ? QStringLiteral("Η γρήγορη καφέ αλεπού πηδάει πάνω από τον τεμπέλη σκύλο. ")
                             : QStringLiteral("The quick brown fox jumps over the lazy dog near the café. ");
  // About 184 KB of UTF-8 an entry, within the characters a copy may hold.
  const int repeats = int(184000 / unit.toUtf8().size());
  QList<ClipboardHistory::Item> items;
  const QDateTime now = QDateTime::currentDateTimeUtc();
  for (int i = 0; i < 500; ++i) {
    ClipboardHistory::Item item;
    item.id = ClipboardHistory::newID();
    item.text = unit.repeated(repeats) + QString::number(i);
    item.copiedAt = now.addSecs(-60LL * i);
    item.sourceApp = QStringLiteral("Notes");
    items << std::move(item);
  }
  {
    QFile file(folder + QStringLiteral("/clipboard.json"));
    if (file.open(QIODevice::WriteOnly)) file.write(ClipboardHistory::encode(items));
    state.counters["historyBytes"] = double(file.size());
  }
  items.clear();
  auto board = Pasteboards::makePrivate(QStringLiteral("long"));
  ClipboardHistory history(folder + QStringLiteral("/clipboard.json"), folder + QStringLiteral("/clipboard-settings.json"), *board);
  history.sourceAppForTesting = QString();
  QElapsedTimer loading;
  loading.start();
  history.load();
  history.flushCaptures();
  state.counters["loadMs"] = double(loading.elapsed());
  history.flush();
  int n = 0;
  for (auto _ : state) {
    board->setString(QStringLiteral("a small copy %1").arg(++n));
    history.poll();
    history.flushCaptures();
    state.PauseTiming();
    history.flush();
    state.ResumeTiming();
  }
  QDir(folder).removeRecursively();
}
BENCHMARK(ClipboardCopyBesideALongHistory)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3)->ReportAggregatesOnly(false);
