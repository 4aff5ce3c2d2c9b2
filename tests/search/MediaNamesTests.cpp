// The desktop's name search over the media folders the file-name index leaves out: which folders,
// what the crawl keeps of them, the rows a name finds, and how they join the index's rows.
#include <gtest/gtest.h>

#include <QDir>
#include <QSet>

#include "foundation/TextFolding.h"
#include "search/MediaNames.h"
#include "support/TestEnvironment.h"

namespace {
SearchResult scored(const char* id, double score) {
  SearchResult row;
  row.id = QString::fromLatin1(id);
  row.score = score;
  return row;
}

QStringList ids(const QList<SearchResult>& rows) {
  QStringList out;
  for (const SearchResult& r : rows) out << r.id;
  return out;
}

class MediaNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home = QDir::homePath();
    for (const char* path : {"Pictures/sunset.png", "Pictures/2024/Sunset over the bay.JPG", "Pictures/.cache/sunset-thumb.png",
                             "Pictures/node_modules/sunset.js", "Music/sunset.mp3", "Notes/sunset-notes.txt"})
      TestEnvironment::writeFile(home + u'/' + QString::fromLatin1(path), "x");
  }
  void TearDown() override { qunsetenv("BREVANE_INDEX_ROOT"); }
  QString home;
};

TEST_F(MediaNamesTest, OnlyTheMediaFoldersThatExistAndLieInsideATestRoot) {
  const QStringList folders = MediaNames::folders();
  EXPECT_TRUE(folders.contains(home + "/Pictures"));
  EXPECT_TRUE(folders.contains(home + "/Music"));
  EXPECT_FALSE(folders.contains(home + "/Movies"));  // not made here
  qputenv("BREVANE_INDEX_ROOT", home.toUtf8());
  EXPECT_EQ(MediaNames::folders(), folders);
  qputenv("BREVANE_INDEX_ROOT", TestEnvironment::makeFolder(QStringLiteral("elsewhere")).toUtf8());
  EXPECT_TRUE(MediaNames::folders().isEmpty());
}

// The crawl keeps what the index's crawl would (no hidden folders, no skipped ones), and the rows
// are file rows of the names found, with the folder's breadcrumb.
TEST_F(MediaNamesTest, APictureIsFoundByItsName) {
  MediaNames names;
  EXPECT_TRUE(names.search(TextFolding::foldedBytes(QStringLiteral("sunset")), 10, nullptr).isEmpty());  // before a crawl
  names.rebuild();
  const QList<SearchResult> rows = names.search(TextFolding::foldedBytes(QStringLiteral("sunset")), 10, nullptr);
  QSet<QString> paths;
  for (const SearchResult& r : rows) {
    paths << r.path.value_or(QString());
    EXPECT_EQ(r.kind, ResultKind::file);
    EXPECT_GT(r.score, 0);
  }
  EXPECT_EQ(paths, (QSet<QString>{home + "/Pictures/sunset.png", home + "/Pictures/2024/Sunset over the bay.JPG",
                                  home + "/Music/sunset.mp3"}));
  EXPECT_TRUE(names.search(TextFolding::foldedBytes(QStringLiteral("bay")), 10, nullptr).value(0).title ==
              "Sunset over the bay.JPG");
  EXPECT_TRUE(names.search(QByteArray(), 10, nullptr).isEmpty());
  EXPECT_TRUE(names.search(TextFolding::foldedBytes(QStringLiteral("sunset")), 0, nullptr).isEmpty());
  // Recent use weighs a row as it weighs the index's.
  const auto favourite = [&](const QString& path) { return path.endsWith(u".mp3") ? 3.5 : 1.0; };
  EXPECT_EQ(names.search(TextFolding::foldedBytes(QStringLiteral("sunset")), 1, favourite).value(0).path,
            home + "/Music/sunset.mp3");
}

TEST(MediaNamesMerge, BestScoreFirstTheIndexFirstOnATieCutToTheLimit) {
  const QList<SearchResult> index{scored("a", 5), scored("b", 3)};
  const QList<SearchResult> media{scored("c", 4), scored("d", 3), scored("e", 1)};
  EXPECT_EQ(ids(MediaNames::merged(index, media, 3)), (QStringList{"a", "c", "b"}));
  EXPECT_EQ(ids(MediaNames::merged(index, media, 10)), (QStringList{"a", "c", "b", "d", "e"}));
  EXPECT_EQ(ids(MediaNames::merged(index, {}, 1)), (QStringList{"a"}));
  EXPECT_EQ(ids(MediaNames::merged({}, media, 2)), (QStringList{"c", "d"}));
}
}  // namespace
