#include <gtest/gtest.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <random>

#include "foundation/PathBytes.h"
#include "foundation/PrivateStore.h"
#include "foundation/SerialQueue.h"
#include "search/FileAccess.h"
#include "foundation/SearchBenchmarkState.h"
#include "platform/processes/SystemSettings.h"
#include "search/FileIndex.h"
#include "search/Frecency.h"
#include "platform/dbus/Workspace.h"
#include "search/Matcher.h"
#include "support/TestEnvironment.h"
#include "support/TraceCapture.h"

namespace {

QString cachePath() { return PrivateStore::url(QStringLiteral("index.cache")); }

// The caches set aside as damaged, as "<name>.bad-<time>" beside it.
QStringList setAsideCaches() {
  const QFileInfo cache(cachePath());
  QStringList out;
  for (const QString& name : cache.dir().entryList({cache.fileName() + ".bad-*"}, QDir::Files))
    out << cache.dir().filePath(name);
  return out;
}

void makeFile(const QString& path) { TestEnvironment::writeFile(path, "x"); }
void makeFolder(const QString& path) { QDir().mkpath(path); }

// Waits (without timing anything) until the condition holds or a generous deadline passes.
bool eventually(const std::function<bool()>& condition, int milliseconds = 10000) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > milliseconds) return false;
    QThread::msleep(20);
  }
  return true;
}

// Each test crawls its own tree through BREVANE_INDEX_ROOT, with protected roots of its own.
class FileIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = TestEnvironment::makeFolder(QStringLiteral("tree"));
    qputenv("BREVANE_INDEX_ROOT", root_.toUtf8());
    qputenv("BREVANE_PROTECTED_ROOTS", (root_ + "/Documents").toUtf8());
    PrivateStore::remove(PrivateStore::url(QStringLiteral("file-access.json")));
    FileAccess::resetForTesting();
    PrivateStore::remove(cachePath());
    for (const QString& aside : setAsideCaches()) QFile::remove(aside);
  }
  void TearDown() override {
    qunsetenv("BREVANE_INDEX_ROOT");
    qunsetenv("BREVANE_PROTECTED_ROOTS");
    FileIndex::setCrawlCapForTesting(0);
    PrivateStore::remove(PrivateStore::url(QStringLiteral("file-access.json")));
    FileAccess::resetForTesting();
  }

  // The indexed paths relative to the root, with "/" after folders.
  static QStringList relativeEntries(const FileIndex& index, const QString& root) {
    QStringList out;
    const auto table = index.snapshot();
    if (!table) return out;
    for (size_t i = 0; i < table->count(); ++i) {
      QString path = table->path(i);
      if (path.startsWith(root + "/")) path = path.mid(root.size() + 1);
      out << path + (table->isDir(i) ? "/" : "");
    }
    return out;
  }
  static QStringList relativePaths(const std::map<QByteArray, bool>& paths, const QString& root) {
    QStringList out;
    for (const auto& [path, dir] : paths) out << QFile::decodeName(path).mid(root.size() + 1) + (dir ? "/" : "");
    return out;
  }

  QString root_;
};

TEST_F(FileIndexTest, CrawlLeavesOutNoiseAndKeepsTheRest) {
  for (const char* path :
       {"build/out.o", "docs/build", "a/Library/Prefs/x.plist", "Photos Library.photoslibrary/db", "X.FRAMEWORK/lib",
        "Archive.noindex/old.txt", "Tool.app/Contents/Info", "node_modules/left/index.js", ".hidden/inside.txt",
        ".profile", "Setup.PKG", "notes.txt", "Projects/readme.md", "Projects/src/main.cpp"})
    makeFile(root_ + "/" + path);
  makeFolder(root_ + "/Empty");
  ASSERT_EQ(::symlink(QFile::encodeName(root_ + "/Projects").constData(), QFile::encodeName(root_ + "/link").constData()), 0);

  FileIndex index;
  index.rebuild();
  // Depth first, each folder's names in byte order; a link counts as a file and is not entered.
  EXPECT_EQ(relativeEntries(index, root_),
            (QStringList{"Empty/", "Projects/", "Projects/readme.md", "Projects/src/", "Projects/src/main.cpp", "a/",
                         "docs/", "link", "notes.txt"}));
  EXPECT_EQ(index.entryCount(), 9);
  EXPECT_EQ(relativePaths(index.indexedPathsForTesting(), root_),
            (QStringList{"Empty/", "Projects/", "Projects/readme.md", "Projects/src/", "Projects/src/main.cpp", "a/",
                         "docs/", "link", "notes.txt"}));
  EXPECT_FALSE(index.isBuilding());
  EXPECT_TRUE(index.lastBuiltMSecs().has_value());
}

TEST_F(FileIndexTest, MediaFoldersAndSkippedSubtreesReferToTheRealHome) {
  const QString home = QDir::homePath();
  const QString tree = home + "/media-test";
  for (const char* path : {"Music/song.mp3", "Musicals/cast.txt"}) makeFile(home + "/" + path);
  makeFile(tree + "/Documents/Music/mix.txt");
  makeFile(tree + "/Music/kept.txt");  // only the home folder's own Music is a collection
  makeFile(home + "/go/pkg/mod/x.go");
  makeFile(home + "/go/pkgs/kept.go");  // a plain text prefix: this one is left out too
  makeFile(home + "/go/src/y.go");
  qputenv("BREVANE_INDEX_ROOT", home.toUtf8());
  qputenv("BREVANE_PROTECTED_ROOTS", "/nowhere/Documents");
  FileAccess::resetForTesting();

  FileIndex index;
  index.rebuild();
  const QStringList entries = relativeEntries(index, home);
  EXPECT_FALSE(entries.contains("Music/"));
  EXPECT_FALSE(entries.contains("Music/song.mp3"));
  EXPECT_TRUE(entries.contains("Musicals/cast.txt"));
  EXPECT_TRUE(entries.contains("media-test/Documents/Music/mix.txt"));
  EXPECT_TRUE(entries.contains("media-test/Music/kept.txt"));
  EXPECT_TRUE(entries.contains("go/"));
  EXPECT_FALSE(entries.contains("go/pkg/"));
  EXPECT_FALSE(entries.contains("go/pkgs/kept.go"));
  EXPECT_TRUE(entries.contains("go/src/y.go"));
  QDir(tree).removeRecursively();
  for (const char* path : {"Music", "Musicals", "go"}) QDir(home + "/" + path).removeRecursively();
}

TEST_F(FileIndexTest, BlockedProtectedFolderIsListedButNotEntered) {
  makeFile(root_ + "/Documents/secret.txt");
  makeFile(root_ + "/Documents2/open.txt");
  FileIndex index;
  index.rebuild();
  EXPECT_EQ(relativeEntries(index, root_), (QStringList{"Documents/", "Documents2/", "Documents2/open.txt"}));
  EXPECT_TRUE(FileAccess::describe().contains("\ntouched protected roots: none\n"));

  // With permission (and a new crawl) its contents appear and the root counts as touched.
  // Outside the channel the probe reads the user's own grant.
  SystemSettings::setFullDiskAccessGranted(true);
  TestEnvironment::writeFile(PrivateStore::url(QStringLiteral("file-access.json")),
                             R"({"choice":"fullDisk","allowedFolders":[]})");
  FileAccess::resetForTesting();
  index.rebuild();
  EXPECT_EQ(relativeEntries(index, root_),
            (QStringList{"Documents/", "Documents/secret.txt", "Documents2/", "Documents2/open.txt"}));
  EXPECT_TRUE(FileAccess::describe().contains("\ntouched protected roots: " + root_ + "/Documents\n"));
  SystemSettings::setFullDiskAccessGranted(false);
}

TEST_F(FileIndexTest, ABlockedRootAloneInAGrantedOneDoesNotTouchIt) {
  qputenv("BREVANE_CONTROL", "1");  // the probe answers "off"
  qputenv("BREVANE_PROTECTED_ROOTS", (root_ + "/Documents:" + root_ + "/Documents/Downloads").toUtf8());
  TestEnvironment::writeFile(PrivateStore::url(QStringLiteral("file-access.json")),
                             R"({"choice":"folders","allowedFolders":["documents"]})");
  FileAccess::resetForTesting();
  makeFile(root_ + "/Documents/Downloads/x.txt");
  FileIndex index;
  index.rebuild();
  qunsetenv("BREVANE_CONTROL");
  EXPECT_EQ(relativeEntries(index, root_), (QStringList{"Documents/", "Documents/Downloads/"}));
  EXPECT_TRUE(FileAccess::describe().contains("\ntouched protected roots: none\n"));
}

TEST_F(FileIndexTest, RootInsideABlockedFolderIsNotCrawled) {
  qputenv("BREVANE_PROTECTED_ROOTS", root_.toUtf8());
  FileAccess::resetForTesting();
  makeFile(root_ + "/inside.txt");
  FileIndex index;
  index.rebuild();
  EXPECT_EQ(index.entryCount(), 0);
}

TEST_F(FileIndexTest, CrawlStopsAtTheCap) {
  for (int i = 0; i < 4; ++i) makeFile(root_ + QStringLiteral("/f%1/a.txt").arg(i));
  FileIndex::setCrawlCapForTesting(5);
  FileIndex index;
  index.rebuild();
  EXPECT_EQ(relativeEntries(index, root_), (QStringList{"f0/", "f0/a.txt", "f1/", "f1/a.txt", "f2/"}));
}

// Folders two levels below a root are crawled by other threads; joined, the pieces must give
// exactly what one walk gives, in its order, and the cap must cut that order wherever it falls.
TEST_F(FileIndexTest, ACrawlOnSeveralThreadsKeepsTheOrderOfOneWalk) {
  const QStringList files{"a.txt",     "b/1.txt", "b/c/2.txt",  "b/c/d/3.txt", "b/c/d/e/4.txt", "b/c2/5.txt",
                          "b/c3/x/6.txt", "b/z.txt", "c/c/c/c.txt", "c/d/7.txt",  "d.txt"};
  for (const QString& file : files) makeFile(root_ + "/" + file);
  makeFolder(root_ + "/b/empty/deeper");
  const QStringList whole{"a.txt",       "b/",          "b/1.txt",   "b/c/",       "b/c/2.txt",  "b/c/d/",
                          "b/c/d/3.txt", "b/c/d/e/",    "b/c/d/e/4.txt", "b/c2/",  "b/c2/5.txt", "b/c3/",
                          "b/c3/x/",     "b/c3/x/6.txt", "b/empty/",  "b/empty/deeper/", "b/z.txt", "c/",
                          "c/c/",        "c/c/c/",      "c/c/c/c.txt", "c/d/",     "c/d/7.txt",  "d.txt"};
  for (const size_t cap : {size_t(0), size_t(1), size_t(2), size_t(5), size_t(8), size_t(13), size_t(14), size_t(20),
                           size_t(23)}) {
    FileIndex::setCrawlCapForTesting(cap);
    FileIndex index;
    index.rebuild();
    const QStringList expected = cap == 0 ? whole : whole.mid(0, qsizetype(cap));
    EXPECT_EQ(relativeEntries(index, root_), expected) << "cap " << cap;
    EXPECT_EQ(relativePaths(index.indexedPathsForTesting(), root_).size(), expected.size()) << "cap " << cap;
    EXPECT_EQ(index.capReached(), cap != 0 && cap < size_t(whole.size())) << "cap " << cap;
    // The cache holds the same entries in the same order.
    const auto cached = FileIndex().loadCache();
    ASSERT_TRUE(cached.has_value());
    QStringList fromCache;
    for (size_t i = 0; i < cached->count(); ++i)
      fromCache << cached->path(i).mid(root_.size() + 1) + (cached->isDir(i) ? "/" : "");
    EXPECT_EQ(fromCache, expected) << "cap " << cap;
  }
}

TEST_F(FileIndexTest, AFullIndexSaysSoOnce) {
  for (int i = 0; i < 6; ++i) makeFile(root_ + QStringLiteral("/f%1.txt").arg(i));
  const TraceCapture trace;
  const auto said = [&] {
    return trace.lines().count(
        QStringLiteral("the file index is full: it keeps the first 4 files and folders found, and leaves the rest out"));
  };
  FileIndex::setCrawlCapForTesting(4);
  FileIndex index;
  index.rebuild();
  index.rebuild();
  EXPECT_TRUE(index.capReached());
  EXPECT_EQ(index.entryCount(), 4);
  EXPECT_EQ(said(), 1);
  // Room again, then full again: said again.
  FileIndex::setCrawlCapForTesting(10);
  index.rebuild();
  EXPECT_FALSE(index.capReached());
  FileIndex::setCrawlCapForTesting(4);
  index.rebuild();
  EXPECT_EQ(said(), 2);
}

// The search table and the set the live updates edit are one table of paths, not two copies.
TEST_F(FileIndexTest, ThePathsAreKeptOnce) {
  QStringList paths;
  QList<bool> dirs;
  for (int folder = 0; folder < 200; ++folder) {
    const QString base = QStringLiteral("/home/someone/Documents/Projects/Client %1/Deliverables").arg(folder);
    for (int i = 0; i < 100; ++i) {
      paths << base + QStringLiteral("/Quarterly report, final version %1.pdf").arg(i);
      dirs << false;
    }
  }
  const auto heap = [] {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
  };
  FileIndex index;
  SearchBenchmark::setRunning(true);
  const size_t before = heap();
  index.installForBenchmark(paths, dirs);
  const size_t grew = heap() - before;
  SearchBenchmark::setRunning(false);
  const auto table = index.snapshot();
  ASSERT_EQ(table->count(), 20000u);
  EXPECT_LT(grew, table->totalBytes() + table->totalBytes() / 4);
  EXPECT_EQ(index.indexedPathsForTesting().size(), 20000u);
}

// A crawl that finds what the table holds keeps it, rather than building a second table beside
// it; any difference makes a new one. The cache is written either way.
TEST_F(FileIndexTest, ACrawlThatFindsTheSameEntriesKeepsTheTable) {
  for (const char* path : {"Projects/plan.md", "Projects/src/main.cpp", "notes.txt"}) makeFile(root_ + "/" + path);
  FileIndex index;
  index.rebuild();
  const auto first = index.snapshot();
  ASSERT_TRUE(first);
  ASSERT_TRUE(PrivateStore::write("stale", cachePath()));

  index.rebuild();
  EXPECT_EQ(index.snapshot(), first);
  EXPECT_EQ(index.indexedPathsForTesting().size(), 5u);
  ASSERT_TRUE(FileIndex().loadCache().has_value());
  EXPECT_EQ(FileIndex().loadCache()->count(), 5u);

  // A name changed, not the count: a new table.
  ASSERT_TRUE(QFile::rename(root_ + "/notes.txt", root_ + "/notez.txt"));
  index.rebuild();
  const auto renamed = index.snapshot();
  EXPECT_NE(renamed, first);
  EXPECT_EQ(relativeEntries(index, root_),
            (QStringList{"Projects/", "Projects/plan.md", "Projects/src/", "Projects/src/main.cpp", "notez.txt"}));
  // Only a flag changed: a file became a folder of the same name.
  ASSERT_TRUE(QFile::remove(root_ + "/notez.txt"));
  makeFolder(root_ + "/notez.txt");
  index.rebuild();
  EXPECT_NE(index.snapshot(), renamed);
  EXPECT_EQ(relativeEntries(index, root_).last(), "notez.txt/");
}

TEST_F(FileIndexTest, CacheRoundTripKeepsEveryEntryThatFitsALine) {
  makeFile(root_ + "/Projects/plan.md");
  makeFile(root_ + "/two\nlines.txt");
  makeFile(root_ + QString::fromUtf8("/para\u2029graph.txt"));
  makeFile(root_ + QString::fromUtf8("/Caf\u00e9.txt"));
  // A name that is not UTF-8 (possible here, though not where names are always Unicode).
  const QByteArray latin1 = QFile::encodeName(root_) + "/caf\xe9.txt";
  const int fd = ::open(latin1.constData(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ::close(fd);
  FileIndex index;
  index.rebuild();
  ASSERT_EQ(index.entryCount(), 6);
  EXPECT_EQ(PrivateStore::permissions(cachePath()), "600");

  QFile file(cachePath());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray expected = "0" + root_.toUtf8() + "/Caf\xc3\xa9.txt\n" + "1" + root_.toUtf8() + "/Projects\n" + "0" +
                              root_.toUtf8() + "/Projects/plan.md\n";
  EXPECT_EQ(file.readAll(), expected);

  FileIndex fresh;
  const auto cached = fresh.loadCache();
  ASSERT_TRUE(cached.has_value());
  ASSERT_EQ(cached->count(), 3u);
  EXPECT_EQ(cached->path(0), root_ + QString::fromUtf8("/Caf\u00e9.txt"));
  EXPECT_EQ(QByteArray(cached->bytes.constData() + cached->starts[0], cached->lens[0]), "cafe.txt");
  EXPECT_EQ(cached->isDir(1), true);
  EXPECT_EQ(cached->path(2), root_ + "/Projects/plan.md");
  EXPECT_EQ(fresh.indexedPathsForTesting().size(), 3u);
}

struct CacheCase {
  const char* name;
  QByteArray text;
  QStringList paths;  // "/" at the end for a folder; empty: no cached table
};

class CacheLines : public FileIndexTest, public ::testing::WithParamInterface<CacheCase> {};

TEST_P(CacheLines, Parse) {
  TestEnvironment::writeFile(cachePath(), GetParam().text);
  FileIndex index;
  const auto table = index.loadCache();
  QStringList paths;
  if (table)
    for (size_t i = 0; i < table->count(); ++i) paths << table->path(i) + (table->isDir(i) ? "/" : "");
  EXPECT_EQ(paths, GetParam().paths);
}

INSTANTIATE_TEST_SUITE_P(
    FileIndex, CacheLines,
    ::testing::Values(
        CacheCase{"flags", "1/Users/a/Projects\n0/Users/a/x.txt\nx/Users/a/y.txt\n",
                  {"/Users/a/Projects/", "/Users/a/x.txt", "/Users/a/y.txt"}},
        CacheCase{"wideFlagCharacter", "\xc3\xa9/Users/a/z.txt\n\xe2\x82\xac/Users/a/e.txt\n", {"/Users/a/z.txt", "/Users/a/e.txt"}},
        CacheCase{"anyTerminatorAndEmptyLines", "1/a\r\n\r\n0/a/b\r0/c\xe2\x80\xa8" "0/d\n\n", {"/a/", "/a/b", "/c", "/d"}},
        CacheCase{"noFinalLineFeed", "0/a/b", {"/a/b"}},
        CacheCase{"empty", "", {}},
        CacheCase{"onlyBlankLines", "\n\n\r\n", {}},
        CacheCase{"notUtf8", "0/a/\xff\xfe.txt\n", {}}),
    [](const ::testing::TestParamInfo<CacheCase>& info) { return std::string(info.param.name); });

TEST_F(FileIndexTest, CacheLoadDropsWhatABlockedFolderHolds) {
  const QByteArray documents = (root_ + "/Documents").toUtf8();
  TestEnvironment::writeFile(cachePath(), "1" + documents + "\n0" + documents + "/secret.txt\n0" + documents + "2/x\n");
  FileIndex index;
  const auto table = index.loadCache();
  ASSERT_TRUE(table.has_value());
  ASSERT_EQ(table->count(), 2u);
  EXPECT_EQ(table->path(0), QString::fromUtf8(documents));
  EXPECT_EQ(table->path(1), QString::fromUtf8(documents + "2/x"));
}

// The cache is read a piece at a time: a line, a line break or a character cut by the end of a
// piece reads as it would from the whole text.
TEST_F(FileIndexTest, CacheLinesCutByTheEndOfAPieceReadWhole) {
  constexpr qsizetype piece = FileIndex::kCachePieceBytes;
  // A line "0/fff…" whose last `before` bytes, then `cut`, start `at` bytes before a piece ends.
  const auto across = [&](qsizetype at, const QByteArray& before, const QByteArray& cut) {
    return "0/" + QByteArray(piece - at - 2 - before.size(), 'f') + before + cut;
  };
  // Long paths are compared by their length in characters and their end.
  const auto brief = [](const QString& path) { return QStringLiteral("%1:%2").arg(path.size()).arg(path.right(4)); };
  const qsizetype filler = piece - 2;  // the characters of "/fff…" in a line that fills a piece
  struct Case {
    const char* name;
    QByteArray text;
    QStringList paths;  // briefly; "/" at the end for a folder
  };
  const Case cases[] = {
      {"lineFeedEndsAPiece", across(1, "", "\n") + "0/next\n", {brief("/" + QString(filler - 1, 'f')), "5:next"}},
      {"crlf", across(1, "", "\r\n") + "1/next\r\n", {brief("/" + QString(filler - 1, 'f')), "5:next/"}},
      {"nextLine", across(1, "", "\xc2\x85") + "0/next", {brief("/" + QString(filler - 1, 'f')), "5:next"}},
      {"lineSeparatorOneByteIn", across(1, "", "\xe2\x80\xa8") + "0/next\n", {brief("/" + QString(filler - 1, 'f')), "5:next"}},
      {"paragraphSeparatorTwoBytesIn", across(2, "", "\xe2\x80\xa9") + "0/next\n",
       {brief("/" + QString(filler - 2, 'f')), "5:next"}},
      {"characterInAName", across(1, "", "\xc3\xa9\n0/next\n"), {brief("/" + QString(filler - 1, 'f') + u'\u00e9'), "5:next"}},
      {"wideCharacterInAName", across(2, "", "\xe2\x82\xac\n0/next\n"),
       {brief("/" + QString(filler - 2, 'f') + u'\u20ac'), "5:next"}},
      {"wideFlag", across(2, "\n", "\xe2\x82\xac/next\n"), {brief("/" + QString(filler - 3, 'f')), "5:next"}},
      {"lineLongerThanTwoPieces", "0/a\n1/" + QByteArray(piece * 5 / 2, 'g') + "\n0/next\n",
       {"2:/a", brief("/" + QString(piece * 5 / 2, 'g')) + "/", "5:next"}},
      {"notUtf8InALaterPiece", across(1, "", "\n") + "0/\xff.txt\n", {}},
      {"characterCutShort", across(1, "", "\xe2\x82\n0/next\n"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(c.text.size(), piece);
    PrivateStore::remove(cachePath());
    TestEnvironment::writeFile(cachePath(), c.text);
    FileIndex index;
    const auto table = index.loadCache();
    QStringList paths;
    if (table)
      for (size_t i = 0; i < table->count(); ++i) paths << brief(table->path(i)) + (table->isDir(i) ? "/" : "");
    EXPECT_EQ(paths.join(" | ").toStdString(), c.paths.join(" | ").toStdString());
    EXPECT_EQ(index.indexedPathsForTesting().size(), size_t(c.paths.size()));
    EXPECT_EQ(setAsideCaches().size(), c.paths.isEmpty() ? 1 : 0);
    for (const QString& aside : setAsideCaches()) QFile::remove(aside);
  }
}

// A cache whose damage lies beyond its first piece keeps none of the lines before it: the file is
// set aside as it was, and the crawl writes a new one.
TEST_F(FileIndexTest, ADamagedCacheIsSetAsideWholeEvenWhenItsStartReadWell) {
  makeFile(root_ + "/kept.txt");
  QByteArray text;
  while (text.size() <= FileIndex::kCachePieceBytes) text += "0" + root_.toUtf8() + "/gone.txt\n";
  text += "0" + root_.toUtf8() + "/\xc0\xaf.txt\n";  // an overlong "/": not UTF-8
  TestEnvironment::writeFile(cachePath(), text);
  FileIndex index;
  EXPECT_FALSE(index.loadCache());
  EXPECT_TRUE(index.indexedPathsForTesting().empty());
  EXPECT_FALSE(QFile::exists(cachePath()));
  const QStringList aside = setAsideCaches();
  ASSERT_EQ(aside.size(), 1);
  QFile damaged(aside.first());
  ASSERT_TRUE(damaged.open(QIODevice::ReadOnly));
  EXPECT_EQ(damaged.readAll(), text);
  damaged.remove();

  index.rebuild();
  const auto cached = FileIndex().loadCache();
  ASSERT_TRUE(cached.has_value());
  ASSERT_EQ(cached->count(), 1u);
  EXPECT_EQ(cached->path(0), root_ + "/kept.txt");
}

// Its size alone says nothing of whether it would read: it is left where it is, unread.
TEST_F(FileIndexTest, ACacheBeyondItsLimitIsLeftUnread) {
  const qint64 limit = 256 * 1024 * 1024;
  QFile file(cachePath());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  ASSERT_TRUE(file.write("0/a/b\n") == 6 && file.resize(limit + 1));  // sparse: no disk is spent on it
  file.close();
  FileIndex index;
  EXPECT_FALSE(index.loadCache());
  EXPECT_EQ(QFileInfo(cachePath()).size(), limit + 1);
  EXPECT_TRUE(setAsideCaches().isEmpty());
  QFile::remove(cachePath());
  PrivateStore::takeUnsavedNotices();
}

TEST_F(FileIndexTest, BuildFoldsAndCutsLongNamesButRowsShowThemWhole) {
  const QString longName = QString(300, u'A') + ".txt";
  const FileIndex::Snapshot table =
      FileIndex::build({"/x/" + longName, QString::fromUtf8("/x/\u00c9t\u00e9 Plan.PDF"), "relative", "/top"},
                       {false, false, true});
  ASSERT_EQ(table.count(), 4u);
  EXPECT_EQ(table.lens[0], 255);
  EXPECT_EQ(QByteArray(table.bytes.constData() + table.starts[0], 255), QByteArray(255, 'a'));
  EXPECT_EQ(table.name(0), longName);
  EXPECT_EQ(table.path(0), "/x/" + longName);
  EXPECT_EQ(QByteArray(table.bytes.constData() + table.starts[1], table.lens[1]), "ete plan.pdf");
  const auto place = size_t(std::find(table.byLength.begin(), table.byLength.end(), 1u) - table.byLength.begin());
  ASSERT_LT(place, table.count());
  EXPECT_EQ(table.byLengthMasks[place] & ((1u << 27) - 1),
            (1u << ('e' - 'a')) | (1u << ('t' - 'a')) | (1u << ('p' - 'a')) | (1u << ('l' - 'a')) |
                (1u << ('a' - 'a')) | (1u << ('n' - 'a')) | (1u << ('d' - 'a')) | (1u << ('f' - 'a')));
  EXPECT_EQ(table.path(2), "relative");
  EXPECT_EQ(table.isDir(2), true);
  EXPECT_EQ(table.isDir(3), false);  // a missing flag counts as a file
  EXPECT_EQ(table.path(3), "/top");
  EXPECT_EQ(table.folder(3), "");
  EXPECT_EQ(table.folder(1), "/x");
}

TEST(FileIndexChunks, CountsByTableSize) {
  const std::pair<size_t, int> cases[] = {{0, 1},     {24999, 1},  {25000, 1},  {49999, 1},   {50000, 2},
                                          {199999, 7}, {200000, 8}, {285000, 8}, {1000000, 8}};
  for (const auto& [entries, chunks] : cases) EXPECT_EQ(FileIndex::chunkCount(entries), chunks) << entries;
}

TEST(FileIndexContext, Multipliers) {
  const QString home = QDir::homePath();
  ASSERT_LT(home.count('/'), 4);  // the cases below assume a shallow home folder
  const std::pair<QString, double> cases[] = {
      {home + "/Documents/report.pdf", 1.6 * 1.5},
      {home + "/Documents2/notes.txt", 1.6 * 1.5},
      {home + "/Downloads/setup.deb", 1.0 * 1.5},
      {home + "/Projects/app.tar.GZ", 1.0},
      {home + "/Projects/Photo.JPEG", 1.6},
      {home + "/Projects", 0.8},
      {home + "/.profile", 0.8},
      {home + "/Projects/notes.", 0.8},
      {"/Users/a/Projects/x/y/z/w", 0.8 * 0.94},
      {"/a/b/c/d/e/f/g/h/i/j/k/l/m/n/o.md", 1.6 * 0.46},  // 15 slashes
      {"/a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p.md", 1.6 * 0.45},  // 16: the floor
      {"/a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/q/r/s.md", 1.6 * 0.45},
  };
  for (const auto& [path, expected] : cases) EXPECT_NEAR(FileIndex::contextMultiplier(path), expected, 1e-12) << path.toStdString();
}

TEST(FileIndexScan, EqualScoresKeepTheLowestEntriesOfTheirChunk) {
  QStringList paths;
  QList<bool> dirs;
  for (int i = 0; i < 200; ++i) {
    paths << QStringLiteral("/f%1/same.txt").arg(i);
    dirs << false;
  }
  const FileIndex::Snapshot table = FileIndex::build(paths, dirs);
  const auto candidates = FileIndex::scan(table, "same", 150);
  ASSERT_EQ(candidates.size(), 150u);
  for (int i = 0; i < 150; ++i) EXPECT_EQ(candidates[size_t(i)].index, i);
}

TEST(FileIndexScan, EachChunkKeepsItsOwnBest) {
  // 50000 entries make two chunks; each keeps its best two, so four come back, chunk by chunk.
  QStringList paths;
  QList<bool> dirs(50000, false);
  for (int i = 0; i < 50000; ++i) paths << QStringLiteral("/d/item%1").arg(i);
  for (int i : {3, 7, 9, 25003, 25010}) paths[i] = QStringLiteral("/d/report%1.txt").arg(i);
  const FileIndex::Snapshot table = FileIndex::build(paths, dirs);
  const auto candidates = FileIndex::scan(table, "report", 2);
  std::vector<int> indices;
  for (const auto& c : candidates) indices.push_back(c.index);
  EXPECT_EQ(indices, (std::vector<int>{3, 7, 25003, 25010}));
  EXPECT_EQ(FileIndex::scan(table, "zzzz", 2).size(), 0u);
  EXPECT_EQ(FileIndex::scan(table, "", 2).size(), 0u);
}

TEST(FileIndexScan, KeepsWhatTheMatcherWouldOverEveryEntry) {
  // Names of every kind of byte, and queries of letters, digits, punctuation, other scripts and
  // several words: the scan's pre-tests must never lose a match.
  const QStringList stems{"Report 2024", "report_final-v2", "IMG_4821", "img.48", "Über Café", "main.cpp",
                          "quarterly notes", "q3 plan", "notes (copy)", "a-b_c.d e", "48", "\u65e5\u672c"};
  QStringList paths;
  QList<bool> dirs;
  for (int i = 0; i < 600; ++i) {
    paths << QStringLiteral("/t/%1 %2.%3").arg(stems[i % stems.size()]).arg(i % 97).arg(i % 3 ? "txt" : "md");
    dirs << (i % 5 == 0);
  }
  const FileIndex::Snapshot table = FileIndex::build(paths, dirs);
  for (const char* text : {"rep", "img_48", "img 48", "48", "uber", "cafe 2", "main.cpp", "q3 plan", "(copy)",
                           "b_c", "d e", "\xe6\x97\xa5", "zz", "notes copy", "report 2024 md"}) {
    const QByteArray query(text);
    const Matcher::Query q(query);
    std::vector<FileIndex::Candidate> expected;
    for (size_t i = 0; i < table.count(); ++i) {
      const double score = Matcher::score(q, Matcher::letterMask(table.bytes.constData() + table.starts[i], table.lens[i]),
                                            table.bytes.constData(), size_t(table.starts[i]), table.lens[i]);
      if (score > 0) expected.push_back({int32_t(i), score});
    }
    std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.score > b.score; });
    if (expected.size() > 40) expected.resize(40);
    const auto found = FileIndex::scan(table, query, 40);
    ASSERT_EQ(found.size(), expected.size()) << text;
    for (size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].index, expected[i].index) << text << " #" << i;
      EXPECT_EQ(found[i].score, expected[i].score) << text << " #" << i;
    }
  }
}

// `count` names of 1 to 60 letters, digits and separators, mostly short, for the scan's tests.
FileIndex::Snapshot randomNames(unsigned seed, int count = 60000) {
  std::mt19937 random(seed);
  const std::string alphabet = "aaabcdeeefghiijklmnoopqrrsttuvwxyz0123456789 -._";
  QStringList paths;
  QList<bool> dirs;
  for (int i = 0; i < count; ++i) {
    std::string name;
    const size_t length = 1 + random() % (random() % 4 == 0 ? 60 : 18);
    for (size_t k = 0; k < length; ++k) name += alphabet[random() % alphabet.size()];
    paths << QStringLiteral("/t/") + QString::fromStdString(name);
    dirs << false;
  }
  const FileIndex::Snapshot table = FileIndex::build(paths, dirs);
  return table;
}

// What matching every name of entries [begin, end) keeps: the best `limit` by score, at equal
// scores the earlier entry first.
std::vector<FileIndex::Candidate> bestOfEveryName(const FileIndex::Snapshot& table, const QByteArray& query,
                                                  size_t begin, size_t end, size_t limit) {
  const Matcher::Query q(query);
  std::vector<FileIndex::Candidate> found;
  for (size_t i = begin; i < end; ++i) {
    const double score = Matcher::score(q, Matcher::letterMask(table.bytes.constData() + table.starts[i], table.lens[i]),
                                        table.bytes.constData(), size_t(table.starts[i]), table.lens[i]);
    if (score > 0) found.push_back({int32_t(i), score});
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.score > b.score; });
  if (found.size() > limit) found.resize(limit);
  return found;
}

// Entries that are not one of the table's chunks are scanned in entry order, the masks of each
// name made as it comes, with the same bounds: that way too keeps exactly what matching every name
// keeps, and tells the next query nothing.
TEST(FileIndexScan, ARangeThatIsNoChunkKeepsWhatMatchingEveryNameKeeps) {
  const FileIndex::Snapshot table = randomNames(13, 20000);
  const std::pair<size_t, size_t> ranges[] = {{0, 19999}, {5, 12000}, {19000, 20000}};
  for (const auto& [begin, end] : ranges) {
    ASSERT_FALSE(table.isChunk(begin, end));
    for (const char* text : {"r", "e", "7", "e-", "ee", "a.b", "abc", "x y", "e e"}) {
      for (const size_t limit : {size_t(1), size_t(40), size_t(150)}) {
        const QByteArray query(text);
        std::vector<FileIndex::Candidate> found;
        FileIndex::ChunkMatches matched{true, {1, 2}, {3}};
        FileIndex::scanChunk(table, Matcher::Query(query), begin, end, limit, found, nullptr, &matched);
        const auto expected = bestOfEveryName(table, query, begin, end, limit);
        const std::string where = std::string(text) + " in [" + std::to_string(begin) + ", " + std::to_string(end) +
                                  ") limit " + std::to_string(limit);
        EXPECT_FALSE(matched.complete) << where;
        EXPECT_TRUE(matched.first.empty() && matched.later.empty()) << where;
        ASSERT_EQ(found.size(), expected.size()) << where;
        for (size_t i = 0; i < found.size(); ++i) {
          EXPECT_EQ(found[i].index, expected[i].index) << where << " #" << i;
          EXPECT_EQ(found[i].score, expected[i].score) << where << " #" << i;
        }
      }
    }
  }
}

// The scan passes over names whose best possible score cannot enter a chunk's list, and visits
// short names first. Whatever it skips, it must keep exactly what matching every name keeps.
// The masks are tested four names at a time where the processor can: chunks of an odd size end
// part way through, and both ways are held to the same result.
TEST(FileIndexScan, PassingOverLongNamesLosesNothing) {
  const FileIndex::Snapshot table = randomNames(7, 60003);
  const size_t chunks = size_t(FileIndex::chunkCount(table.count()));
  const size_t size = table.count() / chunks + (table.count() % chunks ? 1 : 0);
  for (const char* text : {"r", "e", "q", "7", "-", "re", "ae", "e-", "a.b", "s_t", "x y", "abc", "etr", "e e", "png", ".t",
                           "ee", "rer", "eae", "oo", "a a"}) {
    for (const size_t limit : {size_t(1), size_t(40), size_t(150)}) {
      const QByteArray query(text);
      std::vector<FileIndex::Candidate> expected;
      for (size_t chunk = 0; chunk < chunks; ++chunk) {
        const auto found = bestOfEveryName(table, query, chunk * size, std::min((chunk + 1) * size, table.count()), limit);
        expected.insert(expected.end(), found.begin(), found.end());
      }
      for (const bool wide : {false, true}) {
        Matcher::setWideComparesForTesting(wide);
        const auto found = FileIndex::scan(table, query, limit);
        Matcher::setWideComparesForTesting(true);
        const char* way = wide ? ", 32-byte compares" : ", 16-byte compares";
        ASSERT_EQ(found.size(), expected.size()) << text << " limit " << limit << way;
        for (size_t i = 0; i < found.size(); ++i) {
          EXPECT_EQ(found[i].index, expected[i].index) << text << " limit " << limit << " #" << i << way;
          EXPECT_EQ(found[i].score, expected[i].score) << text << " limit " << limit << " #" << i << way;
        }
      }
    }
  }
}

// While a query grows, the scan looks only at what the query before it matched. Whatever it
// looks at, it must keep exactly what a fresh scan of the longer query keeps.
TEST(FileIndexScan, NarrowingFromTheQueryBeforeKeepsWhatAFreshScanKeeps) {
  const FileIndex::Snapshot table = randomNames(9);
  const std::vector<std::vector<const char*>> typings = {
      {"r", "re", "rep", "repo"}, {"e", "e ", "e e", "e et"}, {"a", "a.", "a.b", "a.bc"},
      {"s", "s_", "s_t"},         {"7", "7 ", "7 x", "7 xz"},  {"q", "qu", "qui", "quiz"},
      {"o", "oo", "oot", "ooto"}};
  bool narrowed = false;
  for (const size_t limit : {size_t(1), size_t(40), size_t(150)}) {
    for (const auto& typing : typings) {
      std::vector<FileIndex::ChunkMatches> before;
      QByteArray previous;
      for (const char* text : typing) {
        const QByteArray query(text);
        const bool narrows = FileIndex::narrows(previous, query);
        narrowed = narrowed || (narrows && std::any_of(before.begin(), before.end(), [](const auto& c) { return c.complete; }));
        std::vector<FileIndex::ChunkMatches> after;
        const auto found = FileIndex::scan(table, query, limit, narrows ? &before : nullptr, &after);
        const auto fresh = FileIndex::scan(table, query, limit);
        ASSERT_EQ(found.size(), fresh.size()) << text << " limit " << limit;
        for (size_t i = 0; i < found.size(); ++i) {
          EXPECT_EQ(found[i].index, fresh[i].index) << text << " limit " << limit << " #" << i;
          EXPECT_EQ(found[i].score, fresh[i].score) << text << " limit " << limit << " #" << i;
        }
        before = std::move(after);
        previous = query;
      }
    }
  }
  EXPECT_TRUE(narrowed);  // the narrowed path itself was taken
}

TEST(FileIndexScan, OnlyAQueryThatGrowsFromOneWordOrSeveralNarrows) {
  const struct {
    const char* shorter;
    const char* longer;
    bool narrows;
  } cases[] = {{"re", "rep", true},   {"re", "re", false},  {"rep", "re", false}, {"", "a", false},
               {"re", "ra", false},   {"a b", "a bc", true}, {"a b", "a b ", true}, {"a ", "a b", false},
               {" a", " ab", false},  {"ab", "ab c", true}};
  for (const auto& c : cases) EXPECT_EQ(FileIndex::narrows(c.shorter, c.longer), c.narrows) << c.shorter << " -> " << c.longer;
}

TEST(Matcher, TheCeilingIsNeverBelowAScore) {
  std::mt19937 random(11);
  const std::string alphabet = "abcab-._ (c";
  for (int round = 0; round < 20000; ++round) {
    std::string word, name;
    const size_t n = 1 + random() % 4;
    const size_t length = n + random() % 12;
    for (size_t k = 0; k < n; ++k) word += alphabet[random() % alphabet.size()];
    for (size_t k = 0; k < length; ++k) name += alphabet[random() % alphabet.size()];
    if (random() % 3 == 0) name.replace(random() % (length - n + 1), n, word);
    const double score = Matcher::scoreWord(word.data(), n, name.data(), 0, length);
    ASSERT_LE(score, Matcher::maxWordScore(word.data(), n, length)) << word << " in " << name;
    if (name[0] != word[0]) {
      ASSERT_LE(score, Matcher::maxWordScore(word.data(), n, length, false)) << word << " in " << name;
    }
  }
}

TEST_F(FileIndexTest, SearchRanksByScoreThenRecentUseThenPlace) {
  FileIndex index;
  EXPECT_TRUE(index.search("plan", 10, nullptr).isEmpty());  // nothing indexed yet

  makeFile(root_ + "/Plans/plan.txt");
  makeFile(root_ + "/Plans/plan.bin");
  makeFile(root_ + "/Plans/old/plan.txt");
  index.rebuild();
  EXPECT_TRUE(index.search("", 10, nullptr).isEmpty());

  const auto weight = [&](const QString& path) { return path.endsWith("/old/plan.txt") ? 3.0 : 1.0; };
  const QList<SearchResult> rows = index.search("plan", 10, weight);
  ASSERT_EQ(rows.size(), 4);
  EXPECT_EQ(rows[0].id, root_ + "/Plans/old/plan.txt");
  EXPECT_EQ(rows[0].title, "plan.txt");
  EXPECT_EQ(rows[0].path, root_ + "/Plans/old/plan.txt");
  EXPECT_EQ(rows[0].kind, ResultKind::file);
  EXPECT_EQ(rows[1].id, root_ + "/Plans/plan.txt");
  EXPECT_EQ(rows[2].id, root_ + "/Plans/plan.bin");
  EXPECT_EQ(rows[3].title, "Plans");
  EXPECT_EQ(rows[3].kind, ResultKind::folder);
  EXPECT_GT(rows[0].score, rows[1].score);
  EXPECT_NEAR(rows[1].score / rows[2].score, 1.6, 1e-9);  // a document against another extension
  EXPECT_EQ(index.search("plan", 1, weight).size(), 1);
}

// The store's multipliers are worked out on the scan's threads; the rows are those the same
// multipliers give through the ranking alone.
TEST_F(FileIndexTest, RecentUseFromTheStoreRanksAsTheSameMultipliersGivenAlone) {
  makeFile(root_ + "/Plans/plan.txt");
  makeFile(root_ + "/Plans/plan.bin");
  makeFile(root_ + "/Plans/old/plan.txt");
  FileIndex index;
  index.rebuild();
  Frecency store(root_ + "/frecency.json");
  // Used long enough ago that its multiplier has settled: the two searches run a moment apart and
  // a recent use would weigh a hair less in the second.
  store.setRecordForTesting(root_ + "/Plans/old/plan.txt", {100, Frecency::now() - 365 * 86400.0});
  const QList<SearchResult> rows = index.search("plan", 10, store);
  const QList<SearchResult> alone = index.search("plan", 10, [&](const QString& path) { return store.multiplier(path); });
  ASSERT_EQ(rows.size(), 4);
  ASSERT_EQ(rows.size(), alone.size());
  EXPECT_EQ(rows[0].id, root_ + "/Plans/old/plan.txt");
  for (qsizetype i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].id, alone[i].id) << i;
    EXPECT_EQ(rows[i].score, alone[i].score) << i;
  }
}

TEST_F(FileIndexTest, ANameThatIsNotUtf8KeepsItsBytesForTheActions) {
  const QByteArray raw = QFile::encodeName(root_) + "/caf\xe9-menu.txt";
  const int fd = ::open(raw.constData(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ::close(fd);
  FileIndex index;
  index.rebuild();
  const QList<SearchResult> rows = index.search("menu", 10, nullptr);
  ASSERT_EQ(rows.size(), 1);
  // Shown with a replacement character, acted on through the name's own bytes.
  EXPECT_EQ(rows[0].title, QString::fromUtf8("caf\uFFFD-menu.txt"));
  ASSERT_TRUE(rows[0].path);
  EXPECT_EQ(PathBytes::native(*rows[0].path), raw);
  EXPECT_EQ(QByteArray::fromPercentEncoding(Workspace::address(*rows[0].path).toEncoded().mid(7)), raw);
}

TEST_F(FileIndexTest, SubstringCounts) {
  FileIndex index;
  SearchBenchmark::setRunning(false);
  index.installForBenchmark({"/a/x"}, {false});
  EXPECT_EQ(index.entryCount(), 0);  // only while a benchmark runs
  SearchBenchmark::setRunning(true);
  index.installForBenchmark({"/a/Report 2024.pdf", "/a/report-final.doc", "/a/summary.txt"}, {false, false, false});
  SearchBenchmark::setRunning(false);
  EXPECT_EQ(index.entryCount(), 3);
  EXPECT_EQ(index.substringMatchCount({"report"}), 2);
  EXPECT_EQ(index.substringMatchCount({"report", "20"}), 1);
  EXPECT_EQ(index.substringMatchCount({"rpt"}), 0);
  EXPECT_EQ(index.substringMatchCount({}), 3);
  EXPECT_FALSE(QFile::exists(cachePath()));  // nothing written
}

struct ExclusionCase {
  const char* name;
  QString path;  // "<root>" and "<home>" are replaced
  bool excluded;
};

class Exclusions : public ::testing::TestWithParam<ExclusionCase> {};

TEST_P(Exclusions, LookOnlyBelowTheMatchedRoot) {
  // A root inside hidden and skipped folders still follows changes below it.
  const QString root = QDir::homePath() + "/.local/state/build/tree";
  const QString home = QDir::homePath();
  QString path = GetParam().path;
  path.replace("<root>", root).replace("<home>", home);
  EXPECT_EQ(FileIndex::isExcluded(QFile::encodeName(path), {QFile::encodeName(root), QFile::encodeName(home)}),
            GetParam().excluded)
      << path.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    FileIndex, Exclusions,
    ::testing::Values(ExclusionCase{"plainFile", "<root>/notes.txt", false},
                      ExclusionCase{"deepFolder", "<root>/a/b/c", false},
                      ExclusionCase{"theRootItself", "<root>", true},
                      ExclusionCase{"hiddenBelowRoot", "<root>/a/.git/config", true},
                      ExclusionCase{"skippedBelowRoot", "<root>/node_modules/x.js", true},
                      ExclusionCase{"bundle", "<root>/Lib.Framework/x", true},
                      ExclusionCase{"noindex", "<root>/Old.noindex", true},
                      ExclusionCase{"application", "<root>/Tool.app", true},
                      ExclusionCase{"fileNamedBuild", "<root>/docs/build", true},
                      ExclusionCase{"outsideEveryRoot", "/etc/hosts", true},
                      ExclusionCase{"siblingOfRoot", "<root>2/x", true},  // held to the rules below home
                      ExclusionCase{"hiddenBelowHome", "<home>/.config/x", true},
                      ExclusionCase{"mediaFolder", "<home>/Music", true},
                      ExclusionCase{"insideMediaFolder", "<home>/Pictures/a.png", true},
                      ExclusionCase{"besideMediaFolder", "<home>/Pictures2/a.png", false},
                      ExclusionCase{"skippedSubtree", "<home>/go/pkg/x", true}),
    [](const ::testing::TestParamInfo<ExclusionCase>& info) { return std::string(info.param.name); });

class FileIndexLive : public FileIndexTest {
 protected:
  // Applies a batch on the index queue, as the event stream would.
  void apply(FileIndex& index, const QStringList& paths) {
    index.queue().sync([&] { index.apply(paths); });
  }
  QStringList indexed(const FileIndex& index) { return relativePaths(index.indexedPathsForTesting(), root_); }
};

TEST_F(FileIndexLive, ChangesCorrectThePathSetsAndTheTableFollows) {
  makeFile(root_ + "/keep.txt");
  FileIndex index;
  index.rebuild();
  const TraceCapture trace;

  makeFile(root_ + "/new.txt");
  makeFile(root_ + "/node_modules/dep.js");
  makeFolder(root_ + "/Folder");
  apply(index, {root_ + "/new.txt", root_ + "/node_modules/dep.js", root_ + "/Folder", root_ + "/gone.txt"});
  EXPECT_EQ(indexed(index), (QStringList{"Folder/", "keep.txt", "new.txt"}));

  // The table follows after the delay: the crawl's entries in their order, then the new ones.
  ASSERT_TRUE(eventually([&] { return index.entryCount() == 3; }));
  EXPECT_EQ(relativeEntries(index, root_), (QStringList{"keep.txt", "Folder/", "new.txt"}));
  EXPECT_TRUE(trace.lines().contains("index updated live, now 3 entries"));
  // The cache is written just after the table is published.
  EXPECT_TRUE(eventually([&] {
    const auto cached = FileIndex().loadCache();
    return cached && cached->count() == 3u;
  }));
}

TEST_F(FileIndexLive, DeletingAFolderRemovesEverythingBelowIt) {
  for (int i = 0; i < 1000; ++i) makeFile(root_ + QStringLiteral("/Big/f%1.txt").arg(i));
  makeFile(root_ + "/Bigger.txt");
  FileIndex index;
  index.rebuild();
  ASSERT_EQ(index.indexedPathsForTesting().size(), 1002u);
  QDir(root_ + "/Big").removeRecursively();
  apply(index, {root_ + "/Big"});
  EXPECT_EQ(indexed(index), QStringList{"Bigger.txt"});
}

TEST_F(FileIndexLive, AFileReplacedByAFolderIsAChange) {
  makeFile(root_ + "/thing");
  FileIndex index;
  index.rebuild();
  QFile::remove(root_ + "/thing");
  makeFolder(root_ + "/thing");
  apply(index, {root_ + "/thing"});
  EXPECT_EQ(indexed(index), QStringList{"thing/"});
  ASSERT_TRUE(eventually([&] {
    const auto table = index.snapshot();
    return table && table->count() == 1 && table->isDir(0);
  }));
}

TEST_F(FileIndexLive, ChangesInsideABlockedFolderAreIgnored) {
  makeFolder(root_ + "/Documents");
  FileIndex index;
  index.rebuild();
  makeFile(root_ + "/Documents/secret.txt");
  apply(index, {root_ + "/Documents/secret.txt"});
  EXPECT_EQ(indexed(index), QStringList{"Documents/"});
  EXPECT_TRUE(FileAccess::describe().contains("\ntouched protected roots: none\n"));
}

TEST_F(FileIndexLive, StartFollowsCreationRenameAndDeletion) {
  makeFile(root_ + "/Projects/plan.md");
  // A cache from an earlier run is searchable before the crawl ends.
  FileIndex().writeCache({root_ + "/Projects", root_ + "/Projects/plan.md", root_ + "/Old.txt"}, {true, false, false});
  FileIndex index;
  index.start();
  index.queue().flush();
  ASSERT_TRUE(index.isWatching());
  EXPECT_EQ(relativeEntries(index, root_), (QStringList{"Projects/", "Projects/plan.md"}));

  makeFile(root_ + "/Projects/draft.md");
  makeFile(root_ + "/Fresh/deep/inner.txt");  // a new folder tree, made at once
  ASSERT_TRUE(eventually([&] { return index.search("inner", 5, nullptr).size() == 1; }));
  EXPECT_EQ(index.search("draft", 5, nullptr).size(), 1);

  ASSERT_TRUE(QFile::rename(root_ + "/Projects/draft.md", root_ + "/Projects/final.md"));
  ASSERT_TRUE(QDir().rename(root_ + "/Fresh", root_ + "/Moved"));
  ASSERT_TRUE(eventually([&] {
    return index.search("final", 5, nullptr).size() == 1 && index.search("draft", 5, nullptr).isEmpty() &&
           index.indexedPathsForTesting().count(QFile::encodeName(root_ + "/Moved/deep/inner.txt"));
  }));
  // The moved folder is still watched under its new name.
  makeFile(root_ + "/Moved/deep/later.txt");
  ASSERT_TRUE(eventually([&] { return index.search("later", 5, nullptr).size() == 1; }));

  QDir(root_ + "/Moved").removeRecursively();
  const auto sorted = [](QStringList list) {
    list.sort();
    return list;
  };
  EXPECT_TRUE(eventually([&] {
    return sorted(relativeEntries(index, root_)) == QStringList{"Projects/", "Projects/final.md", "Projects/plan.md"};
  })) << relativeEntries(index, root_).join(' ').toStdString();
}

TEST_F(FileIndexLive, RefreshIfStaleCrawlsOnlyWhenOld) {
  FileIndex index;
  index.refreshIfStale(1800);  // never built: crawls
  index.queue().flush();
  const auto first = index.lastBuiltMSecs();
  ASSERT_TRUE(first.has_value());
  makeFile(root_ + "/later.txt");
  index.refreshIfStale(1800);
  index.queue().flush();
  EXPECT_EQ(index.lastBuiltMSecs(), first);
  EXPECT_EQ(index.entryCount(), 0);
  QThread::msleep(5);
  index.refreshIfStale(0);
  index.queue().flush();
  EXPECT_GT(*index.lastBuiltMSecs(), *first);
  EXPECT_EQ(index.entryCount(), 1);
}

// A crawl already on its way (the launch crawl, one after an access change) is not followed by a
// second one when the panel opens before it begins.
TEST_F(FileIndexLive, AStaleCheckBehindAWaitingCrawlAddsNone) {
  for (const bool atLaunch : {true, false}) {
    FileIndex index;
    std::mutex lock;
    std::condition_variable wake;
    bool release = false;
    index.queue().async([&] {
      std::unique_lock guard(lock);
      wake.wait(guard, [&] { return release; });
    });
    if (atLaunch)
      index.start();
    else
      index.accessDidChange();
    // Runs between the waiting crawl and anything queued after this point.
    std::optional<qint64> crawled;
    index.queue().async([&] {
      crawled = index.lastBuiltMSecs();
      QThread::msleep(5);  // a later crawl would end on a later millisecond
    });
    index.refreshIfStale(1800);
    {
      std::lock_guard guard(lock);
      release = true;
    }
    wake.notify_all();
    index.queue().flush();
    ASSERT_TRUE(crawled.has_value()) << atLaunch;
    EXPECT_EQ(index.lastBuiltMSecs(), crawled) << atLaunch;
  }
}

// Live changes waiting to reach the table are already in a crawl that comes first: the table is
// not built and the cache not written a second time for them.
TEST_F(FileIndexLive, ACrawlSupersedesAWaitingTableRebuild) {
  FileIndex index;
  index.rebuild();
  const TraceCapture trace;
  makeFile(root_ + "/new.txt");
  apply(index, {root_ + "/new.txt"});
  index.queue().sync([&] { index.rebuild(); });
  EXPECT_EQ(index.entryCount(), 1);
  // Queued to run after the table rebuild would have.
  std::atomic<bool> passed{false};
  index.queue().asyncAfter(std::chrono::milliseconds(FileIndex::kTableRebuildDelayMs + 50), [&] { passed = true; });
  ASSERT_TRUE(eventually([&] { return passed.load(); }));
  EXPECT_FALSE(trace.lines().join('\n').contains("index updated live"));
}

}  // namespace
