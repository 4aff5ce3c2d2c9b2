#include "search/IndexedPaths.h"

#include <QFile>
#include <algorithm>
#include <numeric>
#include <string_view>

namespace {
std::string_view view(QByteArrayView bytes) { return std::string_view(bytes.data(), size_t(bytes.size())); }

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// A path's folder and name: before and after its last "/" (no folder without one).
struct Split {
  bool hasFolder;
  QByteArrayView folder;
  QByteArrayView name;
};

Split split(QByteArrayView path) {
  const qsizetype slash = path.lastIndexOf('/');
  if (slash < 0) return {false, {}, path};
  return {true, path.first(slash), path.sliced(slash + 1)};
}

uint64_t hashOf(QByteArrayView bytes) {
  uint64_t h = 14695981039346656037ull;
  for (const char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return h ^ (h >> 29);
}
}  // namespace

// ---- PathTable ----

QByteArray PathTable::path(size_t i) const {
  if (folderOf[i] < 0) return name(i).toByteArray();
  const QByteArrayView f = folder(i);
  const QByteArrayView n = name(i);
  QByteArray out;
  out.reserve(f.size() + 1 + n.size());
  out.append(f).append('/').append(n);
  return out;
}

int32_t PathTable::addFolder(QByteArrayView path) {
  folderText.append(path);
  folderEnds.push_back(uint32_t(folderText.size()));
  return int32_t(folderEnds.size() - 1);
}

void PathTable::add(int32_t folder, QByteArrayView name, bool dir) {
  names.append(name);
  nameEnds.push_back(uint32_t(names.size()));
  folderOf.push_back(folder);
  dirs.push_back(dir ? 1 : 0);
}

void PathTable::reserve(size_t entries, qsizetype nameBytes) {
  names.reserve(nameBytes);
  nameEnds.reserve(entries);
  folderOf.reserve(entries);
  dirs.reserve(entries);
}

size_t PathTable::bytes() const {
  return size_t(folderText.capacity() + names.capacity()) + folderEnds.capacity() * sizeof(uint32_t) +
         nameEnds.capacity() * sizeof(uint32_t) + folderOf.capacity() * sizeof(int32_t) + dirs.capacity();
}

bool PathTable::sameEntries(const PathTable& other) const {
  if (size() != other.size() || names != other.names || nameEnds != other.nameEnds || dirs != other.dirs) return false;
  for (size_t i = 0; i < size(); ++i) {
    const int32_t mine = folderOf[i], theirs = other.folderOf[i];
    if ((mine < 0) != (theirs < 0)) return false;
    // A run of entries in one folder compares that folder once.
    if (mine < 0 || (i > 0 && folderOf[i - 1] == mine && other.folderOf[i - 1] == theirs)) continue;
    if (folderPath(size_t(mine)) != other.folderPath(size_t(theirs))) return false;
  }
  return true;
}

PathTable PathTable::from(const QStringList& paths, const QList<bool>& dirs) {
  PathTableBuilder builder;
  builder.reserve(size_t(paths.size()), 0);
  for (qsizetype i = 0; i < paths.size(); ++i) builder.add(QFile::encodeName(paths[i]), i < dirs.size() && dirs[i]);
  return builder.take();
}

// ---- PathTableBuilder ----

// The folders seen, by open addressing. A slot holds a folder's number and 32 bits of its path's
// hash, which also place it: a probe compares a folder's path only when those bits agree, and a
// growing table moves its slots without reading a path. The paths lie all over the table's text,
// and once there are more of them than the processor's caches hold, each one read costs a trip to
// memory: reading only the one that matches keeps the cost per entry the same at any size.
struct PathTableBuilder::Folders {
  std::vector<uint64_t> slots;  // hash bits << 32 | folder number + 1; 0 for an empty slot
  size_t used = 0;
  mutable size_t pathsRead = 0;

  static uint32_t bits(uint64_t hash) { return uint32_t(hash >> 32); }

  int32_t find(const PathTable& table, QByteArrayView path, uint64_t hash) const {
    if (slots.empty()) return -1;
    const size_t mask = slots.size() - 1;
    const uint32_t wanted = bits(hash);
    for (size_t at = wanted & mask;; at = (at + 1) & mask) {
      const uint64_t slot = slots[at];
      if (slot == 0) return -1;
      if (uint32_t(slot >> 32) != wanted) continue;
      const auto folder = int32_t(uint32_t(slot) - 1);
      ++pathsRead;
      if (table.folderPath(size_t(folder)) == path) return folder;
    }
  }

  void insert(int32_t folder, uint64_t hash) {
    if ((used + 1) * 2 > slots.size()) {
      std::vector<uint64_t> old = std::move(slots);
      slots.assign(std::max<size_t>(64, old.size() * 2), 0);
      for (const uint64_t slot : old)
        if (slot != 0) place(slot);
    }
    place(uint64_t(bits(hash)) << 32 | (uint32_t(folder) + 1));
    ++used;
  }

  void place(uint64_t slot) {
    const size_t mask = slots.size() - 1;
    size_t at = size_t(slot >> 32) & mask;
    while (slots[at] != 0) at = (at + 1) & mask;
    slots[at] = slot;
  }
};

PathTableBuilder::PathTableBuilder() : folders_(std::make_unique<Folders>()) {}
PathTableBuilder::~PathTableBuilder() = default;

void PathTableBuilder::add(QByteArrayView path, bool dir) {
  const Split parts = split(path);
  int32_t folder = -1;
  if (parts.hasFolder) {
    // Paths come grouped by folder, mostly: the last entry's folder first.
    const size_t n = table_.size();
    if (n > 0 && table_.folderOf[n - 1] >= 0 && table_.folder(n - 1) == parts.folder) {
      folder = table_.folderOf[n - 1];
    } else {
      const uint64_t hash = hashOf(parts.folder);
      folder = folders_->find(table_, parts.folder, hash);
      if (folder < 0) {
        folder = table_.addFolder(parts.folder);
        folders_->insert(folder, hash);
      }
    }
  }
  table_.add(folder, parts.name, dir);
}

size_t PathTableBuilder::pathsRead() const { return folders_->pathsRead; }

PathTable PathTableBuilder::take() {
  *folders_ = Folders();
  return std::move(table_);
}

// ---- IndexedPaths ----

// The base table by path: its folders in byte order, and each folder's entries by name (at equal
// names the earliest first; the later ones repeat it and do not count).
struct IndexedPaths::Lookup {
  std::vector<int32_t> folderOrder;   // folder numbers by path
  std::vector<uint32_t> groupStarts;  // per folder, and last for entries without one: where its entries start
  std::vector<uint32_t> byGroup;      // entry numbers grouped by folder, each group by name
  std::vector<uint32_t> repeats;      // entries whose path an earlier entry has, ascending

  Lookup(const PathTable& t) {
    const size_t folders = t.folderCount();
    folderOrder.resize(folders);
    std::iota(folderOrder.begin(), folderOrder.end(), 0);
    std::sort(folderOrder.begin(), folderOrder.end(),
              [&](int32_t a, int32_t b) { return view(t.folderPath(size_t(a))) < view(t.folderPath(size_t(b))); });
    // Entries without a folder make the last group.
    const auto group = [&](size_t i) { return t.folderOf[i] < 0 ? folders : size_t(t.folderOf[i]); };
    groupStarts.assign(folders + 2, 0);
    for (size_t i = 0; i < t.size(); ++i) ++groupStarts[group(i) + 1];
    std::partial_sum(groupStarts.begin(), groupStarts.end(), groupStarts.begin());
    byGroup.resize(t.size());
    std::vector<uint32_t> next(groupStarts.begin(), groupStarts.end() - 1);
    for (size_t i = 0; i < t.size(); ++i) byGroup[next[group(i)]++] = uint32_t(i);
    const auto byName = [&](uint32_t a, uint32_t b) {
      const std::string_view x = view(t.name(a)), y = view(t.name(b));
      return x < y || (x == y && a < b);
    };
    for (size_t g = 0; g + 1 < groupStarts.size(); ++g) {
      const auto first = byGroup.begin() + groupStarts[g], last = byGroup.begin() + groupStarts[g + 1];
      // A crawl lists each folder's names in order already.
      if (!std::is_sorted(first, last, byName)) std::sort(first, last, byName);
      for (auto it = first; it != last && it + 1 != last; ++it)
        if (t.name(*it) == t.name(*(it + 1))) repeats.push_back(*(it + 1));
    }
    std::sort(repeats.begin(), repeats.end());
  }

  // The folder's number, or -1.
  int32_t folder(const PathTable& t, QByteArrayView path) const {
    const auto it = std::lower_bound(folderOrder.begin(), folderOrder.end(), view(path), [&](int32_t f, std::string_view p) {
      return view(t.folderPath(size_t(f))) < p;
    });
    return it != folderOrder.end() && t.folderPath(size_t(*it)) == path ? *it : -1;
  }

  // The first entry of that folder (-1: none) and name.
  std::optional<size_t> entry(const PathTable& t, int32_t folder, QByteArrayView name) const {
    const size_t g = folder < 0 ? folderOrder.size() : size_t(folder);
    const auto first = byGroup.begin() + groupStarts[g], last = byGroup.begin() + groupStarts[g + 1];
    const auto it = std::lower_bound(first, last, view(name), [&](uint32_t i, std::string_view n) { return view(t.name(i)) < n; });
    if (it != last && t.name(*it) == name) return *it;
    return std::nullopt;
  }

  bool isRepeat(size_t i) const { return std::binary_search(repeats.begin(), repeats.end(), uint32_t(i)); }
};

IndexedPaths::IndexedPaths() : base_(std::make_shared<const PathTable>()) {}
IndexedPaths::~IndexedPaths() = default;

IndexedPaths::IndexedPaths(const IndexedPaths& other)
    : base_(other.base_), gone_(other.gone_), goneCount_(other.goneCount_), flags_(other.flags_), added_(other.added_) {}

IndexedPaths& IndexedPaths::operator=(IndexedPaths other) {
  std::swap(base_, other.base_);
  std::swap(gone_, other.gone_);
  std::swap(goneCount_, other.goneCount_);
  std::swap(flags_, other.flags_);
  std::swap(added_, other.added_);
  std::swap(lookup_, other.lookup_);
  return *this;
}

void IndexedPaths::reset(std::shared_ptr<const PathTable> table) {
  base_ = table ? std::move(table) : std::make_shared<const PathTable>();
  gone_.clear();
  gone_.shrink_to_fit();
  goneCount_ = 0;
  flags_.clear();
  added_.clear();
  lookup_.reset();
}

const IndexedPaths::Lookup& IndexedPaths::lookup() const {
  if (!lookup_) lookup_ = std::make_unique<Lookup>(*base_);
  return *lookup_;
}

size_t IndexedPaths::size() const { return base_->size() - lookup().repeats.size() - goneCount_ + added_.size(); }

std::optional<size_t> IndexedPaths::baseIndex(QByteArrayView path) const {
  const Split parts = split(path);
  const Lookup& l = lookup();
  int32_t folder = -1;
  if (parts.hasFolder) {
    folder = l.folder(*base_, parts.folder);
    if (folder < 0) return std::nullopt;
  }
  return l.entry(*base_, folder, parts.name);
}

void IndexedPaths::markGone(size_t i) {
  if (gone_.empty()) gone_.assign(base_->size(), 0);
  gone_[i] = 1;
  ++goneCount_;
}

std::optional<bool> IndexedPaths::find(QByteArrayView path) const {
  if (const auto i = baseIndex(path); i && !gone(*i)) {
    const auto flag = flags_.find(*i);
    return flag != flags_.end() ? flag->second : base_->isDir(*i);
  }
  if (const auto it = added_.find(path.toByteArray()); it != added_.end()) return it->second;
  return std::nullopt;
}

int IndexedPaths::erase(QByteArrayView path) {
  if (const auto i = baseIndex(path); i && !gone(*i)) {
    markGone(*i);
    flags_.erase(*i);
    return 1;
  }
  return int(added_.erase(path.toByteArray()));
}

int IndexedPaths::eraseBelow(QByteArrayView folder) {
  const QByteArray prefix = folder.toByteArray() + '/';
  const std::string_view wanted = view(prefix);
  const Lookup& l = lookup();
  const PathTable& t = *base_;
  int removed = 0;
  const auto dropFolder = [&](int32_t f) {
    for (uint32_t k = l.groupStarts[size_t(f)]; k < l.groupStarts[size_t(f) + 1]; ++k) {
      const uint32_t i = l.byGroup[k];
      if (gone(i) || l.isRepeat(i)) continue;
      markGone(i);
      flags_.erase(i);
      ++removed;
    }
  };
  // The folder itself and every folder below it: one run of the sorted folders.
  if (const int32_t self = l.folder(t, folder); self >= 0) dropFolder(self);
  for (auto it = std::lower_bound(l.folderOrder.begin(), l.folderOrder.end(), wanted,
                                  [&](int32_t f, std::string_view p) { return view(t.folderPath(size_t(f))) < p; });
       it != l.folderOrder.end() && startsWith(view(t.folderPath(size_t(*it))), wanted); ++it)
    dropFolder(*it);
  for (auto it = added_.lower_bound(prefix); it != added_.end() && it->first.startsWith(prefix);) {
    it = added_.erase(it);
    ++removed;
  }
  return removed;
}

int IndexedPaths::set(QByteArrayView path, bool isDir) {
  if (const auto i = baseIndex(path)) {
    const bool wasThere = !gone(*i);
    if (!wasThere) {
      gone_[*i] = 0;
      --goneCount_;
    }
    const auto flag = flags_.find(*i);
    const bool was = flag != flags_.end() ? flag->second : base_->isDir(*i);
    if (isDir == base_->isDir(*i))
      flags_.erase(*i);
    else
      flags_[*i] = isDir;
    return !wasThere || was != isDir ? 1 : 0;
  }
  const auto [it, inserted] = added_.try_emplace(path.toByteArray(), isDir);
  if (inserted) return 1;
  if (it->second == isDir) return 0;
  it->second = isDir;
  return 1;
}

std::shared_ptr<const PathTable> IndexedPaths::entries() const {
  if (goneCount_ == 0 && flags_.empty() && added_.empty() && (!lookup_ || lookup_->repeats.empty())) return base_;
  const PathTable& t = *base_;
  const Lookup& l = lookup();
  PathTableBuilder builder;
  qsizetype bytes = t.names.size();
  for (const auto& [path, dir] : added_) bytes += path.size();
  builder.reserve(size(), bytes);
  auto repeat = l.repeats.begin();
  QByteArray path;
  for (size_t i = 0; i < t.size(); ++i) {
    if (repeat != l.repeats.end() && *repeat == i) {
      ++repeat;
      continue;
    }
    if (gone(i)) continue;
    const auto flag = flags_.find(i);
    path.clear();
    if (t.folderOf[i] >= 0) path.append(t.folder(i)).append('/');
    path.append(t.name(i));
    builder.add(path, flag != flags_.end() ? flag->second : t.isDir(i));
  }
  for (const auto& [added, dir] : added_) builder.add(added, dir);
  return std::make_shared<const PathTable>(builder.take());
}
