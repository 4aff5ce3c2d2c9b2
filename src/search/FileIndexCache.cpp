// The index's cache ("index.cache"): every indexed path, one a line, so that a launch has the
// last run's table long before its own crawl ends.
#include <QFileInfo>
#include <algorithm>
#include <vector>

#include "foundation/PrivateStore.h"
#include "search/FileAccess.h"
#include "search/FileIndex.h"
#include "search/FileIndexParts.h"

using namespace FileIndexParts;

namespace {

// The length of the line terminator at `i`, or 0.
qsizetype lineBreakAt(const char* data, qsizetype size, qsizetype i) {
  const auto c = static_cast<unsigned char>(data[i]);
  if (c == '\n') return 1;
  if (c == '\r') return i + 1 < size && data[i + 1] == '\n' ? 2 : 1;
  if (c == 0xC2 && i + 1 < size && static_cast<unsigned char>(data[i + 1]) == 0x85) return 2;
  if (c == 0xE2 && i + 2 < size && static_cast<unsigned char>(data[i + 1]) == 0x80) {
    const auto d = static_cast<unsigned char>(data[i + 2]);
    if (d == 0xA8 || d == 0xA9) return 3;
  }
  return 0;
}

// Paths that the cache's one-entry-a-line format cannot carry: any line terminator.
bool holdsLineBreak(QByteArrayView path) {
  for (qsizetype i = 0; i < path.size(); ++i)
    if (lineBreakAt(path.data(), path.size(), i)) return true;
  return false;
}

// Where the last line break of `data` that ends at or after `from` ends, or 0 when there is none.
// The bytes before `from` are known to hold no line break's end; a break may begin in them.
qsizetype endOfLastLine(const char* data, qsizetype size, qsizetype from) {
  const auto at = [&](qsizetype i) { return static_cast<unsigned char>(data[i]); };
  for (qsizetype i = size - 1; i >= from; --i) {
    const auto c = at(i);
    if (c == '\n' || c == '\r') return i + 1;
    if (c == 0x85 && i >= 1 && at(i - 1) == 0xC2) return i + 1;
    if ((c == 0xA8 || c == 0xA9) && i >= 2 && at(i - 1) == 0x80 && at(i - 2) == 0xE2) return i + 1;
  }
  return 0;
}

}  // namespace

void FileIndex::writeCache(const QStringList& paths, const QList<bool>& dirs) { writeCache(PathTable::from(paths, dirs)); }

void FileIndex::writeCache(const PathTable& entries) {
  // One entry a line of UTF-8 text: a path with a line break in it cannot be read back as one,
  // and a name that is not UTF-8 would make the whole file unreadable as text; such paths stay
  // in memory only.
  const auto writable = [](QByteArrayView bytes) { return !holdsLineBreak(bytes) && bytes.isValidUtf8(); };
  std::vector<int8_t> folders(entries.folderCount(), -1);  // whether each folder's path is writable
  size_t i = 0;
  // Every path of the user is in it: owner-only, written whole or not at all, and made a piece at
  // a time, so that the whole text never sits in memory.
  PrivateStore::write(
      [&](QByteArray& piece) {
        if (i >= entries.size()) return false;
        piece.clear();
        for (; i < entries.size() && piece.size() < kCachePieceBytes; ++i) {
          const int32_t f = entries.folderOf[i];
          if (f >= 0) {
            int8_t& ok = folders[size_t(f)];
            if (ok < 0) ok = writable(entries.folderPath(size_t(f))) ? 1 : 0;
            if (!ok) continue;
          }
          const QByteArrayView name = entries.name(i);
          if (!writable(name)) continue;
          piece.append(entries.isDir(i) ? '1' : '0');
          if (f >= 0) piece.append(entries.folderPath(size_t(f))).append('/');
          piece.append(name).append('\n');
        }
        return true;
      },
      PrivateStore::url(QStringLiteral("index.cache")));
}

std::optional<FileIndex::Snapshot> FileIndex::loadCache() {
  const QList<QByteArray> blocked = encodedPaths(FileAccess::blockedRoots());
  const QString path = PrivateStore::url(QStringLiteral("index.cache"));
  // It holds at most kCrawlCap paths, so its own limit allows paths of over 400 bytes on average.
  constexpr qint64 kMaxCacheBytes = 256 * 1024 * 1024;
  PathTableBuilder entries;
  if (const qint64 size = QFileInfo(path).size(); size <= kMaxCacheBytes) entries.reserve(size_t(size / 48), size / 3);
  // The file is read a piece at a time, so that its text never sits in memory whole: the lines a
  // piece completes are taken, and what follows its last line break waits for the next piece.
  std::vector<char> text;
  // Takes the lines in the first `end` bytes of `text`; false when they are not UTF-8 text.
  const auto takeLines = [&](qsizetype end) {
    const char* bytes = text.data();
    // Cut after a line break, text that is UTF-8 is cut between two characters: the file is UTF-8
    // exactly when each such part is.
    if (!QByteArrayView(bytes, end).isValidUtf8()) return false;
    for (qsizetype start = 0; start < end;) {
      qsizetype stop = start;
      qsizetype terminator = 0;
      while (stop < end && (terminator = lineBreakAt(bytes, end, stop)) == 0) ++stop;
      if (stop > start) {
        // The flag is the line's first character, whatever its length in bytes (the text is valid
        // UTF-8 here, so the character ends before the line does).
        const auto lead = static_cast<unsigned char>(bytes[start]);
        const qsizetype flag = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const QByteArrayView line(bytes + start + flag, stop - start - flag);
        // What a folder the user has not opened to the program holds is left out; the folder
        // itself stays.
        const bool inside =
            std::any_of(blocked.begin(), blocked.end(), [&](const QByteArray& root) { return isInside(line, root); });
        if (!inside) entries.add(line, bytes[start] == '1');
      }
      start = stop + terminator;
    }
    return true;
  };
  // A cache that is not UTF-8 text was not written here: it is set aside and the crawl rebuilds it.
  const PrivateStore::Load loaded = PrivateStore::loadPieces(
      path,
      [&](QByteArrayView piece) {
        // The end of the file ends its last line, with or without a line break.
        if (piece.isEmpty()) return takeLines(qsizetype(text.size()));
        const qsizetype waiting = qsizetype(text.size());
        text.insert(text.end(), piece.begin(), piece.end());
        const qsizetype end = endOfLastLine(text.data(), qsizetype(text.size()), waiting);
        if (end == 0) return true;
        if (!takeLines(end)) return false;
        text.erase(text.begin(), text.begin() + end);
        return true;
      },
      kMaxCacheBytes, kCachePieceBytes);
  text = std::vector<char>();
  // A file set aside or unreadable part way through leaves nothing of what was read from it.
  if (loaded != PrivateStore::Load::Loaded || entries.size() == 0) return std::nullopt;
  auto table = std::make_shared<const PathTable>(entries.take());
  replaceIndexedPaths(table);
  Snapshot snapshot = build(std::move(table));
  returnFreedMemory();  // the file's pieces
  return snapshot;
}
