#include <gtest/gtest.h>

#include "search/IndexedPaths.h"

namespace {

PathList listOf(std::initializer_list<std::pair<const char*, bool>> items) {
  PathList list;
  for (const auto& [path, dir] : items) list.append(path, dir);
  return list;
}

QStringList contents(IndexedPaths& set) {
  const PathList list = set.entries();
  QStringList out;
  for (size_t i = 0; i < list.size(); ++i) out << QString::fromUtf8(list.path(i)) + (list.isDir(i) ? "/" : "");
  return out;
}

TEST(IndexedPaths, KeepsPathsSortedWithoutRepeats) {
  IndexedPaths set;
  set.reset(listOf({{"/r/b", false}, {"/r/a", true}, {"/r/a.txt", false}, {"/r/a/x", false}, {"/r/b", true}}));
  EXPECT_EQ(set.size(), 4u);
  EXPECT_EQ(contents(set), (QStringList{"/r/a/", "/r/a.txt", "/r/a/x", "/r/b"}));
  EXPECT_EQ(set.find("/r/a"), std::optional<bool>(true));
  EXPECT_EQ(set.find("/r/zz"), std::nullopt);
}

TEST(IndexedPaths, ChangesCountAsTheLiveUpdatesCountThem) {
  IndexedPaths set;
  set.reset(listOf({{"/r/a", true}, {"/r/a/1", false}, {"/r/a/2", true}, {"/r/a/2/3", false}, {"/r/a-b", false},
                    {"/r/a.txt", false}}));
  // A new path, then the same again; a flag that changes; one that does not.
  EXPECT_EQ(set.set("/r/new", false), 1);
  EXPECT_EQ(set.set("/r/new", false), 0);
  EXPECT_EQ(set.set("/r/new", true), 1);
  EXPECT_EQ(set.set("/r/a.txt", true), 1);
  EXPECT_EQ(set.set("/r/a-b", false), 0);
  EXPECT_EQ(set.set("/r/a/new", false), 1);

  // A folder with everything below it, the live addition too; its neighbours stay.
  EXPECT_EQ(set.erase("/r/a"), 1);
  EXPECT_EQ(set.eraseBelow("/r/a"), 4);
  EXPECT_EQ(set.erase("/r/a"), 0);
  EXPECT_EQ(set.eraseBelow("/r/a"), 0);
  EXPECT_EQ(set.erase("/r/new"), 1);
  EXPECT_EQ(set.size(), 2u);
  EXPECT_EQ(contents(set), (QStringList{"/r/a-b", "/r/a.txt/"}));

  // A removed path that comes back, after the changes were folded in and before.
  EXPECT_EQ(set.set("/r/a", true), 1);
  IndexedPaths copy = set;
  EXPECT_EQ(copy.erase("/r/a"), 1);
  EXPECT_EQ(copy.set("/r/a", false), 1);
  EXPECT_EQ(copy.find("/r/a"), std::optional<bool>(false));
  EXPECT_EQ(contents(copy), (QStringList{"/r/a", "/r/a-b", "/r/a.txt/"}));
  EXPECT_EQ(contents(set), (QStringList{"/r/a/", "/r/a-b", "/r/a.txt/"}));
}

}  // namespace
