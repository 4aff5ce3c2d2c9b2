#include "foundation/SerialQueue.h"

#include <QThreadPool>

namespace {
thread_local const SerialQueue* tCurrent = nullptr;
}

SerialQueue::SerialQueue(QString label) : label_(std::move(label)) {
  worker_ = std::thread([this] { run(); });
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) {
    if (worker_.get_id() == std::this_thread::get_id())
      worker_.detach();
    else
      worker_.join();
  }
}

void SerialQueue::async(Task task) {
  {
    std::lock_guard guard(lock_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void SerialQueue::asyncAfter(std::chrono::milliseconds delay, Task task) {
  {
    std::lock_guard guard(lock_);
    delayed_.emplace(std::chrono::steady_clock::now() + delay, std::move(task));
  }
  wake_.notify_one();
}

void SerialQueue::sync(const Task& task) {
  if (isCurrent()) {
    task();
    return;
  }
  std::mutex doneLock;
  std::condition_variable doneWake;
  bool done = false;
  async([&] {
    task();
    std::lock_guard guard(doneLock);
    done = true;
    doneWake.notify_one();
  });
  std::unique_lock wait(doneLock);
  doneWake.wait(wait, [&] { return done; });
}

bool SerialQueue::isCurrent() const { return tCurrent == this; }

void SerialQueue::run() {
  tCurrent = this;
  std::unique_lock guard(lock_);
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    while (!delayed_.empty() && delayed_.begin()->first <= now) {
      tasks_.push_back(std::move(delayed_.begin()->second));
      delayed_.erase(delayed_.begin());
    }
    if (!tasks_.empty()) {
      Task task = std::move(tasks_.front());
      tasks_.pop_front();
      guard.unlock();
      task();
      guard.lock();
      continue;
    }
    if (stopping_) return;
    if (delayed_.empty())
      wake_.wait(guard);
    else
      wake_.wait_until(guard, delayed_.begin()->first);
  }
}

namespace GlobalQueue {
void async(std::function<void()> task) {
  QThreadPool::globalInstance()->start(std::move(task));
}
}  // namespace GlobalQueue
