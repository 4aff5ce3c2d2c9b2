#pragma once
// The clipboard history: everything the user copies (text with its rich form, file lists,
// images), newest first, kept in clipboard.json with its limits in clipboard-settings.json. The
// file is read and written an entry at a time, so beside the entries a load or a write holds
// only a piece of the file and one entry's text.
//
// Every change goes through one locked mutation path that trims the list by age, count and size,
// hands the new list to the background writer and announces the change. The writer always writes
// the newest list, so a list taken earlier on another thread never lands on disk after a later
// one, and it deletes an image file only once a written list no longer names it and no current
// entry (nor a capture still on its way in) does.
//
// The history hears of each change of the pasteboard as it happens (no timer asks). A capture
// takes a reading of the pasteboard on the main thread, which costs nothing, and does everything
// else in order on the capture queue: reading what was copied (from another program, waiting
// for its answers there, never on the main thread), size checks, hashing and writing image
// bytes, the mutation.
#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "foundation/SearchResult.h"

class Pasteboard;
class PasteboardReading;
class SerialQueue;

class ClipboardHistory {
 public:
  enum class Kind { text, image, files };

  // What a keystroke's search needs of an entry, made once per entry content: the first 240
  // characters of its haystack, folded, and their letter mask.
  struct SearchKey {
    QByteArray folded;
    uint32_t mask = 0;
    // The haystack runs on past those characters: a long entry, which a query finds only when
    // each of its words stands in them.
    bool byWords = false;
  };

  struct Item {
    QString id;
    Kind kind = Kind::text;
    QString text;
    std::optional<QByteArray> data;
    std::optional<QString> dataType;
    std::optional<QByteArray> richData;
    std::optional<QString> richType;
    QStringList filePaths;
    QDateTime copiedAt;
    QString sourceApp;
    bool pinned = false;
    std::optional<QString> imageFile;
    std::optional<QString> imageDigest;
    std::optional<qint64> imageBytes;
    std::optional<qint64> pixelWidth;
    std::optional<qint64> pixelHeight;
    std::optional<QString> recognizedText;
    QStringList collectionIDs;
    // Not stored: made by the store whenever the entry is new or changed.
    std::shared_ptr<const SearchKey> searchKey;
    // What the entry takes. Not stored: made by the store whenever the entry is new or changed,
    // so that keeping the history within its limits costs a copy what the copy holds.
    struct Measure {
      qint64 counted = 0;  // its `byteSize`
      qint64 stored = 0;   // the bytes of its object in clipboard.json
    };
    std::optional<Measure> measure;
    // A text entry's `hashOfComposed`. Not stored: made by the store whenever the entry is new or
    // changed, so that a copy is compared with every entry without composing any entry's text.
    std::optional<size_t> composedHash;

    bool isProtected() const { return pinned || !collectionIDs.isEmpty(); }
    // What the entry counts for under `Limits::maxBytes`: its texts and inline bytes as the file
    // holds them (a control character escaped takes six bytes there, inline bytes are Base64),
    // and its picture's file.
    qint64 byteSize() const;
    Measure measured() const;
    QString displayTitle() const;
    QString searchHaystack() const;
    // The content digest of an image entry: the stored one, else that of its inline bytes.
    std::optional<QString> contentDigest() const;
    // Whether this entry (already in the history) holds the same content as a new one.
    bool matches(const Item& newer) const;
  };

  struct Limits {
    qint64 maxItems = 500;
    qint64 maxAgeDays = 30;
    qint64 maxBytes = 268435456;
    bool operator==(const Limits&) const = default;
  };

  static constexpr int kMaxTextCharacters = 200000;
  // The bytes a copied text may take, fetched at most: four per character, the most one
  // character of a single code point takes in UTF-8. A longer text is refused by its size before
  // it is fetched, however long it is.
  static constexpr qint64 kMaxTextBytes = 4 * qint64(kMaxTextCharacters);
  // A text's rich form is kept only up to this size (the text is recorded without it beyond).
  static constexpr qint64 kMaxRichBytes = 8 * 1024 * 1024;
  // A file list of more bytes is not read (tens of thousands of paths).
  static constexpr qint64 kMaxFileListBytes = 4 * 1024 * 1024;
  // Larger pictures are not recorded: their bytes would sit in memory and on disk for little use.
  static constexpr qint64 kMaxImageBytes = 64 * 1024 * 1024;
  // The bound of clipboard.json: the most its load reads, which is this or twice `maxBytes`,
  // whichever is more. Trimming by `maxBytes` keeps the file well within it; where entries that
  // are never trimmed (pinned, or in a collection) would carry it past, the oldest other entries
  // give way, and a change that would still pass it is refused as it is made (the user is told
  // once), so the history never writes what its next start would not read.
  static constexpr qint64 kMaxFileBytes = 512 * 1024 * 1024;

  // The history of the data folder, on the general pasteboard. Made on first use.
  static ClipboardHistory& shared();
  // A history over its own files and pasteboard (tests), its file bound at least `minFileBytes`.
  ClipboardHistory(QString historyFile, QString settingsFile, Pasteboard& board, qint64 minFileBytes = kMaxFileBytes);
  ~ClipboardHistory();
  ClipboardHistory(const ClipboardHistory&) = delete;
  ClipboardHistory& operator=(const ClipboardHistory&) = delete;

  // Loads the limits and the list on the capture queue, so that however large or damaged the file
  // is the start goes on meanwhile, then moves inline images to files, trims and writes, clears
  // unnamed image files and asks for text recognition; from then on every change of the
  // pasteboard is polled as it happens (a copy made during the load is recorded after it).
  // Until the list is loaded the history reads as empty; a change waits for the load.
  void start();
  // The load itself, on the calling thread, without listening to the pasteboard (tests,
  // benchmarks).
  void load();
  // Whether the list has been read (or no load was asked for).
  bool isLoaded() const;
  // Calls `then` on the main thread once the list has been read: at once (queued) when it has.
  void whenLoaded(std::function<void()> then);

  std::optional<Item> item(int position) const;
  std::optional<Item> item(const QString& id) const;
  QList<Item> items() const;
  Limits limits() const;
  int count() const;
  std::optional<Item> setPinned(bool pinned, int position);
  // The change runs under the lock and must not call back into the history.
  std::optional<Item> update(const QString& id, const std::function<void(Item&)>& change);
  bool remove(const QString& id);
  void removeAll();
  void setLimits(const Limits& limits);
  // Waits until every capture handed to the background so far is in the list.
  void flushCaptures();
  // Waits until every write queued so far has finished.
  void flush();
  void addForTesting(int count);
  // Replaces the entries while the search benchmark runs (nothing otherwise): no trimming, no
  // write, no announcement, so the measured list is exactly the one given.
  void installForBenchmark(QList<Item> items);

  // ---- The pasteboard ----
  Pasteboard& pasteboard() const { return board_; }
  qint64 lastChangeCount() const { return lastChangeCount_; }
  void setLastChangeCount(qint64 count) { lastChangeCount_ = count; }
  // Main thread: records a change of the pasteboard, once.
  void poll();
  // Main thread: records what the pasteboard holds now; it is read and recorded in the
  // background (flushCaptures waits for it).
  void capture(Pasteboard& board);
  // Puts a new entry at the front (in the background, after the captures before it).
  void record(Item item);
  void recordScreenshot(const QByteArray& bytes, const QString& type, const QString& name);
  void copyOut(const Item& item);
  void copyOutPlainText(const Item& item);
  // The image bytes of an entry: its file when readable, else its inline bytes.
  std::optional<QByteArray> imageData(const Item& item) const;
  // Absent: the application in front; empty: none.
  std::optional<QString> sourceAppForTesting;
  // Asks for the text in an image entry; the shared history hands it to the shared recogniser.
  std::function<void(const QString& id)> enqueueRecognition;
  // Called on the main thread whenever a load has put the list in place.
  std::function<void()> onLoaded;

  // ---- Search ----
  QList<SearchResult> search(const QByteArray& foldedQuery, int limit) const;
  // Whether the row ("clip:" and an id) is of a long entry (`SearchKey::byWords`).
  bool foundByWords(const QString& rowId) const;
  QList<SearchResult> recent(int limit) const;
  static SearchResult result(const Item& item, double score);
  static std::shared_ptr<const SearchKey> makeSearchKey(const Item& item);
  // A hash of the text with its accents composed one way: texts that differ only in how their
  // accents are composed are the same copy, and hash the same.
  static size_t hashOfComposed(const QString& text);
  // The texts composed so far, on every thread: what comparing copies with the history costs,
  // which tests count.
  static qint64 textsComposed();

  // ---- Files ----
  static QByteArray encode(const QList<Item>& items);
  static std::optional<QList<Item>> decode(const QByteArray& bytes);
  static QByteArray encodeLimits(const Limits& limits);
  static std::optional<Limits> decodeLimits(const QByteArray& bytes);
  // Applies the limits to a list in place; `now` in milliseconds since 1970.
  static void trim(QList<Item>& items, const Limits& limits, qint64 nowMs);
  const QString& historyFile() const { return historyFile_; }
  // The stored file did not decode or could not be read: nothing is written over it this run.
  bool loadFailed() const;
  // What clipboard.json takes with the list as it is, and the most it may take.
  qint64 fileBytes() const;
  qint64 fileBound() const;

  // Makes a new entry's identifier: an upper-case UUID.
  static QString newID();

 private:
  // The one path of every change: change, trim, hand the list to the writer, announce. False
  // when the change was refused because the file would pass its bound (nothing changed). A
  // change waits for a load under way, so it never changes (nor writes) a list not yet read.
  bool mutate(const std::function<void(QList<Item>&)>& change);
  void waitUntilLoaded();
  // The steps of a load: the entries the file holds, each identifier taken once, and what was
  // passed over; then the list is put in place and the settling step queued.
  struct Reading;
  Reading readHistory(qint64 readLimit);
  void install(Reading reading, const std::optional<Limits>& limits, bool settingsFailed, qint64 readLimit);
  void finishLoading();
  // With the lock held: keeps the list within the file's bound, giving up the oldest entries that
  // are not kept on purpose; false when that is not enough.
  bool fitFile(QList<Item>& items, qint64 before) const;
  qint64 boundLocked() const;
  void queueWrite(QSet<QString> removed);
  void writeLatest();
  void settle();
  void captureNow(PasteboardReading& content, const QString& sourceApp);
  void recordNow(Item item);
  Item storeImage(Item item, const QByteArray& bytes);
  void moveInlineImagesToDisk();
  void release(const QString& name);
  static void postChange();

  QString historyFile_;
  QString settingsFile_;
  Pasteboard& board_;
  const qint64 minFileBytes_;

  mutable std::mutex lock_;
  QList<Item> items_;
  Limits limits_;
  // What this run's load read at most, and so the most a write may put there.
  std::optional<qint64> readLimit_;
  bool loadFailed_ = false;
  bool settingsLoadFailed_ = false;
  // A load asked for by `start` and not finished; changes wait for it, and those to be told of
  // its end wait in `whenLoaded_`.
  bool loading_ = false;
  std::condition_variable loadDone_;
  QList<std::function<void()>> whenLoaded_;
  // Image files a capture has chosen and not yet put into the list: never deleted meanwhile.
  QHash<QString, int> reserved_;
  // The newest list not yet written, and the files waiting for a written list that drops them.
  std::optional<QList<Item>> unwritten_;
  QSet<QString> removals_;
  bool writeQueued_ = false;

  // Main thread only.
  qint64 lastChangeCount_ = 0;
  bool listening_ = false;
  // Held while the history lives: a change heard after it has gone polls nothing.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);

  // Last, so that they are destroyed first and finish their work while the history still lives.
  std::unique_ptr<SerialQueue> capture_;
  std::unique_ptr<SerialQueue> io_;
};

QString toString(ClipboardHistory::Kind kind);
