/*
 * Checks the weight Frecency gives a path for its recorded uses, how the counts survive in a JSON
 * file, and which paths rank first. Several tests count uses in one store, call flush() so that
 * the file is written, and then open a second store on the same file to see what was kept. Others
 * plant a file or set records directly, so the figures don't depend on the clock.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <cmath>
#include <thread>
#include <vector>

#include "foundation/PrivateStore.h"
#include "search/Frecency.h"
#include "support/TestEnvironment.h"

namespace {
QString storeFile() { return TestEnvironment::makeFolder("frecency") + "/frecency.json"; }
constexpr double kDay = 86400;
}  // namespace

// The figures fit 1 + min(2.5, 1.5 * log10(1 + count)) * max(0.15, exp(-days / 14)). 46 uses is
// the first count to reach the cap: 1.5 * log10(47) is about 2.508, while 45 uses give about
// 2.494.
TEST(Frecency, MultiplierFigures) {
  const double now = 1.7e9;
  struct Case {
    qint64 count;
    double ageDays;
    double expected;
  } cases[] = {
      {1, 0, 1 + 1.5 * std::log10(2.0)},                 // 1.4515
      {100, 1, 1 + 2.5 * std::exp(-1.0 / 14)},           // about 3.328
      {1, 60, 1 + 1.5 * std::log10(2.0) * 0.15},         // the decay floor: about 1.0677
      {46, 0, 1 + 2.5},                                  // the weight cap
      {1, -14, 1 + 1.5 * std::log10(2.0)},               // a use dated ahead counts as now
      {100, -30, 1 + 2.5},                               // ... and never passes 3.5
  };
  for (const Case& c : cases) {
    const double got = Frecency::multiplier(Frecency::Record{c.count, now - c.ageDays * kDay}, now);
    EXPECT_NEAR(got, c.expected, 1e-9) << c.count << " uses, " << c.ageDays << " days";
  }
  // Plain rounded numbers, so a slip shared by the formula and the expressions in the table still
  // shows; the tolerances are wider to allow for the rounding.
  EXPECT_NEAR(Frecency::multiplier(Frecency::Record{100, now - kDay}, now), 3.328, 1e-3);
  EXPECT_NEAR(Frecency::multiplier(Frecency::Record{1, now - 60 * kDay}, now), 1.0677, 1e-4);
}

TEST(Frecency, RecordsPersistOwnerOnlyAndReload) {
  const QString file = storeFile();
  {
    Frecency store(file);
    // A path without a record weighs exactly 1, which leaves a score multiplied by it unchanged.
    EXPECT_EQ(store.multiplier("/never"), 1.0);
    store.record("/a/b");
    store.record("/a/b");
    store.flush();
    ASSERT_TRUE(store.recordFor("/a/b"));
    EXPECT_EQ(store.recordFor("/a/b")->count, 2);
  }
  EXPECT_EQ(PrivateStore::permissions(file), "600");
  Frecency again(file);
  ASSERT_TRUE(again.recordFor("/a/b"));
  EXPECT_EQ(again.recordFor("/a/b")->count, 2);
  EXPECT_GT(again.multiplier("/a/b"), 1.0);
}

// One bad entry empties the whole table: in the fourth text "/a" is valid by itself, yet it is
// gone because the count of "/b" is a string.
TEST(Frecency, DamagedFilesGiveAnEmptyTable) {
  const char* bad[] = {
      "not json",
      "[1,2]",
      R"({"/a":{"count":1}})",
      R"({"/a":{"count":1,"lastUsed":5},"/b":{"count":"two","lastUsed":5}})",
      R"({"/a":{"count":1.5,"lastUsed":5}})",
  };
  for (const char* text : bad) {
    const QString file = storeFile();
    TestEnvironment::writeFile(file, text);
    Frecency store(file);
    EXPECT_FALSE(store.recordFor("/a")) << text;
  }
  const QString file = storeFile();
  // The counterpart that must load: a time may have a fraction, a count may not. The half second
  // is exact in binary, so comparing with EXPECT_EQ holds.
  TestEnvironment::writeFile(file, R"({"/a":{"count":3,"lastUsed":1700000000.5}})");
  Frecency store(file);
  ASSERT_TRUE(store.recordFor("/a"));
  EXPECT_EQ(store.recordFor("/a")->count, 3);
  EXPECT_EQ(store.recordFor("/a")->lastUsed, 1700000000.5);
}

TEST(Frecency, TopPathsSkipMissingAndBlockedButKeepTheirRecords) {
  const QString folder = TestEnvironment::makeFolder("top");
  const QString often = TestEnvironment::writeFile(folder + "/often.txt", "x");
  const QString once = TestEnvironment::writeFile(folder + "/once.txt", "x");
  const QString secret = TestEnvironment::writeFile(folder + "/Private/secret.txt", "x");
  const QString gone = folder + "/gone.txt";
  Frecency store(storeFile());
  const double now = Frecency::now();
  // 40 uses weigh about 3.42 and one use about 1.45. The secret and missing paths would weigh 3.5
  // and lead the list if they weren't skipped.
  store.setRecordForTesting(often, {40, now});
  store.setRecordForTesting(once, {1, now});
  store.setRecordForTesting(secret, {99, now});
  store.setRecordForTesting(gone, {99, now});
  const auto blocked = [&](const QString& p) { return p.startsWith(folder + "/Private/"); };
  EXPECT_EQ(store.topPaths(8, blocked), QStringList({often, once}));
  // Skipped paths don't use up the limit, or this list would be empty.
  EXPECT_EQ(store.topPaths(1, blocked), QStringList({often}));
  EXPECT_TRUE(store.recordFor(gone));
  EXPECT_GT(store.multiplier(secret), 3.0);
}

// Uses counted from several threads at once: the file holds every one of them, never a table
// that an older save wrote over a newer one.
TEST(Frecency, TheLastSaveHoldsEveryUse) {
  const QString file = storeFile();
  {
    Frecency store(file);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&store] {
        for (int i = 0; i < 200; ++i) store.record("/shared");
      });
    // Joining first means all 8 * 200 = 1600 uses are counted before flush() is asked to save
    // them.
    for (std::thread& thread : threads) thread.join();
    store.flush();
  }
  Frecency again(file);
  ASSERT_TRUE(again.recordFor("/shared"));
  EXPECT_EQ(again.recordFor("/shared")->count, 1600);
}

// The shared table is read on its own queue: a use counted before the file is in adds to what the
// file holds, and the next save writes both.
TEST(Frecency, AUseCountedWhileTheFileIsReadAddsToIt) {
  const QString file = storeFile();
  {
    Frecency store(file);
    store.record("/kept");
    store.record("/both");
    store.flush();
  }
  Frecency store(file, Frecency::Loading::inBackground);
  store.record("/both");
  store.record("/new");
  store.flush();
  // "/kept" comes from the file alone, "/new" from this store alone, and "/both" has one use from
  // each, 1 + 1 = 2.
  for (const auto& [path, count] : {std::pair{"/kept", 1}, {"/both", 2}, {"/new", 1}}) {
    ASSERT_TRUE(store.recordFor(path)) << path;
    EXPECT_EQ(store.recordFor(path)->count, count) << path;
  }
  Frecency again(file);
  ASSERT_TRUE(again.recordFor("/both"));
  EXPECT_EQ(again.recordFor("/both")->count, 2);
  EXPECT_TRUE(again.recordFor("/new"));
}
