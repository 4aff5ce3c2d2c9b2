#pragma once
// The program's own small software-update framework. It reads the appcast feed, checks for a
// newer release on a schedule and on request, downloads it in the background (resuming a
// download that was cut short) straight to a file of a private folder, checks its length and its
// ed25519 signature (which binds the release's versions to the file, `UpdateSignature`) against
// the key built into the program, and installs it when the program asks, by the rules of
// `UpdateInstaller` for the way this copy was installed.
//
// The program takes part through two interfaces: the delegate answers the feed address and the
// allowed channels and hears of every step; the user driver is asked whenever the user would
// have to choose or be told something. Everything runs on the main thread; only the signature
// check runs on a queue of its own.
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "platform/updater/Appcast.h"
#include "platform/updater/UpdateInstaller.h"

class Defaults;
class QNetworkAccessManager;
class QNetworkReply;
class QTimer;
class SerialQueue;

struct UpdateError {
  QString domain;
  int code = 0;
  QString description;
};

namespace UpdateErrors {
inline const QString domain = QStringLiteral("BrevaneUpdater");
constexpr int noUpdate = 1001;
constexpr int feedUnreachable = 2001;
constexpr int feedUnreadable = 2002;
constexpr int addressRefused = 2003;
constexpr int downloadFailed = 3001;
constexpr int lengthMismatch = 3002;
constexpr int signatureFailed = 3003;
constexpr int notNewer = 3004;
constexpr int tooLarge = 3005;
constexpr int noRoom = 3006;
constexpr int installFailed = 4001;
constexpr int notStarted = 5001;
}  // namespace UpdateErrors

class SoftwareUpdaterDelegate {
 public:
  virtual ~SoftwareUpdaterDelegate() = default;
  virtual std::optional<QString> feedURLString() = 0;
  virtual QSet<QString> allowedChannels() = 0;
  virtual void didFindValidUpdate(const AppcastItem& item) = 0;
  virtual void didNotFindUpdate(const UpdateError& error) = 0;
  virtual void didDownloadUpdate(const AppcastItem& item) = 0;
  virtual void didExtractUpdate(const AppcastItem& item) = 0;
  virtual void failedToDownloadUpdate(const AppcastItem& item, const UpdateError& error) = 0;
  // The update waits to be installed; `installNow` installs it at once. Answer true when the
  // program triggers the install itself.
  virtual bool willInstallUpdateOnQuit(const AppcastItem& item, std::function<void()> installNow) = 0;
  virtual void willInstallUpdate(const AppcastItem& item) = 0;
  virtual bool shouldRelaunchApplication() = 0;
  virtual void didAbort(const UpdateError& error) = 0;
};

class UpdateUserDriver {
 public:
  enum class Choice { install, skip, dismiss };
  virtual ~UpdateUserDriver() = default;
  // Asked when an update was found that is not downloaded on its own: install means download it
  // in the background and wait for the program to install it.
  virtual void showUpdateFound(const AppcastItem& item, std::function<void(Choice)> reply) = 0;
  virtual void showUpdateNotFound(std::function<void()> acknowledgement) = 0;
  virtual void showUpdaterError(const UpdateError& error, std::function<void()> acknowledgement) = 0;
  virtual void showDownloadStarted() = 0;
};

// The driver of ordinary runs: nothing pops up. Updates found are downloaded in the background,
// and the Updates pane and the tray menu show where things stand.
class BackgroundUserDriver : public UpdateUserDriver {
 public:
  void showUpdateFound(const AppcastItem& item, std::function<void(Choice)> reply) override;
  void showUpdateNotFound(std::function<void()> acknowledgement) override;
  void showUpdaterError(const UpdateError& error, std::function<void()> acknowledgement) override;
  void showDownloadStarted() override {}
};

class SoftwareUpdater : public QObject {
  Q_OBJECT
 public:
  struct Options {
    Defaults* defaults = nullptr;            // where the framework keeps its own settings
    QString downloadFolder;                  // private; made owner-only when missing
    std::function<QString()> publicKey;      // base64
    std::function<UpdateInstaller::Kind()> installKind;
    std::function<std::optional<QString>()> runningBuild;
    // How long fetching the feed, and one download attempt, may take in all: a server that sends
    // a byte now and then is never silent long enough to be given up otherwise. What a cut-off
    // download received stays, and the next check resumes it.
    int feedTimeLimitMs = 60 * 1000;
    int downloadTimeLimitMs = 30 * 60 * 1000;
    // Bytes free for this program on the file system that holds `folder`; unset, the system is asked.
    std::function<qint64(const QString& folder)> freeBytes;
  };

  // No release of the program comes near this size: a feed that gives a larger length is refused
  // before a byte is fetched, so a wrong or hostile feed cannot fill the disk.
  static constexpr qint64 kLargestDownload = qint64(1024) * 1024 * 1024;
  // What a download must leave free on its disk: room for the largest store to be saved through
  // a copy beside it, and for the rest of the desktop.
  static constexpr qint64 kFreeSpaceMargin = qint64(512) * 1024 * 1024;

  SoftwareUpdater(SoftwareUpdaterDelegate& delegate, std::unique_ptr<UpdateUserDriver> driver, Options options);
  ~SoftwareUpdater() override;

  // Starts the schedule of automatic checks; the error when the framework cannot work at all.
  // What an earlier run left in the download folder goes: nothing there was checked in this run,
  // and a file left by a failed write may be what fills the disk.
  std::optional<UpdateError> start();

  // ---- The framework's own settings, kept in its defaults ----
  double automaticCheckInterval() const;
  void setAutomaticCheckInterval(double seconds);
  bool automaticallyDownloadsUpdates() const;
  void setAutomaticallyDownloadsUpdates(bool on);
  bool automaticallyChecksForUpdates() const;
  std::optional<QDateTime> lastUpdateCheckDate() const;

  bool canCheckForUpdates() const;
  bool sessionInProgress() const { return session_ != Session::idle; }
  // Checks now without telling the user when nothing is found.
  void checkForUpdatesInBackground();

  // The framework's version and where it was loaded from (it is built into the program).
  static QString bundleVersion();
  static QString bundlePath();
  // Feeds and downloads come only over https, and from a loopback test endpoint only under the
  // control channel; every redirect is held to the same rule.
  static bool isAllowedAddress(const QUrl& url);
  // The download's file inside the private folder: one name per address and length, so an
  // interrupted download resumes only into the file it began.
  static QString downloadFileName(const AppcastItem& item);

  UpdateInstaller::Kind installKind() const;
  // The verified file of the update that waits to be installed, if any.
  std::optional<QString> pendingFile() const;

 private:
  enum class Session { idle, checking, downloading, verifying, installing };
  void scheduleNextCheck();
  void scheduledCheck();
  void feedArrived(const QByteArray& body);
  void endSession();
  void abortWith(int code, const QString& description);
  void download(const AppcastItem& item);
  void downloadFinished(const AppcastItem& item, const QString& path, const std::optional<UpdateError>& error);
  void verified(const AppcastItem& item, const QString& path, const std::optional<UpdateError>& error);
  void install();
  QNetworkReply* get(const QUrl& url, qint64 fromByte = 0);
  UpdateError error(int code, const QString& description) const;

  SoftwareUpdaterDelegate& delegate_;
  std::unique_ptr<UpdateUserDriver> driver_;
  Options options_;
  std::unique_ptr<QNetworkAccessManager> network_;
  std::unique_ptr<SerialQueue> queue_;
  QTimer* scheduleTimer_ = nullptr;
  bool started_ = false;
  Session session_ = Session::idle;
  QPointer<QNetworkReply> reply_;
  struct Pending {
    AppcastItem item;
    QString path;
  };
  std::optional<Pending> pending_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
