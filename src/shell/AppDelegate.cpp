#include "shell/AppDelegate.h"

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include "foundation/MainThread.h"
#include "foundation/Notifications.h"
#include "foundation/PrivateStore.h"

namespace {
AppDelegate* gDelegate = nullptr;
}

AppDelegate::AppDelegate() { gDelegate = this; }

AppDelegate::~AppDelegate() {
  control_.stop();
  if (gDelegate == this) gDelegate = nullptr;
}

AppDelegate* AppDelegate::current() { return gDelegate; }

bool AppDelegate::readFirstRunCompleted() {
  QFile file(PrivateStore::url(QStringLiteral("setup.json")));
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
  const QJsonValue completed = doc.object().value(QStringLiteral("completed"));
  return doc.isObject() && completed.isBool() && completed.toBool();
}

void AppDelegate::applicationDidFinishLaunching() {
  firstRun_ = !readFirstRunCompleted();

  // The control channel: the handler holds the delegate weakly and runs on the main thread.
  QPointer<AppDelegate> weak(this);
  control_.start([weak](const QString& command) -> QString {
    if (!weak) return QStringLiteral("no app");
    return weak->handleControlCommand(command);
  });
}

void AppDelegate::applicationWillTerminate() { control_.stop(); }
