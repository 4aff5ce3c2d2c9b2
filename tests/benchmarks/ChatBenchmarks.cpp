// Rendering a streaming answer in the chat transcript: an answer of 20,000 characters arrives in
// 200 chunks, and every chunk parses and renders the last turn again (the earlier turn keeps its
// text). Reported per chunk; the last chunks, with the whole answer, are the dearest.
// Run: build/tests/brevane_benchmarks --benchmark_filter=Chat
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QRandomGenerator>
#include <array>
#include <chrono>
#include <ctime>
#include <QRegularExpression>

#include "shell/ChatTranscriptView.h"
#include "chat/MarkdownRenderer.h"
#include "../support/MarkdownPatterns.h"

namespace {

QApplication& application() {
  static int argc = 1;
  static char name[] = "brevane-benchmarks";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *app;
}

// About 20,000 characters of the Markdown assistants write: headings, paragraphs with inline
// code and emphasis, lists, a code block, a table and a quote, repeated.
QString answer() {
  static const QString text = [] {
    const QString part = QStringLiteral(
        "## Step %1\n\nThe **first** thing to check is the `config.yaml` file, and *then* the [guide](https://example.org).\n\n"
        "1. Open the settings\n2. Choose the account\n   - with a nested note\n3. Save\n\n"
        "```python\ndef step_%1(x):\n    return x * %1\n\nprint(step_%1(2))\n```\n\n"
        "| Option | Value |\n|---|---|\n| size | %1 |\n| name | step |\n\n"
        "> Keep a copy before you change anything.\n\n");
    QString out;
    for (int i = 1; out.size() < 20000; ++i) out += part.arg(i);
    return out.left(20000);
  }();
  return text;
}

SearchEngine::Turn turn(const QString& question, const QString& answerText) { return {question, answerText, {}}; }

void BM_ChatStreamPerChunk(benchmark::State& state) {
  application();
  const QString full = answer();
  constexpr int kChunks = 200;
  const qsizetype chunk = full.size() / kChunks;
  const SearchEngine::Turn earlier = turn(QStringLiteral("What came before?"), full.left(3000));
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<ChatTranscriptView> view(ChatTranscriptView::make());
    view->resize(720, 400);
    view->show({earlier, turn(QStringLiteral("And now?"), QString())});
    state.ResumeTiming();
    for (int k = 1; k <= kChunks; ++k) view->show({earlier, turn(QStringLiteral("And now?"), full.left(chunk * k))});
  }
  state.counters["chunk_ms"] =
      benchmark::Counter(double(state.iterations()) * kChunks / 1000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ChatStreamPerChunk)->Unit(benchmark::kMillisecond);

// The dearest chunk: the last one, where the whole answer is parsed and rendered.
void BM_ChatLastChunk(benchmark::State& state) {
  application();
  const QString full = answer();
  std::unique_ptr<ChatTranscriptView> view(ChatTranscriptView::make());
  view->resize(720, 400);
  const SearchEngine::Turn earlier = turn(QStringLiteral("What came before?"), full.left(3000));
  bool whole = false;
  for (auto _ : state) {
    whole = !whole;
    view->show({earlier, turn(QStringLiteral("And now?"), whole ? full : full.left(full.size() - 100))});
  }
}
BENCHMARK(BM_ChatLastChunk)->Unit(benchmark::kMillisecond);

// An answer streaming on, of 250,000 characters or 1 MB so far: one paragraph of words, paragraphs
// of 1,000 characters, one paragraph of nothing but inline syntax (a thousand "[" and then "*_~`"
// 250 times, over and over), one quote of greater-than signs, or one paragraph of "&#". The cost of
// one more redraw with 1,000 characters more, the whole answer before it shown: the same for both
// lengths when nothing grows with the answer.
QString megabyteAnswer(int kind) {
  static const std::array<QString, 5> full = [] {
    QString one, many, syntax, quotes, entities;
    while (syntax.size() < 1'300'000) syntax += QString(1000, u'[') + QStringLiteral("*_~`").repeated(250);
    while (quotes.size() < 1'300'000) quotes += QString(4000, u'>');
    while (entities.size() < 1'300'000) entities += QStringLiteral("&#").repeated(2000);
    QRandomGenerator random(7);
    qsizetype since = 0;
    while (one.size() < 1'300'000) {
      QString word;
      for (int i = 1 + random.bounded(9); i > 0; --i) word += QChar(u'a' + random.bounded(26));
      one += word + u' ';
      if (since + word.size() + 1 > 1000) {
        many += QStringLiteral("\n\n");
        since = 0;
      }
      many += word + u' ';
      since += word.size() + 1;
    }
    return std::array<QString, 5>{one, many, syntax, quotes, entities};
  }();
  return full[size_t(kind)];
}

// One redraw with 1,000 characters more (a function of its own, for a profile of the redraws alone).
Q_NEVER_INLINE void nextRedraw(ChatTranscriptView& view, const QString& text, qsizetype& n) {
  n = std::min(n + 1000, text.size());
  view.show({turn(QStringLiteral("Tell me everything"), text.left(n))});
  while (view.isCatchingUp()) QCoreApplication::processEvents();
}

void BM_ChatMegabyteAnswerNextRedraw(benchmark::State& state) {
  application();
  const QString text = megabyteAnswer(int(state.range(0)));
  std::unique_ptr<ChatTranscriptView> view(ChatTranscriptView::make());
  view->resize(720, 400);
  view->setVisible(true);
  qsizetype n = state.range(1);
  view->show({turn(QStringLiteral("Tell me everything"), text.left(n))});
  while (view->isCatchingUp()) QCoreApplication::processEvents();
  for (auto _ : state) nextRedraw(*view, text, n);
}
BENCHMARK(BM_ChatMegabyteAnswerNextRedraw)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {250'000, 1'000'000}})
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond);

void BM_ChatParseOnly(benchmark::State& state) {
  const QString full = answer();
  for (auto _ : state) benchmark::DoNotOptimize(MarkdownRenderer::parse(full));
}
BENCHMARK(BM_ChatParseOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {
QString syntaxOnly(qsizetype size) {
  QString text;
  while (text.size() < size) text += QString(1000, u'[') + QStringLiteral("*_~`").repeated(250);
  return text.left(size);
}

// Reading the inline syntax of one paragraph of 1 MB that is nothing but syntax.
void BM_ChatInlineRunsOfSyntaxOnly(benchmark::State& state) {
  const QString text = syntaxOnly(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(MarkdownRenderer::inlineRuns(text));
}
BENCHMARK(BM_ChatInlineRunsOfSyntaxOnly)->Arg(250'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_ChatParseOfSyntaxOnly(benchmark::State& state) {
  const QString text = syntaxOnly(1'000'000);
  for (auto _ : state) benchmark::DoNotOptimize(MarkdownRenderer::parse(text));
}
BENCHMARK(BM_ChatParseOfSyntaxOnly)->Unit(benchmark::kMillisecond);
}  // namespace

// Every shape of answer streamed into the transcript as an assistant sends it: pieces of 1,000
// characters, each shown as it comes and the transcript's further steps run between them, as the
// main loop would. Reported per shape: the longest the main thread was held at once, the CPU time
// against a paragraph of plain words of the same size, and how many steps were left after the last
// piece. SHAPES, a regular expression, picks shapes by name.
// Run: SHAPES='table' build/tests/brevane_benchmarks --benchmark_filter=ChatShapes/1000000/
namespace {
double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

struct Figures {
  double longestMs = 0;
  double cpu = 0;
  int stepsAfter = 0;
};

Figures streamShape(const QString& answer, qsizetype piece) {
  using Clock = std::chrono::steady_clock;
  std::unique_ptr<ChatTranscriptView> view(ChatTranscriptView::make());
  view->resize(704, 420);
  view->setVisible(true);
  Figures f;
  const auto timed = [&](const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    f.longestMs = std::max(f.longestMs, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  };
  const double cpu = cpuSeconds();
  for (qsizetype n = std::min(piece, answer.size());; n = std::min(n + piece, answer.size())) {
    const QList<SearchEngine::Turn> turns{{QStringLiteral("Tell me everything"), answer.left(n), {}}};
    timed([&] { view->show(turns); });
    timed([] { QCoreApplication::processEvents(); });
    if (n == answer.size()) break;
  }
  for (int i = 0; i < 1'000'000 && view->isCatchingUp(); ++i) {
    timed([] { QCoreApplication::processEvents(); });
    ++f.stepsAfter;
  }
  f.cpu = cpuSeconds() - cpu;
  return f;
}

void BM_ChatShapes(benchmark::State& state) {
  application();
  const qsizetype size = state.range(0);
  const QString filter = qEnvironmentVariable("SHAPES");
  static QHash<qsizetype, double> plain;
  for (auto _ : state) {
    if (!plain.contains(size)) plain[size] = streamShape(MarkdownPatterns::shapes().first().text(size), 1000).cpu;
    for (const MarkdownPatterns::Shape& shape : MarkdownPatterns::shapes()) {
      if (!filter.isEmpty() && !QString::fromUtf8(shape.name).contains(QRegularExpression(filter))) continue;
      const QString text = shape.text(size);
      const Figures f = streamShape(text, 1000);
      std::printf("%-34s %9lld chars  longest %8.1f ms  cpu %7.2f s (%5.2fx words)  steps after %d\n", shape.name,
                  static_cast<long long>(text.size()), f.longestMs, f.cpu, f.cpu / plain[size], f.stepsAfter);
      std::fflush(stdout);
    }
  }
}
BENCHMARK(BM_ChatShapes)->Arg(100'000)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
