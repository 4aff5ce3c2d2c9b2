/*
 * Checks the update feed on a schedule, downloads the chosen release, verifies it and installs it
 * when the delegate asks. A session moves from checking to downloading to verifying and back to
 * idle, and a new check starts only from idle. Network replies and the delegate's callbacks run on
 * the main thread; the signature check of a fresh download runs on a serial queue and reports back
 * there. A verified download waits in pending_ until install() checks it again and uses it.
 * start() must succeed before any check can run.
 */
#include "platform/updater/SoftwareUpdater.h"

#include <algorithm>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QTimeZone>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStorageInfo>
#include <QTimer>

#include "foundation/BrevaneLog.h"
#include "foundation/Defaults.h"
#include "foundation/MainThread.h"
#include "foundation/SerialQueue.h"
#include "foundation/Shutdown.h"
#include "foundation/Testing.h"
#include "platform/updater/UpdateSignature.h"

namespace {
const QString kAutomaticChecks = QStringLiteral("updateAutomaticChecks");
const QString kAutomaticDownloads = QStringLiteral("updateAutomaticDownloads");
const QString kCheckInterval = QStringLiteral("updateCheckInterval");
const QString kLastCheck = QStringLiteral("updateLastCheckTime");
constexpr double kDefaultInterval = 86400;
// A copy that never checked looks five minutes after it starts; no check comes sooner than a
// minute after the one before, whatever the interval.
constexpr double kFirstCheckDelay = 300;
constexpr double kShortestDelay = 60;
// Enforced while the feed is arriving, so an oversized body is cut off rather than collected in
// memory.
constexpr qint64 kLargestFeed = 4 * 1024 * 1024;
// Limits silence, not duration: a transfer that keeps delivering data is bounded by limitTime()
// instead.
constexpr int kStalledTransferMs = 60000;
// What the network layer may hold of a download before it is written to the file: beyond it the
// transfer waits for the file to catch up instead of growing in memory.
constexpr qint64 kDownloadBufferBytes = 1024 * 1024;

// Ends the reply once `limitMs` has passed, however it is going; `*timedOut` says so afterwards.
void limitTime(QNetworkReply* reply, int limitMs, const std::shared_ptr<bool>& timedOut) {
  // Owned by the reply, so the timer disappears with it and cannot fire for a reply that is gone.
  auto* timer = new QTimer(reply);
  timer->setSingleShot(true);
  // The flag is set before abort() because aborting makes the reply emit finished, and the handler
  // reads the flag there to tell a time limit from other failures.
  QObject::connect(timer, &QTimer::timeout, reply, [reply, timedOut] {
    *timedOut = true;
    reply->abort();
  });
  timer->start(limitMs);
}

QString seconds(int milliseconds) {
  // Rounds up and never says zero: 1500 ms gives 2 seconds, 60000 ms gives 60.
  const int s = std::max(1, (milliseconds + 999) / 1000);
  return s == 1 ? QStringLiteral("1 second") : QStringLiteral("%1 seconds").arg(s);
}

// Whole megabytes, rounded up.
QString megabytes(qint64 bytes) {
  // A negative size counts as 0, and 1048577 bytes give 2.
  return QString::number((std::max<qint64>(bytes, 0) + 1024 * 1024 - 1) / (1024 * 1024));
}

// Removes every file of the folder but those named in `keep`. A relative or empty name never
// stands for the folder the program happened to start in.
void removeFilesBut(const QString& folder, const QStringList& keep = {}) {
  if (!QDir::isAbsolutePath(folder)) return;
  QDir dir(folder);
  if (!dir.exists()) return;
  // Subfolders are left alone, and `keep` is compared with bare file names, not paths.
  for (const QString& other : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
    if (!keep.contains(other)) dir.remove(other);
}

double nowSeconds() { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

QString httpProblem(QNetworkReply* reply) {
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  // An HTTP failure is reported by its status, such as 404; without one, for instance after a lost
  // connection, the network layer's own text is used.
  if (status.isValid() && status.toInt() >= 400) return QStringLiteral("the server answered %1").arg(status.toInt());
  return reply->errorString();
}
}  // namespace

// ---- The background driver ----------------------------------------------------------------

void BackgroundUserDriver::showUpdateFound(const AppcastItem&, std::function<void(Choice)> reply) {
  // Answers within the call, so the updater's callback runs before showUpdateFound() returns.
  reply(Choice::install);
}

void BackgroundUserDriver::showUpdateNotFound(std::function<void()> acknowledgement) { acknowledgement(); }

void BackgroundUserDriver::showUpdaterError(const UpdateError& error, std::function<void()> acknowledgement) {
  BrevaneLog::trace(QStringLiteral("updater: ") + error.description);
  acknowledgement();
}

// ---- The updater ---------------------------------------------------------------------------

SoftwareUpdater::SoftwareUpdater(SoftwareUpdaterDelegate& delegate, std::unique_ptr<UpdateUserDriver> driver,
                                 Options options)
    : delegate_(delegate),
      driver_(std::move(driver)),
      options_(std::move(options)),
      network_(std::make_unique<QNetworkAccessManager>()),
      queue_(std::make_unique<SerialQueue>(QStringLiteral("brevane.updates"))) {
  scheduleTimer_ = new QTimer(this);
  // One shot at a time: scheduledCheck() arms the timer again after each check, with a freshly
  // computed delay.
  scheduleTimer_->setSingleShot(true);
  connect(scheduleTimer_, &QTimer::timeout, this, [this] { scheduledCheck(); });
}

SoftwareUpdater::~SoftwareUpdater() {
  // Callbacks given to the delegate, the driver and the verification queue hold a weak reference
  // to alive_. Once it is reset, their main-thread part finds it expired and does nothing.
  alive_.reset();
  if (reply_) reply_->abort();
}

std::optional<UpdateError> SoftwareUpdater::start() {
  if (started_) return std::nullopt;
  // Nothing from an earlier run is resumed or installed: the download folder is emptied before the
  // key is even looked at. Partial files are therefore of use only within one run.
  removeFilesBut(options_.downloadFolder);
  const QString key = options_.publicKey ? options_.publicKey() : QString();
  // Without a usable public key no download could be verified, so the updater stays stopped.
  // started_ remains false and start() may be tried again.
  if (!UpdateSignature::isPublicKey(key)) {
    const auto why = key.trimmed().isEmpty() ? UpdateSignature::Outcome::noKey : UpdateSignature::Outcome::malformedKey;
    return error(UpdateErrors::notStarted, UpdateSignature::describe(why));
  }
  // Set before scheduling, since scheduleNextCheck() does nothing while started_ is false.
  started_ = true;
  scheduleNextCheck();
  return std::nullopt;
}

double SoftwareUpdater::automaticCheckInterval() const {
  const QVariant v = options_.defaults->value(kCheckInterval);
  bool ok = false;
  const double seconds = v.toDouble(&ok);
  // A stored value that is missing, not a number, zero or negative falls back to one day.
  return ok && seconds > 0 ? seconds : kDefaultInterval;
}

void SoftwareUpdater::setAutomaticCheckInterval(double seconds) {
  options_.defaults->set(kCheckInterval, seconds);
  // Arms the timer anew, so a changed interval applies at once and not only after the pending
  // check.
  if (started_) scheduleNextCheck();
}

bool SoftwareUpdater::automaticallyDownloadsUpdates() const {
  // A setting that was never stored counts as on.
  return !options_.defaults->contains(kAutomaticDownloads) || options_.defaults->boolValue(kAutomaticDownloads);
}

void SoftwareUpdater::setAutomaticallyDownloadsUpdates(bool on) { options_.defaults->set(kAutomaticDownloads, on); }

bool SoftwareUpdater::automaticallyChecksForUpdates() const {
  return !options_.defaults->contains(kAutomaticChecks) || options_.defaults->boolValue(kAutomaticChecks);
}

std::optional<QDateTime> SoftwareUpdater::lastUpdateCheckDate() const {
  bool ok = false;
  const double seconds = options_.defaults->value(kLastCheck).toDouble(&ok);
  // Zero, a negative number or an unreadable value means that no check has been made.
  if (!ok || seconds <= 0) return std::nullopt;
  return QDateTime::fromMSecsSinceEpoch(qint64(seconds * 1000.0), QTimeZone::utc());
}

// One session at a time: while a check, download, verification or installation runs, another check
// is refused.
bool SoftwareUpdater::canCheckForUpdates() const { return started_ && session_ == Session::idle; }

QString SoftwareUpdater::bundleVersion() { return QStringLiteral(BREVANE_VERSION); }

QString SoftwareUpdater::bundlePath() { return QCoreApplication::applicationFilePath(); }

bool SoftwareUpdater::isAllowedAddress(const QUrl& url) {
  // Stricter than Appcast::isWebAddress(), which also admits http. The feed's address, the
  // download's address and each redirect target pass through here.
  if (url.isValid() && url.scheme() == u"https" && !url.host().isEmpty()) return true;
  return Testing::isTestEndpoint(url.toString(QUrl::FullyEncoded));
}

QString SoftwareUpdater::downloadFileName(const AppcastItem& item) {
  // The same address and length give the same name, which is how a later try finds its partial
  // file. If either changes, the name changes too, so bytes of one file are not continued with
  // those of another. A missing length counts as -1.
  const QByteArray key = item.fileURL.toString(QUrl::FullyEncoded).toUtf8() + '|' +
                         QByteArray::number(item.length.value_or(-1));
  return QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(32)) +
         QStringLiteral(".download");
}

UpdateInstaller::Kind SoftwareUpdater::installKind() const {
  return options_.installKind ? options_.installKind() : UpdateInstaller::detect();
}

std::optional<QString> SoftwareUpdater::pendingFile() const {
  if (!pending_) return std::nullopt;
  return pending_->path;
}

UpdateError SoftwareUpdater::error(int code, const QString& description) const {
  // Reads no member, which lets the verification queue call it away from the main thread.
  return UpdateError{UpdateErrors::domain, code, description};
}

// ---- Schedule ------------------------------------------------------------------------------

void SoftwareUpdater::scheduleNextCheck() {
  // Stopped before the conditions are tested, so a schedule armed earlier does not survive when
  // checks have been turned off.
  scheduleTimer_->stop();
  // Under the control channel every check is asked for by a command.
  if (!started_ || !automaticallyChecksForUpdates() || Testing::controlEnabled()) return;
  double delay = kFirstCheckDelay;
  // With a daily interval and a last check 20 hours ago, 14400 seconds remain. After 30 hours the
  // result is -21600, which the clamp raises to kShortestDelay.
  if (const auto last = lastUpdateCheckDate())
    delay = double(last->toMSecsSinceEpoch()) / 1000.0 + automaticCheckInterval() - nowSeconds();
  delay = std::clamp(delay, kShortestDelay, automaticCheckInterval());
  // QTimer takes milliseconds as an int. The cap of 2.0e9, about 23 days, stays below the largest
  // int.
  scheduleTimer_->start(int(std::min(delay * 1000.0, 2.0e9)));
}

void SoftwareUpdater::scheduledCheck() {
  // The check stores its start time first, and the new delay is counted from that. If a session is
  // still running, no time is stored, and an overdue schedule tries again after kShortestDelay.
  checkForUpdatesInBackground();
  scheduleNextCheck();
}

// ---- Check ---------------------------------------------------------------------------------

QNetworkReply* SoftwareUpdater::get(const QUrl& url, qint64 fromByte) {
  QNetworkRequest request(url);
  // Under this policy the reply halts at each redirect until redirectAllowed is emitted, so the
  // handler below can judge the target before anything is requested from it.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
  request.setMaximumRedirectsAllowed(5);
  request.setTransferTimeout(kStalledTransferMs);
  request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Brevane/") + bundleVersion());
  // Byte offsets of a resumed download must be those of the file itself.
  request.setRawHeader("Accept-Encoding", "identity");
  // Asks for everything from this offset on: with 1000 bytes on disk the header reads
  // "bytes=1000-". The server may ignore it, which download() handles.
  if (fromByte > 0) request.setRawHeader("Range", "bytes=" + QByteArray::number(fromByte) + '-');
  QNetworkReply* reply = network_->get(request);
  connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl& target) {
    if (isAllowedAddress(target)) {
      Q_EMIT reply->redirectAllowed();
    } else {
      // The refusal reaches the caller as an ordinary network error through the reply's finished
      // signal.
      reply->abort();
    }
  });
  return reply;
}

void SoftwareUpdater::checkForUpdatesInBackground() {
  if (!canCheckForUpdates()) return;
  session_ = Session::checking;
  // Stored before the outcome is known, so a failed check also counts and an unreachable feed is
  // not asked again until the next interval.
  options_.defaults->set(kLastCheck, nowSeconds());
  const std::optional<QString> feed = delegate_.feedURLString();
  const QUrl url(feed.value_or(QString()), QUrl::StrictMode);
  if (!feed || !isAllowedAddress(url)) {
    abortWith(UpdateErrors::addressRefused, QStringLiteral("The update feed's address must begin with https."));
    return;
  }
  QNetworkReply* reply = get(url);
  reply_ = reply;
  connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
    // The abort leads to the finished handler, which reports the feed as unreachable.
    if (received > kLargestFeed) reply->abort();
  });
  auto timedOut = std::make_shared<bool>(false);
  limitTime(reply, options_.feedTimeLimitMs, timedOut);
  connect(reply, &QNetworkReply::finished, this, [this, reply, timedOut] {
    reply->deleteLater();
    // Tested before the reply's error, because a timed-out reply was aborted and would otherwise
    // be reported as a mere cancellation.
    if (*timedOut) {
      abortWith(UpdateErrors::feedUnreachable, QStringLiteral("The update feed could not be fetched: it took longer "
                                                              "than %1.")
                                                   .arg(seconds(options_.feedTimeLimitMs)));
      return;
    }
    if (reply->error() != QNetworkReply::NoError) {
      abortWith(UpdateErrors::feedUnreachable,
                QStringLiteral("The update feed could not be fetched: %1.").arg(httpProblem(reply)));
      return;
    }
    feedArrived(reply->readAll());
  });
}

void SoftwareUpdater::abortWith(int code, const QString& description) {
  // The session ends before anyone is told, so a driver or delegate that reacts by asking for a
  // new check finds the updater idle.
  const UpdateError e = error(code, description);
  endSession();
  driver_->showUpdaterError(e, [] {});
  delegate_.didAbort(e);
}

void SoftwareUpdater::endSession() {
  session_ = Session::idle;
  // Only forgets the reply; its finished handler schedules the deletion.
  reply_ = nullptr;
}

void SoftwareUpdater::feedArrived(const QByteArray& body) {
  const auto parsed = Appcast::parse(body);
  if (const QString* problem = std::get_if<QString>(&parsed)) {
    abortWith(UpdateErrors::feedUnreadable, *problem);
    return;
  }
  const Appcast::Feed& feed = std::get<Appcast::Feed>(parsed);
  for (const QString& skipped : feed.skipped) BrevaneLog::trace(QStringLiteral("update feed: ") + skipped);
  // Without a running build, best() treats each item as newer.
  const std::optional<QString> running = options_.runningBuild ? options_.runningBuild() : std::nullopt;
  const std::optional<AppcastItem> found = Appcast::best(feed.items, delegate_.allowedChannels(), running);
  // A download cut short waits to be resumed only while the feed offers it: once the feed offers
  // another file or nothing newer, what it left (up to the largest download) is of no use. The
  // update that waits to be installed stays.
  QStringList wanted;
  if (found) wanted << downloadFileName(*found);
  if (pending_) wanted << QFileInfo(pending_->path).fileName();
  removeFilesBut(options_.downloadFolder, wanted);
  if (!found) {
    const UpdateError e = error(UpdateErrors::noUpdate, QStringLiteral("You have the newest version of Brevane."));
    // Ended before the callbacks, as in abortWith(). Finding nothing is reported to the delegate
    // twice: first as didNotFindUpdate, then as an abort with the noUpdate code.
    endSession();
    delegate_.didNotFindUpdate(e);
    driver_->showUpdateNotFound([] {});
    delegate_.didAbort(e);
    return;
  }
  const AppcastItem item = *found;
  delegate_.didFindValidUpdate(item);
  // The same update, downloaded and checked already, waits again without a second download.
  if (pending_ && pending_->item.buildVersion == item.buildVersion && pending_->item.fileURL == item.fileURL &&
      QFileInfo::exists(pending_->path)) {
    // The delegate gets a new install callback for the file already verified; nothing is fetched.
    endSession();
    const std::weak_ptr<int> alive = alive_;
    delegate_.willInstallUpdateOnQuit(pending_->item, [this, alive] {
      if (!alive.expired()) install();
    });
    return;
  }
  // A copy that cannot replace itself is only shown the update: whatever the driver answers, the
  // callback below ends the session without a download.
  const bool installs = UpdateInstaller::installs(installKind());
  if (installs && automaticallyDownloadsUpdates()) {
    download(item);
    return;
  }
  const std::weak_ptr<int> alive = alive_;
  // The session stays in `checking` until the driver answers, so no other check can start while
  // the question is open. The item is captured by value because the answer may come after this
  // function has returned.
  driver_->showUpdateFound(item, [this, alive, item, installs](UpdateUserDriver::Choice choice) {
    if (alive.expired()) return;
    if (choice != UpdateUserDriver::Choice::install || !installs) {
      endSession();
      return;
    }
    driver_->showDownloadStarted();
    download(item);
  });
}

// ---- Download ------------------------------------------------------------------------------

void SoftwareUpdater::download(const AppcastItem& item) {
  session_ = Session::downloading;
  // Early failures take the same way out as failed transfers, so downloadFinished() ends the
  // session and tells the delegate and driver. The item is captured by reference, so this lambda
  // must not outlive the call.
  const auto fail = [this, &item](int code, const QString& description) {
    downloadFinished(item, QString(), error(code, description));
  };
  // The length is needed for the room check, for recognising a complete file and for stopping a
  // transfer that sends too much.
  if (!item.length) return fail(UpdateErrors::lengthMismatch, QStringLiteral("The update feed gives no length for the download."));
  const qint64 length = *item.length;
  if (length > kLargestDownload)
    return fail(UpdateErrors::tooLarge,
                QStringLiteral("The update feed gives a download of %1 bytes, more than the %2 bytes an update may have.")
                    .arg(length)
                    .arg(kLargestDownload));
  if (!isAllowedAddress(item.fileURL))
    return fail(UpdateErrors::addressRefused, QStringLiteral("The download's address must begin with https."));
  QDir folder(options_.downloadFolder);
  // A relative folder is refused because it would depend on the directory the program was started
  // in.
  if (!QDir::isAbsolutePath(options_.downloadFolder) || (!folder.exists() && !QDir().mkpath(options_.downloadFolder)))
    return fail(UpdateErrors::downloadFailed, QStringLiteral("The folder for downloads cannot be made."));
  // Folder and file are open to the owner alone.
  QFile::setPermissions(options_.downloadFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const QString name = downloadFileName(item);
  const QString path = folder.filePath(name);
  // Only this download's file stays: older downloads and other partial files go.
  removeFilesBut(options_.downloadFolder, {name});
  // The cleanup above may have deleted the file that waited for installation, so pending_ must not
  // go on naming it.
  pending_.reset();

  // A file that does not exist has size 0, which means a download from the start.
  qint64 have = QFileInfo(path).size();
  // More bytes than the feed announces cannot be the start of this file, so the download begins
  // again.
  if (have > length) {
    QFile::remove(path);
    have = 0;
  }
  // A file system that cannot say what it has free is left to the write checks below.
  const qint64 free = options_.freeBytes ? options_.freeBytes(options_.downloadFolder)
                                         : QStorageInfo(options_.downloadFolder).bytesAvailable();
  // Only the missing part needs room: with 30 of 80 MB on disk, 50 MB must fit beside the margin.
  if (free >= 0 && length - have > free - kFreeSpaceMargin)
    return fail(UpdateErrors::noRoom,
                QStringLiteral("There is no room for the download: it needs %1 MB, the disk has %2 MB free, and %3 MB "
                               "of that stay free for other files.")
                    .arg(megabytes(length - have), QString::number(free / (1024 * 1024)), megabytes(kFreeSpaceMargin)));

  // Unbuffered, so that a write the disk refuses fails at once, not later when a buffer is flushed.
  auto file = std::make_shared<QFile>(path);
  // ReadWrite keeps the existing content; WriteOnly alone would truncate the file and lose the
  // part to be resumed.
  if (!file->open(QIODevice::ReadWrite | QIODevice::Unbuffered))
    return fail(UpdateErrors::downloadFailed, QStringLiteral("The download cannot be written."));
  file->setPermissions(QFile::ReadOwner | QFile::WriteOwner);
  // An earlier try fetched everything, so there is nothing left to request. The file still goes
  // through verification like a fresh one.
  if (have == length) {
    file->close();
    downloadFinished(item, path, std::nullopt);
    return;
  }
  file->seek(have);
  QNetworkReply* reply = get(item.fileURL, have);
  reply_ = reply;
  // Each piece goes to the file as it arrives; the network layer holds at most this much.
  reply->setReadBufferSize(kDownloadBufferBytes);
  auto timedOut = std::make_shared<bool>(false);
  limitTime(reply, options_.downloadTimeLimitMs, timedOut);
  // Shared between the two handlers below. take() stores the reason before it aborts, because
  // aborting runs the finished handler, which must find it there.
  auto problem = std::make_shared<std::optional<UpdateError>>();
  // Set when what the file holds is of no use to a later try: it goes with the failure.
  auto discard = std::make_shared<bool>(false);
  auto statusChecked = std::make_shared<bool>(false);
  // Moves what has arrived into the file and judges the response once, at the first piece. After a
  // problem it ignores further data.
  const auto take = [this, reply, file, problem, discard, statusChecked, have, length] {
    if (problem->has_value()) return;
    if (!*statusChecked) {
      *statusChecked = true;
      const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
      const QByteArray range = reply->rawHeader("Content-Range");
      // A partial answer counts only if it starts at the requested offset. With 1000 bytes on
      // disk, Content-Range must begin with "bytes 1000-"; another offset would put the bytes in
      // the wrong place.
      if (status == 206 && range.startsWith("bytes " + QByteArray::number(have) + '-')) {
        // Resumed where the file ends.
      } else if (status == 200) {
        // The server sends the whole file despite the range, so the old part is dropped and
        // writing starts at the beginning.
        file->resize(0);
        file->seek(0);
      } else {
        // A range the server cannot serve means the partial file is of no use.
        if (status == 416) *discard = true;
        *problem = error(UpdateErrors::downloadFailed,
                         QStringLiteral("The download could not be fetched: the server answered %1.").arg(status));
        reply->abort();
        return;
      }
    }
    const QByteArray chunk = reply->readAll();
    // Checked before writing: at position 900 of 1000, a piece of 200 bytes is refused whole, so
    // the file never grows past the announced length.
    if (file->pos() + chunk.size() > length) {
      *problem = error(UpdateErrors::lengthMismatch,
                       QStringLiteral("The download is longer than the %1 bytes the update feed gives.").arg(length));
      *discard = true;
      reply->abort();
      return;
    }
    if (file->write(chunk) != chunk.size()) {
      // Most often a full disk: the part written stays only to be resumed into the same full disk.
      *problem = error(UpdateErrors::downloadFailed, QStringLiteral("The download cannot be written."));
      *discard = true;
      reply->abort();
    }
  };
  connect(reply, &QNetworkReply::readyRead, this, take);
  connect(reply, &QNetworkReply::finished, this, [this, reply, file, problem, discard, take, item, path, length, timedOut] {
    reply->deleteLater();
    // Bytes may still be waiting when the reply finishes, and a response with an empty body has
    // not had its status checked yet.
    if (reply->error() == QNetworkReply::NoError) take();
    const qint64 size = file->size();
    file->close();
    // Comes before the time limit and the network error, since an abort made by take() also
    // appears as a network error and would hide the real reason.
    if (problem->has_value()) {
      // An empty file offers nothing to resume.
      if (*discard || size == 0) QFile::remove(path);
      return downloadFinished(item, path, *problem);
    }
    if (*timedOut) {
      // What arrived stays, so the next try resumes from there.
      return downloadFinished(item, path,
                              error(UpdateErrors::downloadFailed,
                                    QStringLiteral("The download could not be fetched: it took longer than %1.")
                                        .arg(seconds(options_.downloadTimeLimitMs))));
    }
    if (reply->error() != QNetworkReply::NoError) {
      // What arrived stays, so the next try resumes from there.
      return downloadFinished(item, path,
                              error(UpdateErrors::downloadFailed,
                                    QStringLiteral("The download could not be fetched: %1.").arg(httpProblem(reply))));
    }
    // The server ended the transfer normally but the file is too short, so it is discarded rather
    // than resumed.
    if (size != length) {
      QFile::remove(path);
      return downloadFinished(item, path,
                              error(UpdateErrors::lengthMismatch,
                                    QStringLiteral("The download has %1 bytes; the update feed gives %2.").arg(size).arg(length)));
    }
    downloadFinished(item, path, std::nullopt);
  });
}

void SoftwareUpdater::downloadFinished(const AppcastItem& item, const QString& path, const std::optional<UpdateError>& e) {
  reply_ = nullptr;
  if (e) {
    // Failures from here reach the delegate as failedToDownloadUpdate, not as didAbort.
    endSession();
    delegate_.failedToDownloadUpdate(item, *e);
    driver_->showUpdaterError(*e, [] {});
    return;
  }
  delegate_.didDownloadUpdate(item);
  session_ = Session::verifying;
  // Key and running build are read on the main thread and handed to the queue by value, so the job
  // does not call the options' functions from another thread.
  const QString key = options_.publicKey ? options_.publicKey() : QString();
  const std::optional<QString> running = options_.runningBuild ? options_.runningBuild() : std::nullopt;
  const std::weak_ptr<int> alive = alive_;
  // Verification takes place off the main thread, so a large file does not hold up the program's
  // windows.
  queue_->async([this, alive, item, path, key, running] {
    std::optional<UpdateError> problem;
    // best() has already compared the versions, but the running build is asked for again after the
    // download. Without a readable one the comparison is left out and the signature alone decides.
    if (running && Appcast::isVersion(*running) && Appcast::compareVersions(item.buildVersion, *running) <= 0) {
      problem = error(UpdateErrors::notNewer, QStringLiteral("The download is not newer than this copy."));
    } else if (const auto outcome = UpdateSignature::verifyRelease(path, item.buildVersion, item.displayVersion,
                                                                    item.length.value_or(-1), item.signature, key);
               outcome != UpdateSignature::Outcome::valid) {
      problem = error(UpdateErrors::signatureFailed, UpdateSignature::describe(outcome));
    }
    // Returns to the main thread before looking at alive_ and changing any state.
    runOnMain([this, alive, item, path, problem] {
      if (!alive.expired()) verified(item, path, problem);
    });
  });
}

void SoftwareUpdater::verified(const AppcastItem& item, const QString& path, const std::optional<UpdateError>& e) {
  // Comes first because the delegate may call the install callback at once, and install() does
  // nothing unless the session is idle.
  endSession();
  if (e) {
    // A download that fails its check is never kept, so it can never be installed.
    QFile::remove(path);
    delegate_.failedToDownloadUpdate(item, *e);
    driver_->showUpdaterError(*e, [] {});
    return;
  }
  delegate_.didExtractUpdate(item);
  // Set before the delegate receives the callback, since install() takes its file from here.
  pending_ = Pending{item, path};
  const std::weak_ptr<int> alive = alive_;
  delegate_.willInstallUpdateOnQuit(item, [this, alive] {
    if (!alive.expired()) install();
  });
}

// ---- Install -------------------------------------------------------------------------------

void SoftwareUpdater::install() {
  // Calling the callback again after a completed or refused installation does nothing, as pending_
  // is empty by then.
  if (!pending_ || session_ != Session::idle) return;
  // A copy, because the paths below reset pending_ while the file's path is still needed.
  const Pending pending = *pending_;
  session_ = Session::installing;
  delegate_.willInstallUpdate(pending.item);
  // Gives up the waiting update but leaves its file unless the caller has removed it. If a later
  // check chooses the same item, download() finds the file complete and only verifies it again.
  const auto refuse = [this](const QString& description) {
    pending_.reset();
    abortWith(UpdateErrors::installFailed, description);
  };
  // The file is checked once more right before it is used: it may have changed since.
  const QString key = options_.publicKey ? options_.publicKey() : QString();
  // A cheap comparison before the whole file is verified. A file that has vanished has size 0 and
  // is refused here too.
  if (QFileInfo(pending.path).size() != pending.item.length.value_or(-1)) {
    QFile::remove(pending.path);
    return refuse(QStringLiteral("The downloaded update has changed."));
  }
  // Runs directly in this call, not on the queue, so the file is put to use right after its check.
  const auto outcome =
      UpdateSignature::verifyRelease(pending.path, pending.item.buildVersion, pending.item.displayVersion,
                                     pending.item.length.value_or(-1), pending.item.signature, key);
  if (outcome != UpdateSignature::Outcome::valid) {
    QFile::remove(pending.path);
    return refuse(UpdateSignature::describe(outcome));
  }
  const UpdateInstaller::Kind kind = installKind();
  switch (kind) {
    case UpdateInstaller::Kind::recorded:
      // This kind only records what would happen: the program is not replaced and does not quit.
      BrevaneLog::trace(QStringLiteral("would install ") + pending.path);
      pending_.reset();
      endSession();
      return;
    case UpdateInstaller::Kind::appImage: {
      const std::optional<QString> target = UpdateInstaller::appImagePath();
      if (!target) return refuse(QStringLiteral("The AppImage this copy runs from cannot be found."));
      // On failure the download stays in its folder, since the file is removed only after the
      // replacement has succeeded.
      if (const auto problem = UpdateInstaller::replaceFile(pending.path, *target)) return refuse(*problem);
      QFile::remove(pending.path);
      pending_.reset();
      endSession();
      // The first argument is the program's own path, so only those after it are passed on to the
      // new copy.
      if (delegate_.shouldRelaunchApplication()) Shutdown::relaunchAtExit(*target, QCoreApplication::arguments().mid(1));
      // Quitting waits for the event loop, so install() and its caller finish first. The
      // application is the context, so the call does not depend on this updater still existing.
      QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::quit(); });
      return;
    }
    case UpdateInstaller::Kind::package:
    case UpdateInstaller::Kind::buildTree:
      return refuse(QStringLiteral("This copy is not one that installs updates itself."));
  }
}
