#pragma once
// Recent-use weighting: which applications, files and folders the user opened, how often and how
// recently, turned into a ranking multiplier between 1 and 3.5 that the application catalogue and
// the file index apply to their match scores. Persists in "frecency.json" in the data folder.
#include <QHash>
#include <QLatin1StringView>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class SerialQueue;

class Frecency {
 public:
  // Made on first use; loads "frecency.json" (a missing file gives an empty table; a damaged one
  // is set aside first) on its own queue, so that a large file holds up no search or panel: until
  // it is in, every path counts as unused, and a use counted meanwhile adds to what the file holds.
  static Frecency& shared();
  // Where the file is read: on the thread that makes the store, or on the store's own queue.
  enum class Loading { now, inBackground };
  // A store over its own file (tests).
  explicit Frecency(QString file, Loading loading = Loading::now);
  ~Frecency();
  Frecency(const Frecency&) = delete;
  Frecency& operator=(const Frecency&) = delete;

  // Counts one use of a path now and saves the whole table in the background.
  void record(const QString& path);
  // 1 for a path with no record; otherwise 1 + weight x max(decay, 0.15).
  double multiplier(const QString& path) const;
  // Whether a path of `length` characters that ends in `tail` (Latin-1; its last 16 characters or
  // more) may have a record, asked without making the path's text: false is certain, and then
  // `multiplier` of the path is 1.
  bool mayHaveRecord(qsizetype length, QLatin1StringView tail) const;
  // Up to `limit` existing paths, best first. Paths inside a protected folder the program may not
  // read now (`isBlocked`) are left out, but keep their records.
  QStringList topPaths(int limit, const std::function<bool(const QString&)>& isBlocked = {}) const;

  struct Record {
    qint64 count = 0;
    double lastUsed = 0;  // seconds since 1970
  };
  std::optional<Record> recordFor(const QString& path) const;
  void setRecordForTesting(const QString& path, Record record);
  // Calls `then` on the main thread once the file has been read (at once, in effect, when it was
  // read as the store was made).
  void whenLoaded(std::function<void()> then);
  // Waits until every save handed to the background has been written.
  void flush();
  const QString& file() const { return file_; }

  static double multiplier(const Record& record, double now);
  static double now();

 private:
  void load();
  void save();
  void noteRecorded(const QString& path);
  bool mayBeRecorded(uint32_t key) const;

  QString file_;
  mutable std::mutex lock_;
  QHash<QString, Record> records_;
  // Every candidate of every keystroke is looked up here, and hashing a whole path costs more
  // than the rest of ranking it. One bit per short key of each recorded path answers "no record"
  // for almost every other path at once. Records are never removed, so bits are only ever set,
  // and they are read without the lock: a search asks for each of its candidates.
  std::vector<std::atomic<uint64_t>> recordedKeys_;
  // A save is waiting on `writes_`. It copies the table when it runs, so every use counted before
  // then is in it and the file always ends with the newest table, whichever thread counted last;
  // a burst of uses is one save.
  bool savePending_ = false;
  // Last, so that it is destroyed first and finishes the waiting save while the table still lives.
  std::unique_ptr<SerialQueue> writes_;
};
