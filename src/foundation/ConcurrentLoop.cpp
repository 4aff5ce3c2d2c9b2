#include "foundation/ConcurrentLoop.h"

#include <QThread>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// One loop in flight: its iterations are handed out one at a time to whoever asks first.
struct Job {
  const std::function<void(size_t)>* body = nullptr;
  size_t count = 0;
  std::atomic<size_t> next{0};
  std::atomic<size_t> done{0};
};

// Threads kept for concurrent loops alone. A loop wakes them all with one broadcast and starts
// on the calling thread at once, so a short loop never waits for a thread to wake: whoever is
// ready first takes the next iteration. Between loops the threads sleep; nothing polls.
class LoopPool {
 public:
  static LoopPool& shared() {
    static LoopPool* pool = new LoopPool;  // lives as long as the process
    return *pool;
  }

  size_t helpers() const { return threads_.size(); }

  void run(size_t count, const std::function<void(size_t)>& body) {
    auto job = std::make_shared<Job>();
    job->body = &body;
    job->count = count;
    {
      std::lock_guard guard(lock_);
      job_ = job;
      ++generation_;
    }
    wake_.notify_all();
    work(*job);
    // Iterations still running on other threads: the last one to finish says so.
    std::unique_lock guard(lock_);
    finished_.wait(guard, [&] { return job->done.load(std::memory_order_acquire) >= count; });
    if (job_ == job) job_.reset();
  }

 private:
  LoopPool() {
    const int ideal = std::max(1, QThread::idealThreadCount());
    for (int i = 1; i < std::min(ideal, 8); ++i) threads_.emplace_back([this] { loop(); });
    for (auto& thread : threads_) thread.detach();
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

  void loop() {
    uint64_t seen = 0;
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock guard(lock_);
        wake_.wait(guard, [&] { return generation_ != seen; });
        seen = generation_;
        job = job_;
      }
      if (job) work(*job);
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  uint64_t generation_ = 0;  // under the lock
  std::shared_ptr<Job> job_;
  std::vector<std::thread> threads_;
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
