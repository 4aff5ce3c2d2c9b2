/*
 * Reads and writes one pick file through PrivateStore: loadOnce settles whether the file could be
 * read, and save consults that result before it queues a write, so loadOnce has to run first.
 */
#include "answers/PickHistoryFile.h"

#include "foundation/BrevaneLog.h"
#include "foundation/PrivateStore.h"
#include "foundation/SerialQueue.h"
#include "foundation/Shutdown.h"

PickHistoryFile::PickHistoryFile(QString fileName, QString queueLabel)
    : fileName_(std::move(fileName)), queue_(std::make_unique<SerialQueue>(std::move(queueLabel))) {
  // The files live as long as the process: the last pick is written before it ends.
  SerialQueue* queue = queue_.get();
  Shutdown::onExit([queue] { queue->flush(); });
}

PickHistoryFile::~PickHistoryFile() = default;

QString PickHistoryFile::path() const { return PrivateStore::url(fileName_); }

void PickHistoryFile::loadOnce(const std::function<bool(const QByteArray&)>& decode) {
  if (loaded_) return;
  // Set before the load, so a failed read is not retried and a later call never runs decode.
  loaded_ = true;
  loadFailed_ = PrivateStore::load(path(), decode) == PrivateStore::Load::Failed;
}

void PickHistoryFile::save(QByteArray bytes) {
  if (loadFailed_) return;
  const QString target = path();
  // The task owns its bytes and path, so the queued write touches no member.
  queue_->async([bytes = std::move(bytes), target] {
    if (!PrivateStore::write(bytes, target)) BrevaneLog::trace(QStringLiteral("could not write ") + target);
  });
}

void PickHistoryFile::flush() { queue_->flush(); }
