#include "clipboard/ClipboardHistory.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QTimeZone>
#include <QUuid>
#include <atomic>
#include <cmath>
#include <limits>

#include "clipboard/ClipboardImages.h"
#include "clipboard/ClipboardTextRecognizer.h"
#include "foundation/BrevaneLog.h"
#include "foundation/Characters.h"
#include "foundation/JsonListText.h"
#include "foundation/MainThread.h"
#include "foundation/Notifications.h"
#include "foundation/PrivateStore.h"
#include "foundation/SearchBenchmarkState.h"
#include "foundation/SerialQueue.h"
#include "foundation/Shutdown.h"
#include "foundation/Testing.h"
#include "platform/x11/Pasteboard.h"

namespace {
// Stored times count seconds from the first moment of 2001 (UTC).
constexpr qint64 kReferenceEpochMs = 978307200000LL;
constexpr double kSecondsPerDay = 86400;

qint64 base64Size(qint64 bytes) { return (bytes + 2) / 3 * 4; }

// What a start reads of clipboard.json under a byte limit: twice the limit (the entries' texts
// as counted, plus what the file writes around them), never less than `least`.
qint64 readLimitFor(qint64 least, qint64 maxBytes) {
  if (maxBytes > std::numeric_limits<qint64>::max() / 2) return std::numeric_limits<qint64>::max();
  return std::max(least, 2 * maxBytes);
}

double storedTime(const QDateTime& time) { return double(time.toMSecsSinceEpoch() - kReferenceEpochMs) / 1000.0; }
QDateTime fromStoredTime(double seconds) {
  return QDateTime::fromMSecsSinceEpoch(kReferenceEpochMs + qint64(std::llround(seconds * 1000.0)), QTimeZone::utc());
}

// Whether a JSON value holds a whole number that fits 64 bits.
std::optional<qint64> integerValue(const QJsonValue& value) {
  if (!value.isDouble()) return std::nullopt;
  const double d = value.toDouble();
  if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9.2e18) return std::nullopt;
  return qint64(d);
}

// A key that is absent or null counts as missing; a present key of the wrong type fails the file.
bool missing(const QJsonObject& object, const char* key) {
  const QJsonValue v = object.value(QLatin1String(key));
  return v.isUndefined() || v.isNull();
}

bool readString(const QJsonObject& o, const char* key, std::optional<QString>& out) {
  if (missing(o, key)) return true;
  const QJsonValue v = o.value(QLatin1String(key));
  if (!v.isString()) return false;
  out = v.toString();
  return true;
}

bool readBytes(const QJsonObject& o, const char* key, std::optional<QByteArray>& out) {
  std::optional<QString> text;
  if (!readString(o, key, text)) return false;
  if (!text) return true;
  auto decoded = QByteArray::fromBase64Encoding(text->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return false;
  out = std::move(decoded.decoded);
  return true;
}

bool readInteger(const QJsonObject& o, const char* key, std::optional<qint64>& out) {
  if (missing(o, key)) return true;
  out = integerValue(o.value(QLatin1String(key)));
  return out.has_value();
}

bool readStrings(const QJsonObject& o, const char* key, QStringList& out) {
  if (missing(o, key)) return true;
  const QJsonValue v = o.value(QLatin1String(key));
  if (!v.isArray()) return false;
  for (const QJsonValue& entry : v.toArray()) {
    if (!entry.isString()) return false;
    out << entry.toString();
  }
  return true;
}

std::optional<ClipboardHistory::Item> decodeItem(const QJsonValue& value) {
  using Item = ClipboardHistory::Item;
  if (!value.isObject()) return std::nullopt;
  const QJsonObject o = value.toObject();
  Item item;
  std::optional<QString> id, kind, text, sourceApp;
  if (!readString(o, "id", id) || !id) return std::nullopt;
  if (!readString(o, "kind", kind)) return std::nullopt;
  if (!kind || *kind == u"text") item.kind = ClipboardHistory::Kind::text;
  else if (*kind == u"image") item.kind = ClipboardHistory::Kind::image;
  else if (*kind == u"files") item.kind = ClipboardHistory::Kind::files;
  else return std::nullopt;
  if (!readString(o, "text", text) || !text) return std::nullopt;
  if (missing(o, "copiedAt") || !o.value(QLatin1String("copiedAt")).isDouble()) return std::nullopt;
  if (!readString(o, "sourceApp", sourceApp) || !sourceApp) return std::nullopt;
  item.id = *id;
  item.text = *text;
  item.sourceApp = *sourceApp;
  item.copiedAt = fromStoredTime(o.value(QLatin1String("copiedAt")).toDouble());
  if (!readBytes(o, "data", item.data) || !readString(o, "dataType", item.dataType) ||
      !readBytes(o, "richData", item.richData) || !readString(o, "richType", item.richType) ||
      !readStrings(o, "filePaths", item.filePaths) || !readString(o, "imageFile", item.imageFile) ||
      !readString(o, "imageDigest", item.imageDigest) || !readInteger(o, "imageBytes", item.imageBytes) ||
      !readInteger(o, "pixelWidth", item.pixelWidth) || !readInteger(o, "pixelHeight", item.pixelHeight) ||
      !readString(o, "recognizedText", item.recognizedText) || !readStrings(o, "collectionIDs", item.collectionIDs))
    return std::nullopt;
  if (!missing(o, "pinned")) {
    const QJsonValue pinned = o.value(QLatin1String("pinned"));
    if (!pinned.isBool()) return std::nullopt;
    item.pinned = pinned.toBool();
  }
  // A file name from disk becomes part of a path only when it is one the history itself makes.
  if (item.imageFile && !ClipboardImages::isValidName(*item.imageFile)) item.imageFile.reset();
  return item;
}

// Writes an entry's object as clipboard.json holds it, its keys in their documented order, into a
// sink that either writes the bytes or only counts them, so what is counted is what is written.
struct ByteSink {
  QByteArray& out;
  void raw(QByteArrayView bytes) { out += bytes; }
  void string(QStringView text) { JsonListText::appendString(out, text); }
  void base64(const QByteArray& bytes) {
    out += '"';
    out += bytes.toBase64();
    out += '"';
  }
};
struct CountSink {
  qint64 bytes = 0;
  void raw(QByteArrayView text) { bytes += text.size(); }
  void string(QStringView text) { bytes += JsonListText::stringSize(text); }
  void base64(const QByteArray& data) { bytes += base64Size(data.size()) + 2; }
};

QByteArray number(double value) { return QByteArray::number(value, 'g', QLocale::FloatingPointShortest); }

template <typename Sink>
void writeItem(const ClipboardHistory::Item& item, Sink& out) {
  const auto strings = [&](const QStringList& list) {
    out.raw("[");
    for (qsizetype i = 0; i < list.size(); ++i) {
      if (i) out.raw(",");
      out.string(list[i]);
    }
    out.raw("]");
  };
  out.raw("{\"id\":");
  out.string(item.id);
  out.raw(",\"kind\":");
  out.string(toString(item.kind));
  out.raw(",\"text\":");
  out.string(item.text);
  if (item.data) out.raw(",\"data\":"), out.base64(*item.data);
  if (item.dataType) out.raw(",\"dataType\":"), out.string(*item.dataType);
  if (item.richData) out.raw(",\"richData\":"), out.base64(*item.richData);
  if (item.richType) out.raw(",\"richType\":"), out.string(*item.richType);
  out.raw(",\"filePaths\":");
  strings(item.filePaths);
  out.raw(",\"copiedAt\":");
  out.raw(number(storedTime(item.copiedAt)));
  out.raw(",\"sourceApp\":");
  out.string(item.sourceApp);
  out.raw(item.pinned ? ",\"pinned\":true" : ",\"pinned\":false");
  if (item.imageFile) out.raw(",\"imageFile\":"), out.string(*item.imageFile);
  if (item.imageDigest) out.raw(",\"imageDigest\":"), out.string(*item.imageDigest);
  // Whole numbers are written as the JSON writer writes numbers, as the reader takes them.
  if (item.imageBytes) out.raw(",\"imageBytes\":"), out.raw(number(double(*item.imageBytes)));
  if (item.pixelWidth) out.raw(",\"pixelWidth\":"), out.raw(number(double(*item.pixelWidth)));
  if (item.pixelHeight) out.raw(",\"pixelHeight\":"), out.raw(number(double(*item.pixelHeight)));
  if (item.recognizedText) out.raw(",\"recognizedText\":"), out.string(*item.recognizedText);
  out.raw(",\"collectionIDs\":");
  strings(item.collectionIDs);
  out.raw("}");
}

void encodeItem(const ClipboardHistory::Item& item, QByteArray& out) {
  ByteSink sink{out};
  writeItem(item, sink);
}

// What every change of the list needs of an entry, made when it is missing.
bool unmeasured(const ClipboardHistory::Item& item) {
  return !item.measure || !item.searchKey || (item.kind == ClipboardHistory::Kind::text && !item.composedHash);
}
void ensureMeasured(ClipboardHistory::Item& item) {
  if (!item.measure) item.measure = item.measured();
  if (!item.searchKey) item.searchKey = ClipboardHistory::makeSearchKey(item);
  if (item.kind == ClipboardHistory::Kind::text && !item.composedHash)
    item.composedHash = ClipboardHistory::hashOfComposed(item.text);
}

qint64 storedBytes(const ClipboardHistory::Item& item) { return item.measure ? item.measure->stored : item.measured().stored; }

// What a list of entries takes in the file.
qint64 listBytes(const QList<ClipboardHistory::Item>& items) {
  qint64 entries = 0;
  for (const auto& item : items) entries += storedBytes(item);
  return JsonListText::listSize(entries, items.size());
}

QSet<QString> imageNames(const QList<ClipboardHistory::Item>& items) {
  QSet<QString> names;
  for (const auto& item : items)
    if (item.imageFile) names.insert(*item.imageFile);
  return names;
}

// Tells, once, that the stored list was read only in part: how many entries it kept, and where the
// file as it was now is (or that it stays where it was, and is then not written this run).
void tellReadInPart(const QString& path, int kept, const std::optional<QString>& aside) {
  const QString entries = kept == 1 ? QStringLiteral("1 entry") : QStringLiteral("%1 entries").arg(kept);
  QString sentence;
  if (!aside)
    sentence = QStringLiteral("Brevane could not read part of the clipboard history, nor move the file aside, so it "
                              "shows the %1 it could read and keeps new copies only until it quits.")
                   .arg(entries);
  else if (kept == 0)
    sentence = QStringLiteral("Brevane could not read the clipboard history and moved the file as it was to %1.").arg(*aside);
  else
    sentence = QStringLiteral("Brevane could not read part of the clipboard history. It kept the %1 it could read and "
                              "moved the file as it was to %2.")
                   .arg(entries, *aside);
  PrivateStore::tellOnce(path + QStringLiteral("#read in part"), sentence);
}

std::atomic<qint64> composedTexts{0};

QString composed(const QString& text) {
  composedTexts.fetch_add(1, std::memory_order_relaxed);
  return text.normalized(QString::NormalizationForm_C);
}

// Texts that differ only in how their accents are composed are the same text. Each entry keeps
// its hash, so only texts that hash alike are composed again to be sure.
bool sameText(const ClipboardHistory::Item& older, const ClipboardHistory::Item& newer) {
  if (older.text == newer.text) return true;
  const auto hash = [](const ClipboardHistory::Item& item) {
    return item.composedHash ? *item.composedHash : ClipboardHistory::hashOfComposed(item.text);
  };
  return hash(older) == hash(newer) && composed(older.text) == composed(newer.text);
}
}  // namespace

QString toString(ClipboardHistory::Kind kind) {
  switch (kind) {
    case ClipboardHistory::Kind::text: return QStringLiteral("text");
    case ClipboardHistory::Kind::image: return QStringLiteral("image");
    case ClipboardHistory::Kind::files: return QStringLiteral("files");
  }
  return QStringLiteral("text");
}

// ---- Entries ----

qint64 ClipboardHistory::Item::byteSize() const { return measure ? measure->counted : measured().counted; }

ClipboardHistory::Item::Measure ClipboardHistory::Item::measured() const {
  const auto textBytes = [](QStringView text) { return JsonListText::stringSize(text) - 2; };
  Measure m;
  m.counted = textBytes(text);
  if (imageBytes) m.counted += *imageBytes;
  else if (data) m.counted += base64Size(data->size());
  if (richData) m.counted += base64Size(richData->size());
  if (recognizedText) m.counted += textBytes(*recognizedText);
  for (const QString& path : filePaths) m.counted += textBytes(path);
  CountSink sink;
  writeItem(*this, sink);
  m.stored = sink.bytes;
  return m;
}

QString ClipboardHistory::Item::displayTitle() const {
  switch (kind) {
    case Kind::image: return text;
    case Kind::files:
      if (filePaths.size() == 1) return QFileInfo(filePaths.first()).fileName();
      return QString::number(filePaths.size()) + QStringLiteral(" files");
    case Kind::text: break;
  }
  QString line = text;
  line.replace(u'\n', u' ');
  line = line.trimmed();
  if (const auto end = Characters::endOfFirst(line, 90)) return line.left(*end) + QChar(0x2026);
  return line;
}

QString ClipboardHistory::Item::searchHaystack() const {
  switch (kind) {
    case Kind::text: return text;
    case Kind::image: return recognizedText.value_or(QString()) + u' ' + text;
    case Kind::files: return filePaths.join(u' ');
  }
  return text;
}

std::optional<QString> ClipboardHistory::Item::contentDigest() const {
  if (imageDigest) return imageDigest;
  if (data) return ClipboardImages::digest(*data);
  return std::nullopt;
}

bool ClipboardHistory::Item::matches(const Item& newer) const {
  if (kind != newer.kind) return false;
  switch (kind) {
    case Kind::text: return sameText(*this, newer);
    case Kind::files: return filePaths == newer.filePaths;
    case Kind::image: {
      const auto mine = contentDigest();
      const auto theirs = newer.contentDigest();
      return mine && theirs && *mine == *theirs;
    }
  }
  return false;
}

size_t ClipboardHistory::hashOfComposed(const QString& text) { return qHash(composed(text)); }

qint64 ClipboardHistory::textsComposed() { return composedTexts.load(std::memory_order_relaxed); }

QString ClipboardHistory::newID() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

// ---- Files ----

QByteArray ClipboardHistory::encode(const QList<Item>& items) {
  QByteArray out;
  const auto next = JsonListText::pieces(items.size(), [&](qsizetype i, QByteArray& piece) { encodeItem(items[i], piece); });
  for (QByteArray piece; next(piece);) out += piece;
  return out;
}

std::optional<QList<ClipboardHistory::Item>> ClipboardHistory::decode(const QByteArray& bytes) {
  QList<Item> items;
  const bool read = JsonListText::readAll(bytes, [&](const QJsonValue& value, qsizetype) {
    auto item = decodeItem(value);
    if (item) items << std::move(*item);
    return item.has_value();
  });
  if (!read) return std::nullopt;
  return items;
}

QByteArray ClipboardHistory::encodeLimits(const Limits& limits) {
  // Written by hand to keep the keys in their documented order.
  return QStringLiteral("{\"maxItems\":%1,\"maxAgeDays\":%2,\"maxBytes\":%3}")
      .arg(limits.maxItems)
      .arg(limits.maxAgeDays)
      .arg(limits.maxBytes)
      .toUtf8();
}

std::optional<ClipboardHistory::Limits> ClipboardHistory::decodeLimits(const QByteArray& bytes) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  const QJsonObject o = document.object();
  const auto items = integerValue(o.value(QStringLiteral("maxItems")));
  const auto age = integerValue(o.value(QStringLiteral("maxAgeDays")));
  const auto size = integerValue(o.value(QStringLiteral("maxBytes")));
  if (!items || !age || !size) return std::nullopt;
  return Limits{*items, *age, *size};
}

void ClipboardHistory::trim(QList<Item>& items, const Limits& limits, qint64 nowMs) {
  if (limits.maxAgeDays >= 1) {
    const double maxAge = double(limits.maxAgeDays) * kSecondsPerDay;
    items.removeIf([&](const Item& item) {
      return !item.isProtected() && double(nowMs - item.copiedAt.toMSecsSinceEpoch()) / 1000.0 > maxAge;
    });
  }
  qint64 kept = 0;
  items.removeIf([&](const Item& item) {
    if (item.isProtected()) return false;
    return ++kept > limits.maxItems;
  });
  qint64 total = 0;
  for (const Item& item : items) total += item.byteSize();
  if (total <= limits.maxBytes || items.size() < 2) return;
  for (qsizetype i = items.size() - 1; i >= 1 && total > limits.maxBytes; --i) {
    if (items[i].isProtected()) continue;
    total -= items[i].byteSize();
    items.removeAt(i);
  }
}

// ---- The store ----

ClipboardHistory& ClipboardHistory::shared() {
  static ClipboardHistory* history = [] {
    auto* made = new ClipboardHistory(PrivateStore::url(QStringLiteral("clipboard.json")),
                                      PrivateStore::url(QStringLiteral("clipboard-settings.json")),
                                      Pasteboards::general());
    made->enqueueRecognition = [](const QString& id) { ClipboardTextRecognizer::shared().enqueue(id); };
    Shutdown::onExit([made] {
      made->flushCaptures();
      made->flush();
    });
    return made;
  }();
  return *history;
}

ClipboardHistory::ClipboardHistory(QString historyFile, QString settingsFile, Pasteboard& board, qint64 minFileBytes)
    : historyFile_(std::move(historyFile)),
      settingsFile_(std::move(settingsFile)),
      board_(board),
      minFileBytes_(minFileBytes),
      lastChangeCount_(board.changeCount()),
      capture_(std::make_unique<SerialQueue>(QStringLiteral("brevane.clipboard.capture"))),
      io_(std::make_unique<SerialQueue>(QStringLiteral("brevane.clipboard.io"))) {}

ClipboardHistory::~ClipboardHistory() {
  if (listening_) board_.onChange(nullptr);
  alive_.reset();
  capture_.reset();
  io_.reset();
}

struct ClipboardHistory::Reading {
  QList<Item> items;
  PrivateStore::Load outcome = PrivateStore::Load::Missing;
  bool passedOver = false;
};

// Read an entry at a time, so that beside the entries only a piece of the file and the entry being
// read are held. An entry that cannot be read costs only itself: the reader passes over it and
// goes on with the next. An identifier already taken makes a second entry damage too, so that no
// entry stands twice in the list.
ClipboardHistory::Reading ClipboardHistory::readHistory(qint64 readLimit) {
  Reading reading;
  QSet<QString> taken;
  JsonListText::Reader reader(
      [&](const QJsonValue& value, qsizetype) {
        std::optional<Item> item = decodeItem(value);
        if (!item || taken.contains(item->id)) return false;
        taken.insert(item->id);
        ensureMeasured(*item);
        reading.items << std::move(*item);
        return true;
      },
      JsonListText::Reader::Damage::isPassedOver);
  reading.outcome =
      PrivateStore::loadPieces(historyFile_, [&](QByteArrayView piece) { return reader.take(piece); }, readLimit);
  reading.passedOver = reader.passedOver();
  return reading;
}

void ClipboardHistory::load() {
  std::optional<Limits> limits;
  const PrivateStore::Load settings = PrivateStore::load(settingsFile_, [&](const QByteArray& bytes) {
    limits = decodeLimits(bytes);
    return limits.has_value();
  });
  const qint64 readLimit = readLimitFor(minFileBytes_, (limits ? *limits : Limits{}).maxBytes);
  install(readHistory(readLimit), limits, settings == PrivateStore::Load::Failed, readLimit);
  finishLoading();
}

void ClipboardHistory::install(Reading reading, const std::optional<Limits>& limits, bool settingsFailed,
                               qint64 readLimit) {
  const PrivateStore::Load history = reading.outcome;
  // A list read in part keeps what was read; the file as it was goes aside, byte for byte, before
  // anything is written in its place.
  const bool inPart = history == PrivateStore::Load::Loaded && reading.passedOver;
  std::optional<QString> aside;
  if (inPart) aside = PrivateStore::setAside(historyFile_, QStringLiteral("part of it does not decode"));
  if (inPart) tellReadInPart(historyFile_, int(reading.items.size()), aside);
  std::lock_guard guard(lock_);
  if (limits) limits_ = *limits;
  readLimit_ = readLimit;
  settingsLoadFailed_ = settingsFailed;
  // A damaged file that could not be moved aside is never written over.
  loadFailed_ = history == PrivateStore::Load::Failed || (inPart && !aside);
  // Anything but a read to the end leaves what was read so far unused.
  if (history == PrivateStore::Load::Loaded) items_ = std::move(reading.items);
  if (history != PrivateStore::Load::Missing && (history != PrivateStore::Load::Loaded || inPart))
    BrevaneLog::trace(QStringLiteral("clipboard history: the stored list could not be read whole; its images are kept "
                                     "and no clean-up runs this time"));
  // The settle step below must not clear the images that what could not be read may still name.
  const bool cleanUp = history == PrivateStore::Load::Missing || (history == PrivateStore::Load::Loaded && !inPart);
  capture_->async([this, cleanUp] {
    moveInlineImagesToDisk();
    mutate([](QList<Item>&) {});
    if (cleanUp) {
      std::lock_guard guard(lock_);
      QSet<QString> keep = imageNames(items_);
      for (auto it = reserved_.constBegin(); it != reserved_.constEnd(); ++it) keep.insert(it.key());
      ClipboardImages::removeFiles(keep);
    }
    for (const Item& item : this->items())
      if (item.kind == Kind::image && !item.recognizedText && enqueueRecognition) enqueueRecognition(item.id);
  });
}

void ClipboardHistory::finishLoading() {
  QList<std::function<void()>> waiting;
  {
    std::lock_guard guard(lock_);
    loading_ = false;
    waiting = std::exchange(whenLoaded_, {});
  }
  loadDone_.notify_all();
  // The settling step queued by `install` announces the list as loaded.
  if (onLoaded) waiting << onLoaded;
  for (auto& then : waiting) MainThread::async(std::move(then));
}

void ClipboardHistory::start() {
  {
    std::lock_guard guard(lock_);
    loading_ = true;
  }
  capture_->async([this] { load(); });
  if (listening_) return;
  listening_ = true;
  // Told on whichever thread heard of the change; the change count is the main thread's.
  board_.onChange([this, alive = std::weak_ptr<int>(alive_)] {
    MainThread::async([this, alive] {
      if (alive.lock()) poll();
    });
  });
}

bool ClipboardHistory::isLoaded() const {
  std::lock_guard guard(lock_);
  return !loading_;
}

void ClipboardHistory::whenLoaded(std::function<void()> then) {
  {
    std::lock_guard guard(lock_);
    if (loading_) {
      whenLoaded_ << std::move(then);
      return;
    }
  }
  MainThread::async(std::move(then));
}

void ClipboardHistory::waitUntilLoaded() {
  // The load itself runs on the capture queue, and its settling step changes the list there.
  if (capture_->isCurrent()) return;
  std::unique_lock guard(lock_);
  loadDone_.wait(guard, [this] { return !loading_; });
}

bool ClipboardHistory::loadFailed() const {
  std::lock_guard guard(lock_);
  return loadFailed_;
}

bool ClipboardHistory::mutate(const std::function<void(QList<Item>&)>& change) {
  waitUntilLoaded();
  QSet<QString> removed;
  int givenUp = 0;
  bool refused = false;
  {
    std::lock_guard guard(lock_);
    const QList<Item> before = items_;
    const QSet<QString> names = imageNames(items_);
    change(items_);
    for (qsizetype i = 0; i < items_.size(); ++i)
      if (unmeasured(items_.at(i))) ensureMeasured(items_[i]);
    trim(items_, limits_, QDateTime::currentMSecsSinceEpoch());
    const qsizetype trimmed = items_.size();
    if (!fitFile(items_, listBytes(before))) {
      items_ = before;
      refused = true;
    }
    givenUp = int(trimmed - items_.size());
    removed = names - imageNames(items_);
    unwritten_ = items_;
  }
  const QString limit = PrivateStore::sizeText(fileBound());
  if (givenUp > 0 && !refused)
    PrivateStore::tellOnce(historyFile_ + QStringLiteral("#oldest"),
                           QStringLiteral("Brevane keeps at most %1 of clipboard history, so it removed the oldest entries, "
                                          "sooner than your history limits would, to make room for new ones.")
                               .arg(limit));
  if (refused)
    PrivateStore::tellOnce(historyFile_ + QStringLiteral("#full"),
                           QStringLiteral("Brevane keeps at most %1 of clipboard history, and the entries that are pinned "
                                          "or in a collection fill it, so new copies are not kept; unpin entries or take "
                                          "them out of collections to make room.")
                               .arg(limit));
  queueWrite(std::move(removed));
  postChange();
  return !refused;
}

bool ClipboardHistory::fitFile(QList<Item>& items, qint64 before) const {
  const qint64 bound = boundLocked();
  qint64 bytes = listBytes(items);
  // The newest entry stays, as it does under the limits.
  for (qsizetype i = items.size() - 1; i >= 1 && bytes > bound; --i) {
    if (items[i].isProtected()) continue;
    bytes -= storedBytes(items[i]) + 1;
    items.removeAt(i);
  }
  // A file an earlier version wrote past the bound is only kept from growing.
  return bytes <= bound || bytes <= before;
}

qint64 ClipboardHistory::boundLocked() const {
  // Within what this run's load read (and so what a write may put there), and what the next
  // start will read under the limits as they are now.
  const qint64 next = readLimitFor(minFileBytes_, limits_.maxBytes);
  return readLimit_ ? std::min(*readLimit_, next) : next;
}

qint64 ClipboardHistory::fileBound() const {
  std::lock_guard guard(lock_);
  return boundLocked();
}

qint64 ClipboardHistory::fileBytes() const {
  std::lock_guard guard(lock_);
  return listBytes(items_);
}

void ClipboardHistory::installForBenchmark(QList<Item> items) {
  if (!SearchBenchmark::isRunning()) return;
  for (Item& item : items) item.searchKey = makeSearchKey(item);
  std::lock_guard guard(lock_);
  items_ = std::move(items);
}

void ClipboardHistory::postChange() {
  MainThread::async([] { Notifications::shared().post(NotificationNames::clipboardDidChange); });
}

void ClipboardHistory::queueWrite(QSet<QString> removed) {
  std::lock_guard guard(lock_);
  removals_ += removed;
  if (writeQueued_) return;
  writeQueued_ = true;
  io_->async([this] { writeLatest(); });
}

void ClipboardHistory::writeLatest() {
  std::optional<QList<Item>> list;
  QSet<QString> removals;
  {
    std::lock_guard guard(lock_);
    writeQueued_ = false;
    if (loadFailed_) return;
    list = std::move(unwritten_);
    unwritten_.reset();
    removals = std::move(removals_);
    removals_.clear();
  }
  if (!list) return;
  const bool written = PrivateStore::write(
      JsonListText::pieces(
          list->size(), [&](qsizetype i, QByteArray& piece) { encodeItem(list->at(i), piece); },
          JsonListText::kPieceBytes, [&](qsizetype i) { return storedBytes(list->at(i)); }),
      historyFile_);
  std::lock_guard guard(lock_);
  if (!written) {
    // The file on disk still names these images: they wait for the next successful write.
    removals_ += removals;
    return;
  }
  // Checked against the list as it is now, under the lock, so that a capture that has chosen
  // one of these files meanwhile keeps it.
  QSet<QString> named = imageNames(items_);
  for (auto it = reserved_.constBegin(); it != reserved_.constEnd(); ++it) named.insert(it.key());
  ClipboardImages::remove(removals - named);
}

std::optional<ClipboardHistory::Item> ClipboardHistory::item(int position) const {
  std::lock_guard guard(lock_);
  if (position < 0 || position >= items_.size()) return std::nullopt;
  return items_.at(position);
}

std::optional<ClipboardHistory::Item> ClipboardHistory::item(const QString& id) const {
  std::lock_guard guard(lock_);
  for (const Item& item : items_)
    if (item.id == id) return item;
  return std::nullopt;
}

QList<ClipboardHistory::Item> ClipboardHistory::items() const {
  std::lock_guard guard(lock_);
  return items_;
}

ClipboardHistory::Limits ClipboardHistory::limits() const {
  std::lock_guard guard(lock_);
  return limits_;
}

int ClipboardHistory::count() const {
  std::lock_guard guard(lock_);
  return int(items_.size());
}

std::optional<ClipboardHistory::Item> ClipboardHistory::setPinned(bool pinned, int position) {
  std::optional<Item> changed;
  const bool made = mutate([&](QList<Item>& items) {
    if (position < 0 || position >= items.size()) return;
    items[position].pinned = pinned;
    items[position].measure.reset();
    changed = items[position];
  });
  return made ? changed : std::nullopt;
}

std::optional<ClipboardHistory::Item> ClipboardHistory::update(const QString& id,
                                                               const std::function<void(Item&)>& change) {
  std::optional<Item> changed;
  const bool made = mutate([&](QList<Item>& items) {
    for (Item& item : items) {
      if (item.id != id) continue;
      change(item);
      item.searchKey = makeSearchKey(item);
      item.measure.reset();
      item.composedHash.reset();
      changed = item;
      return;
    }
  });
  return made ? changed : std::nullopt;
}

bool ClipboardHistory::remove(const QString& id) {
  bool removed = false;
  mutate([&](QList<Item>& items) {
    for (qsizetype i = 0; i < items.size() && !removed; ++i)
      if (items[i].id == id) {
        items.removeAt(i);
        removed = true;
      }
  });
  return removed;
}

void ClipboardHistory::removeAll() {
  mutate([](QList<Item>& items) { items.clear(); });
}

void ClipboardHistory::setLimits(const Limits& limits) {
  {
    std::lock_guard guard(lock_);
    limits_ = limits;
  }
  io_->async([this] {
    Limits current;
    {
      std::lock_guard guard(lock_);
      if (settingsLoadFailed_) return;
      current = limits_;
    }
    PrivateStore::write(encodeLimits(current), settingsFile_);
  });
  mutate([](QList<Item>&) {});
}

void ClipboardHistory::flushCaptures() { capture_->flush(); }

void ClipboardHistory::flush() { io_->flush(); }

void ClipboardHistory::addForTesting(int count) {
  if (!Testing::controlEnabled() || count <= 0) return;
  const QDateTime now = QDateTime::currentDateTimeUtc();
  const QString source = sourceAppForTesting.value_or(QStringLiteral("Notes"));
  QList<Item> filler;
  filler.reserve(count);
  for (int k = 0; k < count; ++k) {
    Item item;
    item.id = newID();
    item.text = QStringLiteral("Filler entry %1 of %2 for a long history").arg(count - k).arg(count);
    item.copiedAt = now.addSecs(-90LL * k);
    item.sourceApp = source;
    filler << std::move(item);
  }
  // After any capture still on its way in, so that the filler lands behind it.
  flushCaptures();
  mutate([&](QList<Item>& items) { items += filler; });
}
