// Finding saved conversations as a query is typed: 0, 300 and 1,000 conversations of 20 turns
// (about 47 kB of words each, 47 MB at 1,000), and launcher queries typed a character at a time,
// most of them in no conversation. Reported per keystroke ("perKeystrokeUs"); "lowered" counts the
// bytes of stored text lower-cased while typing, once the store's search is prepared: those of the
// conversations that its filters let through.
// Run: build/tests/brevane_benchmarks --benchmark_filter=Conversation
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QUuid>
#include <map>
#include <random>

#include "chat/ConversationStore.h"

namespace {
const char* const kWords[] = {
    "the", "of", "and", "to", "in", "is", "that", "for", "it", "as", "with", "was", "on", "be", "by", "this", "are",
    "or", "from", "at", "which", "an", "have", "not", "you", "can", "your", "if", "will", "all", "one", "more", "when",
    "file", "folder", "build", "compile", "error", "function", "variable", "value", "string", "list", "array",
    "return", "class", "method", "module", "package", "install", "version", "update", "server", "request", "query",
    "index", "table", "memory", "thread", "queue", "lock", "window", "panel", "button", "menu", "shortcut", "answer",
    "change", "commit", "branch", "merge", "rebase", "test", "benchmark", "measure", "notes", "meeting", "invoice",
    "budget", "travel", "Rust", "Python", "Linux", "Debian", "Qt", "Firefox", "Docker", "Kubernetes", "caf\u00e9",
    "cr\u00e8me", "Z\u00fcrich"};
const char* const kQueries[] = {"firefox",  "terminal",  "invoice march", "kubernetes pods", "settings",
                                "how do i rebase", "rust borrow checker", "screenshot", "calculator", "zzz",
                                "thunderbird", "meeting notes"};

QString words(std::mt19937& random, int count) {
  std::uniform_int_distribution<size_t> pick(0, std::size(kWords) - 1);
  QStringList out;
  for (int i = 0; i < count; ++i) out << QString::fromUtf8(kWords[pick(random)]);
  return out.join(u' ');
}

struct Fixture {
  QString folder = QDir::tempPath() + QStringLiteral("/brevane-conversation-bench-") + QUuid::createUuid().toString(QUuid::Id128);
  std::unique_ptr<ConversationStore> store;

  explicit Fixture(int count) {
    QDir().mkpath(folder);
    std::mt19937 random(7);
    QList<SavedConversation> all;
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    for (int i = 0; i < count; ++i) {
      SavedConversation c;
      c.id = QStringLiteral("BENCH-%1").arg(i);
      c.assistant = QStringLiteral("claude");
      c.created = c.updated = start.addSecs(3600LL * i);
      for (int t = 0; t < 20; ++t) {
        QStringList paragraphs;
        for (int p = 0; p < 6; ++p) paragraphs << words(random, 60);
        c.turns << SavedTurn{words(random, 16) + u'?', paragraphs.join(QStringLiteral("\n\n")), {}};
      }
      c.title = ConversationStore::titleFrom(c.turns.first().question);
      all << c;
    }
    const QString file = folder + QStringLiteral("/conversations.json");
    QFile out(file);
    out.open(QIODevice::WriteOnly);
    out.write(ConversationStore::encode(all));
    out.close();
    store = std::make_unique<ConversationStore>(file);
    store->prepareSearch();
    store->flush();
    store->results(QStringLiteral("warm"), 3);
  }
  ~Fixture() {
    store.reset();
    QDir(folder).removeRecursively();
  }
};

Fixture& fixture(int count) {
  static std::map<int, std::unique_ptr<Fixture>> made;
  auto& f = made[count];
  if (!f) f = std::make_unique<Fixture>(count);
  return *f;
}
}  // namespace

static void ConversationKeystroke(benchmark::State& state) {
  Fixture& f = fixture(int(state.range(0)));
  const qint64 lowered = f.store->bytesLowered();
  size_t rows = 0, keystrokes = 0;
  for (auto _ : state) {
    for (const char* query : kQueries) {
      const QString q = QString::fromUtf8(query);
      for (qsizetype end = 1; end <= q.size(); ++end, ++keystrokes) rows += size_t(f.store->results(q.left(end), 3).size());
    }
    benchmark::DoNotOptimize(rows);
  }
  state.counters["perKeystrokeUs"] =
      benchmark::Counter(double(keystrokes) / double(state.iterations()),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["lowered"] = double(f.store->bytesLowered() - lowered);
}
BENCHMARK(ConversationKeystroke)->Arg(0)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
