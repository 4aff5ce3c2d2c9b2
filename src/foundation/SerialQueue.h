#pragma once
// A named serial work queue: first in, first out, one worker thread, like the dispatch queues
// ("brevane.search", "brevane.index", ...) the stores and searches run on.
#include <QString>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

class SerialQueue {
 public:
  using Task = std::function<void()>;

  explicit SerialQueue(QString label);
  ~SerialQueue();  // finishes the tasks already queued (not the delayed ones), then stops
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const QString& label() const { return label_; }
  void async(Task task);
  void asyncAfter(std::chrono::milliseconds delay, Task task);
  // Runs the task on the queue and waits for it; run inline when already on this queue.
  void sync(const Task& task);
  // Waits until every task queued before this call has run (the "empty sync" of a store).
  void flush() { sync([] {}); }
  bool isCurrent() const;

 private:
  void run();

  QString label_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  std::multimap<std::chrono::steady_clock::time_point, Task> delayed_;
  bool stopping_ = false;
  std::thread worker_;
};

// Work that may run on any thread at once (the global concurrent queues).
namespace GlobalQueue {
void async(std::function<void()> task);
}
