#include <gtest/gtest.h>

#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

#include "foundation/ConcurrentLoop.h"
#include "foundation/MainThread.h"
#include "foundation/Notifications.h"
#include "foundation/SerialQueue.h"

TEST(SerialQueue, RunsInOrderOnOneThreadAndSyncWaits) {
  SerialQueue queue("brevane.test");
  std::vector<int> order;
  std::atomic<int> threads{0};
  Qt::HANDLE seen = nullptr;
  for (int i = 0; i < 100; ++i)
    queue.async([&, i] {
      if (seen != QThread::currentThreadId()) ++threads;
      seen = QThread::currentThreadId();
      order.push_back(i);
    });
  queue.flush();
  ASSERT_EQ(order.size(), 100u);
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  EXPECT_EQ(threads.load(), 1);
  bool inside = false;
  queue.sync([&] {
    queue.sync([&] { inside = queue.isCurrent(); });  // nested sync runs inline
  });
  EXPECT_TRUE(inside);
}

TEST(SerialQueue, DelayedTasksRunInDueOrderAfterImmediateOnes) {
  SerialQueue queue("brevane.test.delay");
  std::vector<int> order;
  std::atomic<bool> done{false};
  queue.asyncAfter(std::chrono::milliseconds(60), [&] { order.push_back(3); done = true; });
  queue.asyncAfter(std::chrono::milliseconds(20), [&] { order.push_back(2); });
  queue.async([&] { order.push_back(1); });
  while (!done) QThread::msleep(5);
  queue.flush();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(Notifications, DeliversOnThePostingThreadOrOnMain) {
  auto& hub = Notifications::shared();
  QStringList direct;
  std::atomic<bool> onMain{false};
  const int a = hub.observe("brevane.test.note", [&](const QVariant& o) { direct << o.toString(); });
  const int b = hub.observe("brevane.test.note", [&](const QVariant&) { onMain = MainThread::isCurrent(); },
                            Notifications::Delivery::main);
  SerialQueue queue("brevane.test.poster");
  queue.sync([&] { hub.post("brevane.test.note", QStringLiteral("x")); });
  EXPECT_EQ(direct, QStringList({"x"}));
  EXPECT_FALSE(onMain);
  MainThread::pump(50);
  EXPECT_TRUE(onMain);
  hub.remove(a);
  hub.remove(b);
  hub.post("brevane.test.note", QStringLiteral("y"));
  EXPECT_EQ(direct.size(), 1);
}

TEST(Notifications, ObserverEndsWithItsContext) {
  int calls = 0;
  {
    QObject context;
    Notifications::shared().observe("brevane.test.ctx", [&](const QVariant&) { ++calls; },
                                    Notifications::Delivery::postingThread, &context);
    Notifications::shared().post("brevane.test.ctx");
  }
  Notifications::shared().post("brevane.test.ctx");
  EXPECT_EQ(calls, 1);
}

TEST(ConcurrentLoop, RunsEveryIterationOnceEvenWhenCallersOverlap) {
  // Two loops at once share the pool: each must still finish all of its own iterations.
  constexpr size_t kCount = 5000;
  std::vector<std::atomic<int>> first(kCount), second(kCount);
  SerialQueue other("brevane.test.loop");
  other.async([&] { ConcurrentLoop::run(kCount, [&](size_t i) { ++second[i]; }); });
  ConcurrentLoop::run(kCount, [&](size_t i) { ++first[i]; });
  other.flush();
  for (size_t i = 0; i < kCount; ++i) {
    ASSERT_EQ(first[i].load(), 1) << i;
    ASSERT_EQ(second[i].load(), 1) << i;
  }
  int ran = 0;
  ConcurrentLoop::run(0, [&](size_t) { ++ran; });
  ConcurrentLoop::run(1, [&](size_t) { ++ran; });
  EXPECT_EQ(ran, 1);
}

TEST(ConcurrentLoop, EveryThreadOfThePoolJoinsALoop) {
  // The pool's threads wake one another: a loop with as many iterations as there are threads,
  // each waiting for all the others to begin, ends only if every one of them was woken.
  const size_t threads = size_t(std::clamp(QThread::idealThreadCount(), 1, 8));
  for (int round = 0; round < 20; ++round) {
    std::atomic<size_t> begun{0};
    std::atomic<bool> allBegan{true};
    ConcurrentLoop::run(threads, [&](size_t) {
      ++begun;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (begun.load() < threads) {
        if (std::chrono::steady_clock::now() > deadline) {
          allBegan = false;
          return;
        }
        std::this_thread::yield();
      }
    });
    ASSERT_TRUE(allBegan) << "round " << round;
  }
}

TEST(ConcurrentLoop, ThePoolSleepsBetweenLoops) {
  // Every keystroke runs a loop; between them the pool's threads must wait without keeping a
  // processor busy, or a search that takes a fraction of a millisecond costs many times that.
  std::atomic<int> ran{0};
  ConcurrentLoop::run(8, [&](size_t) { ++ran; });  // the pool is up
  const auto processorSeconds = [] {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
  };
  const double before = processorSeconds();
  for (int i = 0; i < 100; ++i) {
    ConcurrentLoop::run(8, [&](size_t) { ++ran; });
    QThread::msleep(3);
  }
  EXPECT_EQ(ran.load(), 808);
  // Waking seven threads a hundred times costs some processor time; keeping them busy in
  // between costs several times more (about 7 ms a loop).
  EXPECT_LT(processorSeconds() - before, 0.3);
}
