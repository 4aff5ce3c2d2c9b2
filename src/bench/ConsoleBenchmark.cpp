/*
 * Prints a timing report on the calculator, question detector, emoji picker and file index to
 * standard output. The run function first feeds typed prefixes through the answer code, then
 * builds the application catalogue and the file index, and only then times searches, since these
 * read the index just built. Fixed query lists keep the questions the same between runs, while the
 * results depend on the files indexed. Input folding stays outside the timed search sections of
 * the query table.
 */
#include "bench/ConsoleBenchmark.h"

#include <QLocale>
#include <cstdio>

#include "answers/Calculator.h"
#include "answers/EmojiPicker.h"
#include "bench/BenchmarkSupport.h"
#include "engine/SearchEngine.h"
#include "foundation/TextFolding.h"
#include "search/AppCatalog.h"
#include "search/FileIndex.h"
#include "search/Frecency.h"

namespace {
using BenchmarkSupport::nowNanoseconds;

// The table heading in run spells out this count as text, so the two must change together.
constexpr int kWarmRuns = 20;
constexpr int kQueryLimit = 40;
constexpr int kTopLimit = 12;

// One printed line: the text and a line break.
void print(const QString& line) {
  // The text is written as UTF-8 bytes with an explicit length and flushed at once, so the lines
  // already printed remain visible if a later step stops the process.
  const QByteArray bytes = line.toUtf8() + '\n';
  std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
  std::fflush(stdout);
}

double microseconds(int64_t from, int64_t to) { return double(to - from) / 1e3; }
}  // namespace

namespace Benchmark {
const QStringList& typingInputs() {
  static const QStringList inputs{
      "400 * 21", "what is 400 * 21?", "7/2",      "2^10",   "(3+4)*2",     "1,200 + 300",
      "-5 + 3",   "3 * -2",            "50%",      "1.5.5",  "((((",        "))))",
      "1++2",     "9/0",               "resume",   "spring garden",
      "find my offer letter pdf from last week",    "2026-08-13", "a*", "*a", "+", ".", "1e9", "100 000",
      "$500 + $20"};
  return inputs;
}

const QStringList& detectionSamples() {
  static const QStringList samples{"What is 400 * 21?", "400*21", "7/2", "2^10", "1,200 + 300", "resume",
                                   "how do i center a div", "find my offer letter pdf from last week"};
  return samples;
}

const QStringList& timedQueries() {
  static const QStringList queries{"res", "resume", "package.swift", "invoice", "screenshot", "config", "tailored", "harbour"};
  return queries;
}

const QStringList& topMatchQueries() {
  static const QStringList queries{"resume", "tailored"};
  return queries;
}

// Cutting comes first because leftJustified alone would leave a longer text at its full length.
// With width 16, "res" gains 13 spaces.
QString fit(const QString& text, qsizetype width) { return text.left(width).leftJustified(width, u' '); }

void typingStressTest() {
  qsizetype prefixes = 0;
  qsizetype answers = 0;
  for (const QString& input : typingInputs()) {
    // Starting at 1 skips the empty text. The input "7/2" is tried as "7", "7/" and "7/2", adding
    // three to the prefix count.
    for (qsizetype length = 1; length <= input.size(); ++length) {
      const QString prefix = input.left(length);
      ++prefixes;
      if (Calculator::evaluate(prefix)) ++answers;
      SearchEngine::looksLikeQuestion(prefix);
      // What the matcher's input costs per keystroke; the bytes themselves are not used.
      TextFolding::foldedBytes(prefix);
    }
  }
  // Reaching this line is itself the evidence for "no crash"; nothing is caught or checked above.
  print(QStringLiteral("Typing stress test: ") + QString::number(prefixes) + QStringLiteral(" prefixes handled, ") +
        QString::number(answers) + QStringLiteral(" produced a calculator answer, no crash\n"));
}

void run() {
  print(QStringLiteral("Brevane benchmark\n"));
  typingStressTest();

  print(QStringLiteral("Calculator and question detection:"));
  for (const QString& sample : detectionSamples()) {
    const std::optional<QString> answer = Calculator::evaluate(sample);
    print(QStringLiteral("  ") + fit(sample, 42) + QStringLiteral(" calc=") + fit(answer.value_or(QStringLiteral("-")), 10) +
          u' ' + (SearchEngine::looksLikeQuestion(sample) ? QStringLiteral("question") : QStringLiteral("-")));
  }
  print(QString());

  EmojiPicker::warmCatalog();
  AppCatalog::shared().reload();

  FileIndex& index = FileIndex::shared();
  int64_t start = nowNanoseconds();
  index.rebuild();
  const double buildMs = double(nowNanoseconds() - start) / 1e6;
  print(QString::asprintf("Index built: %s entries in %.0f ms", qUtf8Printable(QLocale().toString(index.entryCount())),
                          buildMs));

  // The first bare word may arrive while the catalogue is still being built.
  EmojiPicker::bareWordResults(QStringLiteral("rocket"));
  print(QStringLiteral("First bare-word query: ") + EmojiPicker::firstBareWord());
  // The catalogue is completed before the clock starts, so the next figure holds the query alone
  // and not the building.
  if (!EmojiPicker::builtCatalog()) EmojiPicker::catalog();
  start = nowNanoseconds();
  const QList<SearchResult> emoji = EmojiPicker::bareWordResults(QStringLiteral("rocket"));
  print(QString::asprintf("Bare-word query with the catalog ready: %.0f \u00b5s, %d emoji",
                          microseconds(start, nowNanoseconds()), int(emoji.size())));
  print(QStringLiteral("Emoji ") + EmojiPicker::catalogState().replace(u'\n', QStringLiteral(", ")));

  print(QStringLiteral("\nQuery            cold      warm(avg of 20)   results"));
  print(QString(58, u'-'));
  const Frecency& frecency = Frecency::shared();
  for (const QString& query : timedQueries()) {
    const QByteArray folded = TextFolding::foldedBytes(query);
    start = nowNanoseconds();
    // Cold means the first search for this query in the run. The 20 warm repeats follow directly
    // and are summed, then divided by kWarmRuns; the printed row count comes from the last repeat.
    QList<SearchResult> rows = index.search(folded, kQueryLimit, frecency);
    const double cold = microseconds(start, nowNanoseconds());
    double warm = 0;
    for (int i = 0; i < kWarmRuns; ++i) {
      start = nowNanoseconds();
      rows = index.search(folded, kQueryLimit, frecency);
      warm += microseconds(start, nowNanoseconds());
    }
    print(QString::asprintf("%s %6.0f \u00b5s  %10.0f \u00b5s   %d", qUtf8Printable(fit(query, 16)), cold,
                            warm / kWarmRuns, int(rows.size())));
  }

  for (const QString& query : topMatchQueries()) {
    print(QString());
    print(QStringLiteral("Top matches for \"") + query + QStringLiteral("\":"));
    // This search asks for 12 rows instead of 40 and is not timed, so formatting inside the loop
    // costs nothing in the report.
    for (const SearchResult& row : index.search(TextFolding::foldedBytes(query), kTopLimit, frecency))
      print(QString::asprintf("  %6.0f  %s  \u2014  %s", row.score, qUtf8Printable(fit(row.title, 38)),
                              qUtf8Printable(row.subtitle)));
  }
}
}  // namespace Benchmark
