#include "shell/AppDelegate.h"

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>

#include "engine/SearchEngine.h"
#include "foundation/MainThread.h"
#include "foundation/Notifications.h"
#include "foundation/PrivateStore.h"
#include "foundation/Testing.h"
#include "search/AppCatalog.h"
#include "updates/UsageData.h"

namespace {
AppDelegate* gDelegate = nullptr;
}

AppDelegate::AppDelegate() : engine(std::make_unique<SearchEngine>()) { gDelegate = this; }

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
  AppCatalog::shared().start();

  // The control channel: the handler holds the delegate weakly and runs on the main thread.
  QPointer<AppDelegate> weak(this);
  control_.start([weak](const QString& command) -> QString {
    if (!weak) return QStringLiteral("no app");
    return weak->handleControlCommand(command);
  });

  showUsageNoticeIfNeeded(firstRun_);
}

void AppDelegate::showUsageNoticeIfNeeded(bool setupWillSayIt) {
  UsageData& usage = UsageData::shared();
  if (usage.noticeShown()) return;
  if (Testing::controlEnabled()) {
    usage.setNoticeShown(true);
    return;
  }
  // The setup window tells the user instead, and the notice stays due until it does. A headless
  // run has nobody to answer an alert.
  if (setupWillSayIt || Testing::isHeadless()) return;

  QMessageBox alert;
  alert.setWindowTitle(QStringLiteral("Brevane"));
  alert.setIcon(QMessageBox::Information);
  alert.setText(UsageData::noticeTitle());
  alert.setInformativeText(UsageData::noticeText());
  QPushButton* keep = alert.addButton(QStringLiteral("Keep It On"), QMessageBox::AcceptRole);
  QPushButton* turnOff = alert.addButton(QStringLiteral("Turn It Off"), QMessageBox::RejectRole);
  alert.setDefaultButton(keep);
  // Closing the alert without choosing changes nothing.
  alert.setEscapeButton(keep);
  usage.setNoticeShown(true);
  alert.exec();
  if (alert.clickedButton() == turnOff) usage.setEnabled(false);
}

void AppDelegate::applicationWillTerminate() { control_.stop(); }
