/*
 * Keeps the program up to date: it starts one updater, turns the updater's callbacks into a
 * sentence for the interface and a short event list, and restarts into a finished update when the
 * program is idle. A found update is downloaded and extracted, then willInstallUpdateOnQuit stores
 * it with the action that installs it. From there a timer calls restartIfQuiet until no window is
 * open, no answer is streaming and enough idle time has passed. The channel and a record of the
 * update being installed live in PrivateStore, so the next process can say what it was updated to.
 */
#include "updates/Updates.h"

#include <QCoreApplication>
#include <QPointer>
#include <QRegularExpression>
#include <QTimeZone>
#include <QTimer>
#include <QVariantMap>

#include "foundation/BrevaneLog.h"
#include "foundation/BrevaneSettings.h"
#include "foundation/DateStyles.h"
#include "foundation/Defaults.h"
#include "foundation/MainThread.h"
#include "foundation/Notifications.h"
#include "foundation/PrivateStore.h"
#include "foundation/Testing.h"
#include "platform/BundleInfo.h"
#include "platform/dbus/Workspace.h"
#include "platform/updater/AppWindows.h"
#include "platform/updater/UpdateInstaller.h"

namespace {
QString versionAndBuild(const AppcastItem& item) {
  return item.displayVersion + QStringLiteral(" (") + item.buildVersion + u')';
}
}  // namespace

// ---- Silent driver -------------------------------------------------------------------------

void SilentUpdateDriver::say(const QString& text) {
  // The task takes its own copy of the callback, so it does not need the driver to be alive when
  // it runs.
  const auto log = log_;
  runOnMain([log, text] {
    if (log) log(QStringLiteral("driver: ") + text);
  });
}

// The reply is given before returning: with no window to show, the update is dismissed at once
// instead of waiting for a user.
void SilentUpdateDriver::showUpdateFound(const AppcastItem& item, std::function<void(Choice)> reply) {
  say(QStringLiteral("update found ") + item.displayVersion);
  reply(Choice::dismiss);
}

void SilentUpdateDriver::showUpdateNotFound(std::function<void()> acknowledgement) {
  say(QStringLiteral("not found"));
  acknowledgement();
}

void SilentUpdateDriver::showUpdaterError(const UpdateError& error, std::function<void()> acknowledgement) {
  say(QStringLiteral("error ") + error.description);
  acknowledgement();
}

void SilentUpdateDriver::showDownloadStarted() { say(QStringLiteral("download started")); }

// ---- Controller ----------------------------------------------------------------------------

Updates& Updates::shared() {
  static Updates* instance = new Updates;  // lives to the end of the process
  return *instance;
}

// Launch counts as use, so a fresh process has to sit idle for the full quiet time before it may
// restart itself.
Updates::Updates() : lastActivity(QDateTime::currentDateTimeUtc()) {}

Updates::~Updates() = default;

// The notification carries no details; observers read the fields again, so callers change the
// state first and post last.
void Updates::post() { Notifications::shared().post(didChange); }

// Once over the limit the oldest entries go first. Nothing is posted here; a caller that wants the
// interface to follow calls post itself.
void Updates::log(const QString& entry) {
  events << entry;
  if (events.size() > kLogLimit) events.remove(0, events.size() - kLogLimit);
}

std::optional<QString> Updates::feedURLString() {
  if (feedOverride) return feedOverride;
  return BundleInfo::value(BundleInfo::feedURLKey);
}

// Any stored text other than exactly "internal" reads as the public channel.
QString Updates::channel() const {
  return PrivateStore::defaults().stringValue(channelKey) == u"internal" ? QStringLiteral("internal")
                                                                         : QStringLiteral("public");
}

std::optional<QString> Updates::buildChannel() const { return BundleInfo::value(BundleInfo::updateChannelKey); }

// The stored key counts only under the control channel; a normal run does not read it and takes
// the key from the bundle.
QString Updates::publicKey() {
  if (Testing::controlEnabled()) {
    const QString stored = PrivateStore::defaults().stringValue(publicKeyKey);
    if (!stored.isEmpty()) return stored;
  }
  return BundleInfo::value(BundleInfo::publicKeyKey).value_or(QString());
}

// After a success further calls do nothing. After a failure `updater` is still null, so a later
// call tries again.
void Updates::start() {
  if (updater) return;
  if (!feedURLString()) {
    unavailableReason = QStringLiteral("This copy was not built for release, so it does not update itself.");
    return;
  }
  std::unique_ptr<UpdateUserDriver> driver;
  if (Testing::controlEnabled()) {
    QPointer<Updates> weak(this);
    driver = std::make_unique<SilentUpdateDriver>([weak](const QString& text) {
      if (weak) weak->log(text);
    });
  } else {
    driver = std::make_unique<BackgroundUserDriver>();
  }
  SoftwareUpdater::Options options;
  options.defaults = &PrivateStore::defaults();
  options.downloadFolder = PrivateStore::directory() + QStringLiteral("/Updates");
  // These are functions, so each call reads the value afresh instead of one fixed at start.
  options.publicKey = [] { return publicKey(); };
  options.installKind = [] { return UpdateInstaller::detect(); };
  options.runningBuild = [] { return BundleInfo::value(BundleInfo::buildVersionKey); };
  // The new updater stays local until its start has succeeded. A non-null `updater` therefore
  // means a started one, which is what the other methods test for before using it.
  auto made = std::make_unique<SoftwareUpdater>(*this, std::move(driver), options);
  if (const std::optional<UpdateError> failure = made->start()) {
    unavailableReason = QStringLiteral("Updates could not start: ") + failure->description;
    log(QStringLiteral("start failed: ") + failure->description);
    post();
    return;
  }
  updater = std::move(made);
  unavailableReason.clear();
  // Has to follow the move above, because applyCheckInterval returns at once while `updater` is
  // null.
  applyCheckInterval();
  watchActivity();
  log(QStringLiteral("started"));
  post();
}

void Updates::applyCheckInterval() {
  if (!updater) return;
  // Seconds: an hour between checks on the internal channel, a day on the public one.
  const double wanted = channel() == u"internal" ? 3600 : 86400;
  if (updater->automaticCheckInterval() != wanted) updater->setAutomaticCheckInterval(wanted);
}

void Updates::checkNow() {
  if (!updater) {
    message = unavailableReason;
    post();
    return;
  }
  if (updater->canCheckForUpdates() && !updater->sessionInProgress()) {
    // The sentence is set before the check begins, so a result that arrives during the call is not
    // overwritten by it.
    message = QStringLiteral("Checking for updates\u2026");
    // didAbort words its message by this value; one left from an earlier check would make a failed
    // check read as a failed install.
    foundVersion.reset();
    log(QStringLiteral("check"));
    post();
    updater->checkForUpdatesInBackground();
    return;
  }
  log(QStringLiteral("check skipped: a check is already running"));
  post();
}

// No value removes the stored choice. The store is changed first, since applyCheckInterval reads
// the channel back from it.
void Updates::setChannel(const std::optional<QString>& value) {
  if (value) {
    PrivateStore::defaults().set(channelKey, *value);
  } else {
    PrivateStore::defaults().remove(channelKey);
  }
  applyCheckInterval();
  post();
}

bool Updates::automaticallyInstalls() const { return updater && updater->automaticallyDownloadsUpdates(); }

void Updates::setAutomaticallyInstalls(bool on) {
  if (updater) updater->setAutomaticallyDownloadsUpdates(on);
  // The sentence for a waiting update depends on this setting, so it is worded again after the
  // change.
  if (readyItem) message = readySentence(*readyItem);
  post();
}

void Updates::open(const QUrl& address) {
  // Release notes come from the feed: only a web address is ever handed on.
  if (!Appcast::isWebAddress(address)) {
    BrevaneLog::trace(QStringLiteral("not opening an address that is not a web address"));
    return;
  }
  if (Testing::controlEnabled()) {
    lastOpened = QStringLiteral("would open ") + address.toString(QUrl::FullyEncoded);
    post();
    return;
  }
  Workspace::open(address.toString(QUrl::FullyEncoded));
}

// A rebuild of the running version is named by its build, as the version would tell the user
// nothing. With 1.4 running, an item 1.4 of build 212 gives "Build 212", and an item 1.5 gives
// "Version 1.5".
QString Updates::name(const AppcastItem& item) {
  const std::optional<QString> running = BundleInfo::value(BundleInfo::shortVersionKey);
  if (running && *running == item.displayVersion) return QStringLiteral("Build ") + item.buildVersion;
  return QStringLiteral("Version ") + item.displayVersion;
}

// The two sentences match what restartIfQuiet does: it restarts by itself only while automatic
// installs are on.
QString Updates::readySentence(const AppcastItem& item) const {
  if (automaticallyInstalls())
    return name(item) + QStringLiteral(" is ready. Brevane restarts to install it when you are not using it.");
  return name(item) + QStringLiteral(" is ready. Choose Restart to Update to install it.");
}

std::optional<QDate> Updates::parseDay(const QString& text) {
  // Exactly four, two and two digits: the locale-free reading of a build day.
  static const QRegularExpression shape(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
  if (!shape.match(text).hasMatch()) return std::nullopt;
  const QDate day = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
  // The right shape can still be no real day: 2023-02-30 passes the pattern and is turned away
  // here.
  if (!day.isValid()) return std::nullopt;
  return day;
}

// A missing build, or a build date that parseDay rejects, just leaves its part out of the line.
QString Updates::versionLine() const {
  QString line = QStringLiteral("Version ") +
                 BundleInfo::value(BundleInfo::shortVersionKey).value_or(BrevaneSettings::version());
  if (const auto build = BundleInfo::value(BundleInfo::buildVersionKey))
    line += QStringLiteral(" (build ") + *build + u')';
  if (const auto text = BundleInfo::value(BundleInfo::buildDateKey))
    if (const auto day = parseDay(*text))
      line += QStringLiteral(", built ") + DateStyles::englishDayMonthYear(*day);
  return line;
}

QString Updates::lastCheckedLine() const {
  if (!updater) return {};
  const std::optional<QDateTime> last = updater->lastUpdateCheckDate();
  if (!last) return QStringLiteral("Last checked: never");
  // The day is worded relative to today's local date, so the time has to be local too; otherwise a
  // check near midnight could be given the wrong day.
  return QStringLiteral("Last checked: ") + DateStyles::dayInWordsShortTime(last->toLocalTime(), QDate::currentDate());
}

// Tells the next process what was installed; takeUpdatedNote reads it. It is written before the
// install has happened, so it proves nothing until the running build matches. Each call replaces
// the record before it, and all values must stay strings, or the reader rejects the whole record.
void Updates::rememberInstalled(const QString& version, const QString& build, const std::optional<QUrl>& notes) {
  QVariantMap record{{QStringLiteral("version"), version}, {QStringLiteral("build"), build}};
  if (const auto from = BundleInfo::value(BundleInfo::shortVersionKey)) record.insert(QStringLiteral("from"), *from);
  if (notes) record.insert(QStringLiteral("notes"), notes->toString(QUrl::FullyEncoded));
  // Written through at once: the install may end the process right after.
  PrivateStore::defaults().set(installedKey, record);
}

bool Updates::quietTimerRunning() const { return quietTimer_ != nullptr; }

// ---- Framework callbacks -------------------------------------------------------------------

QSet<QString> Updates::allowedChannels() {
  if (channel() == u"internal") return {QStringLiteral("internal")};
  return {};
}

void Updates::didFindValidUpdate(const AppcastItem& item) {
  log(QStringLiteral("found ") + versionAndBuild(item));
  // Kept beyond this message: didAbort uses it to tell a failed install from a failed check.
  foundVersion = name(item);
  // A copy that never installs only says that the update exists.
  const bool downloads = updater && updater->automaticallyDownloadsUpdates() &&
                         UpdateInstaller::installs(updater->installKind());
  message = *foundVersion + (downloads ? QStringLiteral(" is downloading.") : QStringLiteral(" is available."));
  post();
}

void Updates::didNotFindUpdate(const UpdateError&) {
  log(QStringLiteral("no update"));
  message = QStringLiteral("Brevane is up to date.");
  post();
}

void Updates::didDownloadUpdate(const AppcastItem& item) { log(QStringLiteral("downloaded ") + item.displayVersion); }

void Updates::didExtractUpdate(const AppcastItem& item) { log(QStringLiteral("extracted ") + item.displayVersion); }

void Updates::failedToDownloadUpdate(const AppcastItem& item, const UpdateError& error) {
  log(QStringLiteral("download failed: ") + error.description);
  message = name(item) + QStringLiteral(" could not be downloaded. Try again later.");
  post();
}

// The item and its action together mean that an update is waiting; restartIfQuiet and
// restartToUpdate do nothing unless both are set. The record is written already here, since the
// program may be quit by hand without passing through restartToUpdate.
bool Updates::willInstallUpdateOnQuit(const AppcastItem& item, std::function<void()> action) {
  readyVersion = item.displayVersion;
  readyItem = item;
  installNow = std::move(action);
  log(QStringLiteral("ready to install on quit: ") + versionAndBuild(item));
  rememberInstalled(item.displayVersion, item.buildVersion, item.notesAddress());
  message = readySentence(item);
  // Lets the first reason to wait for this update be logged even if it equals the last one for an
  // earlier update.
  lastWaitingReason.reset();
  startQuietTimer();
  post();
  return true;
}

void Updates::willInstallUpdate(const AppcastItem& item) {
  log(QStringLiteral("installing ") + item.displayVersion);
  rememberInstalled(item.displayVersion, item.buildVersion, item.notesAddress());
}

bool Updates::shouldRelaunchApplication() { return !Testing::controlEnabled(); }

void Updates::didAbort(const UpdateError& error) {
  log(QStringLiteral("aborted: ") + error.domain + u' ' + QString::number(error.code) + u' ' + error.description);
  // Finding no update also arrives as an abort but is no failure: it is only logged, and the
  // current message and any waiting update stay.
  if (error.domain == UpdateErrors::domain && error.code == UpdateErrors::noUpdate) return;
  // The item, its action and the timer go together, so nothing later tries to install from the
  // aborted update.
  readyItem.reset();
  installNow = nullptr;
  stopQuietTimer();
  message = foundVersion ? *foundVersion + QStringLiteral(" could not be installed. Try again later.")
                         : QStringLiteral("Could not check for updates. Try again later.");
  post();
}

// ---- Quiet moment --------------------------------------------------------------------------

void Updates::watchActivity() {
  // One registration is enough; a second would report each activity twice.
  if (activityMonitor_) return;
  activityMonitor_ = true;
  QPointer<Updates> weak(this);
  AppWindows::watchActivity([weak] {
    if (weak) weak->noteActivity();
  });
}

// A timer already running is kept, so another ready update does not put off the next look.
void Updates::startQuietTimer() {
  // Under the control channel the "tick" command stands in for the timer.
  if (quietTimer_ || Testing::controlEnabled()) return;
  quietTimer_ = std::make_unique<QTimer>();
  quietTimer_->setInterval(kQuietTimerMs);
  QObject::connect(quietTimer_.get(), &QTimer::timeout, this, [this] { restartIfQuiet(QDateTime::currentDateTimeUtc()); });
  quietTimer_->start();
}

// `release` empties the member at once, so quietTimerRunning is right and a new timer can be
// started, while the old object lives until the event loop deletes it.
void Updates::stopQuietTimer() {
  if (!quietTimer_) return;
  quietTimer_->stop();
  // The timer may be the one firing right now.
  quietTimer_.release()->deleteLater();
}

// Returns the first thing in the way of a restart, or nothing when the moment is quiet. It also
// changes state: an open window or a streaming answer moves lastActivity to `now`, so the idle
// time counts from the last look that found one, or from later activity.
std::optional<QString> Updates::reasonNotQuiet(const QDateTime& now) {
  QList<AppWindows::Window> windows;
  // Status bar windows are left out, as they would hold back the restart for as long as they are
  // shown.
  for (const AppWindows::Window& window : AppWindows::visible())
    if (!window.className.contains(QStringLiteral("StatusBar"))) windows << window;
  // The whole list is searched for the launcher panel first, so its own reason wins wherever it
  // stands in the list. The hook may be unset, and calling an empty std::function would throw.
  for (const AppWindows::Window& window : windows) {
    if (isLauncherPanel && isLauncherPanel(window.object)) {
      lastActivity = now;
      return QStringLiteral("the launcher panel is open");
    }
  }
  if (!windows.isEmpty()) {
    lastActivity = now;
    const AppWindows::Window& first = windows.first();
    return QStringLiteral("a window is open: ") + (first.title.isEmpty() ? first.className : first.title);
  }
  if (answerInProgress && answerInProgress()) {
    lastActivity = now;
    return QStringLiteral("an assistant answer is streaming");
  }
  // Whole seconds, rounded down: 59,900 ms gives 59. If the clock was set back the result is
  // negative, which counts as recent use and keeps waiting.
  const qint64 seconds = lastActivity.msecsTo(now) / 1000;
  if (seconds < kQuietSeconds) return QStringLiteral("Brevane was used %1 seconds ago").arg(seconds);
  return std::nullopt;
}

// A reason is logged when it differs from the last one, so repeated looks do not flood the limited
// event list. Reasons of recent use hold a count of seconds that changes from look to look, so
// they are recognised by their opening words and left out; those words must match the text in
// reasonNotQuiet.
QString Updates::wait(const QString& reason) {
  if ((!lastWaitingReason || *lastWaitingReason != reason) && !reason.startsWith(QStringLiteral("Brevane was used")))
    log(QStringLiteral("waiting: ") + reason);
  lastWaitingReason = reason;
  return QStringLiteral("waiting: ") + reason;
}

// The returned text says what was decided. Time comes in as a parameter, so a caller other than
// the timer can choose the moment.
QString Updates::restartIfQuiet(const QDateTime& now) {
  if (!readyItem || !installNow) {
    stopQuietTimer();
    return QStringLiteral("nothing is waiting");
  }
  // Asked again at each look, so turning automatic installs on later lets the same timer finish
  // the job.
  if (!updater || !updater->automaticallyDownloadsUpdates()) return wait(QStringLiteral("automatic installs are off"));
  if (const auto reason = reasonNotQuiet(now)) return wait(*reason);
  restartToUpdate(QStringLiteral("quiet moment"));
  return QStringLiteral("restarting");
}

// Does not ask whether the moment is quiet or automatic installs are on; restartIfQuiet checks
// both before calling.
bool Updates::restartToUpdate(const QString& reason) {
  if (!readyItem || !installNow) {
    log(QStringLiteral("restart skipped: no update is waiting"));
    return false;
  }
  const AppcastItem item = *readyItem;
  log(QStringLiteral("restarting to install ") + versionAndBuild(item) + QStringLiteral(": ") + reason);
  stopQuietTimer();
  // Written before the action runs, because the process may end inside it.
  rememberInstalled(item.displayVersion, item.buildVersion, item.notesAddress());
  // A copy is called, since didAbort clears installNow and would otherwise destroy the function
  // while it is running.
  const std::function<void()> action = installNow;
  action();
  if (Testing::controlEnabled()) {
    log(QStringLiteral("quitting for the install"));
    // The delay lets this call return to its caller before the program quits.
    MainThread::after(500, [] { QCoreApplication::quit(); });
  }
  return true;
}

// Gives the note once, in the first run of the build that was recorded, and nothing if the record
// is absent or malformed.
std::optional<Updates::UpdatedNote> Updates::takeUpdatedNote() {
  Defaults& defaults = PrivateStore::defaults();
  const QVariant stored = defaults.value(installedKey);
  if (stored.typeId() != QMetaType::QVariantMap) return std::nullopt;
  const QVariantMap record = stored.toMap();
  for (auto it = record.cbegin(); it != record.cend(); ++it)
    if (it.value().typeId() != QMetaType::QString) return std::nullopt;
  if (!record.contains(QStringLiteral("build")) || !record.contains(QStringLiteral("version"))) return std::nullopt;
  const QString build = record.value(QStringLiteral("build")).toString();
  const QString version = record.value(QStringLiteral("version")).toString();
  const std::optional<QString> running = BundleInfo::value(BundleInfo::buildVersionKey);
  // A record for another build is kept, not removed: with build 210 running and 212 waiting, it
  // must survive until 212 starts, finds its own number and shows the note.
  if (!running || *running != build) return std::nullopt;
  defaults.remove(installedKey);
  std::optional<QUrl> link;
  if (record.contains(QStringLiteral("notes"))) {
    // Strict parsing makes a malformed address invalid instead of repairing it.
    const QUrl url(record.value(QStringLiteral("notes")).toString(), QUrl::StrictMode);
    // A link the note offers to open is a web address, whatever the record says.
    if (Appcast::isWebAddress(url)) link = url;
  }
  // The same version before and after means only the build changed: from 1.4 to 1.4 reads "Updated
  // to build 212.", from 1.4 to 1.5 "Updated to 1.5." A record without "from" uses the version.
  const QString words = record.value(QStringLiteral("from")) == record.value(QStringLiteral("version"))
                            ? QStringLiteral("build ") + build
                            : version;
  QString text = QStringLiteral("Updated to ") + words + u'.';
  if (link) text += QStringLiteral(" What changed");
  return UpdatedNote{text, link};
}
