#pragma once
// The file of one short list of recent picks (the recent emoji, the picked colours): read once
// through the private store's load step, written whole on a queue of its own, and never written
// over a file that could not be read. The list itself lives with its owner on the main thread;
// the owner hands over the encoded bytes, so nothing here needs to share it.
#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

class SerialQueue;

// Made once per file for the life of the process.
class PickHistoryFile {
 public:
  PickHistoryFile(QString fileName, QString queueLabel);
  ~PickHistoryFile();

  // The first call reads the file; `decode` gets its bytes and says whether they decoded. A file
  // that does not decode is moved aside and the list starts empty.
  void loadOnce(const std::function<bool(const QByteArray&)>& decode);
  bool loadFailed() const { return loadFailed_; }
  // Queues the write of the whole list (dropped while the file could not be read).
  void save(QByteArray bytes);
  // Waits until the writes queued so far are done.
  void flush();
  QString path() const;

 private:
  QString fileName_;
  std::unique_ptr<SerialQueue> queue_;
  bool loaded_ = false;
  bool loadFailed_ = false;
};
