#pragma once
// A list of records kept in one JSON file of the data folder: loaded once on first use, read and
// changed under one lock, and written whole after every change on a serial queue of its own, so
// the file always ends with the latest list. A damaged file is set aside by PrivateStore::load;
// one that can neither be read nor set aside is never written over, and the run keeps its
// changes in memory.
#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "foundation/BrevaneLog.h"
#include "foundation/PrivateStore.h"
#include "foundation/SerialQueue.h"

// What the last write of a store's file came to.
enum class StoreSave {
  none,          // nothing written yet this run
  written,       // the whole list is on disk
  keptInMemory,  // the file could not be read at start, so nothing is written over it
  failed,        // the write itself failed; the file on disk is the one before
};

template <typename Record>
class JsonListStore {
 public:
  using List = QList<Record>;
  struct Format {
    QString logName;    // begins the store's log lines ("snippets")
    QString queueName;  // names its write queue ("brevane.snippets.io")
    std::function<std::optional<List>(const QByteArray&, QString*)> decode;
    std::function<QByteArray(const List&)> encode;
    // The list a store starts with when it has no readable file; it is written at once when there
    // is no file (or a damaged one was set aside). Without it a store starts empty and writes on
    // its first change.
    std::function<List()> startingList;
  };

  JsonListStore(QString file, Format format)
      : file_(std::move(file)), format_(std::move(format)), io_(std::make_unique<SerialQueue>(format_.queueName)) {}
  // The queued writes still hold this store.
  ~JsonListStore() { flush(); }
  JsonListStore(const JsonListStore&) = delete;
  JsonListStore& operator=(const JsonListStore&) = delete;

  List items() {
    std::lock_guard guard(lock_);
    loadIfNeeded();
    return items_;
  }

  // Runs `change` on the list under the lock; the file is written when it says it changed
  // something, and that answer is returned.
  bool edit(const std::function<bool(List&)>& change) {
    std::lock_guard guard(lock_);
    loadIfNeeded();
    if (!change(items_)) return false;
    persist();
    return true;
  }

  bool loaded() {
    std::lock_guard guard(lock_);
    return loaded_;
  }
  // The file was there but could neither be read nor set aside: this run writes nothing over it.
  bool loadFailed() {
    std::lock_guard guard(lock_);
    loadIfNeeded();
    return loadFailed_;
  }
  StoreSave lastSave() const { return lastSave_.load(); }
  // Returns once every write queued before the call has finished.
  void flush() { io_->flush(); }
  const QString& file() const { return file_; }

 private:
  // The next two run with `lock_` held.
  void loadIfNeeded() {
    if (loaded_) return;
    // Set first: a failed load is not tried again during the run.
    loaded_ = true;
    std::optional<List> decoded;
    const PrivateStore::Load outcome = PrivateStore::load(file_, [&](const QByteArray& bytes) {
      QString error;
      decoded = format_.decode(bytes, &error);
      if (!decoded) BrevaneLog::trace(format_.logName + QStringLiteral(": could not read the stored file: ") + error);
      return decoded.has_value();
    });
    switch (outcome) {
      case PrivateStore::Load::Loaded:
        items_ = std::move(*decoded);
        break;
      case PrivateStore::Load::Missing:
      case PrivateStore::Load::MovedAside:
        // A first run, or a damaged file now kept aside under its own name.
        if (format_.startingList) {
          items_ = format_.startingList();
          persist();
        }
        break;
      case PrivateStore::Load::Failed:
        // The user's records may be in that file: nothing this run changes is written over it.
        if (format_.startingList) items_ = format_.startingList();
        loadFailed_ = true;
        lastSave_ = StoreSave::keptInMemory;
        break;
    }
  }

  void persist() {
    if (loadFailed_) {
      BrevaneLog::trace(format_.logName + QStringLiteral(": change kept in memory only; the unreadable file is left alone"));
      lastSave_ = StoreSave::keptInMemory;
      return;
    }
    // Queued while the lock is held, so the writes land in the order of the changes.
    io_->async([this, bytes = format_.encode(items_)] {
      const bool written = PrivateStore::write(bytes, file_);
      if (!written) BrevaneLog::trace(format_.logName + QStringLiteral(": the file could not be written"));
      lastSave_ = written ? StoreSave::written : StoreSave::failed;
    });
  }

  const QString file_;
  const Format format_;
  std::mutex lock_;
  List items_;
  bool loaded_ = false;
  bool loadFailed_ = false;
  std::atomic<StoreSave> lastSave_{StoreSave::none};
  std::unique_ptr<SerialQueue> io_;
};
