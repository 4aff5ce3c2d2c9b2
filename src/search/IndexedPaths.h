#pragma once
// The set of indexed paths with their folder flags, as the live updates edit it. A crawl's
// paths are kept sorted in one buffer; live changes are marks on that list plus a small map of
// additions, folded back into the list whenever the table is rebuilt. A third of the memory
// of one tree node per path, and a removed folder's contents are one range.
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QStringList>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

// Paths with their folder flags, in one byte buffer: the crawl's two parallel lists.
struct PathList {
  QByteArray text;              // the UTF-8 paths, back to back
  std::vector<qsizetype> ends;  // end offset of each path in `text`
  std::vector<uint8_t> dirs;    // 1 for a folder

  size_t size() const { return ends.size(); }
  QByteArrayView path(size_t i) const {
    const qsizetype start = i == 0 ? 0 : ends[i - 1];
    return QByteArrayView(text.constData() + start, ends[i] - start);
  }
  bool isDir(size_t i) const { return dirs[i] != 0; }
  void append(QByteArrayView path, bool dir) {
    text.append(path);
    ends.push_back(text.size());
    dirs.push_back(dir ? 1 : 0);
  }
  void reserve(size_t entries, qsizetype bytes) {
    ends.reserve(entries);
    dirs.reserve(entries);
    text.reserve(bytes);
  }
  static PathList from(const QStringList& paths, const QList<bool>& dirs);
};

class IndexedPaths {
 public:
  // Replaces the whole set; a path listed twice keeps its first flag.
  void reset(const PathList& entries);
  size_t size() const { return base_.size() - goneCount_ + added_.size(); }
  // Whether the path is in the set, and then whether it is a folder.
  std::optional<bool> find(QByteArrayView path) const;
  // Removes the path: 1 when it was in the set, else 0.
  int erase(QByteArrayView path);
  // Removes every path below the folder (beginning with it and "/"): how many there were.
  int eraseBelow(QByteArrayView folder);
  // Adds the path or sets its flag: 1 when either changed the set, else 0.
  int set(QByteArrayView path, bool isDir);
  // Every path in byte order, with the live changes folded in.
  PathList entries();

 private:
  // The first base path not before `wanted`, in byte order.
  size_t lowerBound(std::string_view wanted) const;
  std::optional<size_t> baseIndex(QByteArrayView path) const;
  void compact();

  PathList base_;             // sorted by bytes, no repeats
  std::vector<uint8_t> gone_;  // base paths removed since
  size_t goneCount_ = 0;
  std::map<QByteArray, bool> added_;  // paths not in the base
};
