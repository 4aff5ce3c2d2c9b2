#pragma once
// Reads the text in every image of the clipboard history, one image at a time on its own queue,
// and stores it in the entry so the picture can be found by what it says. An entry's
// `recognizedText` is absent until then; a picture without text, or one that failed, gets the
// empty text and is never tried again.
#include <QSet>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class ClipboardHistory;
class SerialQueue;

class ClipboardTextRecognizer {
 public:
  static ClipboardTextRecognizer& shared();
  // A recognizer for another history (tests).
  explicit ClipboardTextRecognizer(std::function<ClipboardHistory&()> history);
  ~ClipboardTextRecognizer();

  void enqueue(const QString& id);
  int pendingCount() const;
  int finished() const;
  bool everRanOnMainThread() const { return everRanOnMainThread_.load(); }
  // Waits until every recognition queued so far has finished.
  void flush();

 private:
  void recognize(const QString& id);

  std::function<ClipboardHistory&()> history_;
  mutable std::mutex lock_;
  QSet<QString> pending_;
  int finished_ = 0;
  std::atomic<bool> everRanOnMainThread_{false};
  std::unique_ptr<SerialQueue> queue_;
};
