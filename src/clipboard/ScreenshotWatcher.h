#pragma once
// New screenshots join the clipboard history: the desktop's screenshot folder is watched, and
// each new picture whose name marks it as a screenshot is read (again a few times while it is not
// yet a whole picture) and recorded as an image entry. Everything runs on "brevane.screenshots".
#include <QString>
#include <QStringList>
#include <QSet>
#include <functional>
#include <memory>
#include <optional>

class FileEventStream;
class SerialQueue;

class ScreenshotWatcher {
 public:
  static ScreenshotWatcher& shared();
  // A watcher that hands what it finds to `record` (on the main thread).
  using Recorder = std::function<void(const QByteArray& bytes, const QString& type, const QString& name)>;
  explicit ScreenshotWatcher(Recorder record);
  ~ScreenshotWatcher();

  void start();
  void stop();
  // "screenshotFolder:", "watching:", "added:", "opened:" and, when there is one, "problem:".
  QString describe();

  // The folder to watch: BREVANE_SCREENSHOT_DIR in a test run; none in other test runs; else the
  // desktop's screenshot folder (the Screenshots folder of the pictures folder, or the pictures
  // folder itself where the desktop saves them there).
  static std::optional<QString> screenshotDirectory();
  static QString namePrefix() { return QStringLiteral("Screenshot"); }
  static inline const QStringList imageExtensions{"png", "jpg", "jpeg", "heic", "tif", "tiff", "gif"};

 private:
  void startOnQueue();
  void scan();
  void ingest(const QString& name, const QString& folder, int attempt);
  static QStringList names(const QString& folder);

  Recorder record_;
  // Touched only on the queue.
  std::unique_ptr<FileEventStream> source_;
  QSet<QString> known_;
  std::optional<QString> directory_;
  QStringList added_;
  QStringList opened_;
  QString problem_;
  std::unique_ptr<SerialQueue> queue_;
};
