#include "platform/NetworkThread.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QThread>
#include <mutex>

namespace {
struct Loop {
  QThread* thread = nullptr;
  QObject* context = nullptr;          // lives on the thread; work is queued to it
  QNetworkAccessManager* manager = nullptr;
};

Loop& loop() {
  static Loop l;
  static std::once_flag started;
  std::call_once(started, [] {
    l.thread = new QThread;  // ends with the application, never deleted while work may be queued
    l.thread->setObjectName(QStringLiteral("brevane.network"));
    l.context = new QObject;
    l.context->moveToThread(l.thread);
    QObject::connect(l.thread, &QThread::finished, l.context, [] {
      delete loop().manager;
      loop().manager = nullptr;
    });
    l.thread->start();
    if (QCoreApplication* app = QCoreApplication::instance()) {
      QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] {
        loop().thread->quit();
        loop().thread->wait(2000);
      }, Qt::DirectConnection);
    }
  });
  return l;
}
}  // namespace

namespace NetworkThread {
void post(std::function<void(QNetworkAccessManager&)> work) {
  Loop& l = loop();
  QMetaObject::invokeMethod(l.context, [work = std::move(work)] {
    Loop& here = loop();
    if (!here.manager) {
      here.manager = new QNetworkAccessManager;
      // Replies never follow a redirect on their own: a request goes where it was sent or fails.
      here.manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    }
    work(*here.manager);
  }, Qt::QueuedConnection);
}

bool isCurrent() { return QThread::currentThread() == loop().thread; }
}  // namespace NetworkThread
