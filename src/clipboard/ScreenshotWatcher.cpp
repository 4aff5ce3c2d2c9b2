/*
 * Watches one folder and hands each new screenshot in it to a recorder. startOnQueue opens an
 * event stream and takes the names already present as known; each event then makes scan list the
 * folder again, and names that are new and qualify go to ingest, which reads the file and posts
 * its bytes to the main thread. The watching state belongs to the serial queue: start and stop
 * post their work to it, and describe waits for it.
 */
#include "clipboard/ScreenshotWatcher.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>

#include "clipboard/ClipboardHistory.h"
#include "clipboard/ClipboardImages.h"
#include "foundation/BrevaneLog.h"
#include "foundation/MainThread.h"
#include "foundation/PrivateStore.h"
#include "foundation/SerialQueue.h"
#include "foundation/Testing.h"
#include "platform/files/FileEvents.h"
#include "search/FileAccess.h"

namespace {
// Attempts count from 0, so a file is read at most six times, with five waits of 400 ms, about two
// seconds in all.
constexpr int kLastAttempt = 5;
constexpr std::chrono::milliseconds kRetryDelay{400};
}  // namespace

ScreenshotWatcher& ScreenshotWatcher::shared() {
  static auto* watcher = new ScreenshotWatcher([](const QByteArray& bytes, const QString& type, const QString& name) {
    ClipboardHistory::shared().recordScreenshot(bytes, type, name);
  });
  return *watcher;
}

ScreenshotWatcher::ScreenshotWatcher(Recorder record)
    : record_(std::move(record)), queue_(std::make_unique<SerialQueue>(QStringLiteral("brevane.screenshots"))) {}

ScreenshotWatcher::~ScreenshotWatcher() {
  // The stream is dropped on the queue, where scan uses it, so it cannot vanish in the middle of a
  // scan.
  queue_->sync([this] { source_.reset(); });
  queue_.reset();
}

std::optional<QString> ScreenshotWatcher::screenshotDirectory() {
  const bool testRun = Testing::isHeadless() || Testing::controlEnabled();
  // Only a test run may point the watcher elsewhere: the variable must not redirect a user's run.
  const QString fromTest = qEnvironmentVariable("BREVANE_SCREENSHOT_DIR");
  if (testRun) {
    if (!fromTest.isEmpty()) return fromTest;
    return std::nullopt;
  }
  const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  if (pictures.isEmpty()) return std::nullopt;
  const QString screenshots = pictures + QStringLiteral("/Screenshots");
  // The Screenshots path is also returned when the pictures folder itself is missing; startOnQueue
  // then reports that it could not watch it.
  if (QFileInfo(screenshots).isDir() || !QFileInfo(pictures).isDir()) return screenshots;
  return pictures;
}

QStringList ScreenshotWatcher::names(const QString& folder) {
  // Hidden and system entries are listed as well; scan does the filtering.
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

void ScreenshotWatcher::start() {
  queue_->async([this] { startOnQueue(); });
}

void ScreenshotWatcher::stop() {
  queue_->async([this] { source_.reset(); });
}

void ScreenshotWatcher::startOnQueue() {
  // A second start while watching changes nothing; moving to another folder takes a stop first.
  if (source_) return;
  const std::optional<QString> folder = screenshotDirectory();
  if (!folder) {
    problem_ = QStringLiteral("no screenshot folder to watch");
    return;
  }
  if (!FileAccess::mayList(*folder)) {
    problem_ = QStringLiteral("waiting for access to ") + QFileInfo(*folder).fileName() + QStringLiteral(" from setup");
    return;
  }
  // Set before the stream is opened, so describe can name the folder even when watching it fails.
  directory_ = folder;
  FileEventStream::Options options;
  options.roots = {*folder};
  options.latency = std::chrono::milliseconds(100);
  options.shouldWatch = [](const QByteArray&) { return false; };
  options.onChanges = [this](const QStringList&) { scan(); };
  options.onLostEvents = [this] { scan(); };
  // Sharing this queue with the stream is what lets scan use known_ without a lock.
  options.queue = queue_.get();
  if (!QFileInfo(*folder).isDir() || !(source_ = FileEventStream::start(options))) {
    problem_ = QStringLiteral("could not watch ") + *folder;
    return;
  }
  problem_.clear();
  const QStringList present = names(*folder);
  // Pictures already in the folder count as known and are not recorded. A scan queued meanwhile
  // runs after this block and finds the set filled.
  known_ = QSet<QString>(present.begin(), present.end());
  BrevaneLog::trace(QStringLiteral("watching ") + *folder + QStringLiteral(" for screenshots"));
}

void ScreenshotWatcher::scan() {
  // stop leaves directory_ set, so source_ is what tells a late scan that watching has ended.
  if (!directory_ || !source_) return;
  const QStringList current = names(*directory_);
  QStringList fresh;
  for (const QString& name : current)
    if (!known_.contains(name)) fresh << name;
  // The set is replaced, not extended: a deleted name is forgotten, and a file that later appears
  // under it is new again. Names rejected below are remembered too.
  known_ = QSet<QString>(current.begin(), current.end());
  std::sort(fresh.begin(), fresh.end());
  for (const QString& name : fresh) {
    // A file renamed from a hidden temporary name comes back as a fresh name and is judged then.
    if (name.startsWith(u'.')) continue;
    if (!imageExtensions.contains(QFileInfo(name).suffix().toLower())) continue;
    // The prefix is case-sensitive, unlike the extension: "Screenshot 1.PNG" passes, "screenshot
    // 1.png" does not.
    if (!name.startsWith(namePrefix())) continue;
    ingest(name, *directory_, 0);
  }
}

void ScreenshotWatcher::ingest(const QString& name, const QString& folder, int attempt) {
  // Retries do not list the name again.
  if (attempt == 0) opened_ << name;
  const auto type = ClipboardImages::pasteboardType(QFileInfo(name).suffix());
  if (!type) return;
  // Only a regular file of this user, never through a link, and never a huge one.
  const auto bytes = PrivateStore::readOwnFile(folder + u'/' + name, nullptr, ClipboardHistory::kMaxImageBytes, false);
  // Bytes that yield no pixel size are taken as a file still being written and lead to a retry.
  if (bytes && !bytes->isEmpty() && ClipboardImages::pixelSize(*bytes)) {
    added_ << name;
    // The recorder is copied into the call instead of reaching it through this, so the call stays
    // valid if the watcher is destroyed first.
    MainThread::async([record = record_, data = *bytes, type = *type, name] { record(data, type, name); });
    return;
  }
  if (attempt >= kLastAttempt) return;
  // The delay is scheduled rather than slept, so the queue can handle other files meanwhile.
  queue_->asyncAfter(kRetryDelay, [this, name, folder, attempt] { ingest(name, folder, attempt + 1); });
}

QString ScreenshotWatcher::describe() {
  QString report;
  // sync returns only after the block has run, so filling the local report by reference is sound.
  queue_->sync([this, &report] {
    QStringList lines{QStringLiteral("screenshotFolder: ") + directory_.value_or(QStringLiteral("none")),
                      QStringLiteral("watching: ") + (source_ ? QStringLiteral("true") : QStringLiteral("false")),
                      QStringLiteral("added: ") + added_.join(QStringLiteral(" | ")),
                      QStringLiteral("opened: ") + opened_.join(QStringLiteral(" | "))};
    if (!problem_.isEmpty()) lines << QStringLiteral("problem: ") + problem_;
    report = lines.join(u'\n');
  });
  return report;
}
