#pragma once
// A list of records kept in one JSON file of the data folder: loaded once on first use, read and
// changed under one lock, and written whole after a change on a serial queue of its own, so the
// file always ends with the latest list. A damaged file is set aside by PrivateStore::load; one
// that can neither be read nor set aside is never written over, and the run keeps its changes in
// memory.
//
// Every store states its bound, the most its file may hold. The store knows what each record
// takes in the file, so a change that would carry the file past the bound is refused as it is
// asked for (or, for a store that gives up its oldest records instead, makes room), never found
// out at the next start; a file an earlier version wrote past the bound still loads, and only a
// change that makes it smaller is taken until it is back within. The file is read and written a
// record at a time: besides the records themselves a load or a write holds one piece of the file
// and one record's text, and a run of changes made while a write waits is written once.
//
// A store that may be large and is read on the main thread is read on its own queue instead
// (`loadInBackground`): until its list is in, the main thread finds it empty rather than waiting
// for it, any other thread waits for it, and so does any change, from any thread.
#include <QByteArray>
#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "foundation/BrevaneLog.h"
#include "foundation/JsonListText.h"
#include "foundation/MainThread.h"
#include "foundation/PrivateStore.h"
#include "foundation/SerialQueue.h"

// What the last write of a store's file came to.
enum class StoreSave {
  none,          // nothing written yet this run
  written,       // the whole list is on disk
  keptInMemory,  // the file could not be read at start, so nothing is written over it
  failed,        // the write itself failed; the file on disk is the one before
};

// What a change asked of a store came to.
enum class StoreChange {
  unchanged,  // nothing to change: no such record, or the change left it as it was
  changed,    // changed, and the file is being written
  tooLarge,   // refused: the file would pass the store's bound; nothing changed
};

template <typename Record>
class JsonListStore {
 public:
  using List = QList<Record>;
  struct Format {
    QString logName;    // begins the store's log lines ("snippets")
    QString queueName;  // names its write queue ("brevane.snippets.io")
    qint64 bound = PrivateStore::kMaxStoreBytes;  // the most the file may hold, in bytes
    // One element of the file's list, at its place in the list; nothing (and `error` says why)
    // when it makes the whole file unreadable.
    std::function<std::optional<Record>(const QJsonValue&, qsizetype index, QString* error)> decode;
    // Appends one record's JSON text.
    std::function<void(const Record&, QByteArray& out)> encode;
    // The list a store starts with when it has no readable file; it is written at once when there
    // is no file (or a damaged one was set aside). Without it a store starts empty and writes on
    // its first change.
    std::function<List()> startingList;
    // What a changed record takes, from the stored record it replaces and what that takes (when
    // given; without it the changed record is encoded whole to be measured). For a store whose
    // records grow a little at a time, as a conversation grows by a turn: it measures only the
    // parts that changed, so a change costs what it changes, however long the record is.
    std::function<qint64(const Record& stored, qint64 storedSize, const Record& changed)> measureChange = {};
    // What a record takes, for a store whose records know it without being written out (when
    // not given, a record is encoded to be measured).
    std::function<qint64(const Record&)> measure = {};
  };

  JsonListStore(QString file, Format format)
      : file_(std::move(file)), format_(std::move(format)), io_(std::make_unique<SerialQueue>(format_.queueName)) {}
  // The queued writes still hold this store.
  ~JsonListStore() { flush(); }
  // ---- Loading ----
  // Reads the file on the store's queue from now on, unless it has been read; `loaded` (when given)
  // is called on the main thread once the list is in, for whatever read the store as empty
  // meanwhile. Without this the file is read at the first use, on the thread that uses it.
  void loadInBackground(std::function<void()> loaded = {}) {
    {
      std::lock_guard guard(lock_);
      if (loaded_ && !loading_) {
        if (loaded) MainThread::async(std::move(loaded));
        return;
      }
      if (loaded) toldWhenLoaded_ << std::move(loaded);
      if (loading_) return;
      loading_ = true;
    }
    io_->async([this] {
      Reading reading = readFile();
      QList<std::function<void()>> told;
      {
        std::lock_guard guard(lock_);
        loaded_ = true;
        install(std::move(reading));
        loading_ = false;
        told = std::exchange(toldWhenLoaded_, {});
      }
      loadDone_.notify_all();
      for (auto& then : told) MainThread::async(std::move(then));
    });
  }

  JsonListStore(const JsonListStore&) = delete;
  JsonListStore& operator=(const JsonListStore&) = delete;

  // ---- The file's form, for a store's own decode and encode of a whole text ----
  static std::optional<List> decodeText(const QByteArray& bytes, const Format& format, QString* error = nullptr) {
    List out;
    QString why;
    const bool read = JsonListText::readAll(
        bytes,
        [&](const QJsonValue& value, qsizetype index) {
          std::optional<Record> record = format.decode(value, index, &why);
          if (record) out << std::move(*record);
          return record.has_value();
        },
        &why);
    if (read) return out;
    if (error) *error = why;
    return std::nullopt;
  }
  static QByteArray encodeText(const List& list, const Format& format) {
    QByteArray out = "[";
    for (qsizetype i = 0; i < list.size(); ++i) {
      if (i) out += ',';
      format.encode(list[i], out);
    }
    return out + ']';
  }

  // ---- Reading ----
  List items() {
    std::unique_lock guard(lock_);
    if (!readable(guard)) return {};
    return items_;
  }
  std::optional<Record> find(const QString& id) {
    std::unique_lock guard(lock_);
    if (!readable(guard)) return std::nullopt;
    const qsizetype at = indexOf(id);
    if (at < 0) return std::nullopt;
    return items_[at];
  }
  // What the file takes with the list as it is now.
  qint64 bytes() {
    std::unique_lock guard(lock_);
    if (!readable(guard)) return JsonListText::listSize(0, 0);
    return JsonListText::listSize(recordBytes_, items_.size());
  }
  qint64 bound() const { return format_.bound; }
  // What a record takes in the file, as the store counts it against the bound.
  qint64 sizeInFile(const Record& record) const { return sizeOf(record); }

  // Room under the bound for records appended one after another to the list as it was when the
  // room was taken: `take` says whether the store would let in one more record of `size` bytes
  // (as `sizeInFile` measures it) and counts it when it would. A plan of additions learns so what
  // the bound will refuse before anything is written.
  class Room {
   public:
    bool take(qint64 size) {
      if (JsonListText::listSize(recordBytes_ + size, count_ + 1) > bound_) return false;
      recordBytes_ += size;
      ++count_;
      return true;
    }

   private:
    friend class JsonListStore;
    Room(qint64 recordBytes, qsizetype count, qint64 bound) : recordBytes_(recordBytes), count_(count), bound_(bound) {}
    qint64 recordBytes_;
    qsizetype count_;
    qint64 bound_;
  };
  Room room() {
    std::unique_lock guard(lock_);
    changeable(guard);
    return Room(recordBytes_, items_.size(), format_.bound);
  }

  // ---- Changing; each change that is made is written ----
  // Appends `record` unless `refuse` (when given) finds a reason in the list as it is.
  StoreChange append(const Record& record, const std::function<bool(const List&)>& refuse = {}) {
    std::unique_lock guard(lock_);
    changeable(guard);
    if (refuse && refuse(items_)) return StoreChange::unchanged;
    return appendSized(record, sizeOf(record));
  }

  // Changes the first record with the identifier (which stays its own); unchanged when there is
  // none.
  StoreChange update(const QString& id, const std::function<void(Record&)>& change) {
    std::unique_lock guard(lock_);
    changeable(guard);
    const qsizetype at = indexOf(id);
    if (at < 0) return StoreChange::unchanged;
    Record changed = items_[at];
    change(changed);
    changed.id = id;
    const qint64 size = sizeOfChanged(at, changed);
    return replaceAt(at, std::move(changed), size);
  }

  // Any change of a small store's list; `change` says whether it changed anything. Every record
  // is measured again afterwards, so a large store uses the operations above.
  StoreChange edit(const std::function<bool(List&)>& change) {
    std::unique_lock guard(lock_);
    changeable(guard);
    List list = items_;
    if (!change(list)) return StoreChange::unchanged;
    return replaceAll(std::move(list));
  }

  // For a store that replaces a record by its identifier or appends it (a save), and gives up
  // its oldest records rather than refuse. `same` (when given) says a stored record already is
  // this one, so nothing is written. `oldest` (when given) names the record to give up next when
  // the list would pass the bound, never the one being put; `dropped` counts those given up. A
  // record that does not fit even alone is refused, and nothing is given up for it.
  StoreChange put(const Record& record, const std::function<bool(const Record& stored)>& same = {},
                  const std::function<qsizetype(const List&, const QString& keep)>& oldest = {}, int* dropped = nullptr) {
    std::unique_lock guard(lock_);
    changeable(guard);
    const qsizetype at = indexOf(record.id);
    if (at >= 0 && same && same(items_[at])) return StoreChange::unchanged;
    const qint64 size = at >= 0 ? sizeOfChanged(at, record) : sizeOf(record);
    if (oldest) {
      const qint64 growth = size - (at >= 0 ? sizes_[at] : 0);
      if (growth > 0 && JsonListText::listSize(size, 1) > format_.bound) return StoreChange::tooLarge;
      while (!fits(recordBytes_ + growth, items_.size() + (at >= 0 ? 0 : 1))) {
        const qsizetype drop = oldest(items_, record.id);
        if (drop < 0 || drop >= items_.size() || items_[drop].id == record.id) return StoreChange::tooLarge;
        recordBytes_ -= sizes_[drop];
        items_.removeAt(drop);
        sizes_.removeAt(drop);
        if (dropped) ++*dropped;
      }
    }
    const qsizetype now = indexOf(record.id);
    if (now >= 0) return replaceAt(now, record, size);
    return appendSized(record, size);
  }

  // Removes the first record with the identifier; false (nothing written) when there is none.
  bool remove(const QString& id) {
    std::unique_lock guard(lock_);
    changeable(guard);
    const qsizetype at = indexOf(id);
    if (at < 0) return false;
    recordBytes_ -= sizes_[at];
    items_.removeAt(at);
    sizes_.removeAt(at);
    persist();
    return true;
  }

  // Moves the first record with the identifier to position `to` of the list; false (nothing
  // written) for an unknown identifier or a position outside the list.
  bool move(const QString& id, qint64 to) {
    std::unique_lock guard(lock_);
    changeable(guard);
    const qsizetype at = indexOf(id);
    if (at < 0 || to < 0 || to >= items_.size()) return false;
    items_.move(at, qsizetype(to));
    sizes_.move(at, qsizetype(to));
    persist();
    return true;
  }

  // Replaces the whole list, written also when it is the same.
  StoreChange replace(const List& list) {
    std::unique_lock guard(lock_);
    changeable(guard);
    return replaceAll(list);
  }

  bool loaded() {
    std::lock_guard guard(lock_);
    return loaded_ && !loading_;
  }
  // The file was there but could neither be read nor set aside: this run writes nothing over it.
  bool loadFailed() {
    std::unique_lock guard(lock_);
    changeable(guard);
    return loadFailed_;
  }
  StoreSave lastSave() const { return lastSave_.load(); }
  // Returns once every write queued before the call has finished.
  void flush() { io_->flush(); }
  const QString& file() const { return file_; }

 private:
  // Everything below runs with `lock_` held.
  // Whether the list may be read now: a load under way is waited for, but not on the main thread,
  // which finds the store empty meanwhile.
  bool readable(std::unique_lock<std::mutex>& guard) {
    if (loading_ && MainThread::isCurrent()) return false;
    changeable(guard);
    return true;
  }
  // A change needs the list it changes, wherever it is asked for.
  void changeable(std::unique_lock<std::mutex>& guard) {
    loadDone_.wait(guard, [this] { return !loading_; });
    loadIfNeeded();
  }
  qsizetype indexOf(const QString& id) const {
    for (qsizetype i = 0; i < items_.size(); ++i)
      if (items_[i].id == id) return i;
    return -1;
  }
  qint64 sizeOf(const Record& record) const {
    if (format_.measure) return format_.measure(record);
    QByteArray text;
    format_.encode(record, text);
    return text.size();
  }
  // What `record` takes once it replaces the one at `at`.
  qint64 sizeOfChanged(qsizetype at, const Record& record) const {
    return format_.measureChange ? format_.measureChange(items_[at], sizes_[at], record) : sizeOf(record);
  }
  // Whether a list of `count` records taking `recordBytes` may be written: within the bound, or,
  // for a file an earlier version wrote past it, no larger than it is.
  bool fits(qint64 recordBytes, qsizetype count) const {
    const qint64 size = JsonListText::listSize(recordBytes, count);
    return size <= format_.bound || size <= JsonListText::listSize(recordBytes_, items_.size());
  }
  StoreChange appendSized(const Record& record, qint64 size) {
    if (!fits(recordBytes_ + size, items_.size() + 1)) return StoreChange::tooLarge;
    items_ << record;
    sizes_ << size;
    recordBytes_ += size;
    persist();
    return StoreChange::changed;
  }
  StoreChange replaceAt(qsizetype at, Record record, qint64 size) {
    const qint64 total = recordBytes_ - sizes_[at] + size;
    if (!fits(total, items_.size())) return StoreChange::tooLarge;
    items_[at] = std::move(record);
    sizes_[at] = size;
    recordBytes_ = total;
    persist();
    return StoreChange::changed;
  }

  StoreChange replaceAll(List list) {
    // A record the list held already, as it was, is not measured again.
    QHash<QString, qsizetype> known;
    for (qsizetype i = items_.size() - 1; i >= 0; --i) known.insert(items_[i].id, i);
    QList<qint64> sizes;
    qint64 total = 0;
    for (const Record& record : list) {
      const auto before = known.constFind(record.id);
      const bool same = before != known.constEnd() && items_[*before] == record;
      total += sizes.emplace_back(same ? sizes_[*before] : sizeOf(record));
    }
    if (!fits(total, list.size())) return StoreChange::tooLarge;
    items_ = std::move(list);
    sizes_ = std::move(sizes);
    recordBytes_ = total;
    persist();
    return StoreChange::changed;
  }

  void loadIfNeeded() {
    if (loaded_) return;
    // Set first: a failed load is not tried again during the run.
    loaded_ = true;
    install(readFile());
  }

  // What the file held: its records, what each takes, and how the load came out.
  struct Reading {
    List records;
    QList<qint64> sizes;
    qint64 total = 0;
    PrivateStore::Load outcome = PrivateStore::Load::Missing;
  };
  // Reads the file; touches nothing of the store but what never changes, so needs no lock.
  Reading readFile() const {
    Reading reading;
    QString error;
    JsonListText::Reader reader([&](const QJsonValue& value, qsizetype index) {
      std::optional<Record> record = format_.decode(value, index, &error);
      if (!record) return false;
      reading.total += reading.sizes.emplace_back(sizeOf(*record));
      reading.records << std::move(*record);
      return true;
    });
    reading.outcome = PrivateStore::loadPieces(
        file_,
        [&](QByteArrayView piece) {
          if (reader.take(piece)) return true;
          if (error.isEmpty()) error = reader.error();
          BrevaneLog::trace(format_.logName + QStringLiteral(": could not read the stored file: ") + error);
          return false;
        },
        PrivateStore::readLimit(format_.bound));
    return reading;
  }

  void install(Reading reading) {
    switch (reading.outcome) {
      case PrivateStore::Load::Loaded:
        items_ = std::move(reading.records);
        sizes_ = std::move(reading.sizes);
        recordBytes_ = reading.total;
        break;
      case PrivateStore::Load::Missing:
      case PrivateStore::Load::MovedAside:
        // A first run, or a damaged file now kept aside under its own name.
        if (format_.startingList) {
          setAll(format_.startingList());
          persist();
        }
        break;
      case PrivateStore::Load::Failed:
        // The user's records may be in that file: nothing this run changes is written over it.
        if (format_.startingList) setAll(format_.startingList());
        loadFailed_ = true;
        lastSave_ = StoreSave::keptInMemory;
        break;
    }
  }

  void setAll(const List& list) {
    items_ = list;
    sizes_.clear();
    recordBytes_ = 0;
    for (const Record& record : list) recordBytes_ += sizes_.emplace_back(sizeOf(record));
  }

  void persist() {
    if (loadFailed_) {
      BrevaneLog::trace(format_.logName + QStringLiteral(": change kept in memory only; the unreadable file is left alone"));
      lastSave_ = StoreSave::keptInMemory;
      return;
    }
    // One write waiting is enough: it takes the list as it is when it runs, so the file still
    // ends with the latest list, and a run of changes is written once.
    if (writeQueued_) return;
    writeQueued_ = true;
    io_->async([this] { writeLatest(); });
  }

  // On the write queue.
  void writeLatest() {
    List snapshot;
    QList<qint64> sizes;
    {
      std::lock_guard guard(lock_);
      writeQueued_ = false;
      // Shares the records with the store: a change made meanwhile copies only what it changes.
      snapshot = items_;
      sizes = sizes_;
    }
    const bool written = PrivateStore::write(
        JsonListText::pieces(
            snapshot.size(), [&](qsizetype i, QByteArray& out) { format_.encode(snapshot[i], out); },
            JsonListText::kPieceBytes, [&](qsizetype i) { return sizes[i]; }),
        file_);
    if (!written) BrevaneLog::trace(format_.logName + QStringLiteral(": the file could not be written"));
    lastSave_ = written ? StoreSave::written : StoreSave::failed;
  }

  const QString file_;
  const Format format_;
  std::mutex lock_;
  List items_;
  QList<qint64> sizes_;     // what each record takes in the file
  qint64 recordBytes_ = 0;  // their sum
  bool loaded_ = false;
  bool loading_ = false;  // read on the store's queue now; `loadDone_` tells its end
  std::condition_variable loadDone_;
  QList<std::function<void()>> toldWhenLoaded_;
  bool loadFailed_ = false;
  bool writeQueued_ = false;
  std::atomic<StoreSave> lastSave_{StoreSave::none};
  std::unique_ptr<SerialQueue> io_;
};
