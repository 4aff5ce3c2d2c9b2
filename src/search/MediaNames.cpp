/*
 * Keeps an in-memory name table of the media folders and answers name searches from it. start()
 * queues a crawl and then a watch on the same folders; a burst of changes leads, after a pause, to
 * a new crawl. A crawl never edits the table in place: it builds a fresh snapshot and swaps it in
 * under lock_. search() ranks rows from the snapshot current at its start, and merged() joins such
 * rows with the index's own.
 */
#include "search/MediaNames.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

#include "foundation/BrevaneLog.h"
#include "foundation/SerialQueue.h"
#include "platform/files/FileEvents.h"
#include "search/FileAccess.h"
#include "search/Frecency.h"

namespace {
bool isAtOrInside(const QString& path, const QString& folder) {
  // The added slash keeps siblings apart: "/a/Music2" starts with "/a/Music" but not with
  // "/a/Music/". A folder that already ends in a slash, such as "/", gets no second one.
  return path == folder || path.startsWith(folder.endsWith(u'/') ? folder : folder + u'/');
}

// Folders below a media folder that the index's crawl would not enter either: hidden ones and
// the skipped names. Their changes need no watch.
bool worthWatching(const QByteArray& folder) {
  const QByteArray name = folder.mid(folder.lastIndexOf('/') + 1);
  if (name.startsWith('.')) return false;
  return !FileIndex::skipDirectories().contains(QString::fromUtf8(name));
}
}  // namespace

MediaNames::MediaNames() : queue_(std::make_unique<SerialQueue>(QStringLiteral("brevane.media"))) {}

MediaNames::~MediaNames() = default;

MediaNames& MediaNames::shared() {
  static MediaNames* names = new MediaNames;  // lives until the process ends, like the index
  return *names;
}

QStringList MediaNames::folders() {
  const QString testRoot = qEnvironmentVariable("BREVANE_INDEX_ROOT");
  QStringList out;
  for (const QString& folder : FileIndex::mediaFolders()) {
    if (!QFileInfo(folder).isDir()) continue;
    if (!testRoot.isEmpty() && !isAtOrInside(folder, QDir::cleanPath(testRoot))) continue;
    out << folder;
  }
  return out;
}

void MediaNames::start() {
  queue_->async([this] {
    rebuild();
    follow(folders());
  });
}

void MediaNames::refresh() {
  queue_->async([this] { rebuild(); });
}

void MediaNames::rebuild() {
  // Raising the number puts recrawls still waiting for their delay out of date, since this crawl
  // reads the folders anew anyway.
  ++generation_;
  const QStringList roots = folders();
  auto table = std::make_shared<const FileIndex::Snapshot>(FileIndex::build(FileIndex::crawl(roots, 4096)));
  std::lock_guard guard(lock_);
  // The crawl above runs unlocked, so searches wait only for this swap. The old snapshot ends up
  // in `table`, which outlives the guard, so this reference to it is dropped after the lock.
  table_.swap(table);
}

void MediaNames::follow(const QStringList& roots) {
  if (watcher_ || roots.isEmpty()) return;
  FileEventStream::Options options;
  options.roots = roots;
  options.latency = std::chrono::milliseconds(FileIndex::kWatchLatencyMs);
  options.queue = queue_.get();
  options.shouldWatch = worthWatching;
  // A change crawls the few media folders again once the burst is over; the crawl is short.
  const auto recrawl = [this] {
    // Each event takes a new number, so of several queued recrawls only the last finds its number
    // still current. Events at 0 and 1000 ms give one crawl, about 2500 ms in.
    const quint64 generation = ++generation_;
    queue_->asyncAfter(std::chrono::milliseconds(kRecrawlDelayMs), [this, generation] {
      if (generation == generation_) rebuild();
    });
  };
  options.onChanges = [recrawl](const QStringList& paths) {
    if (!paths.isEmpty()) recrawl();
  };
  options.onLostEvents = recrawl;
  watcher_ = FileEventStream::start(std::move(options));
  if (!watcher_) BrevaneLog::trace(QStringLiteral("could not follow changes in the media folders"));
}

QList<SearchResult> MediaNames::search(const QByteArray& query, int limit, const Frecency& frecency) const {
  return search(query, limit, [&frecency](const QString& path) { return frecency.multiplier(path); });
}

QList<SearchResult> MediaNames::search(const QByteArray& query, int limit,
                                       const std::function<double(const QString&)>& weight) const {
  std::shared_ptr<const FileIndex::Snapshot> table;
  {
    std::lock_guard guard(lock_);
    // Sharing ownership lets the scan run without the lock while rebuild() swaps in another table.
    table = table_;
  }
  if (!table || table->empty() || query.isEmpty() || limit < 1) return {};
  QList<SearchResult> rows = FileIndex::rank(*table, FileIndex::scan(*table, query, size_t(limit)), limit, weight);
  // A folder the user has since closed to the program is not shown until the next crawl leaves it out.
  rows.removeIf([](const SearchResult& row) { return row.path && FileAccess::blockingRoot(*row.path).has_value(); });
  return rows;
}

QList<SearchResult> MediaNames::merged(const QList<SearchResult>& index, const QList<SearchResult>& media, int limit) {
  QList<SearchResult> out = index;
  out.append(media);
  std::stable_sort(out.begin(), out.end(), [](const SearchResult& a, const SearchResult& b) { return a.score > b.score; });
  // A negative limit passes the test too and gives an empty list.
  if (out.size() > limit) out.resize(std::max(limit, 0));
  return out;
}

int MediaNames::entryCount() const {
  std::lock_guard guard(lock_);
  return table_ ? int(table_->count()) : 0;
}
