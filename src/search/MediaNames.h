#pragma once
// The desktop's name search over the media collections: the music, pictures and films folders
// that the file-name index leaves out, since a desktop search covers them where that rule comes
// from. Here nothing else would, so this is that search: the index's own crawl fills a name table
// of those folders, file events keep it current, and a search scans it with the same matcher and
// ranks it as the index ranks its rows, so that "sunset" finds ~/Pictures/sunset.png among the
// file rows. Nothing is kept on disk; the first crawl of a launch is a short walk of a few folders.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "foundation/SearchResult.h"
#include "search/FileIndex.h"

class FileEventStream;
class Frecency;
class SerialQueue;

class MediaNames {
 public:
  MediaNames();
  ~MediaNames();
  MediaNames(const MediaNames&) = delete;
  MediaNames& operator=(const MediaNames&) = delete;

  static MediaNames& shared();

  // The media folders covered now: those of the index's list that exist and, while a test root
  // confines the index (BREVANE_INDEX_ROOT), only those inside it.
  static QStringList folders();

  // Launch: a crawl, then following changes, on the table's own queue. Returns at once.
  void start();
  // One crawl that replaces the table, on the calling thread.
  void rebuild();
  // The same on the table's queue (with the index's "Rebuild Index Now").
  void refresh();

  // Up to `limit` rows for the folded query, best first, weighted as the index weighs its own.
  QList<SearchResult> search(const QByteArray& query, int limit, const Frecency& frecency) const;
  QList<SearchResult> search(const QByteArray& query, int limit, const std::function<double(const QString&)>& weight) const;
  // The index's rows and these as one list, best score first (the index's row first on a tie),
  // cut to `limit`.
  static QList<SearchResult> merged(const QList<SearchResult>& index, const QList<SearchResult>& media, int limit);

  int entryCount() const;
  static constexpr int kRecrawlDelayMs = 1500;

 private:
  void follow(const QStringList& roots);

  mutable std::mutex lock_;  // guards table_
  std::shared_ptr<const FileIndex::Snapshot> table_;
  std::atomic<quint64> generation_{0};
  // Touched only on the queue.
  std::unique_ptr<FileEventStream> watcher_;
  // Last, so that it is destroyed first and finishes its queued work while the rest still lives.
  std::unique_ptr<SerialQueue> queue_;
};
