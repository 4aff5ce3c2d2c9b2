#include "foundation/ConcurrentLoop.h"

#include <QThread>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr std::chrono::microseconds kLongestAwakeWait{1000};

// A short wait in a busy loop, kind to a sibling thread of the same core.
inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// One loop in flight: its iterations are handed out one at a time to whoever asks first.
struct Job {
  const std::function<void(size_t)>* body = nullptr;
  size_t count = 0;
  std::atomic<size_t> next{0};
  std::atomic<size_t> done{0};
};

// Threads kept for concurrent loops alone. Waking a sleeping thread costs the waker a system
// call, and one call that wakes them all wakes them one after another: the last starts long after
// the first, and the caller only after all. So a loop wakes one thread and starts on the calling
// thread at once, and each woken thread wakes two more before it starts: all are running after a
// few wake-ups' time, whoever is ready first taking the next iteration. Between loops the threads
// sleep; nothing polls.
class LoopPool {
 public:
  static LoopPool& shared() {
    static LoopPool* pool = new LoopPool;  // lives as long as the process
    return *pool;
  }

  size_t helpers() const { return helpers_.size(); }

  void run(size_t count, const std::function<void(size_t)>& body) {
    auto job = std::make_shared<Job>();
    job->body = &body;
    job->count = count;
    uint32_t generation = 0;
    {
      std::lock_guard guard(lock_);
      job_ = job;
      generation = ++generation_;
    }
    wake(0, generation);
    const auto began = std::chrono::steady_clock::now();
    work(*job);
    // Iterations still running on other threads began after the caller's own and take about as
    // long: for that long it waits awake, as a thread put to sleep here takes tens of
    // microseconds to wake again, a tenth of a short search. Then the last one to finish says so.
    const auto now = std::chrono::steady_clock::now();
    const auto awakeUntil = now + std::min<std::chrono::steady_clock::duration>(now - began, kLongestAwakeWait);
    while (job->done.load(std::memory_order_acquire) < count && std::chrono::steady_clock::now() < awakeUntil) pause();
    std::unique_lock guard(lock_);
    finished_.wait(guard, [&] { return job->done.load(std::memory_order_acquire) >= count; });
    if (job_ == job) job_.reset();
  }

 private:
  struct Helper {
    std::atomic<uint32_t> woken{0};  // the last loop it was woken for
    std::atomic<bool> busy{false};   // between wake-ups: at work, or on its way to sleep
  };

  LoopPool() {
    const int ideal = std::max(1, QThread::idealThreadCount());
    const size_t count = size_t(std::min(ideal, 8) - 1);
    for (size_t i = 0; i < count; ++i) helpers_.push_back(std::make_unique<Helper>());
    for (size_t i = 0; i < count; ++i) std::thread([this, i] { loop(i); }).detach();
  }

  // Wakes the helper at `index` and, through it, those below it for a loop. A helper still at
  // work on another loop (another caller's) takes this one up when it is done; those below it
  // are woken at once.
  void wake(size_t index, uint32_t generation) {
    if (index >= helpers_.size()) return;
    Helper& helper = *helpers_[index];
    helper.woken.store(generation);
    if (helper.busy.load()) {
      wake(2 * index + 1, generation);
      wake(2 * index + 2, generation);
    } else {
      helper.woken.notify_one();
    }
  }

  // Runs iterations until none are left; the body may be gone once every one was handed out.
  void work(Job& job) {
    size_t ran = 0;
    for (size_t i = job.next.fetch_add(1); i < job.count; i = job.next.fetch_add(1)) {
      (*job.body)(i);
      ++ran;
    }
    if (ran == 0) return;
    if (job.done.fetch_add(ran, std::memory_order_acq_rel) + ran == job.count) {
      std::lock_guard guard(lock_);
      finished_.notify_all();
    }
  }

  void loop(size_t index) {
    Helper& self = *helpers_[index];
    uint32_t seen = 0;
    for (;;) {
      // Either a waker sees it idle and wakes it, or it sees the waker's loop and goes on.
      self.busy.store(false);
      self.woken.wait(seen);
      self.busy.store(true);
      seen = self.woken.load();
      wake(2 * index + 1, seen);
      wake(2 * index + 2, seen);
      std::shared_ptr<Job> job;
      {
        std::lock_guard guard(lock_);
        job = job_;
      }
      if (job) work(*job);
    }
  }

  std::mutex lock_;
  std::condition_variable finished_;
  uint32_t generation_ = 0;  // under the lock
  std::shared_ptr<Job> job_;
  std::vector<std::unique_ptr<Helper>> helpers_;  // fixed once made
};

}  // namespace

namespace ConcurrentLoop {
void run(size_t count, const std::function<void(size_t)>& body) {
  if (count == 0) return;
  if (count == 1 || LoopPool::shared().helpers() == 0) {
    for (size_t i = 0; i < count; ++i) body(i);
    return;
  }
  LoopPool::shared().run(count, body);
}
}  // namespace ConcurrentLoop
