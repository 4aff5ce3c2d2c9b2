/*
 * Runs a real FileEventStream over a temporary folder and checks which paths it reports and how
 * many folders it watches while the tree changes. The stream's callback appends root-relative
 * paths to a list under a mutex, and the test's thread polls that list. Changes arrive with a
 * delay, so a test starts the stream, changes files, waits for the expected paths and only then
 * checks counts or absences.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <mutex>

#include "foundation/SerialQueue.h"
#include "platform/files/FileEvents.h"
#include "support/TestEnvironment.h"
#include "support/TraceCapture.h"

namespace {

// Collects what a stream delivers on its queue.
class FileEventsTest : public ::testing::Test {
 protected:
  void SetUp() override { root_ = TestEnvironment::makeFolder(QStringLiteral("events")); }
  // The callback captures this and writes seen_ under lock_, both of which are destroyed before
  // stream_ and queue_. So the stream is dropped and its queue flushed here, while those members
  // still exist.
  void TearDown() override {
    stream_.reset();
    queue_.flush();
  }

  void start(std::function<bool(const QByteArray&)> shouldWatch = {}, int watchLimit = 0) {
    FileEventStream::Options options;
    options.roots = {root_};
    options.latency = std::chrono::milliseconds(200);
    options.queue = &queue_;
    options.shouldWatch = std::move(shouldWatch);
    options.watchLimitForTesting = watchLimit;
    options.onChanges = [this](const QStringList& paths) {
      std::lock_guard guard(lock_);
      // Cuts the root and the slash after it: with root "/t/events", "/t/events/a/b" becomes
      // "a/b". The root's own path is shorter than the cut and becomes an empty string.
      for (const QString& path : paths) seen_ << path.mid(root_.size() + 1);
    };
    stream_ = FileEventStream::start(std::move(options));
    ASSERT_TRUE(stream_);
  }

  // Waits (with a generous deadline, timing nothing) until every path was reported.
  bool sawAll(const QStringList& paths) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10000) {
      {
        std::lock_guard guard(lock_);
        // Order, repeats and additional paths don't matter; everything gathered since the last
        // forget() counts.
        if (std::all_of(paths.begin(), paths.end(), [&](const QString& p) { return seen_.contains(p); })) return true;
      }
      // The inner scope has released the lock by now, so the callback can append during the sleep.
      QThread::msleep(20);
    }
    return false;
  }
  QStringList seen() {
    std::lock_guard guard(lock_);
    return seen_;
  }
  void forget() {
    std::lock_guard guard(lock_);
    seen_.clear();
  }

  QString root_;
  SerialQueue queue_{QStringLiteral("brevane.test.events")};
  std::unique_ptr<FileEventStream> stream_;
  std::mutex lock_;
  QStringList seen_;
};

TEST_F(FileEventsTest, FollowsFoldersAsTheyComeAndGo) {
  QDir().mkpath(root_ + "/a/b");
  start();
  // The root, a and a/b.
  EXPECT_EQ(stream_->watchedFolders(), 3);

  TestEnvironment::writeFile(root_ + "/a/b/one.txt", "1");
  // A whole tree made at once: what lands before its folder is watched is reported too.
  TestEnvironment::writeFile(root_ + "/new/deep/er/two.txt", "2");
  ASSERT_TRUE(sawAll({"a/b/one.txt", "new", "new/deep", "new/deep/er", "new/deep/er/two.txt"})) << seen().join(' ').toStdString();
  EXPECT_EQ(stream_->watchedFolders(), 6);

  // A folder moved out of the tree is no longer watched; one moved back in is.
  const QString outside = TestEnvironment::makeFolder(QStringLiteral("outside"));
  // "new" was already reported when it was made. Without clearing it, the next wait would succeed
  // at once and the count could be read before the move was handled.
  forget();
  ASSERT_TRUE(QDir().rename(root_ + "/new", outside + "/new"));
  ASSERT_TRUE(sawAll({"new"}));
  EXPECT_EQ(stream_->watchedFolders(), 3);
  forget();
  TestEnvironment::writeFile(outside + "/new/unseen.txt", "x");
  ASSERT_TRUE(QDir().rename(outside + "/new", root_ + "/back"));
  ASSERT_TRUE(sawAll({"back", "back/unseen.txt", "back/deep/er/two.txt"}));
  TestEnvironment::writeFile(root_ + "/back/deep/later.txt", "x");
  ASSERT_TRUE(sawAll({"back/deep/later.txt"}));
  EXPECT_FALSE(seen().contains("new/unseen.txt"));

  // Renamed inside the tree: what is made below it later is reported under the new name.
  forget();
  ASSERT_TRUE(QDir().rename(root_ + "/back", root_ + "/moved"));
  TestEnvironment::writeFile(root_ + "/moved/deep/er/three.txt", "3");
  ASSERT_TRUE(sawAll({"back", "moved", "moved/deep/er/three.txt"})) << seen().join(' ').toStdString();
  EXPECT_FALSE(seen().contains("back/deep/er/three.txt"));
  EXPECT_EQ(stream_->watchedFolders(), 6);

  forget();
  QDir(root_ + "/moved").removeRecursively();
  ASSERT_TRUE(sawAll({"moved", "moved/deep"}));
  // Back to the root, a and a/b, as moved, deep and er are gone.
  EXPECT_EQ(stream_->watchedFolders(), 3);
}

TEST_F(FileEventsTest, SkippedFoldersAreNotWatched) {
  QDir().mkpath(root_ + "/node_modules/pkg");
  start([](const QByteArray& folder) { return !folder.endsWith("/node_modules"); });
  EXPECT_EQ(stream_->watchedFolders(), 1);
  TestEnvironment::writeFile(root_ + "/node_modules/pkg/index.js", "x");
  TestEnvironment::writeFile(root_ + "/marker.txt", "x");
  // An absence can't be waited for, so the file written last serves as the signal to look.
  ASSERT_TRUE(sawAll({"marker.txt"}));
  EXPECT_FALSE(seen().contains("node_modules/pkg/index.js"));
}

TEST_F(FileEventsTest, AtTheWatchLimitItSaysSoOnceAndKeepsGoing) {
  const TraceCapture trace;
  for (const char* folder : {"/a", "/b", "/c"}) QDir().mkpath(root_ + folder);
  // Two watches cover the root and one of its three subfolders. Folder d, made later, finds no
  // watch left either, yet the message must still appear once.
  start({}, 2);
  EXPECT_TRUE(stream_->limitReached());
  EXPECT_EQ(stream_->watchedFolders(), 2);
  TestEnvironment::writeFile(root_ + "/top.txt", "x");
  QDir().mkpath(root_ + "/d");
  ASSERT_TRUE(sawAll({"top.txt", "d"}));
  EXPECT_EQ(trace.lines().count(QStringLiteral(
                "could not watch every folder for changes: the system limit of inotify watches "
                "(fs.inotify.max_user_watches) is reached; the other folders are kept current by full crawls")),
            1);
}

TEST_F(FileEventsTest, ARemovedRootIsReported) {
  start();
  QDir(root_).removeRecursively();
  ASSERT_TRUE(sawAll({""}));  // the root's own path
}

}  // namespace
