#include "foundation/ConcurrentLoop.h"

#include <QThreadPool>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace ConcurrentLoop {
void run(size_t count, const std::function<void(size_t)>& body) {
  if (count == 0) return;
  if (count == 1) {
    body(0);
    return;
  }
  struct Shared {
    std::atomic<size_t> next{0};
    size_t count = 0;
    size_t done = 0;
    const std::function<void(size_t)>* body = nullptr;
    std::mutex lock;
    std::condition_variable finished;
  };
  auto shared = std::make_shared<Shared>();
  shared->count = count;
  shared->body = &body;
  // A helper that starts after all work was taken touches nothing but `shared`, so the body may
  // be gone by then.
  const auto work = [](const std::shared_ptr<Shared>& s) {
    size_t ran = 0;
    for (size_t i = s->next.fetch_add(1); i < s->count; i = s->next.fetch_add(1)) {
      (*s->body)(i);
      ++ran;
    }
    if (ran == 0) return;
    std::lock_guard guard(s->lock);
    s->done += ran;
    if (s->done == s->count) s->finished.notify_all();
  };
  QThreadPool* pool = QThreadPool::globalInstance();
  for (size_t helper = 1; helper < count; ++helper) {
    if (!pool->tryStart([shared, work] { work(shared); })) break;
  }
  work(shared);
  std::unique_lock guard(shared->lock);
  shared->finished.wait(guard, [&] { return shared->done == shared->count; });
}
}  // namespace ConcurrentLoop
