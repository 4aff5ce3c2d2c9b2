/*
 * Hands work to the thread that owns the QCoreApplication object by queuing calls on that object,
 * so they run only while its event loop turns; without an application the function is dropped.
 */
#include "foundation/MainThread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

namespace MainThread {
bool isCurrent() {
  auto* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

void async(std::function<void()> fn) {
  auto* app = QCoreApplication::instance();
  if (!app) return;
  QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

void sync(const std::function<void()>& fn) {
  auto* app = QCoreApplication::instance();
  if (!app) return;
  if (isCurrent()) {
    fn();
    return;
  }
  // A blocking call queued to the caller's own thread would deadlock, hence the inline branch
  // above.
  QMetaObject::invokeMethod(app, fn, Qt::BlockingQueuedConnection);
}

void after(int milliseconds, std::function<void()> fn) {
  auto* app = QCoreApplication::instance();
  if (!app) return;
  if (isCurrent()) {
    QTimer::singleShot(milliseconds, app, std::move(fn));
    return;
  }
  // The delay starts counting only once the main thread takes this call.
  async([milliseconds, fn = std::move(fn)]() mutable {
    QTimer::singleShot(milliseconds, QCoreApplication::instance(), std::move(fn));
  });
}

// Other events run inside this call, so callers can be re-entered.
void pump(int milliseconds) {
  QEventLoop loop;
  QTimer::singleShot(std::max(0, milliseconds), &loop, &QEventLoop::quit);
  loop.exec();
}
}  // namespace MainThread
