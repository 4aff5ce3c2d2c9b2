#include <gtest/gtest.h>

#include "search/IndexedPaths.h"

namespace {

std::shared_ptr<const PathTable> tableOf(std::initializer_list<std::pair<const char*, bool>> items) {
  PathTableBuilder builder;
  for (const auto& [path, dir] : items) builder.add(path, dir);
  return std::make_shared<const PathTable>(builder.take());
}

QStringList contents(const PathTable& table) {
  QStringList out;
  for (size_t i = 0; i < table.size(); ++i) out << QString::fromUtf8(table.path(i)) + (table.isDir(i) ? "/" : "");
  return out;
}

QStringList contents(const IndexedPaths& set) { return contents(*set.entries()); }

TEST(PathTable, KeepsEachFolderOnceWhateverTheOrder) {
  const auto table = tableOf({{"/r/a", true}, {"/r/a/x", false}, {"/r/b/y", false}, {"/r/a/z", true}, {"top", false}});
  EXPECT_EQ(contents(*table), (QStringList{"/r/a/", "/r/a/x", "/r/b/y", "/r/a/z/", "top"}));
  EXPECT_EQ(table->folderCount(), 3u);  // "/r", "/r/a", "/r/b"
  EXPECT_EQ(table->folderOf[1], table->folderOf[3]);
  EXPECT_EQ(table->folderOf[4], -1);
  EXPECT_EQ(table->folder(2), QByteArrayView("/r/b"));
  EXPECT_EQ(table->name(2), QByteArrayView("y"));
}

// An entry whose folder is not the one before it looks that folder up among all those seen. A
// lookup reads a folder's path only where 32 bits of their hashes agree, so a folder seen before
// costs one read and a new one none, and a growing table reads none: the paths lie all over
// memory, and the reads on the way made each entry cost more the more folders there were.
TEST(PathTable, ALookupReadsOnlyThePathOfTheFolderItFinds) {
  constexpr int kFolders = 4000;
  PathTableBuilder builder;
  for (int round = 0; round < 3; ++round)
    for (int f = 0; f < kFolders; ++f)
      builder.add("/r/folder-" + QByteArray::number(f) + "/file-" + QByteArray::number(round), false);
  EXPECT_EQ(builder.pathsRead(), size_t(2 * kFolders));
  const PathTable table = builder.take();
  ASSERT_EQ(table.folderCount(), size_t(kFolders));
  for (size_t i : {size_t(0), size_t(kFolders + 17), size_t(3 * kFolders - 1)}) {
    const int f = int(i % kFolders);
    EXPECT_EQ(table.path(i), "/r/folder-" + QByteArray::number(f) + "/file-" + QByteArray::number(int(i / kFolders)));
    EXPECT_EQ(table.folderOf[i], table.folderOf[size_t(f)]);
  }
}

TEST(PathTable, SameEntriesComparesPathsAndFlagsInOrderNotFolderNumbers) {
  const auto base = tableOf({{"/r/a", true}, {"/r/a/x", false}, {"/r/a/y", false}, {"/r/b/z", false}, {"top", false}});
  // The same paths with the folders numbered otherwise: a folder nothing is in comes first.
  PathTable renumbered;
  const int32_t unused = renumbered.addFolder("/unused");
  const int32_t r = renumbered.addFolder("/r"), rb = renumbered.addFolder("/r/b"), ra = renumbered.addFolder("/r/a");
  ASSERT_EQ(unused, 0);
  renumbered.add(r, "a", true);
  renumbered.add(ra, "x", false);
  renumbered.add(ra, "y", false);
  renumbered.add(rb, "z", false);
  renumbered.add(-1, "top", false);
  EXPECT_TRUE(base->sameEntries(renumbered));
  EXPECT_TRUE(renumbered.sameEntries(*base));

  struct Case {
    const char* name;
    std::shared_ptr<const PathTable> table;
  };
  const Case differing[] = {
      {"aFlag", tableOf({{"/r/a", false}, {"/r/a/x", false}, {"/r/a/y", false}, {"/r/b/z", false}, {"top", false}})},
      {"aName", tableOf({{"/r/a", true}, {"/r/a/x", false}, {"/r/a/w", false}, {"/r/b/z", false}, {"top", false}})},
      {"onlyAFolder", tableOf({{"/r/a", true}, {"/r/a/x", false}, {"/r/a/y", false}, {"/r/c/z", false}, {"top", false}})},
      {"aFolderWithinARun", tableOf({{"/r/a", true}, {"/r/a/x", false}, {"/r/c/y", false}, {"/r/b/z", false}, {"top", false}})},
      {"namesMovedBetweenEntries", tableOf({{"/r/a", true}, {"/r/a/xy", false}, {"/r/a/", false}, {"/r/b/z", false}, {"top", false}})},
      {"withoutAFolder", tableOf({{"/r/a", true}, {"/r/a/x", false}, {"/r/a/y", false}, {"/r/b/z", false}, {"/top", false}})},
      {"order", tableOf({{"/r/a", true}, {"/r/a/y", false}, {"/r/a/x", false}, {"/r/b/z", false}, {"top", false}})},
      {"oneMore", tableOf({{"/r/a", true}, {"/r/a/x", false}, {"/r/a/y", false}, {"/r/b/z", false}, {"top", false}, {"more", false}})},
  };
  for (const Case& c : differing) {
    EXPECT_FALSE(base->sameEntries(*c.table)) << c.name;
    EXPECT_FALSE(c.table->sameEntries(*base)) << c.name;
  }
}

TEST(IndexedPaths, AnswersFromTheSharedTableAndKeepsItsOrder) {
  IndexedPaths set;
  const auto table = tableOf({{"/r/b", false}, {"/r/a", true}, {"/r/a.txt", false}, {"/r/a/x", false}, {"/r/b", true}});
  set.reset(table);
  // A path listed twice keeps its first flag and counts once.
  EXPECT_EQ(set.size(), 4u);
  EXPECT_EQ(set.find("/r/b"), std::optional<bool>(false));
  EXPECT_EQ(set.find("/r/a"), std::optional<bool>(true));
  EXPECT_EQ(set.find("/r/zz"), std::nullopt);
  EXPECT_EQ(set.find("/q/a"), std::nullopt);
  EXPECT_EQ(contents(set), (QStringList{"/r/b", "/r/a/", "/r/a.txt", "/r/a/x"}));
  // Unchanged, the set is the table itself: no second copy of any path.
  IndexedPaths plain;
  const auto other = tableOf({{"/s/one", false}});
  plain.reset(other);
  EXPECT_EQ(plain.entries().get(), other.get());
}

TEST(IndexedPaths, ChangesCountAsTheLiveUpdatesCountThem) {
  IndexedPaths set;
  set.reset(tableOf({{"/r/a", true}, {"/r/a/1", false}, {"/r/a/2", true}, {"/r/a/2/3", false}, {"/r/a-b", false},
                     {"/r/a.txt", false}, {"/r/a-b/4", false}}));
  // A new path, then the same again; a flag that changes; one that does not.
  EXPECT_EQ(set.set("/r/new", false), 1);
  EXPECT_EQ(set.set("/r/new", false), 0);
  EXPECT_EQ(set.set("/r/new", true), 1);
  EXPECT_EQ(set.set("/r/a.txt", true), 1);
  EXPECT_EQ(set.set("/r/a-b", false), 0);
  EXPECT_EQ(set.set("/r/a/new", false), 1);

  // A folder with everything below it, the live addition too; its neighbours, whose names
  // begin the same way, stay.
  EXPECT_EQ(set.erase("/r/a"), 1);
  EXPECT_EQ(set.eraseBelow("/r/a"), 4);
  EXPECT_EQ(set.erase("/r/a"), 0);
  EXPECT_EQ(set.eraseBelow("/r/a"), 0);
  EXPECT_EQ(set.erase("/r/new"), 1);
  EXPECT_EQ(set.size(), 3u);
  EXPECT_EQ(contents(set), (QStringList{"/r/a-b", "/r/a.txt/", "/r/a-b/4"}));

  // A removed path that comes back, after the changes were folded in and before.
  EXPECT_EQ(set.set("/r/a", true), 1);
  IndexedPaths copy = set;
  EXPECT_EQ(copy.erase("/r/a"), 1);
  EXPECT_EQ(copy.set("/r/a", false), 1);
  EXPECT_EQ(copy.find("/r/a"), std::optional<bool>(false));
  EXPECT_EQ(contents(copy), (QStringList{"/r/a", "/r/a-b", "/r/a.txt/", "/r/a-b/4"}));
  EXPECT_EQ(contents(set), (QStringList{"/r/a/", "/r/a-b", "/r/a.txt/", "/r/a-b/4"}));

  // Folded in, the changes are the new table; a flag set back is no change.
  set.reset(set.entries());
  EXPECT_EQ(set.set("/r/a.txt", false), 1);
  EXPECT_EQ(set.set("/r/a.txt", true), 1);
  EXPECT_EQ(set.find("/r/a.txt"), std::optional<bool>(true));
  EXPECT_EQ(set.eraseBelow("/r"), 4);
  EXPECT_EQ(set.size(), 0u);
}

}  // namespace
