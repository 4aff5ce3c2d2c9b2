#include "search/MetadataQuery.h"


#include "foundation/MainThread.h"
#include "foundation/SerialQueue.h"
#include "foundation/TextFolding.h"
#include "search/Excerpts.h"
#include "search/FolderGate.h"

namespace {
struct Candidate {
  QString path;
  QString name;
  QString foldedName;
  QDateTime changed;
  QList<MetadataFilter::Term> pending;  // terms still waiting for the document's text
};

bool isWordCharacter(QChar c) { return c.isLetterOrNumber() || c.category() == QChar::Mark_NonSpacing; }

// Every file and folder under the roots, hidden ones left out, links not followed, and nothing
// inside a protected folder the user has not opened to the program.
void walk(const QStringList& roots, const std::atomic<bool>& stopped, const std::function<void(const QString&, bool)>& visit) {
  const QStringList blocked = FolderGate::blockedRoots();
  const auto isBlocked = [&](const QString& path) {
    for (const QString& b : blocked)
      if (path == b || path.startsWith(b + u'/')) return true;
    return false;
  };
  QStringList pending;
  for (const QString& root : roots)
    if (!isBlocked(root)) pending << root;
  while (!pending.isEmpty()) {
    if (stopped.load()) return;
    const QString folder = pending.takeLast();
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo& info : entries) {
      const QString path = info.filePath();
      const bool isDir = info.isDir();
      if (isDir && isBlocked(path)) continue;
      visit(path, isDir);
      if (isDir) pending << path;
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

bool MetadataQuery::startsAWord(const QString& text, const QString& word) {
  if (word.isEmpty()) return false;
  for (qsizetype at = text.indexOf(word); at >= 0; at = text.indexOf(word, at + 1))
    if (at == 0 || !isWordCharacter(text[at - 1])) return true;
  return false;
}

void MetadataQuery::gather() {
  if (limit_ <= 0) return;
  // Names first: cheap tests on every entry under the roots.
  std::vector<Candidate> candidates;
  walk(roots_, stopped_, [&](const QString& path, bool isDir) {
    if (filter_.filesOnly && isDir) return;
    const qsizetype slash = path.lastIndexOf(u'/');
    const QString name = path.mid(slash + 1);
    const QString folded = TextFolding::folded(name);
    if (!filter_.extensions.isEmpty()) {
      bool any = false;
      for (const QString& ext : filter_.extensions)
        if (folded.endsWith(u'.' + ext)) any = true;
      if (!any) return;
    }
    Candidate c{path, name, folded, {}, {}};
    for (const MetadataFilter::Term& term : filter_.terms) {
      if (folded.contains(term.folded)) continue;
      if (!term.alsoContent || isDir) return;
      c.pending.append(term);
    }
    candidates.push_back(std::move(c));
  });
  if (stopped_) return;

  // Then dates, and the newest change first.
  for (Candidate& c : candidates) c.changed = QFileInfo(c.path).lastModified();
  std::erase_if(candidates, [&](const Candidate& c) {
    if (!c.changed.isValid()) return true;
    if (filter_.after && c.changed < *filter_.after) return true;
    if (filter_.before && c.changed > *filter_.before) return true;
    return false;
  });
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.changed > b.changed; });

  // Last the documents' text, read only for candidates that still need it, in date order.
  for (const Candidate& c : candidates) {
    if (stopped_) return;
    if (!c.pending.isEmpty() || !filter_.contentWords.isEmpty()) {
      const auto text = Excerpts::documentText(c.path);
      QString folded = text ? TextFolding::folded(*text) : QString();
      const QString displayName = QFileInfo(c.name).completeBaseName();
      const QString foldedDisplay = TextFolding::folded(displayName);
      bool ok = true;
      for (const MetadataFilter::Term& term : c.pending)
        if (!foldedDisplay.contains(term.folded) && !(text && startsAWord(folded, term.folded))) ok = false;
      for (const QString& word : filter_.contentWords)
        if (!text || !startsAWord(folded, word)) ok = false;
      if (!ok) continue;
    }
    std::lock_guard guard(lock_);
    results_.append({c.path, c.name, c.changed});
    if (results_.size() >= limit_) return;
  }
}
