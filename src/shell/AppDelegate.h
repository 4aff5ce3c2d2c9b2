#pragma once
// The application delegate: owns the control server (and, as they arrive, the engine, the
// panel, the status item and the hot keys) and starts every service at launch in a fixed order.
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include "control/ControlServer.h"

class SearchEngine;

class AppDelegate : public QObject {
  Q_OBJECT
 public:
  AppDelegate();
  ~AppDelegate() override;

  // The one delegate of the process (set by the entry point), for code with no other path to it.
  static AppDelegate* current();

  void applicationDidFinishLaunching();
  void applicationWillTerminate();

  // The control channel's dispatcher and core commands (main thread).
  QString handleControlCommand(const QString& command);
  std::optional<QString> handleFeatureCommand(const QString& verb, const QString& rest);

  // The usage family and the search-inspection verbs (asked first by the dispatcher).
  std::optional<QString> handleUsageCommand(const QString& verb, const QString& rest);
  QString usageCommand(const QString& rest);

  // The one-time notice about usage counting; the setup window says it instead on a first run.
  void showUsageNoticeIfNeeded(bool setupWillSayIt);

  // Command families owned by the shell.
  QString settingsCommand(const QString& rest);
  QString settingsSnapshot();

  bool firstRun() const { return firstRun_; }

  // The one search engine of the process, made with the delegate.
  std::unique_ptr<SearchEngine> engine;
  QString hotKeyProblem;

 private:
  QString assistantCommand(const QString& rest);
  static bool readFirstRunCompleted();

  ControlServer control_;
  bool firstRun_ = true;
};
