/*
 * Checks that the generated benchmark data is fixed: the random sequence, the file tree, and the
 * made-up applications, browser history, clipboard and menus. The tree comes as two parallel
 * lists, paths and dirs, where the flag at an index says whether the path there is a folder. Known
 * entries and totals are compared first-hand, the lists are walked for their structure, and a
 * second generation must match the first. A change to the seed or to the draws moves these values,
 * and figures measured before and after it would no longer be over the same data.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QSet>

#include "bench/Corpus.h"
#include "bench/SplitMix64.h"

namespace {
// A fixed home lets the literal paths below hold on every machine. The clipboard's file lists are
// built on the real home instead.
const QString kHome = QStringLiteral("/Users/u");

TEST(SplitMix64, FollowsThePublishedSequence) {
  SplitMix64 zero(0);
  EXPECT_EQ(zero.next(), 0xE220A8397B1DCDAFULL);
  EXPECT_EQ(zero.next(), 0x6E789E6AA1B965F4ULL);
  EXPECT_EQ(zero.next(), 0x06C45D188009454FULL);
  SplitMix64 corpus(Corpus::kSeed);
  EXPECT_EQ(corpus.uniform(100), 34);  // so the corpus starts with a document
  // Each operation is one draw: a fraction and a pick advance the state exactly as next() does.
  SplitMix64 a(7);
  SplitMix64 b(7);
  a.fraction();
  a.uniform(5);
  b.next();
  b.next();
  EXPECT_EQ(a.state, b.state);
  for (int i = 0; i < 1000; ++i) {
    const double f = a.fraction();
    ASSERT_GE(f, 0.0);
    ASSERT_LT(f, 1.0);
  }
}

TEST(Corpus, StartsWithTheWorkedExample) {
  const Corpus corpus = Corpus::generate(3000, kHome);
  const QStringList first = corpus.paths.mid(0, 6);
  EXPECT_EQ(first, (QStringList{"/Users/u/Documents", "/Users/u/Documents/Reports", "/Users/u/Documents/Reports/2025",
                                "/Users/u/Documents/Reports/2025/Calendar Report October 2025.docx",
                                "/Users/u/Downloads", "/Users/u/Downloads/Footer Receipt.docx"}));
  EXPECT_EQ(corpus.dirs.mid(0, 6), (QList<bool>{true, true, true, false, true, false}));

  // The nine entries from here must follow one another without a gap, with src, src/api and
  // src/api/landscape each listed ahead of what is inside them.
  const qsizetype dev = corpus.paths.indexOf(QStringLiteral("/Users/u/dev"));
  ASSERT_GE(dev, 0);
  const QString repo = QStringLiteral("/Users/u/dev/homework-lesson-1");
  EXPECT_EQ(corpus.paths.mid(dev, 9),
            (QStringList{"/Users/u/dev", repo, repo + "/README.md", repo + "/LICENSE", repo + "/go.mod", repo + "/src",
                         repo + "/src/api", repo + "/src/api/landscape", repo + "/src/api/landscape/landscape_lease.go"}));
}

TEST(Corpus, HoldsExactlyTheEntriesAskedForEachBelowItsFolder) {
  // Odd sizes matter because the tree may be cut off anywhere: a negative count gives an empty
  // corpus, and 1 leaves just the Documents folder with nothing in it.
  for (const qsizetype entries : {qsizetype(-5), qsizetype(0), qsizetype(1), qsizetype(7), qsizetype(20000)}) {
    SCOPED_TRACE(entries);
    const Corpus corpus = Corpus::generate(entries, kHome);
    ASSERT_EQ(corpus.paths.size(), std::max<qsizetype>(entries, 0));
    ASSERT_EQ(corpus.dirs.size(), corpus.paths.size());
    // One set holds the folders already passed, the other the lower-cased paths already seen. A
    // path is checked before it is added, so a child listed ahead of its folder, or below a plain
    // file, fails.
    QSet<QString> folders;
    QSet<QString> folded;
    for (qsizetype i = 0; i < corpus.paths.size(); ++i) {
      const QString& path = corpus.paths[i];
      ASSERT_TRUE(path.startsWith(kHome + u'/')) << path.toStdString();
      const QString parent = path.left(path.lastIndexOf(u'/'));
      ASSERT_TRUE(parent == kHome || folders.contains(parent)) << path.toStdString();
      // Paths that differ only in case are one file on a case-insensitive file system, so a tree
      // written to disk there would hold fewer entries than the list.
      ASSERT_FALSE(folded.contains(path.toLower())) << path.toStdString();
      folded.insert(path.toLower());
      if (corpus.dirs[i]) folders.insert(path);
    }
  }
}

TEST(Corpus, TheBenchmarkSizeIsTheSameOnEveryRun) {
  const Corpus corpus = Corpus::generate(285000, kHome);
  ASSERT_EQ(corpus.paths.size(), 285000);
  // The split between folders and files comes out of the draws, so an extra draw or a changed
  // order can shift both totals even though the overall size stays right.
  EXPECT_EQ(corpus.dirs.count(true), 82110);
  EXPECT_EQ(corpus.dirs.count(false), 202890);
}

TEST(Corpus, TheSameCallGivesTheSameData) {
  const Corpus first = Corpus::generate(20000, kHome);
  const Corpus again = Corpus::generate(20000, kHome);
  EXPECT_EQ(again.paths, first.paths);
  EXPECT_EQ(again.dirs, first.dirs);
  // A smaller corpus is the start of a larger one: the draws do not depend on the size asked for.
  EXPECT_EQ(Corpus::generate(5000, kHome).paths, first.paths.mid(0, 5000));
}

TEST(Corpus, ProvidersAreFixed) {
  const auto apps = Corpus::applications();
  ASSERT_EQ(apps.size(), 213);
  EXPECT_EQ(apps.first().first, "Safari");
  QSet<QString> names;
  for (const auto& [name, path] : apps) {
    EXPECT_EQ(path, "/Applications/" + name + ".app");
    // Lower-casing first means 213 names are left in the set only if no two of them differ by case
    // alone.
    names.insert(name.toLower());
  }
  EXPECT_EQ(names.size(), 213);

  const auto history = Corpus::browserHistory();
  ASSERT_EQ(history.size(), 12000);
  for (qsizetype i = 0; i < history.size(); ++i) {
    // Three equal blocks of 4000: index 3999 is still Safari, 4000 is the first Chrome entry and
    // 8000 the first Arc one.
    const char* browser = i < 4000 ? "Safari" : i < 8000 ? "Chrome" : "Arc";
    ASSERT_EQ(history[i].browser, browser) << i;
    ASSERT_TRUE(history[i].url.startsWith("https://")) << i;
  }
  EXPECT_EQ(Corpus::browserHistory(), history);
}

TEST(Corpus, ClipboardEntriesAreNewestFirstTenMinutesApart) {
  const QList<ClipboardHistory::Item> items = Corpus::clipboard();
  ASSERT_EQ(items.size(), 500);
  // Times count back from a fixed instant and not from the clock. The last item, index 499, is
  // 299400 seconds older than the first, about three and a half days.
  const QDateTime newest = QDateTime::fromSecsSinceEpoch(1791000000, Qt::UTC);
  QSet<QString> sources;
  for (qsizetype i = 0; i < items.size(); ++i) {
    const ClipboardHistory::Item& item = items[i];
    ASSERT_EQ(item.id, QStringLiteral("bench-clip-%1").arg(i));
    ASSERT_EQ(item.copiedAt, newest.addSecs(-600 * i)) << i;
    ASSERT_FALSE(item.pinned);
    ASSERT_FALSE(item.text.isEmpty()) << i;
    // Only file lists carry paths, and their text is exactly those paths.
    ASSERT_EQ(item.kind == ClipboardHistory::Kind::files, !item.filePaths.isEmpty()) << i;
    if (item.kind == ClipboardHistory::Kind::files) {
      ASSERT_LE(item.filePaths.size(), 3);
      ASSERT_EQ(item.text, item.filePaths.join(u'\n'));
      for (const QString& path : item.filePaths) ASSERT_TRUE(path.startsWith(QDir::homePath() + "/Documents/")) << path.toStdString();
    }
    sources.insert(item.sourceApp);
  }
  EXPECT_TRUE(sources.contains(QString()));  // some entries name no application
  const QList<ClipboardHistory::Item> again = Corpus::clipboard();
  for (qsizetype i = 0; i < items.size(); ++i) ASSERT_EQ(again[i].text, items[i].text) << i;
}

TEST(Corpus, NavigationIsOneMadeUpApplication) {
  const InlineNavigation::Snapshot snapshot = Corpus::navigation();
  EXPECT_EQ(snapshot.application, "Pages");
  EXPECT_EQ(snapshot.pid, 0);
  ASSERT_EQ(snapshot.commands.size(), 260);
  // The words run parallel to the commands, so both sizes are asserted before the loop indexes
  // them. EXPECT would carry on and read out of range.
  ASSERT_EQ(snapshot.commandWords.size(), 260);
  for (int i = 0; i < 260; ++i) {
    const MenuCommand& command = snapshot.commands[i];
    ASSERT_EQ(command.order, i);
    ASSERT_TRUE(command.path.size() == 2 || command.path.size() == 3) << i;
    ASSERT_TRUE(command.shortcut.isEmpty() || (command.shortcut.size() == 2 && command.shortcut[0] == QChar(0x2318))) << i;
    // The words the inline search reads are those of the command's own title.
    ASSERT_EQ(snapshot.commandWords[i].own, InlineNavigation::words(command.path.last())) << i;
  }
  ASSERT_EQ(snapshot.windows.size(), 24);
  for (int i = 0; i < 24; ++i) {
    ASSERT_EQ(snapshot.windows[i].order, i);
    ASSERT_EQ(snapshot.windows[i].application, "Pages");
    ASSERT_EQ(snapshot.windows[i].pid, 0);
  }
  const InlineNavigation::Snapshot again = Corpus::navigation();
  for (int i = 0; i < 260; ++i) ASSERT_EQ(again.commands[i].path, snapshot.commands[i].path) << i;
  for (int i = 0; i < 24; ++i) ASSERT_EQ(again.windows[i].title, snapshot.windows[i].title) << i;
}
}  // namespace
