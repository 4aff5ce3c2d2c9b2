#include "search/MetadataQuery.h"

#include <QSet>

#include "foundation/MainThread.h"
#include "foundation/SerialQueue.h"
#include "foundation/TextFolding.h"
#include "search/ContentWords.h"
#include "search/FileIndex.h"
#include "search/FolderGate.h"
#include "search/RipgrepRunner.h"

namespace {
std::atomic<const FileIndex*> indexForTesting{nullptr};

std::optional<QString> toolForTesting;

// The newest files, whose text is looked at before all the others.
constexpr qsizetype kFirstBatch = 100;

struct Candidate {
  QString path;
  QString name;
  QDateTime changed;
  QList<MetadataFilter::Term> pending;  // terms still waiting for the document's text
};

// A folder as a prefix of UTF-8 paths: no trailing slash, so that "/" becomes the empty text.
QByteArray base(const QString& folder) {
  QByteArray bytes = QFile::encodeName(folder);
  while (!bytes.isEmpty() && bytes.endsWith('/')) bytes.chop(1);
  return bytes;
}

bool isInside(QByteArrayView path, QByteArrayView folder) {
  return path.size() > folder.size() && path.startsWith(folder) && path[folder.size()] == '/';
}

bool isAtOrInside(const QString& path, const QStringList& folders) {
  for (const QString& f : folders)
    if (path == f || path.startsWith(f + u'/')) return true;
  return false;
}

// Whether the index's table holds what lies below the folder: the folder is one of its roots or
// a folder it lists.
bool indexCovers(const QString& folder) {
  const QByteArray wanted = base(folder);
  for (const QString& root : FileIndex::roots())
    if (base(root) == wanted) return true;
  return !FileIndex::isExcluded(folder);
}

// The name tests, on the folded name as UTF-8.
class NameTest {
 public:
  explicit NameTest(const MetadataFilter& filter) : filter_(filter) {
    for (const QString& ext : filter.extensions) endings_ << "." + ext.toUtf8();
    for (const MetadataFilter::Term& term : filter.terms) terms_ << term.folded.toUtf8();
  }

  // Whether the entry passes; the terms that only the document's text can still satisfy are
  // left in `pending`.
  bool passes(QByteArrayView folded, bool isDir, QList<MetadataFilter::Term>& pending) const {
    pending.clear();
    if (filter_.filesOnly && isDir) return false;
    if (!endings_.isEmpty() &&
        std::none_of(endings_.begin(), endings_.end(), [&](const QByteArray& e) { return folded.endsWith(e); }))
      return false;
    for (qsizetype i = 0; i < terms_.size(); ++i) {
      if (folded.contains(terms_[i])) continue;
      if (!filter_.terms[i].alsoContent || isDir) return false;
      pending.append(filter_.terms[i]);
    }
    return true;
  }

 private:
  const MetadataFilter& filter_;
  QList<QByteArray> endings_;
  QList<QByteArray> terms_;
};

// The table's entries below the folders.
void scanTable(const FileIndex::Snapshot& table, const QStringList& folders, const std::atomic<bool>& stopped,
               const std::function<void(size_t index, QByteArrayView folded)>& visit) {
  QList<QByteArray> bases;
  for (const QString& f : folders) bases << base(f);
  std::vector<int8_t> inside(table.folderCount(), -1);  // per folder of the table: below one of them
  for (size_t i = 0; i < table.count(); ++i) {
    if ((i & 4095) == 0 && stopped.load()) return;
    const int32_t folder = table.folderOf(i);
    if (folder < 0) continue;
    int8_t& known = inside[size_t(folder)];
    if (known < 0) {
      const QByteArrayView path = table.folderBytes(i);
      known = std::any_of(bases.begin(), bases.end(),
                          [&](const QByteArray& b) { return path == b || isInside(path, b); });
    }
    if (!known) continue;
    // The table cuts folded names at 255 bytes; a longer one is folded again.
    if (table.lens[i] < 255) {
      visit(i, QByteArrayView(table.bytes.constData() + table.starts[i], table.lens[i]));
    } else {
      const QByteArray folded = TextFolding::foldedUtf8(table.nameBytes(i));
      visit(i, folded);
    }
  }
}

// Every file and folder under the roots, hidden ones left out, links not followed, and nothing
// inside a protected folder the user has not opened to the program.
void walk(const QStringList& roots, const QStringList& blocked, const std::atomic<bool>& stopped,
          const std::function<void(const QFileInfo&)>& visit) {
  QStringList pending;
  for (const QString& root : roots)
    if (!isAtOrInside(root, blocked)) pending << root;
  while (!pending.isEmpty()) {
    if (stopped.load()) return;
    const QString folder = pending.takeLast();
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo& info : entries) {
      if (info.isDir() && isAtOrInside(info.filePath(), blocked)) continue;
      visit(info);
      if (info.isDir()) pending << info.filePath();
    }
  }
}
}  // namespace

MetadataQuery::MetadataQuery(QStringList roots, MetadataFilter filter, int limit)
    : roots_(std::move(roots)), filter_(std::move(filter)), limit_(limit) {}

std::shared_ptr<MetadataQuery> MetadataQuery::start(const QStringList& roots, const MetadataFilter& filter, int limit,
                                                    std::function<void()> finished) {
  std::shared_ptr<MetadataQuery> query(new MetadataQuery(roots, filter, limit));
  GlobalQueue::async([query, finished = std::move(finished)] {
    query->gather();
    if (query->isStopped()) return;
    MainThread::async([query, finished] {
      if (!query->isStopped() && finished) finished();
    });
  });
  return query;
}

QList<MetadataItem> MetadataQuery::results() const {
  std::lock_guard guard(lock_);
  return results_;
}

void MetadataQuery::stop() { stopped_ = true; }

void MetadataQuery::setIndexForTesting(const FileIndex* index) { indexForTesting = index; }

void MetadataQuery::setToolForTesting(const std::optional<QString>& tool) { toolForTesting = tool; }

void MetadataQuery::gather() {
  if (limit_ <= 0) return;
  const QStringList blocked = FolderGate::blockedRoots();

  // Where the names come from: the index's table for the folders it covers, a walk elsewhere.
  const FileIndex* index = indexForTesting.load();
  const auto table = (index ? *index : FileIndex::shared()).snapshot();
  const bool tableReady = table && !table->empty();
  QStringList fromTable;
  QStringList walked;
  for (QString root : roots_) {
    while (root.size() > 1 && root.endsWith(u'/')) root.chop(1);
    if (isAtOrInside(root, blocked)) continue;
    if (!tableReady || !indexCovers(root)) {
      walked << root;
      continue;
    }
    fromTable << root;
    for (const QString& media : FileIndex::mediaFolders())
      if (media.startsWith(root == u"/" ? root : root + u'/') && QFileInfo(media).isDir()) walked << media;
  }

  const NameTest test(filter_);
  std::vector<Candidate> candidates;
  QSet<QString> seen;
  QList<MetadataFilter::Term> pending;
  const auto keep = [&](const QString& path, QString name) {
    if (isAtOrInside(path, blocked) || seen.contains(path)) return;
    // A file of a kind without text never holds a word: its date is not worth reading.
    if ((!filter_.contentWords.isEmpty() || !pending.isEmpty()) && ContentWords::hasNoText(path)) return;
    seen.insert(path);
    candidates.push_back({path, std::move(name), {}, pending});
  };
  if (!fromTable.isEmpty()) {
    scanTable(*table, fromTable, stopped_, [&](size_t i, QByteArrayView folded) {
      if (test.passes(folded, table->isDir(i), pending)) keep(table->path(i), table->name(i));
    });
  }
  walk(walked, blocked, stopped_, [&](const QFileInfo& info) {
    const QString name = info.fileName();
    if (test.passes(TextFolding::foldedBytes(name), info.isDir(), pending)) keep(info.filePath(), name);
  });
  if (stopped_) return;

  // Dates, read only for the entries whose names passed, and the newest change first.
  for (size_t i = 0; i < candidates.size(); ++i) {
    if ((i & 1023) == 0 && stopped_) return;
    candidates[i].changed = QFileInfo(candidates[i].path).lastModified();
  }
  std::erase_if(candidates, [&](const Candidate& c) {
    if (!c.changed.isValid()) return true;  // gone since the index saw it
    if (filter_.after && c.changed < *filter_.after) return true;
    if (filter_.before && c.changed > *filter_.before) return true;
    return false;
  });
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.changed > b.changed; });

  const bool needsText = !filter_.contentWords.isEmpty() ||
                         std::any_of(candidates.begin(), candidates.end(), [](const Candidate& c) { return !c.pending.isEmpty(); });
  if (!needsText) {
    std::lock_guard guard(lock_);
    for (size_t i = 0; i < candidates.size() && results_.size() < limit_; ++i)
      results_.append({candidates[i].path, candidates[i].name, candidates[i].changed});
    return;
  }

  // Last the documents' text, newest files first. The newest few go first, so that a common
  // word fills the limit at once; then all the rest together, so that a rare one costs a run of
  // the tool per word and command line rather than one per small batch. The tool reads plain text
  // a word at a time over the files still in the running; the documents it cannot read (and every
  // file without it) are read here one by one in date order, and what is found shows at once.
  const std::optional<QString> tool = toolForTesting ? toolForTesting : RipgrepRunner::installedTool();
  const auto need = [&](const Candidate& c) {
    // The display name (the name without its extension) is part of the name, which the terms
    // left pending did not match.
    ContentWords::Need made{c.path, filter_.contentWords};
    for (const MetadataFilter::Term& term : c.pending)
      if (!made.words.contains(term.folded)) made.words << term.folded;
    return made;
  };
  for (size_t from = 0; from < candidates.size();) {
    const size_t to = from == 0 ? std::min(candidates.size(), size_t(kFirstBatch)) : candidates.size();
    QList<ContentWords::Need> grepped;
    for (size_t i = from; i < to; ++i)
      if (tool && ContentWords::toolReads(candidates[i].path)) grepped << need(candidates[i]);
    const std::vector<bool> grepHolds = ContentWords::holding(grepped, tool, stopped_);
    size_t g = 0;
    for (size_t i = from; i < to; ++i) {
      if (stopped_) return;
      const bool grep = tool && ContentWords::toolReads(candidates[i].path);
      const bool holds = grep ? grepHolds[g++] : ContentWords::holding({need(candidates[i])}, std::nullopt, stopped_).front();
      if (!holds) continue;
      std::lock_guard guard(lock_);
      results_.append({candidates[i].path, candidates[i].name, candidates[i].changed});
      if (results_.size() >= limit_) return;
    }
    from = to;
  }
}
