#include "search/IndexedPaths.h"

#include <QFile>
#include <algorithm>
#include <string_view>

namespace {
std::string_view view(QByteArrayView bytes) { return std::string_view(bytes.data(), size_t(bytes.size())); }

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}
}  // namespace

PathList PathList::from(const QStringList& paths, const QList<bool>& dirs) {
  PathList list;
  list.reserve(size_t(paths.size()), 0);
  for (qsizetype i = 0; i < paths.size(); ++i) list.append(QFile::encodeName(paths[i]), i < dirs.size() && dirs[i]);
  return list;
}

void IndexedPaths::reset(const PathList& entries) {
  std::vector<uint32_t> order(entries.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = uint32_t(i);
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return view(entries.path(a)) < view(entries.path(b)); });
  PathList sorted;
  sorted.reserve(entries.size(), entries.text.size());
  for (uint32_t i : order) {
    const QByteArrayView path = entries.path(i);
    if (sorted.size() > 0 && view(sorted.path(sorted.size() - 1)) == view(path)) continue;
    sorted.append(path, entries.isDir(i));
  }
  base_ = std::move(sorted);
  gone_.assign(base_.size(), 0);
  goneCount_ = 0;
  added_.clear();
}

size_t IndexedPaths::lowerBound(std::string_view wanted) const {
  size_t low = 0, high = base_.size();
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    if (view(base_.path(middle)) < wanted)
      low = middle + 1;
    else
      high = middle;
  }
  return low;
}

std::optional<size_t> IndexedPaths::baseIndex(QByteArrayView path) const {
  const size_t at = lowerBound(view(path));
  if (at < base_.size() && view(base_.path(at)) == view(path)) return at;
  return std::nullopt;
}

std::optional<bool> IndexedPaths::find(QByteArrayView path) const {
  if (const auto i = baseIndex(path); i && !gone_[*i]) return base_.isDir(*i);
  if (const auto it = added_.find(path.toByteArray()); it != added_.end()) return it->second;
  return std::nullopt;
}

int IndexedPaths::erase(QByteArrayView path) {
  if (const auto i = baseIndex(path); i && !gone_[*i]) {
    gone_[*i] = 1;
    ++goneCount_;
    return 1;
  }
  return int(added_.erase(path.toByteArray()));
}

int IndexedPaths::eraseBelow(QByteArrayView folder) {
  const QByteArray prefix = folder.toByteArray() + '/';
  const std::string_view wanted = view(prefix);
  int removed = 0;
  for (size_t i = lowerBound(wanted); i < base_.size() && startsWith(view(base_.path(i)), wanted); ++i) {
    if (gone_[i]) continue;
    gone_[i] = 1;
    ++goneCount_;
    ++removed;
  }
  for (auto it = added_.lower_bound(prefix); it != added_.end() && it->first.startsWith(prefix);) {
    it = added_.erase(it);
    ++removed;
  }
  return removed;
}

int IndexedPaths::set(QByteArrayView path, bool isDir) {
  if (const auto i = baseIndex(path)) {
    const bool wasThere = !gone_[*i];
    const bool flagChanged = base_.isDir(*i) != isDir;
    if (!wasThere) {
      gone_[*i] = 0;
      --goneCount_;
    }
    base_.dirs[*i] = isDir ? 1 : 0;
    return !wasThere || flagChanged ? 1 : 0;
  }
  const auto [it, inserted] = added_.try_emplace(path.toByteArray(), isDir);
  if (inserted) return 1;
  if (it->second == isDir) return 0;
  it->second = isDir;
  return 1;
}

void IndexedPaths::compact() {
  if (goneCount_ == 0 && added_.empty()) return;
  PathList merged;
  qsizetype bytes = base_.text.size();
  for (const auto& [path, dir] : added_) bytes += path.size();
  merged.reserve(size(), bytes);
  auto added = added_.begin();
  for (size_t i = 0; i < base_.size(); ++i) {
    const std::string_view path = view(base_.path(i));
    for (; added != added_.end() && view(added->first) < path; ++added) merged.append(added->first, added->second);
    if (!gone_[i]) merged.append(base_.path(i), base_.isDir(i));
  }
  for (; added != added_.end(); ++added) merged.append(added->first, added->second);
  base_ = std::move(merged);
  gone_.assign(base_.size(), 0);
  goneCount_ = 0;
  added_.clear();
}

PathList IndexedPaths::entries() {
  compact();
  return base_;
}
