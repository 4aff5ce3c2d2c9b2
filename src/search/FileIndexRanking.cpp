// The ranking: each candidate's score times its recent-use and place multipliers, the best made
// into rows; and the searches that ask the scan for candidates and rank them.
#include <QHash>
#include <algorithm>
#include <functional>
#include <mutex>
#include <unordered_set>

#include "foundation/PathBytes.h"
#include "search/Breadcrumbs.h"
#include "search/FileIndex.h"
#include "search/FileIndexParts.h"
#include "search/Frecency.h"

using namespace FileIndexParts;

namespace {
// Whether folder + "/" + name begins with the prefix, without joining them.
bool joinedStartsWith(QByteArrayView folder, bool hasFolder, QByteArrayView name, QByteArrayView prefix) {
  if (!hasFolder) return name.startsWith(prefix);
  if (prefix.size() <= folder.size()) return folder.startsWith(prefix);
  return prefix.startsWith(folder) && prefix[folder.size()] == '/' && name.startsWith(prefix.sliced(folder.size() + 1));
}

const QList<QByteArray>& preferredPrefixes() {
  static const QList<QByteArray> preferred = encodedAll(FileIndex::preferredLocations());
  return preferred;
}

const NameSet& documentExtensionSet() {
  static std::vector<QByteArray> storage;
  static const NameSet set = makeSet(FileIndex::documentExtensions(), storage);
  return set;
}

double typeFactor(uint8_t extension) { return extension == kNoExtension ? 0.8 : extension == kDocument ? 1.6 : 1.0; }

// The multiplier of folder + "/" + name (or of the name alone when there is no folder), from its
// parts: the type, whether a preferred location holds it, and its depth.
double contextFrom(double type, bool preferred, qsizetype depth) {
  double m = type;
  if (preferred) m *= 1.5;
  if (depth >= 7) m *= std::max(1.0 - 0.06 * double(depth - 6), 0.45);
  return m;
}

bool inPreferred(QByteArrayView folder, bool hasFolder, QByteArrayView name) {
  const QList<QByteArray>& preferred = preferredPrefixes();
  return std::any_of(preferred.begin(), preferred.end(),
                     [&](const QByteArray& location) { return joinedStartsWith(folder, hasFolder, name, location); });
}

double contextOf(QByteArrayView folder, bool hasFolder, QByteArrayView name) {
  return contextFrom(typeFactor(extensionClass(name)), inPreferred(folder, hasFolder, name),
                     hasFolder ? folder.count('/') + 1 : 0);
}
}  // namespace

namespace FileIndexParts {

ExtensionClass extensionClass(QByteArrayView name) {
  const QByteArrayView ext = extensionOf(name);
  if (ext.isEmpty()) return kNoExtension;
  return ext.size() <= 16 && documentExtensionSet().count(lowered(ext)) ? kDocument : kOtherExtension;
}

uint8_t folderPlace(QByteArrayView folder) {
  uint8_t place = kNotPreferred;
  for (const QByteArray& location : preferredPrefixes()) {
    if (folder.startsWith(location)) return kPreferred;
    if (location.size() > folder.size() && location.startsWith(folder) && location[folder.size()] == '/')
      place = kPreferredByName;
  }
  return place;
}

}  // namespace FileIndexParts

double FileIndex::contextMultiplier(const QString& path) { return contextMultiplier(QByteArrayView(encoded(path))); }

double FileIndex::contextMultiplier(QByteArrayView path) {
  const qsizetype slash = path.lastIndexOf('/');
  if (slash < 0) return contextOf({}, false, path);
  return contextOf(path.first(slash), true, path.sliced(slash + 1));
}

double FileIndex::Snapshot::context(size_t i) const {
  const int32_t folder = folderOf(i);
  if (folder < 0) return contextOf({}, false, nameBytes(i));
  const uint8_t place = folderPlaces[size_t(folder)] & kFolderPlaceMask;
  const bool preferred =
      place == kPreferred || (place == kPreferredByName && inPreferred(folderBytes(i), true, nameBytes(i)));
  return contextFrom(typeFactor(kinds[i]), preferred, folderDepths[size_t(folder)]);
}

QList<SearchResult> FileIndex::search(const QByteArray& query, int limit, const Frecency& frecency) {
  const std::shared_ptr<const Snapshot> table = snapshot();
  if (!table || table->empty() || query.isEmpty() || limit < 1) return {};
  // The store is asked by each path's length and last characters first: almost no path has a
  // record, and those need no text made for them.
  const Snapshot& s = *table;
  // While the query grows letter by letter, only what the one before it matched is looked at.
  std::shared_ptr<const LastScan> last;
  {
    std::lock_guard guard(lock_);
    last = lastScan_;
  }
  const bool narrowing = last && last->limit == size_t(limit) && last->table.lock() == table && narrows(last->query, query);
  auto next = std::make_shared<LastScan>();
  next->table = table;
  next->query = query;
  next->limit = size_t(limit);
  const std::function<double(size_t)> weight = [&](size_t i) {
    const int32_t folder = s.folderOf(i);
    const QByteArrayView name = s.nameBytes(i);
    if (folder >= 0 && (s.folderPlaces[size_t(folder)] & kFolderAscii) && isAscii(name)) {
      const QByteArrayView folderPath = s.folderBytes(i);
      char tail[16];
      qsizetype used = 0;
      for (qsizetype k = name.size(); k > 0 && used < 16;) tail[15 - used++] = name[--k];
      if (used < 16) tail[15 - used++] = '/';
      for (qsizetype k = folderPath.size(); k > 0 && used < 16;) tail[15 - used++] = folderPath[--k];
      if (!frecency.mayHaveRecord(folderPath.size() + 1 + name.size(), QLatin1StringView(tail + 16 - used, used)))
        return 1.0;
    }
    return frecency.multiplier(s.path(i));
  };
  const std::vector<Candidate> candidates =
      scan(s, query, size_t(limit), narrowing ? &last->chunks : nullptr, &next->chunks, &weight);
  last.reset();
  {
    std::lock_guard guard(lock_);
    lastScan_ = std::move(next);
  }
  return rankEntries(s, candidates, limit);
}

QList<SearchResult> FileIndex::search(const QByteArray& query, int limit,
                                      const std::function<double(const QString&)>& weight) {
  const std::shared_ptr<const Snapshot> table = snapshot();
  if (!table || table->empty() || query.isEmpty() || limit < 1) return {};
  return rank(*table, scan(*table, query, size_t(limit)), limit, weight);
}

QList<SearchResult> FileIndex::rank(const Snapshot& snapshot, const std::vector<Candidate>& candidates, int limit,
                                    const std::function<double(const QString&)>& weight) {
  std::vector<Candidate> weighed = candidates;
  for (Candidate& c : weighed) c.ranked = rankedScore(snapshot, c, weight ? weight(snapshot.path(size_t(c.index))) : 1.0);
  return rankEntries(snapshot, weighed, limit);
}

double FileIndex::rankedScore(const Snapshot& snapshot, const Candidate& candidate, double weight) {
  return (candidate.score * weight) * snapshot.context(size_t(candidate.index));
}

QList<SearchResult> FileIndex::rankEntries(const Snapshot& table, const std::vector<Candidate>& candidates, int limit) {
  if (limit < 1 || candidates.empty()) return {};
  // Every candidate's score, then only the best `limit` of them in order: the order a stable
  // sort of all of them by score would give (at equal scores the earlier candidate first).
  struct Ranked {
    double score;
    uint32_t order;
  };
  std::vector<Ranked> ranked;
  ranked.reserve(candidates.size());
  for (size_t k = 0; k < candidates.size(); ++k) ranked.push_back({candidates[k].ranked, uint32_t(k)});
  const auto before = [](const Ranked& a, const Ranked& b) {
    return a.score > b.score || (a.score == b.score && a.order < b.order);
  };
  if (ranked.size() > size_t(limit)) {
    std::nth_element(ranked.begin(), ranked.begin() + limit, ranked.end(), before);
    ranked.resize(size_t(limit));
  }
  std::sort(ranked.begin(), ranked.end(), before);

  QList<SearchResult> out;
  out.reserve(qsizetype(ranked.size()));
  QHash<int32_t, QString> crumbs;  // rows often share a folder
  for (const Ranked& r : ranked) {
    const size_t i = size_t(candidates[r.order].index);
    const int32_t folder = table.folderOf(i);
    auto crumb = crumbs.constFind(folder);
    if (crumb == crumbs.constEnd()) crumb = crumbs.insert(folder, PathBytes::display(Breadcrumbs::of(table.folder(i))));
    SearchResult row;
    row.id = table.path(i);
    row.title = PathBytes::display(table.name(i));
    row.subtitle = *crumb;
    row.path = row.id;
    row.kind = table.isDir(i) ? ResultKind::folder : ResultKind::file;
    row.score = r.score;
    out.append(std::move(row));
  }
  return out;
}
