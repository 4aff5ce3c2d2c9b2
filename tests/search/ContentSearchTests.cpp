#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QPainter>
#include <QPdfWriter>

#include "foundation/MainThread.h"
#include "foundation/TextFolding.h"
#include "search/ContentSearch.h"
#include "search/ContentWords.h"
#include "search/Excerpts.h"
#include "search/FileAccess.h"
#include "search/FileIndex.h"
#include "search/FolderGate.h"
#include "search/MetadataQuery.h"
#include "search/RipgrepRunner.h"
#include "search/SearchTestSupport.h"
#include "search/SpotlightContents.h"
#include "search/SpotlightSearch.h"
#include "support/TestEnvironment.h"

using FileContentSearch::Gathered;
using RipgrepRunner::Hit;

namespace {
QStringList ids(const QList<SearchResult>& rows) {
  QStringList out;
  for (const auto& r : rows) out << r.id;
  return out;
}

void backdate(const QString& path, int days) {
  QFile f(path);
  f.open(QIODevice::ReadWrite);
  f.setFileTime(QDateTime::currentDateTime().addDays(-days), QFileDevice::FileModificationTime);
}

// Turns the main loop until the flag is set (the searches deliver there).
void waitFor(const bool& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done && timer.elapsed() < 20000) MainThread::pump(10);
}

// A smart search run to its end.
QList<SearchResult> smartSearch(const SmartQuery& query) {
  SpotlightSearch search;
  bool done = false;
  QList<SearchResult> rows;
  search.run(query, 12, [&](QList<SearchResult> r) {
    rows = r;
    done = true;
  });
  waitFor(done);
  return rows;
}

struct Switches {
  Switches() {
    FileContentSearch::setSpotlightOffForTesting(false);
    FileContentSearch::setRipgrepOffForTesting(false);
    FileContentSearch::setSpotlightPathsForTesting(std::nullopt);
  }
  ~Switches() {
    FileContentSearch::setSpotlightOffForTesting(false);
    FileContentSearch::setRipgrepOffForTesting(false);
    FileContentSearch::setSpotlightPathsForTesting(std::nullopt);
  }
};
}  // namespace

TEST(ContentSearch, MergeKeepsTheMetadataOrderAndEachPathOnce) {
  Gathered g;
  g.spotlight = {"/r/b.bin", "/r/a.bin", "/r/b.bin"};
  g.grepped = {Hit{"/r/c.bin", "first c"}, Hit{"/r/a.bin", "a line"}, Hit{"/r/c.bin", "second c"}, Hit{"/r/d.bin", "d"}};
  const auto rows = FileContentSearch::rows("zzz", g, 40, {});
  EXPECT_EQ(ids(rows), QStringList({"contents:/r/b.bin", "contents:/r/a.bin", "contents:/r/c.bin", "contents:/r/d.bin"}));
  EXPECT_EQ(rows[2].title, "c.bin");
  EXPECT_EQ(rows[2].subtitle, "first c  \u00b7  /r");  // ripgrep's first line stands in for the excerpt
  EXPECT_EQ(rows[0].subtitle, "/r");
  EXPECT_EQ(rows[0].kind, ResultKind::file);
  EXPECT_EQ(rows[0].path, "/r/b.bin");
}

TEST(ContentSearch, LimitExcerptBudgetAndPhraseHitsFirst) {
  Gathered g;
  for (int i = 0; i < 50; ++i) g.grepped << Hit{"/r/f" + QString::number(i) + ".bin", "quarterly numbers"};
  g.grepped[8].line = "the quarterly report";
  g.grepped[3].line = "Quarterly Report draft";
  g.grepped[20].line = "quarterly report beyond the excerpt budget";
  const auto rows = FileContentSearch::rows("quarterly report", g, 40, {});
  ASSERT_EQ(rows.size(), 40);
  EXPECT_EQ(rows[0].id, "contents:/r/f3.bin");
  EXPECT_EQ(rows[1].id, "contents:/r/f8.bin");
  EXPECT_EQ(rows[2].id, "contents:/r/f0.bin");
  EXPECT_EQ(rows[20].subtitle, "/r");  // only the first twelve paths carry excerpts

  // The sixth and later PDF files among the first twelve are not read for excerpts.
  const QString root = TestEnvironment::makeFolder("pdfs");
  Gathered pdfs;
  for (int i = 0; i < 7; ++i) {
    const QString path = TestEnvironment::writeFile(root + "/doc" + QString::number(i) + ".pdf", "not really a pdf");
    pdfs.grepped << Hit{path, "needle line"};
  }
  const auto pdfRows = FileContentSearch::rows("needle", pdfs, 40, {});
  ASSERT_EQ(pdfRows.size(), 7);
  EXPECT_TRUE(pdfRows[4].subtitle.startsWith("needle line"));
  EXPECT_FALSE(pdfRows[5].subtitle.startsWith("needle line"));
}

TEST(ContentSearch, EarlyExitsCompleteAtOnce) {
  Switches switches;
  const qint64 before = FileContentSearch::searchesStarted();
  bool called = false;
  FileContentSearch::search("  ab\t", std::nullopt, 40, [&](QList<SearchResult> rows, std::optional<QString> sentence) {
    called = true;
    EXPECT_TRUE(rows.isEmpty());
    EXPECT_FALSE(sentence);
  });
  EXPECT_TRUE(called);

  FileContentSearch::setSpotlightOffForTesting(true);
  FileContentSearch::setRipgrepOffForTesting(true);
  called = false;
  FileContentSearch::search("invoice", std::nullopt, 40, [&](QList<SearchResult>, std::optional<QString> sentence) {
    called = true;
    EXPECT_EQ(sentence, "Searching inside files needs ripgrep");
  });
  EXPECT_TRUE(called);
  EXPECT_EQ(FileContentSearch::hintRow("invoice").id, "hint:contents-unavailable");
  EXPECT_EQ(FileContentSearch::searchesStarted(), before);

  FileContentSearch::setSpotlightOffForTesting(false);
  const SearchResult hint = FileContentSearch::hintRow("invoice");
  EXPECT_EQ(hint.id, "hint:contents");
  EXPECT_EQ(hint.title, "Search inside files for: invoice");
  EXPECT_EQ(hint.payload, "invoice");
}

TEST(ContentSearch, BothEnginesFindTheFilesAndTheReportCountsThem) {
  if (!QFile::exists("/usr/bin/rg")) GTEST_SKIP() << "ripgrep is not installed";
  Switches switches;
  const QString root = TestEnvironment::makeFolder("contents");
  TestEnvironment::writeFile(root + "/old.txt", "notes\nthe budget plan for spring\n");
  TestEnvironment::writeFile(root + "/new.md", "Budget: planning session\nmore budget plan here\n");
  TestEnvironment::writeFile(root + "/other.txt", "nothing to see\n");
  backdate(root + "/old.txt", 3);

  bool done = false;
  QList<SearchResult> rows;
  FileContentSearch::search("budget plan", root, 40, [&](QList<SearchResult> r, std::optional<QString> sentence) {
    rows = r;
    EXPECT_FALSE(sentence);
    done = true;
  });
  waitFor(done);
  ASSERT_TRUE(done);
  ASSERT_EQ(rows.size(), 2);
  // Both hold the phrase; the metadata engine's order (newest first) decides.
  EXPECT_EQ(rows[0].id, "contents:" + root + "/new.md");
  EXPECT_TRUE(rows[0].subtitle.startsWith("more budget plan here")) << qPrintable(rows[0].subtitle);
  EXPECT_EQ(rows[1].id, "contents:" + root + "/old.txt");
  EXPECT_EQ(FileContentSearch::lastReport(), "spotlight: 2, ripgrep: 2, rows: 2");
}

TEST(SpotlightContents, InjectedPathsOutsideTheRootsAreDropped) {
  Switches switches;
  FileContentSearch::setSpotlightPathsForTesting(QStringList{"/r/a.txt", "/elsewhere/b.txt", "/r", "/r/c.txt", "/r/d.txt"});
  bool done = false;
  QStringList got;
  SpotlightContents::run("anything", {"/r"}, 2, [&](QStringList paths) {
    got = paths;
    done = true;
  });
  EXPECT_FALSE(done);  // delivered later, on the main queue
  waitFor(done);
  EXPECT_EQ(got, QStringList({"/r/a.txt", "/r/c.txt"}));
}

TEST(SpotlightContents, WordsAndSupersededRuns) {
  EXPECT_EQ(SpotlightContents::words("Don't STOP-me now, one two three four"),
            QStringList({"don", "t", "stop", "me", "now", "one"}));
  EXPECT_TRUE(SpotlightContents::words("?! ...").isEmpty());
  EXPECT_EQ(SpotlightContents::words("Re\u0301sume\u0301 \u0301x"), QStringList({"re\u0301sume\u0301", "x"}));

  bool emptyCalled = false;
  SpotlightContents::run("...", {"/"}, 5, [&](QStringList p) {
    emptyCalled = p.isEmpty();
  });
  EXPECT_TRUE(emptyCalled);

  const QString root = TestEnvironment::makeFolder("superseded");
  TestEnvironment::writeFile(root + "/a.txt", "alpha beta\n");
  QStringList first{"unset"};
  bool secondDone = false;
  QStringList second;
  SpotlightContents::run("alpha", {root}, 5, [&](QStringList p) { first = p; });
  SpotlightContents::run("alp", {root}, 5, [&](QStringList p) {
    second = p;
    secondDone = true;
  });
  EXPECT_TRUE(first.isEmpty());  // the first run delivers an empty list at once
  waitFor(secondDone);
  EXPECT_EQ(second, QStringList({root + "/a.txt"}));
}

TEST(SpotlightSearch, FilterCleansAndLimitsEveryField) {
  EXPECT_EQ(SpotlightSearch::sanitize("  in*vo'ice\" "), "invoice");
  EXPECT_FALSE(SpotlightSearch::sanitize("x"));
  EXPECT_FALSE(SpotlightSearch::sanitize(QString(61, u'a')));
  EXPECT_EQ(SpotlightSearch::sanitize(QString(60, u'a')), QString(60, u'a'));
  const QString accented = QString("e\u0301").repeated(60);  // 60 characters, 120 scalars
  EXPECT_EQ(SpotlightSearch::sanitize(accented), accented);

  SmartQuery q;
  q.terms = {"a"};
  EXPECT_FALSE(SpotlightSearch::predicate(q));
  q.terms = {"t1", "t2", "t3", "t4", "t5", "t6", "t7"};
  q.extensions = {".PDF", "tar.gz", "e3", "e4", "e5", "e6"};
  q.after = "2024-05-01";
  q.before = "May";
  const auto filter = SpotlightSearch::predicate(q);
  ASSERT_TRUE(filter);
  EXPECT_EQ(filter->terms.size(), 6);
  EXPECT_EQ(filter->extensions, QStringList({"pdf", "targz", "e3", "e4", "e5"}));
  EXPECT_EQ(filter->after, QDate(2024, 5, 1).startOfDay());
  EXPECT_FALSE(filter->before);
  EXPECT_FALSE(filter->terms.first().alsoContent);
}

TEST(SpotlightSearch, ScopesAndRuns) {
  const QString root = TestEnvironment::makeFolder("smart");
  const QString home = QDir::homePath();
  QDir().mkpath(home + "/Reports");
  EXPECT_EQ(SpotlightSearch::validScopes({}), QStringList({"kMDQueryScopeHome"}));
  EXPECT_EQ(SpotlightSearch::validScopes({"relative/folder", root + "/missing"}), QStringList({"kMDQueryScopeHome"}));
  EXPECT_EQ(SpotlightSearch::validScopes({"~/Reports", root}),
            QStringList({QUrl::fromLocalFile(home + "/Reports/").toString(), QUrl::fromLocalFile(root + "/").toString()}));

  TestEnvironment::writeFile(root + "/Invoice-ACME.pdf", "x");
  TestEnvironment::writeFile(root + "/invoice-old.PDF", "x");
  TestEnvironment::writeFile(root + "/invoice.txt", "x");
  TestEnvironment::writeFile(root + "/notes.txt", "the acme invoice is attached");
  backdate(root + "/invoice-old.PDF", 30);

  SmartQuery q;
  q.terms = {"invoice"};
  q.extensions = {"pdf"};
  q.folders = {root};
  QList<SearchResult> rows = smartSearch(q);
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0].id, root + "/Invoice-ACME.pdf");
  EXPECT_EQ(rows[0].title, "Invoice-ACME.pdf");
  EXPECT_EQ(rows[1].id, root + "/invoice-old.PDF");
  EXPECT_TRUE(rows[1].subtitle.endsWith("  \u00b7  " + root)) << qPrintable(rows[1].subtitle);

  // Words inside documents count only when the sentence is about contents.
  q = SmartQuery{};
  q.terms = {"attached"};
  q.folders = {root};
  EXPECT_TRUE(smartSearch(q).isEmpty());
  q.searchContents = true;
  rows = smartSearch(q);
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0].path, root + "/notes.txt");

  // A cancelled search never calls its completion.
  SpotlightSearch search;
  bool called = false;
  search.run(q, 12, [&](QList<SearchResult>) { called = true; });
  search.cancel();
  MainThread::pump(300);
  EXPECT_FALSE(called);
}

TEST(ContentSearch, BlockedFoldersAreNeitherSearchedNorRead) {
  Switches switches;
  const QString root = TestEnvironment::makeFolder("protected");
  const QString blocked = root + "/Documents";
  TestEnvironment::writeFile(blocked + "/secret.txt", "the secret budget\n");
  TestEnvironment::writeFile(root + "/open.txt", "the open budget\n");
  FolderGate::install({[blocked](const QString& p) { return p != blocked && !p.startsWith(blocked + "/"); },
                       [blocked] { return QStringList{blocked}; }});
  bool called = false;
  FileContentSearch::search("budget", blocked + "/sub", 40, [&](QList<SearchResult> rows, std::optional<QString> s) {
    called = true;
    EXPECT_TRUE(rows.isEmpty());
    EXPECT_FALSE(s);
  });
  EXPECT_TRUE(called);  // at once

  // Searching the parent finds only what lies outside the blocked folder.
  FileContentSearch::setRipgrepOffForTesting(true);
  bool done = false;
  QList<SearchResult> rows;
  FileContentSearch::search("budget", root, 40, [&](QList<SearchResult> r, std::optional<QString>) {
    rows = r;
    done = true;
  });
  waitFor(done);
  EXPECT_EQ(ids(rows), QStringList({"contents:" + root + "/open.txt"}));
  EXPECT_EQ(Excerpts::snippet(blocked + "/secret.txt", "budget", FolderGate::blockedRoots()), std::nullopt);
  FolderGate::install({});
}

TEST(SmartSearch, FoldersFromTheAssistantPassTheAccessCheck) {
  const QString root = TestEnvironment::makeFolder("proposed");
  const QString blocked = root + "/Documents";
  TestEnvironment::writeFile(blocked + "/Taxes/tax-2026.pdf", "x");
  QDir().mkpath(root + "/Open");
  QFile::link(blocked, root + "/Open/docs");
  FolderGate::install({[blocked](const QString& p) { return p != blocked && !p.startsWith(blocked + "/"); },
                       [blocked] { return QStringList{blocked}; }});
  const QStringList proposed{blocked + "/Taxes", root + "/Open/../Documents/Taxes", root + "/Open/docs",
                             root + "/Open/docs/Taxes"};
  for (const QString& folder : proposed)
    EXPECT_EQ(SpotlightSearch::validScopes({folder}), QStringList({"kMDQueryScopeHome"})) << folder.toStdString();
  EXPECT_EQ(SpotlightSearch::validScopes({root + "/Open/"}), QStringList({QUrl::fromLocalFile(root + "/Open/").toString()}));
  FolderGate::install({});
}

namespace {
QStringList paths(const QList<SearchResult>& rows, const QString& root) {
  QStringList out;
  for (const auto& r : rows) out << r.path.value_or(QString()).mid(root.size() + 1);
  return out;
}

// The metadata stand-in answers from an index crawled over the test's home folder.
class IndexedMetadataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = QDir::homePath();
    qputenv("BREVANE_INDEX_ROOT", home_.toUtf8());
    qputenv("BREVANE_PROTECTED_ROOTS", "/nowhere/Documents");
    FileAccess::resetForTesting();
    MetadataQuery::setIndexForTesting(&index_);
  }
  void TearDown() override {
    MetadataQuery::setIndexForTesting(nullptr);
    MetadataQuery::setToolForTesting(std::nullopt);
    qunsetenv("BREVANE_INDEX_ROOT");
    qunsetenv("BREVANE_PROTECTED_ROOTS");
    FileAccess::resetForTesting();
  }
  QString home_;
  FileIndex index_;
};
}  // namespace

TEST_F(IndexedMetadataTest, NamesComeFromTheIndexAndOnlyUncoveredFoldersAreWalked) {
  const QString root = home_ + "/smart-index";
  TestEnvironment::writeFile(root + "/docs/invoice-may.pdf", "x");
  TestEnvironment::writeFile(root + "/docs/invoice-june.txt", "x");
  TestEnvironment::writeFile(root + "/docs/invoice-gone.txt", "x");
  TestEnvironment::writeFile(root + "/.hidden/invoice-secret.txt", "x");
  TestEnvironment::writeFile(home_ + "/Pictures/invoice-scan.png", "x");
  backdate(root + "/docs/invoice-may.pdf", 40);
  backdate(home_ + "/Pictures/invoice-scan.png", 20);
  index_.rebuild();
  TestEnvironment::writeFile(root + "/docs/invoice-late.txt", "x");  // after the crawl: not in the index
  QFile::remove(root + "/docs/invoice-gone.txt");                   // in the index, gone from the disk

  SmartQuery q;
  q.terms = {"invoice"};
  q.folders = {root};
  EXPECT_EQ(paths(smartSearch(q), root), QStringList({"docs/invoice-june.txt", "docs/invoice-may.pdf"}));
  q.after = QDate::currentDate().addDays(-30).toString("yyyy-MM-dd");
  EXPECT_EQ(paths(smartSearch(q), root), QStringList({"docs/invoice-june.txt"}));

  // A folder the index leaves out is walked.
  q = SmartQuery{};
  q.terms = {"invoice"};
  q.folders = {root + "/.hidden"};
  EXPECT_EQ(paths(smartSearch(q), root), QStringList({".hidden/invoice-secret.txt"}));

  // The home folder: the index, and the media folders it leaves out.
  q.folders = {};
  q.extensions = {"png", "pdf"};
  EXPECT_EQ(paths(smartSearch(q), home_), QStringList({"Pictures/invoice-scan.png", "smart-index/docs/invoice-may.pdf"}));
}

TEST_F(IndexedMetadataTest, WordsInsideDocumentsNewestFirstUpToTheLimit) {
  const QString root = home_ + "/words-index";
  TestEnvironment::writeFile(root + "/a.txt", "the R\u00e9sum\u00e9 is attached\n");
  TestEnvironment::writeFile(root + "/b.md", "RESUMES of everyone\n");
  TestEnvironment::writeFile(root + "/c.txt", "I presume nothing\n");
  TestEnvironment::writeFile(root + "/d.log", QByteArray("binary\0resume", 13));
  TestEnvironment::writeFile(root + "/resume-notes.txt", "no such word inside\n");
  const QString pdf = root + "/report.pdf";
  {
    QPdfWriter writer(pdf);
    QPainter painter(&writer);
    painter.setFont(QFont("DejaVu Sans", 12));
    painter.drawText(QPointF(200, 400), "A resume in a PDF");
  }
  backdate(root + "/a.txt", 1);
  backdate(root + "/b.md", 2);
  backdate(pdf, 3);
  index_.rebuild();

  const auto contents = [&](const QString& query, int limit) {
    bool done = false;
    QStringList found;
    SpotlightContents::run(query, {root}, limit, [&](QStringList p) {
      found = p;
      done = true;
    });
    waitFor(done);
    for (QString& p : found) p = p.mid(root.size() + 1);
    return found;
  };
  EXPECT_EQ(contents("resume", 12), QStringList({"a.txt", "b.md", "report.pdf"}));
  EXPECT_EQ(contents("resume", 1), QStringList({"a.txt"}));
  EXPECT_EQ(contents("attached resume", 12), QStringList({"a.txt"}));

  // A sentence about contents: a term holds by the name, the display name or a word inside.
  SmartQuery q;
  q.terms = {"resume"};
  q.folders = {root};
  q.searchContents = true;
  EXPECT_EQ(paths(smartSearch(q), root), QStringList({"resume-notes.txt", "a.txt", "b.md", "report.pdf"}));
}

// Words that are not side by side, in a few of thousands of files: each run of the tool costs more
// than reading many small files, so after the newest files each word takes one run over all the
// rest, the next word only over the files holding the one before; files the tool cannot read are
// read here and take their place by date.
TEST_F(IndexedMetadataTest, RareWordsTakeARunOfTheToolPerWordOverAllTheFiles) {
  const auto rg = RipgrepRunner::installedTool();
  if (!rg) GTEST_SKIP() << "ripgrep is not installed";
  const QString root = home_ + "/rare-words";
  const QString log = home_ + "/tool-runs.log";
  // The stand-in notes the pattern and how many files each run names, then runs the tool.
  const QString tool = TestEnvironment::writeFile(
      home_ + "/bin/rg",
      "#!/bin/sh\n"
      "pattern=; files=0; named=; next=\n"
      "for a in \"$@\"; do\n"
      "  if [ -n \"$named\" ]; then files=$((files + 1));\n"
      "  elif [ -n \"$next\" ]; then pattern=\"$a\"; next=;\n"
      "  elif [ \"$a\" = --regexp ]; then next=1;\n"
      "  elif [ \"$a\" = -- ]; then named=1; fi\n"
      "done\n"
      "printf '%s %s\\n' \"$files\" \"$pattern\" >> '" + log.toUtf8() + "'\n"
      "exec '" + rg->toUtf8() + "' \"$@\"\n");
  QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  MetadataQuery::setToolForTesting(tool);

  constexpr int kFiles = 2500;
  QStringList holders;
  for (int i = 0; i < kFiles; ++i) {
    const QString path = root + QStringLiteral("/f%1/n%2.txt").arg(i % 25).arg(i);
    QByteArray text = "an ordinary line of words\n";
    if (i % 625 == 7) text = "Z\xc3\xa9phyrine wrote this\nfar apart from the QUOKKAS, each day\n";
    else if (i % 100 == 3) text = "only a zephyrine here\n";
    else if (i % 100 == 4) text = "only quokkas here; zephyr is not the word\n";
    TestEnvironment::writeFile(path, text);
    if (i % 625 == 7) holders << path;
    else if (i % 100 == 3 || i % 100 == 4) backdate(path, 10);
  }
  // Older than the others, so that they lie beyond the newest files (which hold neither word);
  // the document in between.
  for (qsizetype k = 0; k < holders.size(); ++k) backdate(holders[k], int(k) + (k >= 2 ? 2 : 1));
  const QString pdf = root + "/minutes.pdf";
  {
    QPdfWriter writer(pdf);
    QPainter painter(&writer);
    painter.setFont(QFont("DejaVu Sans", 12));
    painter.drawText(QPointF(200, 400), "Quokkas seen by zephyrine");
  }
  backdate(pdf, 3);
  holders.insert(2, pdf);
  index_.rebuild();

  bool done = false;
  QStringList found;
  SpotlightContents::run("quokka zephyrine", {root}, 40, [&](QStringList p) {
    found = p;
    done = true;
  });
  waitFor(done);
  EXPECT_EQ(found, holders);

  // The longer word first; the newest hundred files and then the rest in one run each.
  QFile runs(log);
  ASSERT_TRUE(runs.open(QIODevice::ReadOnly));
  QStringList first, second;
  for (const QByteArray& line : runs.readAll().split('\n')) {
    if (line.isEmpty()) continue;
    const qsizetype space = line.indexOf(' ');
    const QString pattern = QString::fromUtf8(line.mid(space + 1));
    ASSERT_TRUE(pattern == ContentWords::pattern("zephyrine") || pattern == ContentWords::pattern("quokka"));
    (pattern == ContentWords::pattern("zephyrine") ? first : second) << QString::fromUtf8(line.first(space));
  }
  EXPECT_EQ(first.join(u' ').toStdString(), "100 " + std::to_string(kFiles - 100));
  // The files holding "zephyrine": the four holders and one in a hundred.
  EXPECT_EQ(second.join(u' ').toStdString(), std::to_string(kFiles / 100 + 4));
}

// The variants come from a shortcut over each character's own properties; folding every
// character in full must give the same groups.
TEST(ContentWords, EveryCharacterThatFoldsToAnotherIsOneOfItsVariants) {
  QHash<char16_t, QList<char16_t>> groups;
  for (char32_t c = 0x20; c <= 0xFFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const QChar ch{char16_t(c)};
    const QString folded = TextFolding::folded(QStringView(&ch, 1));
    if (folded.size() == 1) groups[folded[0].unicode()].append(char16_t(c));
  }
  for (char32_t c = 0x20; c <= 0xFFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const QList<char16_t> group = groups.value(char16_t(c));
    const QList<char16_t> expected = group.size() > 1 ? group : QList<char16_t>{};
    ASSERT_EQ(ContentWords::foldingVariants(char16_t(c)), expected) << "U+" << std::hex << uint(c);
  }
  EXPECT_EQ(ContentWords::foldingVariants(u'e').first(), u'E');
  EXPECT_TRUE(ContentWords::foldingVariants(u'e').contains(u'\u00e9'));
  EXPECT_TRUE(ContentWords::foldingVariants(u'\u00e9').isEmpty());  // a folded word never holds it
}

TEST(ContentWords, WordStartsIgnoreCaseAndAccentsWhoeverReads) {
  struct Case {
    QByteArray text;
    QString word;
    bool holds;
  };
  const std::vector<Case> cases = {
      {"the R\xc3\xa9sum\xc3\xa9 is here", "resume", true},
      {"re\xcc\x81sume\xcc\x81 decomposed", "resume", true},
      {"RESUMES", "resume", true},
      {"I presume", "resume", false},
      {"my_resume", "resume", true},
      {"caf\xc3\xa9 au lait", "cafe au", true},
      {QByteArray("binary\0resume", 13), "resume", false},  // a NUL byte: no text at all
  };
  const QString root = TestEnvironment::makeFolder("words");
  QList<ContentWords::Need> needs;
  for (size_t i = 0; i < cases.size(); ++i)
    needs << ContentWords::Need{TestEnvironment::writeFile(root + "/" + QString::number(i) + ".txt", cases[i].text),
                                {cases[i].word}};
  std::atomic<bool> stop{false};
  std::vector<std::optional<QString>> tools{std::nullopt};
  if (const auto rg = RipgrepRunner::installedTool()) tools.push_back(rg);
  for (const auto& tool : tools) {
    const std::vector<bool> holds = ContentWords::holding(needs, tool, stop);
    for (size_t i = 0; i < cases.size(); ++i)
      EXPECT_EQ(holds[i], cases[i].holds) << cases[i].text.constData() << (tool ? " with ripgrep" : " read here");
  }
}
