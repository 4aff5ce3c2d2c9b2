// The crawl of the roots, and the rules of names and paths it holds every entry to (live changes
// are held to the same rules, through `FileIndex::isExcluded`).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QSet>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <thread>

#include "search/FileAccess.h"
#include "search/FileIndex.h"
#include "search/FileIndexParts.h"

namespace {
std::atomic<size_t> gCrawlCap{FileIndex::kCrawlCap};
}  // namespace

namespace FileIndexParts {

QList<QByteArray> encodedAll(const QStringList& paths) {
  QList<QByteArray> out;
  out.reserve(paths.size());
  for (const QString& path : paths) out.append(encoded(path));
  return out;
}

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

NameSet makeSet(const QStringList& list, std::vector<QByteArray>& storage) {
  storage.reserve(size_t(list.size()));
  NameSet set;
  for (const QString& item : list) {
    storage.push_back(item.toUtf8());
    set.insert(std::string_view(storage.back().constData(), size_t(storage.back().size())));
  }
  return set;
}

}  // namespace FileIndexParts

using namespace FileIndexParts;

namespace {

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

bool hasBundleExtension(QByteArrayView name) {
  const QByteArrayView ext = extensionOf(name);
  return !ext.isEmpty() && ext.size() <= 16 && bundleExtensions().count(lowered(ext));
}

}  // namespace

namespace FileIndexParts {

bool nameIsSkipped(QByteArrayView name) {
  return skipNames().count(std::string_view(name.data(), size_t(name.size()))) || hasBundleExtension(name) ||
         name.endsWith(".noindex") || name.endsWith(".app");
}

const PathRules& pathRules() {
  static const PathRules rules{encodedAll(FileIndex::mediaFolders()), encodedAll(FileIndex::skipSubtrees())};
  return rules;
}

size_t crawlCap() { return gCrawlCap.load(); }

}  // namespace FileIndexParts

namespace {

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

void FileIndex::setCrawlCapForTesting(size_t cap) { gCrawlCap.store(cap == 0 ? kCrawlCap : cap); }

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
