/*
 * Runs text recognition over image entries one after another and writes the result into the
 * history. enqueue marks an id as pending and hands it to the serial queue; recognize then looks
 * the entry up afresh, loads a reduced picture, stores the lines found and clears the mark.
 * Callers and the queue share pending_ and finished_, so both are touched under lock_.
 */
#include "clipboard/ClipboardTextRecognizer.h"

#include <QImage>
#include <QFileInfo>
#include <QImageReader>

#include "clipboard/ClipboardHistory.h"
#include "clipboard/ClipboardImages.h"
#include "foundation/BrevaneLog.h"
#include "foundation/MainThread.h"
#include "foundation/SerialQueue.h"
#include "platform/files/TextRecognition.h"

ClipboardTextRecognizer& ClipboardTextRecognizer::shared() {
  static auto* recognizer = new ClipboardTextRecognizer([]() -> ClipboardHistory& { return ClipboardHistory::shared(); });
  return *recognizer;
}

ClipboardTextRecognizer::ClipboardTextRecognizer(std::function<ClipboardHistory&()> history)
    : history_(std::move(history)), queue_(std::make_unique<SerialQueue>(QStringLiteral("brevane.clipboard.text"))) {}

// The queue is let go while the members its work reaches through this, such as lock_ and pending_,
// still exist.
ClipboardTextRecognizer::~ClipboardTextRecognizer() { queue_.reset(); }

void ClipboardTextRecognizer::enqueue(const QString& id) {
  {
    std::lock_guard guard(lock_);
    // An id already waiting or being read is not queued a second time.
    if (pending_.contains(id)) return;
    pending_.insert(id);
  }
  queue_->async([this, id] { recognize(id); });
}

int ClipboardTextRecognizer::pendingCount() const {
  std::lock_guard guard(lock_);
  return int(pending_.size());
}

int ClipboardTextRecognizer::finished() const {
  std::lock_guard guard(lock_);
  return finished_;
}

void ClipboardTextRecognizer::flush() { queue_->flush(); }

void ClipboardTextRecognizer::recognize(const QString& id) {
  if (MainThread::isCurrent()) everRanOnMainThread_ = true;
  ClipboardHistory& history = history_();
  const auto item = history.item(id);
  // The entry may have gone or received its text since it was queued; then only the bookkeeping at
  // the end runs.
  if (item && item->kind == ClipboardHistory::Kind::image && !item->recognizedText) {
    // The picture is read at a size the recogniser can take, never whole when it is huge.
    QImage image;
    bool found = false;
    const QString file = item->imageFile ? ClipboardImages::path(*item->imageFile) : QString();
    if (!file.isEmpty() && QFileInfo::exists(file)) {
      found = true;
      if (auto read = ClipboardImages::thumbnail(file, TextRecognition::kMaxSide)) image = *read;
    } else if (item->data) {
      found = true;
      if (auto read = ClipboardImages::thumbnail(*item->data, TextRecognition::kMaxSide)) image = *read;
    }
    // With neither a file nor data, recognizedText stays absent and a later enqueue can try again.
    // A source that exists but does not decode goes on as a null image, and its result is stored.
    if (found) {
      const TextRecognition::Outcome outcome = TextRecognition::recognize(image);
      if (!outcome.error.isEmpty())
        BrevaneLog::trace(QStringLiteral("clipboard text recognition failed: ") + outcome.error);
      const QString text = outcome.lines.join(u'\n');
      history.update(id, [&](ClipboardHistory::Item& entry) { entry.recognizedText = text; });
    }
  }
  std::lock_guard guard(lock_);
  pending_.remove(id);
  // Counts skipped entries as well as recognised ones.
  ++finished_;
}
