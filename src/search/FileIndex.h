#pragma once
// The names of the user's files and folders, in memory, so that every keystroke can be matched
// against all of them in a few milliseconds. Filled by a crawl of the roots (starting from the
// previous run's "index.cache"), kept current by file-system events, searched in parallel chunks
// with the fuzzy matcher. Each part has a file of its own: the crawl (FileIndexCrawl.cpp), the
// search table (FileIndexTable.cpp), the scan (FileIndexScan.cpp), the ranking and the searches
// (FileIndexRanking.cpp), the cache (FileIndexCache.cpp); FileIndex.cpp runs them.
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "foundation/SearchResult.h"
#include "search/IndexedPaths.h"

class FileEventStream;
class Frecency;
class SerialQueue;
namespace Matcher {
struct Query;
}

class FileIndex {
 public:
  // The flat name table searches scan: one element per entry in every list, in the same order.
  // The paths themselves are the shared path table's, kept once.
  struct Snapshot {
    QByteArray bytes;               // the folded names, back to back, no separator
    std::vector<int32_t> starts;    // offset of each folded name in `bytes`
    std::vector<uint8_t> lens;      // its length, at most 255
    std::vector<uint8_t> kinds;     // the file type, for ranking
    // Each scan chunk's entries (`chunkCount`), shortest folded name first.
    std::vector<uint32_t> byLength;
    // Two masks of each name in that order, so that the scan reads them one after another rather
    // than all over the table: its letter mask (`Matcher::letterMask`) low, whose unused top bits
    // hold a code of its first byte (`firstByteCode`), and one for its other bytes high (digits one
    // by one, punctuation, other scripts: `symbolMask`), so that "img_48" passes over names
    // without "_", "4" or "8" as fast as over names without "g".
    std::vector<uint64_t> byLengthMasks;
    // The letters that occur twice or more in each name (`Matcher::repeatedLetterMask`), in that
    // order too.
    std::vector<uint32_t> byLengthRepeats;
    // Names lie in that order too, back to back, so each chunk is runs of names of one length:
    // per chunk and length (0 to 256, where 256 ends the chunk), the place in that order where the
    // run begins and the offset of its first name in `bytes`. The scan finds where a name is from
    // its place alone and never looks it up by entry.
    static constexpr size_t kRunsPerChunk = 257;
    std::vector<uint32_t> runPlaces;
    std::vector<uint32_t> runOffsets;
    // For ranking, per folder: the depth of its entries, and whether a preferred location holds
    // them (and whether its path is ASCII).
    std::vector<uint8_t> folderDepths;
    std::vector<uint8_t> folderPlaces;
    std::shared_ptr<const PathTable> paths = std::make_shared<const PathTable>();

    size_t count() const { return starts.size(); }
    bool empty() const { return starts.empty(); }
    int32_t folderOf(size_t i) const { return paths->folderOf[i]; }
    size_t folderCount() const { return paths->folderCount(); }
    QByteArrayView nameBytes(size_t i) const { return paths->name(i); }
    QByteArrayView folderBytes(size_t i) const { return paths->folder(i); }  // empty for a path without "/"
    QByteArray pathBytes(size_t i) const { return paths->path(i); }
    QString path(size_t i) const;
    QString name(size_t i) const;
    QString folder(size_t i) const;
    bool isDir(size_t i) const { return paths->isDir(i); }
    // Whether entries [begin, end) are one of the scan's chunks.
    bool isChunk(size_t begin, size_t end) const;
    // The place multiplier of the entry's path (`contextMultiplier`).
    double context(size_t i) const;
    // Memory of the table beyond the name bytes (folded and on-disk names, folder paths).
    size_t overheadBytes() const;
    size_t totalBytes() const;
  };

  struct Candidate {
    int32_t index = 0;
    double score = 0;
    double ranked = 0;  // the score times its recent-use and place multipliers, once worked out
  };

  FileIndex();
  ~FileIndex();
  FileIndex(const FileIndex&) = delete;
  FileIndex& operator=(const FileIndex&) = delete;

  static FileIndex& shared();

  // Launch: load the cache, crawl, then follow changes; on the index queue. Returns at once.
  void start();
  // One full crawl that replaces the index and rewrites the cache, on the calling thread.
  void rebuild();
  // The crawl behind it, of any folders (their contents, by the same rules), on the calling
  // thread (`expected` is a guess of its size); `capped` tells whether it met the index's cap.
  static PathTable crawl(const QStringList& roots, size_t expected, bool* capped = nullptr);
  // Permissions changed: stop following changes, crawl, follow again; on the index queue.
  void accessDidChange();
  // A crawl on the index queue unless one runs or the last one is younger than `maxAge` seconds.
  void refreshIfStale(double maxAge);

  // The folders to crawl and watch, computed afresh on every call.
  static QStringList roots();
  // Whether a live change at this path must be left out of the index.
  static bool isExcluded(const QString& path);
  static bool isExcluded(QByteArrayView path, const QList<QByteArray>& roots);

  static Snapshot build(const QStringList& paths, const QList<bool>& dirs);
  static Snapshot build(std::shared_ptr<const PathTable> paths);
  static Snapshot build(PathTable paths) { return build(std::make_shared<const PathTable>(std::move(paths))); }
  std::optional<Snapshot> loadCache();
  void writeCache(const PathTable& entries);
  void writeCache(const QStringList& paths, const QList<bool>& dirs);

  // Live updates (on the index queue).
  void startWatching();
  void apply(const QStringList& changedPaths);
  void scheduleTableRebuild();

  // Search: up to `limit` file and folder rows for the folded query, best first, weighted by
  // recent use.
  QList<SearchResult> search(const QByteArray& query, int limit, const Frecency& frecency);
  // The same with any recent-use multiplier of a path (none: 1 for every path).
  QList<SearchResult> search(const QByteArray& query, int limit,
                             const std::function<double(const QString&)>& weight);
  // The ranking behind it: each candidate's score times its recent-use and place multipliers,
  // best first, the first `limit` as rows.
  static QList<SearchResult> rank(const Snapshot& snapshot, const std::vector<Candidate>& candidates, int limit,
                                  const std::function<double(const QString&)>& weight);

  // What a scan of one chunk matched, for the next query when it only grows: every name it
  // matches was matched here. Only a chunk scanned whole (`complete`) can say so: a scan that
  // passed over names by their length never learnt whether they match. Places in the scan's order
  // (`byLength`): those that may start with the word's first byte, then the others.
  struct ChunkMatches {
    bool complete = false;
    std::vector<uint32_t> first;
    std::vector<uint32_t> later;
  };

  // The scan behind it: per chunk the best `limit` candidates by raw score, chunks in order.
  // Given what a query that this one extends matched (`narrowFrom`), only those names are looked
  // at again; `matched` receives what this query matched. Given the recent-use multiplier of an
  // entry (`weight`, called from any thread), each chunk's candidates are also `ranked` on the
  // chunk's own thread.
  static std::vector<Candidate> scan(const Snapshot& snapshot, const QByteArray& query, size_t limit,
                                     const std::vector<ChunkMatches>* narrowFrom = nullptr,
                                     std::vector<ChunkMatches>* matched = nullptr,
                                     const std::function<double(size_t entry)>* weight = nullptr);
  static void scanChunk(const Snapshot& snapshot, const Matcher::Query& query, size_t begin, size_t end,
                        size_t limit, std::vector<Candidate>& best, const ChunkMatches* narrowFrom = nullptr,
                        ChunkMatches* matched = nullptr);
  // Whether every name `longer` matches is among those `shorter` matches: it starts with it, and
  // the shorter one is read either as one word with no blank or as several words.
  static bool narrows(const QByteArray& shorter, const QByteArray& longer);
  static int chunkCount(size_t entries);
  // A code of a name's first byte in bits 27-31, which no letter mask uses: equal bytes give
  // equal codes, so names with another code cannot start with the byte.
  static constexpr uint64_t kFirstByteField = uint64_t(0x1F) << 27;
  static constexpr uint64_t firstByteCode(unsigned char c) {
    return uint64_t(c >= 'a' && c <= 'z' ? c - 'a' + 1 : 27 + c % 5) << 27;
  }
  // The symbol mask of a name, or of a query (whose word-separating blanks need no match).
  static uint32_t symbolMask(const char* bytes, size_t count, bool skipWhiteSpace = false);
  static double contextMultiplier(const QString& path);
  static double contextMultiplier(QByteArrayView path);  // the path as UTF-8
  // Entries whose folded name holds every one of the byte strings.
  int substringMatchCount(const QList<QByteArray>& words);
  // Replaces the index with these entries while a search benchmark runs; nothing otherwise.
  void installForBenchmark(const QStringList& paths, const QList<bool>& dirs);

  // What searches read and what other parts show.
  std::shared_ptr<const Snapshot> snapshot() const;
  int entryCount() const;
  bool isBuilding() const { return building_.load(); }
  std::optional<qint64> lastBuiltMSecs() const;  // end of the last full crawl, ms since the epoch
  SerialQueue& queue() { return *queue_; }
  bool isWatching() const;
  // Whether the last crawl found more than the cap and left the rest out.
  bool capReached() const;
  // The indexed paths and their folder flags, sorted.
  std::map<QByteArray, bool> indexedPathsForTesting() const;

  // The fixed lists.
  static const QStringList& skipDirectories();
  static const QStringList& protectedBundleExtensions();
  static const QStringList& documentExtensions();
  static QStringList mediaFolders();
  static QStringList skipSubtrees();
  static QStringList preferredLocations();

  static constexpr size_t kCrawlCap = 600000;
  // Lowers the crawl's cap (0: back to `kCrawlCap`).
  static void setCrawlCapForTesting(size_t cap);
  static constexpr int kTableRebuildDelayMs = 1500;
  static constexpr int kWatchLatencyMs = 1000;
  // The cache is written and read in pieces of about this size.
  static constexpr qsizetype kCachePieceBytes = 1 << 20;

 private:
  // `rank` of candidates already `ranked`.
  static QList<SearchResult> rankEntries(const Snapshot& snapshot, const std::vector<Candidate>& candidates, int limit);
  // A candidate's `ranked` score given its recent-use multiplier.
  static double rankedScore(const Snapshot& snapshot, const Candidate& candidate, double weight);
  void install(Snapshot snapshot);
  void replaceIndexedPaths(std::shared_ptr<const PathTable> entries);
  void stopWatching();
  void lostEvents();

  // Two locks, so that a search copying the table never waits while the path set is copied.
  // Neither is held while crawling, folding, reading the disk or writing the cache, and none is
  // held while another is taken.
  mutable std::mutex lock_;  // guards snapshot_ and lastScan_
  std::shared_ptr<const Snapshot> snapshot_;
  // What the last search matched, for narrowing the next one while the query grows.
  struct LastScan {
    std::weak_ptr<const Snapshot> table;
    QByteArray query;
    size_t limit = 0;
    std::vector<ChunkMatches> chunks;
  };
  std::shared_ptr<const LastScan> lastScan_;
  mutable std::mutex pathsLock_;  // guards indexedPaths_
  // Every indexed path with whether it is a folder (the indexed folders are those marked so).
  IndexedPaths indexedPaths_;
  std::atomic<bool> building_{false};
  // A crawl waits on the index queue, so a stale check need not add another.
  std::atomic<bool> crawlQueued_{false};
  std::atomic<qint64> lastBuilt_{-1};
  std::atomic<bool> watching_{false};
  std::atomic<bool> capReached_{false};
  // Advanced by every crawl and every scheduled table rebuild, which runs only while it holds.
  std::atomic<quint64> rebuildGeneration_{0};
  // Touched only on the index queue.
  std::unique_ptr<FileEventStream> watcher_;
  // Last, so that it is destroyed first and finishes its queued work while the rest still lives.
  std::unique_ptr<SerialQueue> queue_;
};
