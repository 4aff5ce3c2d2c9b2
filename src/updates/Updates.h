#pragma once
// The program's one updater controller. It drives the software-update framework, decides the
// feed address and the update channel, turns the framework's callbacks into the sentences the
// Updates pane and the control channel show, keeps a short event log, remembers the update being
// installed so the next launch can say what changed, and restarts to install at a quiet moment:
// no window open, no assistant answer in progress, and five minutes without use.
//
// Main thread only. Every change of state is announced with `Updates::didChange`.
#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "platform/updater/SoftwareUpdater.h"

class QTimer;

// The user driver under the control channel: it shows nothing and answers every question with
// the choice that changes nothing, logging what it was asked.
class SilentUpdateDriver : public UpdateUserDriver {
 public:
  explicit SilentUpdateDriver(std::function<void(const QString&)> log) : log_(std::move(log)) {}
  void showUpdateFound(const AppcastItem& item, std::function<void(Choice)> reply) override;
  void showUpdateNotFound(std::function<void()> acknowledgement) override;
  void showUpdaterError(const UpdateError& error, std::function<void()> acknowledgement) override;
  void showDownloadStarted() override;

 private:
  void say(const QString& text);
  std::function<void(const QString&)> log_;
};

class Updates : public QObject, public SoftwareUpdaterDelegate {
  Q_OBJECT
 public:
  static inline const QString didChange = QStringLiteral("BrevaneUpdatesDidChange");
  static inline const QString channelKey = QStringLiteral("updateChannel");
  static inline const QString installedKey = QStringLiteral("updateInstalled");
  // Under the control channel only: the public key tests sign their downloads with.
  static inline const QString publicKeyKey = QStringLiteral("updatePublicKey");
  static constexpr int kLogLimit = 200;
  static constexpr int kQuietSeconds = 300;
  static constexpr int kQuietTimerMs = 30000;

  static Updates& shared();
  Updates();
  ~Updates() override;

  // ---- State ----
  std::unique_ptr<SoftwareUpdater> updater;
  QString unavailableReason;
  QString message;
  std::optional<QString> foundVersion;
  std::optional<QString> readyVersion;
  std::optional<AppcastItem> readyItem;
  std::function<void()> installNow;
  QDateTime lastActivity;
  std::optional<QString> lastWaitingReason;
  QStringList events;
  QString lastOpened;
  std::optional<QString> feedOverride;

  // ---- Operations ----
  void start();
  void checkNow();
  void setChannel(const std::optional<QString>& channel);
  bool automaticallyInstalls() const;
  void setAutomaticallyInstalls(bool on);
  // Opens a web address in the browser; under the control channel only records it. Any other
  // kind of address is never opened.
  void open(const QUrl& address);
  void log(const QString& entry);
  std::optional<QString> feedURLString() override;
  QString channel() const;
  std::optional<QString> buildChannel() const;
  QString versionLine() const;
  QString lastCheckedLine() const;
  void rememberInstalled(const QString& version, const QString& build, const std::optional<QUrl>& notes);
  static QString name(const AppcastItem& item);
  QString readySentence(const AppcastItem& item) const;
  bool quietTimerRunning() const;

  // ---- Quiet-moment restart and the updated note ----
  std::optional<QString> reasonNotQuiet(const QDateTime& now);
  QString restartIfQuiet(const QDateTime& now);
  bool restartToUpdate(const QString& reason);
  struct UpdatedNote {
    QString text;
    std::optional<QUrl> link;
  };
  std::optional<UpdatedNote> takeUpdatedNote();
  // Moves the last use; the activity watch and the panel's showing and hiding call it.
  void noteActivity() { lastActivity = QDateTime::currentDateTimeUtc(); }

  // ---- Hooks installed by the program ----
  // Whether a window is the launcher panel.
  std::function<bool(QObject*)> isLauncherPanel;
  // Whether an assistant answer is being produced.
  std::function<bool()> answerInProgress;

  // The key downloads are checked with: the one built in, or, only under the control channel,
  // the one a test stored under `publicKeyKey`.
  static QString publicKey();
  static std::optional<QDate> parseDay(const QString& text);

  // ---- The framework's callbacks ----
  QSet<QString> allowedChannels() override;
  void didFindValidUpdate(const AppcastItem& item) override;
  void didNotFindUpdate(const UpdateError& error) override;
  void didDownloadUpdate(const AppcastItem& item) override;
  void didExtractUpdate(const AppcastItem& item) override;
  void failedToDownloadUpdate(const AppcastItem& item, const UpdateError& error) override;
  bool willInstallUpdateOnQuit(const AppcastItem& item, std::function<void()> installNow) override;
  void willInstallUpdate(const AppcastItem& item) override;
  bool shouldRelaunchApplication() override;
  void didAbort(const UpdateError& error) override;

 private:
  void post();
  void applyCheckInterval();
  void watchActivity();
  void startQuietTimer();
  void stopQuietTimer();
  QString wait(const QString& reason);

  std::unique_ptr<QTimer> quietTimer_;
  bool activityMonitor_ = false;
};
