#pragma once
// The indexed paths. A crawl's paths are kept once, as a table of folders plus each entry's own
// name (`PathTable`); the search table and the live updates' set both read that one table. Live
// changes are marks on its entries plus a small map of additions, folded into a new table
// whenever the search table is rebuilt.
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QStringList>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

// Paths with their folder flags, in the order they were added: each entry is its folder's number
// in the folder table and its own name (the last path component). Filled by appending, read-only
// once shared.
struct PathTable {
  QByteArray folderText;             // the folder paths, back to back
  std::vector<uint32_t> folderEnds;  // end offset of each folder path in `folderText`
  QByteArray names;                  // each entry's own name, as on disk, back to back
  std::vector<uint32_t> nameEnds;    // end offset of each name in `names`
  std::vector<int32_t> folderOf;     // each entry's folder; -1 for a path without "/"
  std::vector<uint8_t> dirs;         // 1 for a folder

  size_t size() const { return nameEnds.size(); }
  size_t folderCount() const { return folderEnds.size(); }
  QByteArrayView name(size_t i) const {
    const uint32_t start = i == 0 ? 0 : nameEnds[i - 1];
    return QByteArrayView(names.constData() + start, qsizetype(nameEnds[i] - start));
  }
  QByteArrayView folderPath(size_t folder) const {
    const uint32_t start = folder == 0 ? 0 : folderEnds[folder - 1];
    return QByteArrayView(folderText.constData() + start, qsizetype(folderEnds[folder] - start));
  }
  // The entry's folder; empty for a path without "/".
  QByteArrayView folder(size_t i) const { return folderOf[i] < 0 ? QByteArrayView() : folderPath(size_t(folderOf[i])); }
  QByteArray path(size_t i) const;
  bool isDir(size_t i) const { return dirs[i] != 0; }

  // A folder not in the table yet; its number.
  int32_t addFolder(QByteArrayView path);
  void add(int32_t folder, QByteArrayView name, bool dir);
  void reserve(size_t entries, qsizetype nameBytes);
  // The memory it holds.
  size_t bytes() const;
  // The same entries in the same order, whatever numbers their folders have.
  bool sameEntries(const PathTable& other) const;

  // Whole paths in order (the folder flags default to false).
  static PathTable from(const QStringList& paths, const QList<bool>& dirs);
};

// Builds a table from whole paths, splitting each at its last "/" and finding its folder among
// those seen before.
class PathTableBuilder {
 public:
  PathTableBuilder();
  ~PathTableBuilder();
  void reserve(size_t entries, qsizetype nameBytes) { table_.reserve(entries, nameBytes); }
  void add(QByteArrayView path, bool dir);
  size_t size() const { return table_.size(); }
  // How many folder paths the lookups of folders have read so far.
  size_t pathsRead() const;
  PathTable take();

 private:
  struct Folders;
  PathTable table_;
  std::unique_ptr<Folders> folders_;
};

class IndexedPaths {
 public:
  IndexedPaths();
  ~IndexedPaths();
  IndexedPaths(const IndexedPaths& other);
  IndexedPaths& operator=(IndexedPaths other);

  // Replaces the whole set with the table's paths (shared, not copied); a path listed twice
  // keeps its first flag.
  void reset(std::shared_ptr<const PathTable> table);
  size_t size() const;
  // Whether the path is in the set, and then whether it is a folder.
  std::optional<bool> find(QByteArrayView path) const;
  // Removes the path: 1 when it was in the set, else 0.
  int erase(QByteArrayView path);
  // Removes every path below the folder (beginning with it and "/"): how many there were.
  int eraseBelow(QByteArrayView folder);
  // Adds the path or sets its flag: 1 when either changed the set, else 0.
  int set(QByteArrayView path, bool isDir);
  // Every path with the live changes folded in: the table's in its order, then those added
  // since in byte order. The table itself while nothing changed.
  std::shared_ptr<const PathTable> entries() const;

 private:
  struct Lookup;
  // The lookups by path, made on first need: most tables are replaced before any live change.
  const Lookup& lookup() const;
  std::optional<size_t> baseIndex(QByteArrayView path) const;
  bool gone(size_t i) const { return !gone_.empty() && gone_[i]; }
  void markGone(size_t i);

  std::shared_ptr<const PathTable> base_;
  std::vector<uint8_t> gone_;  // base entries removed since (or repeats of an earlier path)
  size_t goneCount_ = 0;
  std::map<size_t, bool> flags_;      // base entries whose folder flag changed since
  std::map<QByteArray, bool> added_;  // paths not in the base
  mutable std::unique_ptr<Lookup> lookup_;
};
