/*
 * Keeps one locked list of observers and, on each post, copies out those whose name matches, then
 * calls them in the order they registered, directly or through the main thread's queue.
 */
#include "foundation/Notifications.h"

#include "foundation/MainThread.h"

Notifications& Notifications::shared() {
  static auto* hub = new Notifications;  // never destroyed: posts may come from queues at exit
  return *hub;
}

int Notifications::observe(const QString& name, Handler handler, Delivery delivery, QObject* context) {
  std::lock_guard guard(lock_);
  const int token = nextToken_++;
  // The flag tells a context since destroyed from none given, as the pointer is null in both
  // cases.
  observers_.push_back({token, name, std::move(handler), delivery, context, context != nullptr});
  return token;
}

void Notifications::remove(int token) {
  std::lock_guard guard(lock_);
  std::erase_if(observers_, [token](const Observer& o) { return o.token == token; });
}

void Notifications::post(const QString& name, const QVariant& object) {
  std::vector<Observer> matching;
  {
    std::lock_guard guard(lock_);
    std::erase_if(observers_, [](const Observer& o) { return o.hasContext && o.context.isNull(); });
    // These are copies, so an observer removed after this still gets the current post.
    for (const Observer& o : observers_)
      if (o.name == name) matching.push_back(o);
  }
  // Handlers run outside the lock so they may post or observe in turn.
  for (const Observer& o : matching) {
    if (o.delivery == Delivery::main && !MainThread::isCurrent()) {
      // The context may be destroyed while the call waits, so it is checked again.
      MainThread::async([o, object] {
        if (!o.hasContext || !o.context.isNull()) o.handler(object);
      });
    } else {
      o.handler(object);
    }
  }
}
