/*
 * Covers what must hold before the search benchmark's figures mean anything: the text fingerprint
 * of the results, the hooks that put generated data into the app's sources, the choice of a crawl
 * folder and the Markdown summary. Corpus data goes through installForBenchmark into the file
 * index, application catalogue, clipboard and browser history, and fingerprintText is then taken
 * with those in place. The shared objects and the running flag outlive a single test, so the order
 * of setting, filling and resetting them matters. The summary tests need none of this and work
 * from a hand-made report.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>

#include "bench/Corpus.h"
#include "bench/SearchBenchmark.h"
#include "foundation/SearchBenchmarkState.h"
#include "search/AppCatalog.h"
#include "search/FileIndex.h"
#include "support/TestEnvironment.h"

namespace {
// Identifier and subtitle are derived from the title, so an expected line can be written from the
// title alone and shows which of the two fields was printed.
SearchResult row(const QString& title, double score, ResultKind kind = ResultKind::file) {
  SearchResult r;
  r.id = "id-" + title;
  r.title = title;
  r.subtitle = "sub " + title;
  r.kind = kind;
  r.score = score;
  return r;
}

// The header counts all the rows, but those at the lowest score are folded into one closing tally.
// With scores 12.25, 12.25, 3, 0.5 and 0.5, three rows are written out and the rest become "+ 2 at
// 0.5000". When all scores are equal, only the tally is left.
TEST(SearchBenchmark, DescribesRowsAboveTheLowestScoreInScoreOrder) {
  const struct {
    const char* name;
    QList<SearchResult> rows;
    QStringList lines;
  } cases[] = {
      {"no rows", {}, {"files q (0)"}},
      {"one score", {row("a", 2), row("b", 2)}, {"files q (2)", "  + 2 at 2.0000"}},
      // List order never shows: scores first, then equal scores by their whole text.
      {"sorted",
       {row("low", 0.5), row("zed", 12.25), row("abc", 12.25), row("mid", 3), row("low2", 0.5)},
       {"files q (5)", "  12.2500  abc  |  sub abc", "  12.2500  zed  |  sub zed", "  3.0000  mid  |  sub mid",
        "  + 2 at 0.5000"}},
      // A clipboard row is named by its identifier, which stays the same when its title is cut.
      {"clipboard", {row("copied", 4, ResultKind::clipboard), row("x", 1)},
       {"files q (2)", "  4.0000  copied  |  id-copied", "  + 1 at 1.0000"}},
      {"negative", {row("n", -1), row("p", 10)}, {"files q (2)", "  10.0000  p  |  sub p", "  + 1 at -1.0000"}},
  };
  for (const auto& c : cases) {
    QStringList lines;
    SearchBenchmark::describe(lines, "files q", c.rows);
    EXPECT_EQ(lines, c.lines) << c.name;
  }
}

// The zero counts need shared objects that nothing has filled earlier in the process. The
// fingerprint test installs into the same objects, so this test has to run ahead of it.
TEST(SearchBenchmark, HooksChangeNothingOutsideABenchmarkRun) {
  ASSERT_FALSE(SearchBenchmark::isRunning());
  FileIndex::shared().installForBenchmark({"/h/a", "/h/b"}, {false, false});
  EXPECT_EQ(FileIndex::shared().entryCount(), 0);
  AppCatalog::shared().installForBenchmark(Corpus::applications());
  // The bound is below 213 and not zero, so a catalogue that already holds some applications of
  // its own still passes.
  EXPECT_LT(AppCatalog::shared().entries().size(), 213);
  ClipboardHistory::shared().installForBenchmark(Corpus::clipboard());
  EXPECT_EQ(ClipboardHistory::shared().count(), 0);
}

// The fingerprint of the same data is the same text, and it names every source for every query.
TEST(SearchBenchmark, FingerprintIsTheSameForTheSameData) {
  // The flag has to be on before the first install, as the hooks leave their sources unchanged
  // without it.
  SearchBenchmark::setRunning(true);
  const EngineServices sources = EngineServices::instantSources();
  const NavigationSnapshot navigation = std::make_shared<const InlineNavigationSnapshot>(Corpus::navigation());
  // The corpus is generated anew on each call, so the second fingerprint tests both the generator
  // and the replacing of data already installed. Data added on top of the old would change the
  // text.
  const auto install = [] {
    const Corpus corpus = Corpus::generate(4000, QDir::homePath());
    FileIndex::shared().installForBenchmark(corpus.paths, corpus.dirs);
    AppCatalog::shared().installForBenchmark(Corpus::applications());
    ClipboardHistory::shared().installForBenchmark(Corpus::clipboard());
    BrowserSearch::installForBenchmark(Corpus::browserHistory(), SearchBenchmark::isRunning());
  };
  install();
  const QString first = SearchBenchmark::fingerprintText(sources, navigation);
  install();
  const QString again = SearchBenchmark::fingerprintText(sources, navigation);
  // The flag is reset before the checks because a failed ASSERT returns from the test at once and
  // would leave it on for the tests that follow.
  SearchBenchmark::setRunning(false);

  EXPECT_EQ(again, first);
  ASSERT_TRUE(first.endsWith(u'\n'));
  QStringList headers;
  // Result rows are indented, so a line without a leading space is a header. "files report (12)"
  // is cut before the space and the last parenthesis to give "files report", while a "leading"
  // line is cut at its first colon.
  for (const QString& line : first.split(u'\n', Qt::SkipEmptyParts))
    if (!line.startsWith(u' '))
      headers << line.left(line.startsWith("leading ") ? line.indexOf(u':') : line.lastIndexOf(u'(') - 1);
  // Queries form the outer loop and sources the inner one, so the comparison fixes the order of
  // the seven headers under each query as well as their presence.
  QStringList expected;
  for (const QString& q : SearchBenchmark::queries())
    for (const char* source : {"files", "applications", "clipboard", "browser", "menus", "leading", "whole"})
      expected << QString::fromLatin1(source) + u' ' + q;
  EXPECT_EQ(headers, expected);
  // The files, the browser history and the windows all hold reports in this data.
  for (const char* header : {"files report (", "browser report (", "menus report ("})
    EXPECT_TRUE(first.contains(header) && !first.contains(QString::fromLatin1(header) + "0)")) << header;
}

TEST(SearchBenchmark, CrawlRootMustBeAnEmptyFolderOutsideTheHome) {
  const QString folder = TestEnvironment::makeFolder("crawl-root");
  QDir().mkpath(folder + "/empty");
  TestEnvironment::writeFile(folder + "/full/x", "x");
  TestEnvironment::writeFile(folder + "/file", "x");
  // This folder is empty too, so only its place inside the home can get it refused.
  QDir().mkpath(QDir::homePath() + "/inside");
  const struct {
    QString root;
    bool refused;
  } cases[] = {
      {folder + "/empty", false},        {folder + "/empty/", false},     {folder + "/missing", true},
      {folder + "/full", true},          {folder + "/file", true},        {QDir::homePath() + "/inside", true},
      {QDir::homePath(), true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SearchBenchmark::crawlRootProblem(c.root).has_value(), c.refused) << c.root.toStdString();
}

// Builds the report by hand with figures that agree with each other: 202890 files and 82110
// folders make 285000 entries, and 62.25 less 40.5 is 21.75, given as 21.8. The crawl section is
// optional, as it is in the summary.
QJsonObject report(bool withCrawl) {
  QJsonObject r{
      {"date", "2026-12-14T20:00:00Z"},
      {"machine", QJsonObject{{"model", "Box"}, {"chip", "CPU 9"}, {"cores", 8}, {"memoryGB", 31}, {"system", "Debian (6.1)"}}},
      {"build", QJsonObject{{"commit", "abc"}, {"version", "1.2.0"}, {"configuration", "release"}}},
      {"seed", 20261008},
      {"warmRuns", 20},
      {"index", QJsonObject{{"entries", 285000}, {"files", 202890}, {"folders", 82110}, {"buildMs", 120.0},
                            {"footprintBeforeIndexMB", 40.5}, {"footprintAfterIndexMB", 62.25}, {"indexMemoryMB", 21.8}}},
      {"providers", QJsonObject{{"applications", 213}, {"clipboardEntries", 500}, {"browserHistoryEntries", 12000},
                                {"menuCommands", 260}, {"windows", 24}}},
      {"filenameIndex",
       QJsonObject{{"limit", 150},
                   {"queries", QJsonArray{QJsonObject{{"query", "inv"}, {"medianMs", 0.5}, {"p95Ms", 1.25}, {"results", 150},
                                                      {"nameScan", QJsonObject{{"medianMs", 0.25}, {"p95Ms", 0.0}}}}}}}},
      {"wholeSearch",
       QJsonObject{{"order", QJsonArray{"applications", "wholeSearch"}},
                   {"pooled", QJsonObject{{"applications", QJsonObject{{"p50Ms", 0.012}, {"p95Ms", 0.02}}},
                                          {"wholeSearch", QJsonObject{{"p50Ms", 1.0}, {"p95Ms", 2.5}}},
                                          {"typedPrefixes", QJsonObject{{"p50Ms", 0.9}, {"p95Ms", 1.75}}}}}}},
  };
  if (withCrawl) r["crawl"] = QJsonObject{{"crawlAndBuildMs", 950.0}, {"entriesFound", 285000}, {"writeTreeMs", 3000.5}};
  return r;
}

TEST(SearchBenchmark, MarkdownSummary) {
  const QString crawlLine =
      "- Real crawl of the same tree written to disk as empty files, with build and save: 950.0 ms, 285000 entries found\n";
  const QString head =
      "# Brevane search benchmark\n\n"
      "- Date: 2026-12-14T20:00:00Z\n"
      "- Machine: Box (CPU 9, 8 cores, 31 GB)\n"
      "- System: Debian (6.1)\n"
      "- Build: 1.2.0 at abc, release\n"
      "- Entries: 285000 (202890 files, 82110 folders), generated in memory from seed 20261008\n"
      "- Index build from paths: 120.0 ms\n";
  // The stage rows follow the report's "order" array, with typedPrefixes added last. QJsonObject
  // sorts its keys, so going by those would put typedPrefixes ahead of wholeSearch. Table figures
  // get three decimals, so 0.5 becomes 0.500, and the text ends without a newline.
  const QString tail =
      "- Memory: 40.5 MB before the index, 62.25 MB after (21.8 MB for the index)\n"
      "- Warm runs per query: 20\n\n"
      "## Filename index search\n\n"
      "`FileIndex.search` as the app calls it: the name scan over every entry, then ranking the best candidates by "
      "usage and location and making the top 150 rows. The name scan alone is shown on the right.\n\n"
      "| Query | Median ms | p95 ms | Results | Name scan median ms | Name scan p95 ms |\n"
      "|---|---:|---:|---:|---:|---:|\n"
      "| inv | 0.500 | 1.250 | 150 | 0.250 | 0.000 |\n\n"
      "## Whole search, by stage\n\n"
      "What the timing badge and the usage data measure (`SearchEngine.instantTier`). Pooled over all eight queries.\n\n"
      "| Stage | p50 ms | p95 ms |\n"
      "|---|---:|---:|\n"
      "| applications | 0.012 | 0.020 |\n"
      "| wholeSearch | 1.000 | 2.500 |\n"
      "| typedPrefixes | 0.900 | 1.750 |\n\n"
      "Generated providers: 213 applications, 500 clipboard entries, 12000 browser history entries, 260 menu commands, "
      "24 windows.";
  EXPECT_EQ(SearchBenchmark::markdown(report(false)), head + tail);
  // The crawl line goes between the index build and the memory figures. The time for writing the
  // tree, 3000.5, is in the report but does not appear in the summary.
  EXPECT_EQ(SearchBenchmark::markdown(report(true)), head + crawlLine + tail);

  // A crawl that met the index's cap says how many entries it kept.
  QJsonObject capped = report(true);
  capped["crawl"] = QJsonObject{{"crawlAndBuildMs", 2950.0}, {"entriesFound", 600000}, {"writeTreeMs", 9000.5},
                                {"capReached", true}};
  EXPECT_EQ(SearchBenchmark::markdown(capped),
            head +
                "- Real crawl of the same tree written to disk as empty files, with build and save: 2950.0 ms, 600000 "
                "entries found and kept (the index's cap; the rest of the tree was left out)\n" +
                tail);
}

// Numbers get three decimals, so 0.0126 becomes 0.013. A missing value gives empty text, which
// keeps it apart from a measured 0.000, and a string passes through unchanged.
TEST(SearchBenchmark, FormatsFigures) {
  EXPECT_EQ(SearchBenchmark::fmt(QJsonValue(1.0)), "1.000");
  EXPECT_EQ(SearchBenchmark::fmt(QJsonValue(0.0126)), "0.013");
  EXPECT_EQ(SearchBenchmark::fmt(QJsonValue(QJsonValue::Undefined)), "");
  EXPECT_EQ(SearchBenchmark::fmt(QJsonValue("text")), "text");
}
}  // namespace
