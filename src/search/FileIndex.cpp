#include "search/FileIndex.h"

#include <dirent.h>
#include <malloc.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <thread>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "foundation/BrevaneLog.h"
#include "foundation/PathBytes.h"
#include "foundation/ConcurrentLoop.h"
#include "foundation/PrivateStore.h"
#include "foundation/SearchBenchmarkState.h"
#include "foundation/SerialQueue.h"
#include "foundation/TextFolding.h"
#include "platform/FileEvents.h"
#include "search/Breadcrumbs.h"
#include "search/FileAccess.h"
#include "search/Frecency.h"
#include "search/Matcher.h"

namespace {

std::atomic<size_t> gCrawlCap{FileIndex::kCrawlCap};

QString homeFolder() { return QDir::homePath(); }

// Paths travel as text that keeps the bytes of names that are not UTF-8 (PathBytes).
QByteArray encoded(const QString& path) { return PathBytes::native(path); }

QList<QByteArray> encodedAll(const QStringList& paths) {
  QList<QByteArray> out;
  out.reserve(paths.size());
  for (const QString& path : paths) out.append(encoded(path));
  return out;
}

// A root as a prefix: no trailing slash, so that "/" becomes the empty text.
QByteArray rootBase(QByteArray root) {
  while (!root.isEmpty() && root.endsWith('/')) root.chop(1);
  return root;
}

QList<QByteArray> rootBases(const QStringList& roots) {
  QList<QByteArray> bases;
  for (const QString& root : roots) bases.append(rootBase(encoded(root)));
  return bases;
}

QList<QByteArray> encodedPaths(const QList<FileAccess::Root>& roots) {
  QList<QByteArray> paths;
  for (const FileAccess::Root& root : roots) paths.append(encoded(root.path));
  return paths;
}

bool isInside(QByteArrayView path, QByteArrayView folder) {
  return path.size() > folder.size() && path.startsWith(folder) && path[folder.size()] == '/';
}

// The extension of a name: what follows its last dot, unless the dot starts or ends the name.
QByteArrayView extensionOf(QByteArrayView name) {
  const qsizetype dot = name.lastIndexOf('.');
  if (dot <= 0 || dot == name.size() - 1) return {};
  return name.sliced(dot + 1);
}

std::string lowered(QByteArrayView text) {
  std::string out(text.data(), size_t(text.size()));
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return out;
}

using NameSet = std::unordered_set<std::string_view>;

NameSet makeSet(const QStringList& list, std::vector<QByteArray>& storage) {
  storage.reserve(size_t(list.size()));
  NameSet set;
  for (const QString& item : list) {
    storage.push_back(item.toUtf8());
    set.insert(std::string_view(storage.back().constData(), size_t(storage.back().size())));
  }
  return set;
}

const NameSet& skipNames() {
  static std::vector<QByteArray> storage;
  static const NameSet set = makeSet(FileIndex::skipDirectories(), storage);
  return set;
}

const NameSet& bundleExtensions() {
  static std::vector<QByteArray> storage;
  static const NameSet set = makeSet(FileIndex::protectedBundleExtensions(), storage);
  return set;
}

const NameSet& documentExtensionSet() {
  static std::vector<QByteArray> storage;
  static const NameSet set = makeSet(FileIndex::documentExtensions(), storage);
  return set;
}

bool hasBundleExtension(QByteArrayView name) {
  const QByteArrayView ext = extensionOf(name);
  return !ext.isEmpty() && ext.size() <= 16 && bundleExtensions().count(lowered(ext));
}

// The rules every name is held to, by the crawl and by live changes alike.
bool nameIsSkipped(QByteArrayView name) {
  return skipNames().count(std::string_view(name.data(), size_t(name.size()))) || hasBundleExtension(name) ||
         name.endsWith(".noindex") || name.endsWith(".app");
}

// The path rules that do not look at names: media collections and skipped subtrees.
struct PathRules {
  QList<QByteArray> media = encodedAll(FileIndex::mediaFolders());
  QList<QByteArray> subtrees = encodedAll(FileIndex::skipSubtrees());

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

const PathRules& pathRules() {
  static const PathRules rules;
  return rules;
}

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

qint64 nowMSecs() { return QDateTime::currentMSecsSinceEpoch(); }

// Entries per scan chunk; the last chunk may hold fewer.
size_t chunkSize(size_t entries) {
  const auto chunks = size_t(FileIndex::chunkCount(entries));
  return entries / chunks + (entries % chunks ? 1 : 0);
}

// A crawl's, a cache's and a tree walk's passing buffers are large and freed all at once, many
// of them by other threads than those that made them; the allocator keeps such memory for the
// process unless asked to give it back.
void returnFreedMemory() { ::malloc_trim(0); }

// The crawl of the roots: depth first, each folder's names in byte order, hidden names left out,
// links never followed. Each folder is opened relative to its parent's descriptor, so the kernel
// never resolves a whole path again. The folders two levels below a root are crawled by several
// threads at once, each into a table of its own; the pieces are then joined in the order a
// single walk would have found them, cut at the cap.
class Crawl {
 public:
  Crawl(const QList<QByteArray>& blocked, const QList<FileAccess::Root>& protectedRoots, size_t cap)
      : blocked_(blocked), cap_(cap) {
    for (const FileAccess::Root& root : protectedRoots) protected_.append({encoded(root.path), root.path});
  }

  // Crawls one root (no trailing slash; empty for "/") into the pieces.
  void addRoot(const QByteArray& root) {
    Piece piece;
    Walker walker(*this, piece);
    walker.walkRoot(root);
    pieces_.push_back(std::move(piece));
    roots_.push_back(pieces_.size() - 1);
  }

  // Runs the folders left for later on several threads, then joins everything in crawl order.
  PathTable finish(bool* capped) {
    const size_t threads = std::max<size_t>(1, std::min<size_t>(size_t(std::max(1, QThread::idealThreadCount())), 8));
    std::atomic<size_t> next{0};
    const auto work = [&] {
      for (size_t k = next.fetch_add(1); k < tasks_.size(); k = next.fetch_add(1)) {
        Walker walker(*this, pieces_[tasks_[k].piece]);
        walker.walkTask(tasks_[k].path);
      }
    };
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < std::min(threads, tasks_.size()); ++t) helpers.emplace_back(work);
    work();
    for (std::thread& helper : helpers) helper.join();

    PathTable out;
    size_t entries = 0;
    qsizetype nameBytes = 0;
    bool overflow = false;
    for (const Piece& piece : pieces_) {
      entries += piece.table.size();
      nameBytes += piece.table.names.size();
      overflow = overflow || piece.overflow;
    }
    out.reserve(std::min(entries, cap_), nameBytes);
    QSet<QString> reported;
    for (const size_t root : roots_) join(out, root, reported);
    if (capped) *capped = overflow || entries > out.size();
    return out;
  }

 private:
  // What one walk found: its entries, the places where a folder left for another thread goes,
  // and the first entry that lay inside each protected root.
  struct Piece {
    PathTable table;
    std::vector<std::pair<size_t, size_t>> holes;  // (entries before it, piece)
    std::vector<std::pair<size_t, const QString*>> touched;
    bool overflow = false;  // it met more than the cap
  };
  struct Task {
    std::string path;
    size_t piece;
  };

  // The pieces in crawl order, each hole filled with its piece, up to the cap.
  void join(PathTable& out, size_t index, QSet<QString>& reported) {
    Piece& piece = pieces_[index];
    const PathTable& table = piece.table;
    std::vector<int32_t> folders(table.folderCount(), -1);  // the piece's folders in `out`
    auto touch = piece.touched.begin();
    size_t done = 0;
    const auto copy = [&](size_t until) {
      for (; done < until && out.size() < cap_; ++done) {
        const int32_t f = table.folderOf[done];
        if (f >= 0 && folders[size_t(f)] < 0) folders[size_t(f)] = out.addFolder(table.folderPath(size_t(f)));
        out.add(f < 0 ? -1 : folders[size_t(f)], table.name(done), table.isDir(done));
        for (; touch != piece.touched.end() && touch->first == done; ++touch) {
          if (reported.contains(*touch->second)) continue;
          reported.insert(*touch->second);
          FileAccess::noteTouched(*touch->second);
        }
      }
    };
    for (const auto& [at, child] : piece.holes) {
      copy(at);
      join(out, child, reported);
    }
    copy(table.size());
    // Joined: its memory goes back now, so that the pieces and the whole never take twice the room.
    freed_ += table.bytes();
    piece = Piece();
    if (freed_ > kFreedBeforeTrim) {
      returnFreedMemory();
      freed_ = 0;
    }
  }

  class Walker {
   public:
    Walker(Crawl& crawl, Piece& piece) : crawl_(crawl), piece_(piece) {}

    void walkRoot(const QByteArray& root) {
      path_.assign(root.constData(), size_t(root.size()));
      const int fd = ::open(path_.empty() ? "/" : path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) return;
      walk(fd, 0);
      ::close(fd);
    }

    void walkTask(const std::string& path) {
      path_ = path;
      const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) return;
      walk(fd, kSplitDepth + 1);
      ::close(fd);
    }

   private:
    // Folders this deep below a root are left to the other threads; below that, a walk holds a
    // descriptor per level only up to a depth, and opens deeper folders by their paths.
    static constexpr int kSplitDepth = 1;
    static constexpr int kHeldDepth = 64;

    struct Item {
      uint32_t offset;
      uint32_t length;
      unsigned char type;
    };

    // The folder's visible names in byte order.
    void list(int fd, std::string& names, std::vector<Item>& items) {
      alignas(8) char buffer[32 * 1024];
      for (;;) {
        const long got = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (got <= 0) break;
        for (long at = 0; at < got;) {
          const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
          at += entry->d_reclen;
          if (entry->d_name[0] == '.') continue;  // hidden, and the "." and ".." links
          const size_t length = std::strlen(entry->d_name);
          items.push_back({uint32_t(names.size()), uint32_t(length), entry->d_type});
          names.append(entry->d_name, length);
        }
      }
      const auto view = [&](const Item& item) { return std::string_view(names.data() + item.offset, item.length); };
      std::sort(items.begin(), items.end(), [&](const Item& a, const Item& b) { return view(a) < view(b); });
    }

    void walk(int fd, int depth) {
      std::string names;
      std::vector<Item> items;
      list(fd, names, items);
      if (items.empty()) return;

      // The protected root the items of this folder lie in, if any.
      const QByteArrayView folder(path_.data(), qsizetype(path_.size()));
      const QString* protectedRoot = nullptr;
      for (const auto& [bytes, path] : crawl_.protected_) {
        if (folder == bytes || isInside(folder, bytes)) {
          protectedRoot = &path;
          break;
        }
      }

      PathTable& out = piece_.table;
      const size_t folderLength = path_.size();
      const PathRules& rules = pathRules();
      int32_t folderNumber = -1;
      for (const Item& item : items) {
        const QByteArrayView name(names.data() + item.offset, qsizetype(item.length));
        if (nameIsSkipped(name)) continue;
        path_.resize(folderLength);
        path_ += '/';
        path_.append(name.data(), size_t(name.size()));
        const QByteArrayView itemPath(path_.data(), qsizetype(path_.size()));
        if (rules.isMediaFolder(itemPath) || rules.inSkippedSubtree(itemPath)) continue;
        if (out.size() >= crawl_.cap_) {
          piece_.overflow = true;
          return;
        }
        bool isDir = item.type == DT_DIR;
        if (item.type == DT_UNKNOWN) {
          struct stat st{};
          isDir = ::fstatat(fd, path_.c_str() + folderLength + 1, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        if (folderNumber < 0) folderNumber = out.addFolder(QByteArrayView(path_.data(), qsizetype(folderLength)));
        out.add(folderNumber, name, isDir);
        // A blocked root stays one entry: not entered, and listing it is not listing inside
        // whichever protected root holds it.
        if (crawl_.isBlockedRoot(itemPath)) continue;
        if (protectedRoot && std::none_of(piece_.touched.begin(), piece_.touched.end(),
                                          [&](const auto& touch) { return touch.second == protectedRoot; }))
          piece_.touched.push_back({out.size() - 1, protectedRoot});
        if (!isDir) continue;
        if (depth == kSplitDepth) {
          crawl_.leaveForLater(piece_, path_);
          continue;
        }
        const char* name0 = path_.c_str() + folderLength + 1;
        const int child = depth < kHeldDepth ? ::openat(fd, name0, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                                             : ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) continue;
        walk(child, depth + 1);
        ::close(child);
      }
      path_.resize(folderLength);
    }

    Crawl& crawl_;
    Piece& piece_;
    std::string path_;
  };

  // A folder another thread crawls; its entries join after the folder's own entry.
  void leaveForLater(Piece& from, const std::string& path) {
    // Pieces are only added on the planning thread, before any other thread starts.
    const size_t index = pieces_.size();
    from.holes.push_back({from.table.size(), index});
    tasks_.push_back({path, index});
    pieces_.emplace_back();
  }

  bool isBlockedRoot(QByteArrayView path) const {
    for (const QByteArray& root : blocked_)
      if (path == root) return true;
    return false;
  }

  const QList<QByteArray>& blocked_;
  QList<std::pair<QByteArray, QString>> protected_;
  const size_t cap_;
  std::deque<Piece> pieces_;  // a deque: a piece stays where it is while others are added
  static constexpr size_t kFreedBeforeTrim = 1 << 20;
  size_t freed_ = 0;
  std::vector<size_t> roots_;
  std::vector<Task> tasks_;
};

}  // namespace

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

// The file-type part of the multiplier.
enum ExtensionClass : uint8_t { kNoExtension = 0, kOtherExtension = 1, kDocument = 2 };

ExtensionClass extensionClass(QByteArrayView name) {
  const QByteArrayView ext = extensionOf(name);
  if (ext.isEmpty()) return kNoExtension;
  return ext.size() <= 16 && documentExtensionSet().count(lowered(ext)) ? kDocument : kOtherExtension;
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

// What a table keeps of each folder for ranking: the depth of its entries and whether a
// preferred location holds them all, none, or only some (those whose names continue the
// location's path).
enum FolderPlace : uint8_t { kNotPreferred = 0, kPreferred = 1, kPreferredByName = 2 };
constexpr uint8_t kFolderPlaceMask = 3;
constexpr uint8_t kFolderAscii = 4;

uint8_t folderPlace(QByteArrayView folder) {
  uint8_t place = kNotPreferred;
  for (const QByteArray& location : preferredPrefixes()) {
    if (folder.startsWith(location)) return kPreferred;
    if (location.size() > folder.size() && location.startsWith(folder) && location[folder.size()] == '/')
      place = kPreferredByName;
  }
  return place;
}

bool isAscii(QByteArrayView bytes) {
  unsigned char any = 0;
  for (const char c : bytes) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

// Folder + "/" + name as text, without an intermediate byte copy for the usual ASCII path.
QString joinedPath(QByteArrayView folder, bool hasFolder, QByteArrayView name) {
  if (isAscii(folder) && isAscii(name)) {
    const qsizetype size = (hasFolder ? folder.size() + 1 : 0) + name.size();
    QString path(size, Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(path.data());
    if (hasFolder) {
      for (const char c : folder) *out++ = char16_t(static_cast<unsigned char>(c));
      *out++ = u'/';
    }
    for (const char c : name) *out++ = char16_t(static_cast<unsigned char>(c));
    return path;
  }
  QByteArray joined;
  joined.reserve(folder.size() + 1 + name.size());
  if (hasFolder) joined.append(folder).append('/');
  joined.append(name);
  return PathBytes::decode(joined);
}
}  // namespace

// ---- The table ----

// A name that is not UTF-8 keeps its bytes, so the path still leads to the file (PathBytes).
QString FileIndex::Snapshot::name(size_t i) const { return PathBytes::decode(nameBytes(i)); }
QString FileIndex::Snapshot::folder(size_t i) const { return PathBytes::decode(folderBytes(i)); }

size_t FileIndex::Snapshot::overheadBytes() const {
  return starts.capacity() * sizeof(int32_t) + lens.capacity() + byLength.capacity() * sizeof(uint32_t) +
         byLengthMasks.capacity() * sizeof(uint64_t) +
         (byLengthRepeats.capacity() + runPlaces.capacity() + runOffsets.capacity()) * sizeof(uint32_t) +
         kinds.capacity() + folderDepths.capacity() +
         folderPlaces.capacity() + sizeof(Snapshot) + paths->bytes() - size_t(paths->names.capacity()) -
         size_t(paths->folderText.capacity());
}

size_t FileIndex::Snapshot::totalBytes() const {
  return overheadBytes() + size_t(bytes.capacity() + paths->names.capacity() + paths->folderText.capacity());
}

FileIndex::Snapshot FileIndex::build(const QStringList& paths, const QList<bool>& dirs) {
  return build(std::make_shared<const PathTable>(PathTable::from(paths, dirs)));
}

FileIndex::Snapshot FileIndex::build(std::shared_ptr<const PathTable> paths) {
  Snapshot s;
  s.paths = paths ? std::move(paths) : std::make_shared<const PathTable>();
  const PathTable& t = *s.paths;
  const size_t n = t.size();
  s.folderDepths.reserve(t.folderCount());
  s.folderPlaces.reserve(t.folderCount());
  for (size_t f = 0; f < t.folderCount(); ++f) {
    const QByteArrayView folder = t.folderPath(f);
    s.folderDepths.push_back(uint8_t(std::min<qsizetype>(folder.count('/') + 1, 255)));
    s.folderPlaces.push_back(folderPlace(folder) | (isAscii(folder) ? kFolderAscii : 0));
  }
  // Each name folded, and cut to what one length byte can say (a character may be cut). Names
  // outside ASCII are folded twice, once for their length and once in place, so that no second
  // copy of all names is ever made.
  const auto foldedLength = [](QByteArrayView name) {
    if (isAscii(name)) return size_t(std::min<qsizetype>(name.size(), 255));
    return size_t(std::min<qsizetype>(TextFolding::foldedUtf8(name).size(), 255));
  };
  s.lens.resize(n);
  for (size_t i = 0; i < n; ++i) s.lens[i] = uint8_t(foldedLength(t.name(i)));

  // Each chunk's entries by the length of their folded names (then by entry), for the scan.
  s.byLength.resize(n);
  const size_t chunks = size_t(chunkCount(n));
  const size_t size = chunkSize(n);
  constexpr size_t kRuns = Snapshot::kRunsPerChunk;
  s.runPlaces.resize(chunks * kRuns);
  for (size_t first = 0, chunk = 0; first < n; first += size, ++chunk) {
    const size_t last = std::min(first + size, n);
    size_t counts[kRuns] = {};
    for (size_t i = first; i < last; ++i) ++counts[size_t(s.lens[i]) + 1];
    for (size_t l = 1; l < kRuns; ++l) counts[l] += counts[l - 1];
    for (size_t l = 0; l < kRuns; ++l) s.runPlaces[chunk * kRuns + l] = uint32_t(first + counts[l]);
    for (size_t i = first; i < last; ++i) s.byLength[first + counts[s.lens[i]]++] = uint32_t(i);
  }

  // The names lie in that order too, so that the scan reads them one after another; then room for
  // the scan to read past the last one.
  s.starts.resize(n);
  qsizetype offset = 0;
  for (size_t k = 0; k < n; ++k) {
    const uint32_t i = s.byLength[k];
    s.starts[i] = int32_t(offset);
    offset += s.lens[i];
  }
  s.runOffsets.resize(s.runPlaces.size());
  for (size_t r = 0; r < s.runPlaces.size(); ++r) {
    const size_t place = s.runPlaces[r];
    s.runOffsets[r] = uint32_t(place < n ? s.starts[s.byLength[place]] : offset);
  }
  s.bytes = QByteArray(offset + qsizetype(Matcher::kReadAhead), '\0');
  s.kinds.resize(n);
  char* out = s.bytes.data();
  for (size_t i = 0; i < n; ++i) {
    const QByteArrayView name = t.name(i);
    char* folded = out + s.starts[i];
    const size_t length = s.lens[i];
    if (isAscii(name)) {
      for (size_t k = 0; k < length; ++k) {
        const char c = name[qsizetype(k)];
        folded[k] = c >= 'A' && c <= 'Z' ? char(c + 32) : c;
      }
    } else {
      std::memcpy(folded, TextFolding::foldedUtf8(name).constData(), length);
    }
    s.kinds[i] = uint8_t(extensionClass(name));
  }
  s.byLengthMasks.resize(n);
  s.byLengthRepeats.resize(n);
  for (size_t k = 0; k < n; ++k) {
    const uint32_t i = s.byLength[k];
    const char* folded = s.bytes.constData() + s.starts[i];
    const size_t length = s.lens[i];
    const auto first = length ? static_cast<unsigned char>(folded[0]) : 0;
    s.byLengthMasks[k] = uint64_t(Matcher::letterMask(folded, length)) | firstByteCode(first) |
                         uint64_t(symbolMask(folded, length)) << 32;
    s.byLengthRepeats[k] = Matcher::repeatedLetterMask(folded, length);
  }
  return s;
}

bool FileIndex::Snapshot::isChunk(size_t begin, size_t end) const {
  const size_t n = count();
  if (n == 0 || byLength.size() != n || byLengthMasks.size() != n || byLengthRepeats.size() != n ||
      runPlaces.size() != size_t(chunkCount(n)) * kRunsPerChunk || runOffsets.size() != runPlaces.size())
    return false;
  const size_t size = chunkSize(n);
  return begin % size == 0 && end == std::min(begin + size, n);
}

// ---- The index ----

FileIndex::FileIndex() : queue_(std::make_unique<SerialQueue>(QStringLiteral("brevane.index"))) {}

FileIndex::~FileIndex() {
  queue_->sync([this] {
    ++rebuildGeneration_;
    stopWatching();
  });
}

FileIndex& FileIndex::shared() {
  static FileIndex* index = new FileIndex;  // lives as long as the process
  return *index;
}

void FileIndex::setCrawlCapForTesting(size_t cap) { gCrawlCap.store(cap == 0 ? kCrawlCap : cap); }

const QStringList& FileIndex::skipDirectories() {
  static const QStringList list{
      QStringLiteral("node_modules"), QStringLiteral(".git"),          QStringLiteral(".svn"),
      QStringLiteral(".hg"),          QStringLiteral("Library"),       QStringLiteral(".Trash"),
      QStringLiteral("Pods"),         QStringLiteral(".build"),        QStringLiteral("DerivedData"),
      QStringLiteral(".venv"),        QStringLiteral("venv"),          QStringLiteral("__pycache__"),
      QStringLiteral(".next"),        QStringLiteral(".cache"),        QStringLiteral(".gradle"),
      QStringLiteral(".terraform"),   QStringLiteral("vendor"),        QStringLiteral(".pnpm-store"),
      QStringLiteral("target"),       QStringLiteral(".npm"),          QStringLiteral(".nvm"),
      QStringLiteral(".rustup"),      QStringLiteral(".cargo"),        QStringLiteral("Caches"),
      QStringLiteral("build"),        QStringLiteral("dist"),          QStringLiteral("Debug"),
      QStringLiteral("Release"),      QStringLiteral("coverage"),      QStringLiteral(".turbo"),
      QStringLiteral(".parcel-cache"), QStringLiteral("Carthage"),     QStringLiteral(".swiftpm"),
      QStringLiteral("xcuserdata"),   QStringLiteral(".mypy_cache"),   QStringLiteral(".pytest_cache")};
  return list;
}

const QStringList& FileIndex::protectedBundleExtensions() {
  static const QStringList list{
      QStringLiteral("photoslibrary"), QStringLiteral("musiclibrary"), QStringLiteral("tvlibrary"),
      QStringLiteral("imovielibrary"), QStringLiteral("photolibrary"), QStringLiteral("aplibrary"),
      QStringLiteral("theater"),       QStringLiteral("migrateddata"), QStringLiteral("logicx"),
      QStringLiteral("band"),          QStringLiteral("pkg"),          QStringLiteral("sparsebundle"),
      QStringLiteral("framework"),     QStringLiteral("bundle"),       QStringLiteral("xcappdata")};
  return list;
}

const QStringList& FileIndex::documentExtensions() {
  static const QStringList list{
      QStringLiteral("pdf"),  QStringLiteral("doc"),     QStringLiteral("docx"), QStringLiteral("pages"),
      QStringLiteral("rtf"),  QStringLiteral("txt"),     QStringLiteral("md"),   QStringLiteral("markdown"),
      QStringLiteral("xls"),  QStringLiteral("xlsx"),    QStringLiteral("numbers"), QStringLiteral("csv"),
      QStringLiteral("ppt"),  QStringLiteral("pptx"),    QStringLiteral("key"),  QStringLiteral("png"),
      QStringLiteral("jpg"),  QStringLiteral("jpeg"),    QStringLiteral("heic"), QStringLiteral("gif"),
      QStringLiteral("svg"),  QStringLiteral("psd"),     QStringLiteral("sketch"), QStringLiteral("fig"),
      QStringLiteral("zip"),  QStringLiteral("mp3"),     QStringLiteral("m4a"),  QStringLiteral("wav"),
      QStringLiteral("mov"),  QStringLiteral("mp4"),     QStringLiteral("epub")};
  return list;
}

QStringList FileIndex::mediaFolders() {
  const QString home = homeFolder();
  return {home + QStringLiteral("/Music"), home + QStringLiteral("/Pictures"), home + QStringLiteral("/Movies")};
}

QStringList FileIndex::skipSubtrees() {
  const QString home = homeFolder();
  return {home + QStringLiteral("/go/pkg"), home + QStringLiteral("/.local/share"), home + QStringLiteral("/.docker")};
}

QStringList FileIndex::preferredLocations() {
  const QString home = homeFolder();
  return {home + QStringLiteral("/Documents"), home + QStringLiteral("/Desktop"), home + QStringLiteral("/Downloads"),
          home + QStringLiteral("/Library/Mobile Documents")};
}

QStringList FileIndex::roots() {
  const QString test = qEnvironmentVariable("BREVANE_INDEX_ROOT");
  if (!test.isEmpty() && QFileInfo::exists(test)) return {test};
  const QString home = homeFolder();
  QStringList list{home, QStringLiteral("/Applications"), QStringLiteral("/Users/Shared")};
  const QString mobile = home + QStringLiteral("/Library/Mobile Documents");
  if (QFileInfo(mobile).isDir() && FileAccess::mayList(mobile)) list.append(mobile);
  return list;
}

bool FileIndex::isExcluded(const QString& path) {
  return isExcluded(encoded(path), rootBases(roots()));
}

// `roots` are root bases (no trailing slash). Only the part below the deepest root that holds
// the path is held to the name rules, so a root that itself lies in a hidden or skipped folder
// still follows its changes.
bool FileIndex::isExcluded(QByteArrayView path, const QList<QByteArray>& roots) {
  const PathRules& rules = pathRules();
  for (const QByteArray& folder : rules.media)
    if (path == folder || isInside(path, folder)) return true;
  if (rules.inSkippedSubtree(path)) return true;
  qsizetype below = -1;
  for (const QByteArray& root : roots) {
    if (isInside(path, root) && root.size() > below) below = root.size();
  }
  if (below < 0) return true;
  for (qsizetype start = below + 1; start < path.size();) {
    qsizetype end = path.indexOf('/', start);
    if (end < 0) end = path.size();
    const QByteArrayView component = path.sliced(start, end - start);
    if (!component.isEmpty() && (component.startsWith('.') || nameIsSkipped(component))) return true;
    start = end + 1;
  }
  return false;
}

std::shared_ptr<const FileIndex::Snapshot> FileIndex::snapshot() const {
  std::lock_guard guard(lock_);
  return snapshot_;
}

int FileIndex::entryCount() const {
  std::lock_guard guard(lock_);
  return snapshot_ ? int(snapshot_->count()) : 0;
}

std::optional<qint64> FileIndex::lastBuiltMSecs() const {
  const qint64 value = lastBuilt_.load();
  if (value < 0) return std::nullopt;
  return value;
}

bool FileIndex::isWatching() const { return watching_.load(); }

std::map<QByteArray, bool> FileIndex::indexedPathsForTesting() const {
  IndexedPaths copy;
  {
    std::lock_guard guard(pathsLock_);
    copy = indexedPaths_;
  }
  const std::shared_ptr<const PathTable> entries = copy.entries();
  std::map<QByteArray, bool> out;
  for (size_t i = 0; i < entries->size(); ++i) out.emplace(entries->path(i), entries->isDir(i));
  return out;
}

void FileIndex::install(Snapshot table) {
  auto fresh = std::make_shared<const Snapshot>(std::move(table));
  {
    std::lock_guard guard(lock_);
    snapshot_.swap(fresh);
  }
  // The previous table is released here, outside the lock.
}

void FileIndex::replaceIndexedPaths(std::shared_ptr<const PathTable> entries) {
  std::lock_guard guard(pathsLock_);
  indexedPaths_.reset(std::move(entries));
}

void FileIndex::start() {
  crawlQueued_.store(true);
  queue_->async([this] {
    if (auto cached = loadCache()) install(std::move(*cached));
    rebuild();
    startWatching();
  });
}

void FileIndex::rebuild() {
  building_.store(true);
  crawlQueued_.store(false);
  // A table rebuild still waiting for live changes would only repeat what this crawl makes.
  ++rebuildGeneration_;
  bool capped = false;
  auto entries = std::make_shared<const PathTable>(crawl(roots(), 0, &capped));
  const size_t cap = gCrawlCap.load();
  // Said once when the index fills up, and again only after a crawl that fitted.
  if (capped && !capReached_.exchange(true)) {
    BrevaneLog::trace(QStringLiteral("the file index is full: it keeps the first %1 files and folders found, and "
                                     "leaves the rest out")
                          .arg(cap));
  } else if (!capped) {
    capReached_.store(false);
  }

  // Most crawls, the one after a launch from the cache above all, find what the table already
  // holds: that table and its search table are kept, and the crawl's is dropped at once, so that a
  // second search table is never built beside the first. The cache is written all the same: the
  // file may hold what the table left out.
  bool unchanged = false;
  if (const std::shared_ptr<const Snapshot> current = snapshot(); current && current->paths->sameEntries(*entries)) {
    entries = current->paths;
    unchanged = true;
  }
  replaceIndexedPaths(entries);
  if (!unchanged) install(build(entries));
  lastBuilt_.store(nowMSecs());
  writeCache(*entries);
  building_.store(false);
  returnFreedMemory();
}

PathTable FileIndex::crawl(const QStringList& rootList, size_t expected, bool* capped) {
  (void)expected;  // the crawl's pieces grow as they go; the cap is the index's own
  const QList<FileAccess::Root> blocked = FileAccess::blockedRoots();
  const QList<QByteArray> blockedPaths = encodedPaths(blocked);
  Crawl crawl(blockedPaths, FileAccess::roots(), gCrawlCap.load());
  for (const QString& root : rootList) {
    if (FileAccess::blockingRoot(root, blocked)) continue;
    const QByteArray native = encoded(root);
    const QByteArray base = rootBase(native);
    if (blockedPaths.contains(native) || blockedPaths.contains(base)) continue;
    crawl.addRoot(base);
  }
  bool full = false;
  PathTable table = crawl.finish(&full);
  if (capped) *capped = full;
  return table;
}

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

bool FileIndex::capReached() const { return capReached_.load(); }

// ---- Live updates ----

void FileIndex::startWatching() {
  if (watcher_) return;
  const QStringList rootList = roots();
  const QList<QByteArray> bases = rootBases(rootList);
  const QList<QByteArray> blocked = encodedPaths(FileAccess::blockedRoots());

  FileEventStream::Options options;
  options.roots = rootList;
  options.latency = std::chrono::milliseconds(kWatchLatencyMs);
  options.queue = queue_.get();
  // Folders whose changes the index would leave out anyway are not watched: that spares the
  // kernel's limited supply of watches.
  options.shouldWatch = [bases, blocked](const QByteArray& folder) {
    for (const QByteArray& root : blocked)
      if (folder == root || isInside(folder, root)) return false;
    return !isExcluded(folder, bases);
  };
  options.onChanges = [this](const QStringList& paths) {
    if (!paths.isEmpty()) apply(paths);
  };
  options.onLostEvents = [this] { lostEvents(); };
  watcher_ = FileEventStream::start(std::move(options));
  // Walking the tree to watch it leaves as many passing paths behind as the crawl does.
  returnFreedMemory();
  if (!watcher_) {
    BrevaneLog::trace(QStringLiteral("could not start watching the filesystem"));
    return;
  }
  watching_.store(true);
  BrevaneLog::trace(QStringLiteral("watching %1 roots for changes").arg(rootList.size()));
}

void FileIndex::stopWatching() {
  watcher_.reset();
  watching_.store(false);
}

void FileIndex::lostEvents() {
  BrevaneLog::trace(QStringLiteral("missed some file changes; crawling again"));
  stopWatching();
  rebuild();
  startWatching();
}

void FileIndex::apply(const QStringList& changedPaths) {
  const QList<FileAccess::Root> blocked = FileAccess::blockedRoots();
  const QList<FileAccess::Root> protectedRoots = FileAccess::roots();
  const QList<QByteArray> bases = rootBases(roots());

  // Look at the disk first, without the lock.
  struct Change {
    QByteArray path;
    bool present;
    bool isDir;
  };
  std::vector<Change> seen;
  seen.reserve(size_t(changedPaths.size()));
  for (const QString& path : changedPaths) {
    if (FileAccess::blockingRoot(path, blocked)) continue;
    // The protected root the path lies in, if any.
    if (const auto root = FileAccess::blockingRoot(path, protectedRoots)) FileAccess::noteTouched(root->path);
    const QByteArray native = encoded(path);
    struct stat st{};
    const bool exists = ::lstat(native.constData(), &st) == 0;
    const bool present = exists && !isExcluded(native, bases);
    seen.push_back({native, present, present && S_ISDIR(st.st_mode)});
  }

  int changes = 0;
  {
    std::lock_guard guard(pathsLock_);
    for (const Change& change : seen) {
      if (!change.present) {
        changes += indexedPaths_.erase(change.path);
        changes += indexedPaths_.eraseBelow(change.path);
        continue;
      }
      // Counts a file replaced by a folder of the same name (or the reverse) too: the row changes.
      changes += indexedPaths_.set(change.path, change.isDir);
    }
  }
  if (changes > 0) scheduleTableRebuild();
}

void FileIndex::scheduleTableRebuild() {
  const quint64 generation = ++rebuildGeneration_;
  queue_->asyncAfter(std::chrono::milliseconds(kTableRebuildDelayMs), [this, generation] {
    if (generation != rebuildGeneration_) return;
    std::shared_ptr<const PathTable> entries;
    {
      std::lock_guard guard(pathsLock_);
      entries = indexedPaths_.entries();
      indexedPaths_.reset(entries);
    }
    install(build(entries));
    BrevaneLog::trace(QStringLiteral("index updated live, now %1 entries").arg(entries->size()));
    writeCache(*entries);
    returnFreedMemory();
  });
}

void FileIndex::accessDidChange() {
  crawlQueued_.store(true);
  queue_->async([this] {
    stopWatching();
    rebuild();
    startWatching();
  });
}

void FileIndex::refreshIfStale(double maxAge) {
  if (building_.load() || crawlQueued_.load()) return;
  const qint64 last = lastBuilt_.load();
  if (last >= 0 && double(nowMSecs() - last) < maxAge * 1000.0) return;
  if (crawlQueued_.exchange(true)) return;
  queue_->async([this] { rebuild(); });
}

// ---- Search ----

uint32_t FileIndex::symbolMask(const char* bytes, size_t count, bool skipWhiteSpace) {
  uint32_t mask = 0;
  for (size_t i = 0; i < count; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 'a' && c <= 'z') continue;  // the letter mask's part
    if (skipWhiteSpace && Matcher::isWhiteSpace(c)) continue;
    mask |= 1u << (c >= '0' && c <= '9' ? c - '0' : 10 + c % 22);
  }
  return mask;
}

int FileIndex::chunkCount(size_t entries) {
  if (entries < 25000) return 1;
  if (entries < 200000) return int(entries / 25000);
  return 8;
}

namespace {
// The worse of two candidates: the lower score, or the later entry at the same score.
bool worse(const FileIndex::Candidate& a, const FileIndex::Candidate& b) {
  return a.score < b.score || (a.score == b.score && a.index > b.index);
}
}  // namespace

namespace {
// What a name's masks must hold for one query. A word with a repeated letter also asks the name
// to repeat it (`repeats`, else 0); `firstField` of the masks is `wantedFirst` where the name may
// start with the word's first byte.
struct MaskTest {
  uint64_t wanted;
  uint32_t repeats;
  uint64_t firstField;
  uint64_t wantedFirst;
};

// Marks entry k in the bits of its word of 64.
template <bool Repeating>
inline void markOne(const uint64_t* masks, const uint32_t* repeats, size_t k, const MaskTest& test, uint64_t& first,
                    uint64_t& later) {
  const uint64_t m = masks[k];
  uint64_t passes = (m & test.wanted) == test.wanted;
  if constexpr (Repeating) passes &= (repeats[k] & test.repeats) == test.repeats;
  const uint64_t starts = (m & test.firstField) == test.wantedFirst;
  first |= (passes & starts) << (k % 64);
  later |= (passes & (starts ^ 1)) << (k % 64);
}

// Marks entries by their masks, 64 to a word: bit k of `firstBits[w]` says entry 64w + k passes
// the test and may start with the word's first byte, of `laterBits[w]` that it passes but cannot.
// Most entries fail: the set bits are then visited without a branch per entry.
template <bool Repeating>
void markWordsPlain(const uint64_t* masks, const uint32_t* repeats, size_t count, const MaskTest& test,
                    uint64_t* firstBits, uint64_t* laterBits) {
  for (size_t w = 0; w * 64 < count; ++w) {
    uint64_t first = 0, later = 0;
    for (size_t k = w * 64; k < std::min(count, w * 64 + 64); ++k)
      markOne<Repeating>(masks, repeats, k, test, first, later);
    firstBits[w] = first;
    laterBits[w] = later;
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define BREVANE_WIDE_MARKS 1
// The same four entries at a time, where the processor has 32-byte compares.
template <bool Repeating>
__attribute__((target("avx2"))) void markWordsWide(const uint64_t* masks, const uint32_t* repeats, size_t count,
                                                   const MaskTest& test, uint64_t* firstBits, uint64_t* laterBits) {
  const __m256i wanted = _mm256_set1_epi64x(int64_t(test.wanted));
  const __m256i field = _mm256_set1_epi64x(int64_t(test.firstField));
  const __m256i wantedFirst = _mm256_set1_epi64x(int64_t(test.wantedFirst));
  const __m128i wantedRepeats = _mm_set1_epi32(int32_t(test.repeats));
  for (size_t w = 0; w * 64 < count; ++w) {
    const size_t end = std::min(count, w * 64 + 64);
    uint64_t first = 0, later = 0;
    size_t k = w * 64;
    for (; k + 4 <= end; k += 4) {
      const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(masks + k));
      auto passes =
          unsigned(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_and_si256(m, wanted), wanted))));
      if constexpr (Repeating) {
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(repeats + k));
        passes &= unsigned(
            _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(r, wantedRepeats), wantedRepeats))));
      }
      const auto starts =
          unsigned(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_and_si256(m, field), wantedFirst))));
      first |= uint64_t(passes & starts) << (k % 64);
      later |= uint64_t(passes & ~starts) << (k % 64);
    }
    for (; k < end; ++k) markOne<Repeating>(masks, repeats, k, test, first, later);
    firstBits[w] = first;
    laterBits[w] = later;
  }
}
#endif

void markWords(const uint64_t* masks, const uint32_t* repeats, size_t count, const MaskTest& test,
               uint64_t* firstBits, uint64_t* laterBits) {
  const bool repeating = test.repeats != 0;
#if defined(BREVANE_WIDE_MARKS)
  if (Matcher::wideCompares()) {
    if (repeating)
      markWordsWide<true>(masks, repeats, count, test, firstBits, laterBits);
    else
      markWordsWide<false>(masks, repeats, count, test, firstBits, laterBits);
    return;
  }
#endif
  if (repeating)
    markWordsPlain<true>(masks, repeats, count, test, firstBits, laterBits);
  else
    markWordsPlain<false>(masks, repeats, count, test, firstBits, laterBits);
}
}  // namespace

void FileIndex::scanChunk(const Snapshot& s, const Matcher::Query& query, size_t begin, size_t end, size_t limit,
                          std::vector<Candidate>& best, const ChunkMatches* narrowFrom, ChunkMatches* matched) {
  best.clear();
  if (limit == 0 || query.count == 0 || begin >= end) return;
  best.reserve(limit);
  const char* bytes = s.bytes.constData();
  const uint8_t* lens = s.lens.data();
  const uint32_t querySymbols = symbolMask(query.bytes, query.count, query.severalWords);
  const uint32_t queryMask = query.mask;
  const char* queryBytes = query.bytes;
  const size_t queryCount = query.count;
  const bool severalWords = query.severalWords;
  // The chunk's best by score, and at equal scores by the earlier entry, whatever order they are
  // met in: a heap with the worst kept candidate on top.
  const auto better = [](const Candidate& a, const Candidate& b) { return worse(b, a); };

  // Once the list is full a name enters only by beating its worst. For one word the matcher's
  // score has a ceiling that falls as names grow longer: names of `longest` bytes or more (but
  // the word's own length) cannot beat it and are passed over unmatched (256: none is). A chunk
  // of the table is visited shortest name first, so that the list fills with good scores early
  // and the rest of the chunk, longer names only, is left at once. Names that do not start with
  // the word's first byte have a lower ceiling, and are passed over from `longestElsewhere` on.
  size_t longest = 256;
  size_t longestElsewhere = 256;
  double ceiling = 0;  // of names `longest` - 1 bytes long, once computed
  double ceilingElsewhere = 0;
  const auto lowerCeiling = [&] {
    if (severalWords || best.size() < limit) return;
    const double worst = best.front().score;
    if (ceiling < worst) {
      while (longest > queryCount + 1 &&
             (ceiling = Matcher::maxWordScore(queryBytes, queryCount, longest - 1)) < worst)
        --longest;
    }
    if (ceilingElsewhere < worst) {
      while (longestElsewhere > queryCount + 1 &&
             (ceilingElsewhere = Matcher::maxWordScore(queryBytes, queryCount, longestElsewhere - 1, false)) < worst)
        --longestElsewhere;
    }
  };
  const auto firstByte = static_cast<unsigned char>(queryBytes[0]);
  const uint64_t queryFirst = firstByteCode(firstByte);
  // Keeps an entry's score if it is among the best so far; whether it matched.
  const auto keep = [&](size_t i, double score) {
    if (score <= 0) return false;
    const Candidate found{int32_t(i), score};
    if (best.size() < limit) {
      best.push_back(found);
      std::push_heap(best.begin(), best.end(), better);
      lowerCeiling();
    } else if (worse(best.front(), found)) {
      std::pop_heap(best.begin(), best.end(), better);
      best.back() = found;
      std::push_heap(best.begin(), best.end(), better);
      lowerCeiling();
    }
    return true;
  };
  // Scores one entry and keeps it if it is among the best so far; whether it matched.
  const auto consider = [&](size_t i, size_t start, size_t length) {
    return keep(i, severalWords ? Matcher::scoreWords(queryBytes, queryCount, bytes, start, length)
                                : Matcher::scoreWordReadingAhead(queryBytes, queryCount, bytes, start, length));
  };
  if (matched) {
    matched->complete = false;
    matched->first.clear();
    matched->later.clear();
  }
  // Block by block: first the mask tests without a branch, gathering the entries that pass,
  // then the matcher over those.
  constexpr size_t kBlock = 512;
  uint32_t passing[kBlock];

  if (!s.isChunk(begin, end)) {
    for (size_t blockStart = begin; blockStart < end; blockStart += kBlock) {
      const size_t blockEnd = std::min(blockStart + kBlock, end);
      size_t count = 0;
      for (size_t i = blockStart; i < blockEnd; ++i) {
        const char* name = bytes + s.starts[i];
        passing[count] = uint32_t(i);
        count += ((queryMask & ~Matcher::letterMask(name, lens[i])) | (querySymbols & ~symbolMask(name, lens[i]))) == 0;
      }
      for (size_t k = 0; k < count; ++k) {
        const size_t i = passing[k];
        const size_t length = lens[i];
        if (length >= longest && length != queryCount) continue;
        const size_t start = size_t(s.starts[i]);
        if (length >= longestElsewhere && static_cast<unsigned char>(bytes[start]) != firstByte) continue;
        consider(i, start, length);
      }
    }
    std::sort(best.begin(), best.end(), better);
    return;
  }

  // A whole chunk, shortest name first. One word is looked for in the names that start with its
  // first byte before the others: those hold the best scores, so the list fills with them and the
  // others, under the lower ceiling, are mostly passed over by length alone. The others that pass
  // the masks are set aside in order on the way. Which names are kept does not depend on the order
  // they are met in. Names are handled by their place in that order, whose length and offset
  // follow from the chunk's runs of one length: the scan reads every array front to back.
  const uint32_t* order = s.byLength.data();
  const uint64_t* both = s.byLengthMasks.data();
  const size_t firstRun = begin / chunkSize(s.count()) * Snapshot::kRunsPerChunk;
  const uint32_t* runPlaces = s.runPlaces.data() + firstRun;
  const uint32_t* runOffsets = s.runOffsets.data() + firstRun;
  // Where the names of a list of places in order lie: the run of each is found by moving on from
  // the last one's.
  struct Runs {
    const uint32_t* places;
    const uint32_t* offsets;
    size_t length = 0;
    void moveTo(size_t place) {
      while (place >= places[length + 1]) ++length;
    }
    size_t start(size_t place) const { return offsets[length] + (place - places[length]) * length; }
  };
  const uint64_t firstField = severalWords ? 0 : kFirstByteField;
  const uint64_t wantedFirst = queryFirst & firstField;
  bool complete = true;  // every name that passes the masks was scored

  // The names of a pass are scored a batch at a time (`Batch`): the matcher then has the query at
  // hand and fetches names ahead. The bounds may fall while a batch's scores are taken in, so each
  // name is held to them again then: a name scored for nothing changes nothing that is kept.
  constexpr size_t kBatchSize = 32;
  struct Batch {
    uint32_t places[kBatchSize];
    uint32_t starts[kBatchSize];
    uint8_t lengths[kBatchSize];
    double scores[kBatchSize];
    size_t count = 0;
  } batch;
  const auto scoreBatch = [&] {
    if (!severalWords) {
      Matcher::scoreWordReadingAhead(queryBytes, queryCount, bytes, batch.starts, batch.lengths, batch.count,
                                     batch.scores);
      return;
    }
    for (size_t k = 0; k < batch.count; ++k)
      batch.scores[k] = Matcher::scoreWords(queryBytes, queryCount, bytes, batch.starts[k], batch.lengths[k]);
  };
  // Scores a list of places in order and keeps what enters, noting the places that matched in
  // `matches`; false once `pastLast` says no later name can enter. Names `passedOver` says cannot
  // enter are not scored.
  const auto pass = [&](Runs& runs, const uint32_t* list, size_t count, auto pastLast, auto passedOver,
                        std::vector<uint32_t>* matches) {
    for (size_t at = 0; at < count;) {
      batch.count = 0;
      bool last = false;
      for (; at < count && batch.count < kBatchSize; ++at) {
        const uint32_t place = list[at];
        runs.moveTo(place);
        const size_t length = runs.length;
        if (pastLast(length)) {
          last = true;
          break;
        }
        const size_t start = runs.start(place);
        if (passedOver(length, start)) {
          complete = false;
          continue;
        }
        batch.places[batch.count] = place;
        batch.starts[batch.count] = uint32_t(start);
        batch.lengths[batch.count] = uint8_t(length);
        ++batch.count;
      }
      scoreBatch();
      for (size_t k = 0; k < batch.count; ++k) {
        const size_t length = batch.lengths[k];
        if (pastLast(length)) {
          complete = false;
          return false;
        }
        if (passedOver(length, batch.starts[k])) {
          complete = false;
          continue;
        }
        if (keep(order[batch.places[k]], batch.scores[k]) && matches) matches->push_back(batch.places[k]);
      }
      if (last) {
        complete = false;
        return false;
      }
    }
    return true;
  };
  // The names that may start with the word's first byte; false once no later one can enter.
  Runs firstRuns{runPlaces, runOffsets};
  const auto firstPass = [&](const uint32_t* list, size_t count) {
    return pass(
        firstRuns, list, count, [&](size_t length) { return length >= longest && length != queryCount; },
        [&](size_t length, size_t start) {
          return length >= longestElsewhere && static_cast<unsigned char>(bytes[start]) != firstByte;
        },
        matched ? &matched->first : nullptr);
  };
  // The others, under the lower ceiling.
  Runs laterRuns{runPlaces, runOffsets};
  const auto laterPass = [&](const uint32_t* list, size_t count) {
    pass(
        laterRuns, list, count, [&](size_t length) { return length >= longestElsewhere; },
        [](size_t, size_t) { return false; }, matched ? &matched->later : nullptr);
  };

  const uint64_t wantedMasks = uint64_t(queryMask) | uint64_t(querySymbols) << 32;
  const uint32_t* repeats = s.byLengthRepeats.data();
  const uint32_t wantedRepeats = severalWords ? 0 : Matcher::repeatedLetterMask(queryBytes, queryCount);
  const MaskTest test{wantedMasks, wantedRepeats, firstField, wantedFirst};
  if (narrowFrom && narrowFrom->complete) {
    // Only what the shorter query matched, in the order it was met, tested by this query's masks.
    const auto passes = [&](uint32_t place) {
      return (wantedMasks & ~both[place]) == 0 && (wantedRepeats & ~repeats[place]) == 0;
    };
    const std::vector<uint32_t>& first = narrowFrom->first;
    for (size_t at = 0; at < first.size(); at += kBlock) {
      size_t count = 0;
      for (size_t k = at; k < std::min(at + kBlock, first.size()); ++k) {
        passing[count] = first[k];
        count += passes(first[k]);
      }
      if (!firstPass(passing, count)) break;
    }
    std::vector<uint32_t> later;
    later.reserve(narrowFrom->later.size());
    for (const uint32_t place : narrowFrom->later)
      if (passes(place)) later.push_back(place);
    laterPass(later.data(), later.size());
  } else {
    uint64_t firstBits[kBlock / 64];
    uint64_t laterBits[kBlock / 64];
    uint32_t setAside[kBlock];
    thread_local std::vector<uint32_t> later;
    later.clear();
    for (size_t blockStart = begin; blockStart < end; blockStart += kBlock) {
      const size_t blockEnd = std::min(blockStart + kBlock, end);
      // Every later name is as long or longer: once no name of this length can enter, none can.
      const size_t shortest = lens[order[blockStart]];
      if (shortest >= longest && shortest != queryCount) {
        complete = false;
        break;
      }
      const size_t size = blockEnd - blockStart;
      markWords(both + blockStart, repeats + blockStart, size, test, firstBits, laterBits);
      size_t count = 0;
      size_t asideCount = 0;
      for (size_t w = 0; w * 64 < size; ++w) {
        const auto base = uint32_t(blockStart + w * 64);
        for (uint64_t bits = firstBits[w]; bits != 0; bits &= bits - 1)
          passing[count++] = base + uint32_t(__builtin_ctzll(bits));
        for (uint64_t bits = laterBits[w]; bits != 0; bits &= bits - 1)
          setAside[asideCount++] = base + uint32_t(__builtin_ctzll(bits));
      }
      later.insert(later.end(), setAside, setAside + asideCount);
      if (!firstPass(passing, count)) break;
    }
    laterPass(later.data(), later.size());
  }
  if (matched) matched->complete = complete;
  // Best first; at equal scores the earlier entry first.
  std::sort(best.begin(), best.end(), better);
}

bool FileIndex::narrows(const QByteArray& shorter, const QByteArray& longer) {
  if (shorter.isEmpty() || longer.size() <= shorter.size() || !longer.startsWith(shorter)) return false;
  // One word with a blank in it ("a " matches "a" then a blank) becomes other words as it grows.
  const bool blank = std::any_of(shorter.begin(), shorter.end(),
                                 [](char c) { return Matcher::isWhiteSpace(static_cast<unsigned char>(c)); });
  return !blank || Matcher::hasSeveralWords(shorter.constData(), size_t(shorter.size()));
}

std::vector<FileIndex::Candidate> FileIndex::scan(const Snapshot& s, const QByteArray& query, size_t limit,
                                                  const std::vector<ChunkMatches>* narrowFrom,
                                                  std::vector<ChunkMatches>* matched,
                                                  const std::function<double(size_t entry)>* weight) {
  const size_t n = s.count();
  if (n == 0 || query.isEmpty() || limit == 0) return {};
  const Matcher::Query q(query);
  const size_t chunks = size_t(chunkCount(n));
  const size_t size = chunkSize(n);
  if (narrowFrom && narrowFrom->size() != chunks) narrowFrom = nullptr;
  if (matched) matched->assign(chunks, {});
  std::vector<std::vector<Candidate>> found(chunks);
  ConcurrentLoop::run(chunks, [&](size_t k) {
    const size_t first = std::min(k * size, n);
    scanChunk(s, q, first, std::min(first + size, n), limit, found[k], narrowFrom ? &(*narrowFrom)[k] : nullptr,
              matched ? &(*matched)[k] : nullptr);
    // Each multiplier is a few reads all over the table: spread over the chunks' threads, they cost
    // a search a fraction of their time one after another.
    if (weight)
      for (Candidate& c : found[k]) c.ranked = rankedScore(s, c, (*weight)(size_t(c.index)));
  });
  // Chunk by chunk, in entry order, so that equal scores always rank the same way.
  std::vector<Candidate> all;
  size_t total = 0;
  for (const auto& list : found) total += list.size();
  all.reserve(total);
  for (const auto& list : found) all.insert(all.end(), list.begin(), list.end());
  return all;
}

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

QString FileIndex::Snapshot::path(size_t i) const {
  return joinedPath(folderBytes(i), folderOf(i) >= 0, nameBytes(i));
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

int FileIndex::substringMatchCount(const QList<QByteArray>& words) {
  const std::shared_ptr<const Snapshot> table = snapshot();
  if (!table) return 0;
  int count = 0;
  const char* bytes = table->bytes.constData();
  for (size_t i = 0; i < table->count(); ++i) {
    const std::string_view name(bytes + table->starts[i], table->lens[i]);
    const bool all = std::all_of(words.begin(), words.end(), [&](const QByteArray& word) {
      return name.find(std::string_view(word.constData(), size_t(word.size()))) != std::string_view::npos;
    });
    if (all) ++count;
  }
  return count;
}

void FileIndex::installForBenchmark(const QStringList& paths, const QList<bool>& dirs) {
  if (!SearchBenchmark::isRunning()) return;
  auto entries = std::make_shared<const PathTable>(PathTable::from(paths, dirs));
  replaceIndexedPaths(entries);
  install(build(std::move(entries)));
  returnFreedMemory();
}
