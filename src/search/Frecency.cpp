/*
 * Counts uses per path in a hash table, turns count and age into a score multiplier, and keeps the
 * table as JSON. The table is read and changed under `lock_`; saves run on one serial queue,
 * behind the load when that runs there too. A bit set beside the table, keyed by a path's length
 * and tail, can rule a path out before the table is searched, so whatever puts a path into the
 * table must also set its bit.
 */
#include "search/Frecency.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>

#include "foundation/MainThread.h"
#include "foundation/PrivateStore.h"
#include "foundation/Shutdown.h"
#include "foundation/SerialQueue.h"

namespace {
constexpr double kSecondsPerDay = 86400;
constexpr double kDecayDays = 14;
constexpr double kDecayFloor = 0.15;
constexpr double kWeightCap = 2.5;
// Must stay a power of two and a multiple of 64: `quickKey` masks with `kKeyBits - 1`, and the
// bits are stored in 65,536 / 64 = 1,024 words.
constexpr uint32_t kKeyBits = 1u << 16;

constexpr qsizetype kKeyTail = 16;

// A short key of a path: its length and its last characters, where the paths of one folder differ.
template <typename Unit>
uint32_t quickKey(qsizetype length, const Unit* tail, qsizetype tailLength) {
  // Mixes in whole units rather than bytes, so a Latin-1 tail and the same characters in UTF-16
  // give the same key; `mayHaveRecord` depends on that.
  uint32_t h = 2166136261u ^ uint32_t(length);
  for (qsizetype i = 0; i < tailLength; ++i) h = (h ^ uint32_t(tail[i])) * 16777619u;
  return (h ^ (h >> 16)) & (kKeyBits - 1);
}

uint32_t quickKey(const QString& path) {
  const qsizetype tail = std::min(path.size(), kKeyTail);
  return quickKey(path.size(), path.utf16() + path.size() - tail, tail);
}

QByteArray encode(const QHash<QString, Frecency::Record>& records) {
  QJsonObject root;
  for (auto it = records.constBegin(); it != records.constEnd(); ++it) {
    QJsonObject rec;
    rec.insert(QStringLiteral("count"), it->count);
    rec.insert(QStringLiteral("lastUsed"), it->lastUsed);
    root.insert(it.key(), rec);
  }
  return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// The whole file or nothing: one member of the wrong shape makes the table empty.
std::optional<QHash<QString, Frecency::Record>> decode(const QByteArray& bytes) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  QHash<QString, Frecency::Record> records;
  const QJsonObject root = doc.object();
  for (auto it = root.constBegin(); it != root.constEnd(); ++it) {
    if (!it->isObject()) return std::nullopt;
    const QJsonObject rec = it->toObject();
    const QJsonValue count = rec.value(QStringLiteral("count"));
    const QJsonValue lastUsed = rec.value(QStringLiteral("lastUsed"));
    if (!count.isDouble() || !lastUsed.isDouble()) return std::nullopt;
    const double c = count.toDouble();
    // Up to this bound a double holds whole numbers exactly, and the cast to `qint64` cannot
    // overflow.
    if (c != std::floor(c) || std::abs(c) > 9.0e15) return std::nullopt;  // a whole number
    records.insert(it.key(), Frecency::Record{qint64(c), lastUsed.toDouble()});
  }
  return records;
}
}  // namespace

Frecency& Frecency::shared() {
  static Frecency* store = [] {
    auto* made = new Frecency(PrivateStore::url(QStringLiteral("frecency.json")), Loading::inBackground);
    Shutdown::onExit([made] { made->flush(); });
    return made;
  }();
  return *store;
}

Frecency::Frecency(QString file, Loading loading)
    : file_(std::move(file)),
      recordedKeys_(kKeyBits / 64),
      writes_(std::make_unique<SerialQueue>(QStringLiteral("brevane.frecency"))) {
  // A save is queued behind the load, so what is written always holds the file's records.
  if (loading == Loading::inBackground) writes_->async([this] { load(); });
  else load();
}

Frecency::~Frecency() = default;

void Frecency::load() {
  PrivateStore::load(file_, [this](const QByteArray& bytes) {
    auto records = decode(bytes);
    if (!records) return false;
    // Taken only after decoding, so a large file does not hold up `record` or lookups while it is
    // parsed.
    std::lock_guard guard(lock_);
    // Uses counted while the file was read count on top of what it holds.
    for (auto it = records_.constBegin(); it != records_.constEnd(); ++it) {
      // A path the file lacks starts here from a zero record. With 5 uses in the file and 2
      // counted meanwhile, the sum is 7.
      Record& stored = (*records)[it.key()];
      stored.count += it->count;
      stored.lastUsed = std::max(stored.lastUsed, it->lastUsed);
    }
    records_ = std::move(*records);
    for (auto it = records_.constBegin(); it != records_.constEnd(); ++it) noteRecorded(it.key());
    return true;
  });
}

void Frecency::noteRecorded(const QString& path) {
  const uint32_t key = quickKey(path);
  // Key 130 is bit 2 of word 2. Atomic because `mayHaveRecord` reads without the lock; relaxed
  // order is enough, since the records themselves are read under it.
  recordedKeys_[key / 64].fetch_or(uint64_t(1) << (key % 64), std::memory_order_relaxed);
}

bool Frecency::mayBeRecorded(uint32_t key) const {
  return (recordedKeys_[key / 64].load(std::memory_order_relaxed) >> (key % 64)) & 1;
}

double Frecency::now() { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

void Frecency::record(const QString& path) {
  bool schedule = false;
  {
    std::lock_guard guard(lock_);
    Record& rec = records_[path];
    noteRecorded(path);
    rec.count += 1;
    rec.lastUsed = now();
    schedule = !savePending_;
    savePending_ = true;
  }
  if (schedule) writes_->async([this] { save(); });
}

void Frecency::save() {
  QHash<QString, Record> copy;
  {
    std::lock_guard guard(lock_);
    // Cleared in the same locked step as the copy: a use counted after it queues another save,
    // whereas clearing it after the write would leave uses counted during the write unsaved.
    savePending_ = false;
    copy = records_;
  }
  PrivateStore::write(encode(copy), file_);
}

double Frecency::multiplier(const Record& record, double now) {
  // A use dated later than now (the clock was set back) counts as a use now: the multiplier stays
  // within 1 to 3.5 instead of growing without bound the further the date lies ahead.
  const double ageDays = std::max(now - record.lastUsed, 0.0) / kSecondsPerDay;
  const double decay = std::exp(-ageDays / kDecayDays);
  // 9 uses weigh 1.5; from 46 uses on the cap of 2.5 holds.
  const double weight = std::min(1.5 * std::log10(double(record.count) + 1), kWeightCap);
  // With 9 uses, the last 14 days ago, decay is about 0.37 and the result about 1.55. After some
  // 27 days the floor takes over and it stays at 1.225.
  return 1 + weight * std::max(decay, kDecayFloor);
}

double Frecency::multiplier(const QString& path) const {
  std::optional<Record> rec = recordFor(path);
  if (!rec) return 1;
  return multiplier(*rec, now());
}

bool Frecency::mayHaveRecord(qsizetype length, QLatin1StringView tail) const {
  const qsizetype used = std::min({tail.size(), length, kKeyTail});
  // Read as unsigned, because a negative `char` would widen to a different unit than the UTF-16
  // one and a recorded path would be reported as having no record.
  const auto* units = reinterpret_cast<const unsigned char*>(tail.data()) + tail.size() - used;
  return mayBeRecorded(quickKey(length, units, used));
}

std::optional<Frecency::Record> Frecency::recordFor(const QString& path) const {
  const uint32_t key = quickKey(path);
  std::lock_guard guard(lock_);
  // A clear bit settles it; a set bit may come from another path with the same key, so the table
  // decides.
  if (!mayBeRecorded(key)) return std::nullopt;
  const auto it = records_.constFind(path);
  if (it == records_.constEnd()) return std::nullopt;
  return *it;
}

void Frecency::setRecordForTesting(const QString& path, Record record) {
  std::lock_guard guard(lock_);
  records_.insert(path, record);
  noteRecorded(path);
}

QStringList Frecency::topPaths(int limit, const std::function<bool(const QString&)>& isBlocked) const {
  QList<std::pair<QString, double>> ranked;
  {
    std::lock_guard guard(lock_);
    // One clock reading for all records, so that their weights are comparable.
    const double at = now();
    ranked.reserve(records_.size());
    for (auto it = records_.constBegin(); it != records_.constEnd(); ++it) ranked.append({it.key(), multiplier(*it, at)});
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  // Best first, so that the disk is asked about no more paths than it takes to fill the list.
  QStringList out;
  for (const auto& [path, weight] : ranked) {
    if (out.size() >= limit) break;
    // Asked before the existence check, so the disk is not queried about a blocked path.
    if (isBlocked && isBlocked(path)) continue;
    if (!QFileInfo::exists(path)) continue;
    out << path;
  }
  return out;
}

void Frecency::flush() { writes_->flush(); }

void Frecency::whenLoaded(std::function<void()> then) {
  // The load is the queue's first task.
  writes_->async([then = std::move(then)]() mutable { MainThread::async(std::move(then)); });
}
