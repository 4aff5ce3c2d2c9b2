#pragma once
// What the parts of the file index share, and nothing else includes: the crawl
// (FileIndexCrawl.cpp), the search table (FileIndexTable.cpp), the scan (FileIndexScan.cpp), the
// ranking (FileIndexRanking.cpp), the cache (FileIndexCache.cpp) and the index that runs them
// (FileIndex.cpp).
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "foundation/PathBytes.h"
#include "search/FileAccess.h"

// The invariants the parts rely on, as checks: a debug build tests them (and so does the
// sanitizer build, which sets BREVANE_CHECKS); Release compiles them out, as it does Q_ASSERT.
#if !defined(QT_NO_DEBUG) || defined(BREVANE_CHECKS)
#define FILE_INDEX_CHECK(condition, what) \
  ((condition) ? void(0) : qFatal("%s:%d: a check of the file index failed: %s", __FILE__, __LINE__, what))
#else
#define FILE_INDEX_CHECK(condition, what) static_cast<void>(false && (condition))
#endif

namespace FileIndexParts {

// Whether the checks run: code that only gathers what a check looks at goes under it.
#if !defined(QT_NO_DEBUG) || defined(BREVANE_CHECKS)
inline constexpr bool kFileIndexChecks = true;
#else
inline constexpr bool kFileIndexChecks = false;
#endif

// Paths travel as text that keeps the bytes of names that are not UTF-8 (PathBytes).
inline QByteArray encoded(const QString& path) { return PathBytes::native(path); }
QList<QByteArray> encodedAll(const QStringList& paths);
// A root as a prefix: no trailing slash, so that "/" becomes the empty text.
QByteArray rootBase(QByteArray root);
QList<QByteArray> rootBases(const QStringList& roots);
QList<QByteArray> encodedPaths(const QList<FileAccess::Root>& roots);

inline bool isInside(QByteArrayView path, QByteArrayView folder) {
  return path.size() > folder.size() && path.startsWith(folder) && path[folder.size()] == '/';
}

inline bool isAscii(QByteArrayView bytes) {
  unsigned char any = 0;
  for (const char c : bytes) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

// The extension of a name: what follows its last dot, unless the dot starts or ends the name.
QByteArrayView extensionOf(QByteArrayView name);
std::string lowered(QByteArrayView text);

// A set of the names of a fixed list, as UTF-8; `storage` keeps their bytes.
using NameSet = std::unordered_set<std::string_view>;
NameSet makeSet(const QStringList& list, std::vector<QByteArray>& storage);

// The rules every name is held to, by the crawl and by live changes alike.
bool nameIsSkipped(QByteArrayView name);

// The path rules that do not look at names: media collections and skipped subtrees.
struct PathRules {
  QList<QByteArray> media;
  QList<QByteArray> subtrees;

  bool isMediaFolder(QByteArrayView path) const {
    for (const QByteArray& folder : media)
      if (path == folder) return true;
    return false;
  }
  bool inSkippedSubtree(QByteArrayView path) const {
    for (const QByteArray& prefix : subtrees)
      if (path.startsWith(prefix)) return true;
    return false;
  }
};
const PathRules& pathRules();

// The most entries a crawl keeps (`FileIndex::kCrawlCap` unless a test lowered it).
size_t crawlCap();

// Entries per scan chunk; the last chunk may hold fewer.
size_t chunkSize(size_t entries);

// A crawl's, a cache's and a tree walk's passing buffers are large and freed all at once, many
// of them by other threads than those that made them; the allocator keeps such memory for the
// process unless asked to give it back.
void returnFreedMemory();

// The file-type part of an entry's place multiplier, kept per entry by the search table.
enum ExtensionClass : uint8_t { kNoExtension = 0, kOtherExtension = 1, kDocument = 2 };
ExtensionClass extensionClass(QByteArrayView name);

// What the search table keeps of each folder for ranking: the depth of its entries and whether a
// preferred location holds them all, none, or only some (those whose names continue the
// location's path), and whether its path is ASCII.
enum FolderPlace : uint8_t { kNotPreferred = 0, kPreferred = 1, kPreferredByName = 2 };
constexpr uint8_t kFolderPlaceMask = 3;
constexpr uint8_t kFolderAscii = 4;
uint8_t folderPlace(QByteArrayView folder);

}  // namespace FileIndexParts
