#include "search/FileIndex.h"

#include <dirent.h>
#include <sys/stat.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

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

qint64 nowMSecs() { return QDateTime::currentMSecsSinceEpoch(); }

// The crawl of one tree: depth first, each folder's names in byte order, hidden names left out,
// links never followed.
class Crawler {
 public:
  Crawler(FileIndex::Entries& out, const QList<QByteArray>& blocked, const QList<FileAccess::Root>& protectedRoots)
      : out_(out), blocked_(blocked) {
    for (const FileAccess::Root& root : protectedRoots) protected_.append({encoded(root.path), root.path});
  }

  void crawl(const QByteArray& root) {
    if (full()) return;
    path_.assign(root.constData(), size_t(root.size()));
    walk();
  }

  QSet<QString> reported;

 private:
  bool full() const { return out_.size() >= cap_; }

  void walk() {
    DIR* dir = ::opendir(path_.empty() ? "/" : path_.c_str());
    if (!dir) return;
    std::string names;
    std::vector<Item> items;
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;  // hidden, and the "." and ".." links
      const size_t length = std::strlen(entry->d_name);
      items.push_back({names.size(), length, entry->d_type});
      names.append(entry->d_name, length);
    }
    ::closedir(dir);
    const auto view = [&](const Item& item) { return std::string_view(names.data() + item.offset, item.length); };
    std::sort(items.begin(), items.end(), [&](const Item& a, const Item& b) { return view(a) < view(b); });

    // The protected root the items of this folder lie in, if any.
    const QByteArrayView folder(path_.data(), qsizetype(path_.size()));
    const QString* protectedRoot = nullptr;
    for (const auto& [bytes, path] : protected_) {
      if (folder == bytes || isInside(folder, bytes)) {
        protectedRoot = &path;
        break;
      }
    }

    const size_t folderLength = path_.size();
    const PathRules& rules = pathRules();
    for (const Item& item : items) {
      if (full()) return;
      const std::string_view name = view(item);
      const QByteArrayView nameView(name.data(), qsizetype(name.size()));
      if (nameIsSkipped(nameView)) continue;
      path_.resize(folderLength);
      path_ += '/';
      path_ += name;
      const QByteArrayView itemPath(path_.data(), qsizetype(path_.size()));
      if (rules.isMediaFolder(itemPath) || rules.inSkippedSubtree(itemPath)) continue;
      bool isDir = item.type == DT_DIR;
      if (item.type == DT_UNKNOWN) {
        struct stat st{};
        isDir = ::lstat(path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      }
      out_.append(itemPath, isDir);
      // A blocked root stays one entry: not entered, and listing it is not listing inside
      // whichever protected root holds it.
      if (isBlockedRoot(itemPath)) continue;
      if (protectedRoot && !reported.contains(*protectedRoot)) {
        reported.insert(*protectedRoot);
        FileAccess::noteTouched(*protectedRoot);
      }
      if (isDir) walk();
    }
    path_.resize(folderLength);
  }

  bool isBlockedRoot(QByteArrayView path) const {
    for (const QByteArray& root : blocked_)
      if (path == root) return true;
    return false;
  }

  struct Item {
    size_t offset;
    size_t length;
    unsigned char type;
  };

  FileIndex::Entries& out_;
  const QList<QByteArray>& blocked_;
  QList<std::pair<QByteArray, QString>> protected_;
  std::string path_;
  const size_t cap_ = gCrawlCap.load();
};

}  // namespace

// ---- Entries and Snapshot ----

QByteArrayView FileIndex::Snapshot::nameBytes(size_t i) const {
  const uint32_t start = i == 0 ? 0 : nameEnds[i - 1];
  return QByteArrayView(names.constData() + start, qsizetype(nameEnds[i] - start));
}

QByteArrayView FileIndex::Snapshot::folderBytes(size_t i) const {
  const int32_t folder = folderOf[i];
  if (folder < 0) return {};
  const uint32_t start = folder == 0 ? 0 : folderEnds[size_t(folder) - 1];
  return QByteArrayView(folderText.constData() + start, qsizetype(folderEnds[size_t(folder)] - start));
}

QByteArray FileIndex::Snapshot::pathBytes(size_t i) const {
  if (folderOf[i] < 0) return nameBytes(i).toByteArray();
  const QByteArrayView folder = folderBytes(i);
  const QByteArrayView name = nameBytes(i);
  QByteArray path;
  path.reserve(folder.size() + 1 + name.size());
  path.append(folder).append('/').append(name);
  return path;
}

// A name that is not UTF-8 keeps its bytes, so the path still leads to the file (PathBytes).
QString FileIndex::Snapshot::path(size_t i) const { return PathBytes::decode(pathBytes(i)); }
QString FileIndex::Snapshot::name(size_t i) const { return PathBytes::decode(nameBytes(i)); }
QString FileIndex::Snapshot::folder(size_t i) const { return PathBytes::decode(folderBytes(i)); }

size_t FileIndex::Snapshot::overheadBytes() const {
  return starts.capacity() * sizeof(int32_t) + lens.capacity() + masks.capacity() * sizeof(uint32_t) +
         symbolMasks.capacity() * sizeof(uint32_t) + isDir.capacity() + nameEnds.capacity() * sizeof(uint32_t) + folderOf.capacity() * sizeof(int32_t) +
         folderEnds.capacity() * sizeof(uint32_t) + sizeof(Snapshot);
}

size_t FileIndex::Snapshot::totalBytes() const {
  return overheadBytes() + size_t(bytes.capacity() + names.capacity() + folderText.capacity());
}

FileIndex::Snapshot FileIndex::build(const QStringList& paths, const QList<bool>& dirs) {
  return build(Entries::from(paths, dirs));
}

FileIndex::Snapshot FileIndex::build(const Entries& entries) {
  const size_t n = entries.size();
  Snapshot s;
  s.bytes.reserve(qsizetype(n) * 18);
  s.names.reserve(qsizetype(n) * 18);
  s.starts.reserve(n);
  s.lens.reserve(n);
  s.masks.reserve(n);
  s.symbolMasks.reserve(n);
  s.isDir.reserve(n);
  s.nameEnds.reserve(n);
  s.folderOf.reserve(n);

  std::unordered_map<std::string_view, int32_t> folders;
  QByteArrayView lastFolder;
  int32_t lastFolderId = -1;
  for (size_t i = 0; i < n; ++i) {
    const QByteArrayView path = entries.path(i);
    const qsizetype slash = path.lastIndexOf('/');
    QByteArrayView name = path;
    int32_t folderId = -1;
    if (slash >= 0) {
      const QByteArrayView folder = path.first(slash);
      name = path.sliced(slash + 1);
      if (lastFolderId >= 0 && folder == lastFolder) {
        folderId = lastFolderId;
      } else {
        const auto [it, added] =
            folders.try_emplace(std::string_view(folder.data(), size_t(folder.size())), int32_t(folders.size()));
        if (added) {
          s.folderText.append(folder);
          s.folderEnds.push_back(uint32_t(s.folderText.size()));
        }
        folderId = it->second;
        lastFolder = folder;
        lastFolderId = folderId;
      }
    }
    // Folded, and cut to what one length byte can say (a character may be cut).
    const QByteArray folded = TextFolding::foldedUtf8(name);
    const qsizetype length = std::min<qsizetype>(folded.size(), 255);
    s.starts.push_back(int32_t(s.bytes.size()));
    s.lens.push_back(uint8_t(length));
    s.masks.push_back(Matcher::letterMask(folded.constData(), size_t(length)));
    s.symbolMasks.push_back(symbolMask(folded.constData(), size_t(length)));
    s.bytes.append(folded.constData(), length);
    s.isDir.push_back(entries.dirs[i]);
    s.names.append(name);
    s.nameEnds.push_back(uint32_t(s.names.size()));
    s.folderOf.push_back(folderId);
  }
  return s;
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
  const Entries entries = copy.entries();
  std::map<QByteArray, bool> out;
  for (size_t i = 0; i < entries.size(); ++i) out.emplace(entries.path(i).toByteArray(), entries.isDir(i));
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

void FileIndex::replaceIndexedPaths(const Entries& entries) {
  IndexedPaths fresh;
  fresh.reset(entries);  // sorted outside the lock
  std::lock_guard guard(pathsLock_);
  std::swap(indexedPaths_, fresh);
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
  const Entries entries = crawl(roots(), 200000);

  replaceIndexedPaths(entries);
  install(build(entries));
  lastBuilt_.store(nowMSecs());
  writeCache(entries);
  building_.store(false);
}

FileIndex::Entries FileIndex::crawl(const QStringList& rootList, size_t expected) {
  Entries entries;
  entries.reserve(expected, qsizetype(expected) * 64);
  const QList<FileAccess::Root> blocked = FileAccess::blockedRoots();
  const QList<QByteArray> blockedPaths = encodedPaths(blocked);
  Crawler crawler(entries, blockedPaths, FileAccess::roots());
  for (const QString& root : rootList) {
    if (FileAccess::blockingRoot(root, blocked)) continue;
    const QByteArray native = encoded(root);
    const QByteArray base = rootBase(native);
    if (blockedPaths.contains(native) || blockedPaths.contains(base)) continue;
    crawler.crawl(base);
  }
  return entries;
}

void FileIndex::writeCache(const QStringList& paths, const QList<bool>& dirs) {
  writeCache(Entries::from(paths, dirs));
}

void FileIndex::writeCache(const Entries& entries) {
  QByteArray text;
  text.reserve(qsizetype(entries.size()) * 60);
  for (size_t i = 0; i < entries.size(); ++i) {
    const QByteArrayView path = entries.path(i);
    // One entry a line of UTF-8 text: a path with a line break in it cannot be read back as one,
    // and a name that is not UTF-8 would make the whole file unreadable as text; such paths stay
    // in memory only.
    if (holdsLineBreak(path) || !path.isValidUtf8()) continue;
    text.append(entries.isDir(i) ? '1' : '0').append(path).append('\n');
  }
  // Every path of the user is in it: owner-only, written whole or not at all.
  PrivateStore::write(text, PrivateStore::url(QStringLiteral("index.cache")));
}

std::optional<FileIndex::Snapshot> FileIndex::loadCache() {
  Entries entries;
  // A cache that is not UTF-8 text was not written here: it is set aside and the crawl rebuilds it.
  // It holds at most kCrawlCap paths, so its own limit allows paths of over 400 bytes on average.
  constexpr qint64 kMaxCacheBytes = 256 * 1024 * 1024;
  PrivateStore::load(PrivateStore::url(QStringLiteral("index.cache")), [&](const QByteArray& data) {
    if (!QByteArrayView(data).isValidUtf8()) return false;
    entries.reserve(size_t(data.size() / 48), data.size());
    const char* bytes = data.constData();
    const qsizetype size = data.size();
    for (qsizetype start = 0; start < size;) {
      qsizetype end = start;
      qsizetype terminator = 0;
      while (end < size && (terminator = lineBreakAt(bytes, size, end)) == 0) ++end;
      if (end > start) {
        // The flag is the line's first character, whatever its length in bytes (the text is valid
        // UTF-8 here, so the character ends before the line does).
        const auto lead = static_cast<unsigned char>(bytes[start]);
        const qsizetype flag = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        entries.append(QByteArrayView(bytes + start + flag, end - start - flag), bytes[start] == '1');
      }
      start = end + terminator;
    }
    return true;
  }, kMaxCacheBytes);
  if (entries.size() == 0) return std::nullopt;

  const QList<FileAccess::Root> blocked = FileAccess::blockedRoots();
  if (!blocked.isEmpty()) {
    const QList<QByteArray> blockedPaths = encodedPaths(blocked);
    Entries kept;
    kept.reserve(entries.size(), entries.text.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      const QByteArrayView path = entries.path(i);
      const bool inside = std::any_of(blockedPaths.begin(), blockedPaths.end(),
                                      [&](const QByteArray& root) { return isInside(path, root); });
      if (!inside) kept.append(path, entries.isDir(i));
    }
    entries = std::move(kept);
  }
  replaceIndexedPaths(entries);
  return build(entries);
}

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
    Entries entries;
    {
      std::lock_guard guard(pathsLock_);
      entries = indexedPaths_.entries();
    }
    install(build(entries));
    BrevaneLog::trace(QStringLiteral("index updated live, now %1 entries").arg(entries.size()));
    writeCache(entries);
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

void FileIndex::scanChunk(const Snapshot& s, const Matcher::Query& query, size_t begin, size_t end, size_t limit,
                          std::vector<Candidate>& best) {
  best.clear();
  if (limit == 0 || query.count == 0) return;
  best.reserve(limit);
  const char* bytes = s.bytes.constData();
  const uint32_t* masks = s.masks.data();
  const uint32_t* symbols = s.symbolMasks.data();
  const uint32_t querySymbols = symbolMask(query.bytes, query.count, query.severalWords);
  // A heap with the worst kept candidate on top. Entries come in index order, so a new one
  // that only ties the worst loses to it: the earlier entry wins a tie.
  const auto better = [](const Candidate& a, const Candidate& b) { return worse(b, a); };
  const uint32_t queryMask = query.mask;
  const char* queryBytes = query.bytes;
  const size_t queryCount = query.count;
  const bool severalWords = query.severalWords;
  // Block by block: first the mask tests without a branch, gathering the entries that pass,
  // then the matcher over those.
  constexpr size_t kBlock = 2048;
  uint32_t passing[kBlock];
  for (size_t blockStart = begin; blockStart < end; blockStart += kBlock) {
    const size_t blockEnd = std::min(blockStart + kBlock, end);
    size_t count = 0;
    for (size_t i = blockStart; i < blockEnd; ++i) {
      passing[count] = uint32_t(i);
      count += ((queryMask & ~masks[i]) | (querySymbols & ~symbols[i])) == 0;
    }
    for (size_t k = 0; k < count; ++k) {
      const size_t i = passing[k];
      const size_t start = size_t(s.starts[i]);
      const size_t length = s.lens[i];
      const double score = severalWords ? Matcher::scoreWords(queryBytes, queryCount, bytes, start, length)
                                        : Matcher::scoreWord(queryBytes, queryCount, bytes, start, length);
      if (score <= 0) continue;
      if (best.size() < limit) {
        best.push_back(Candidate{int32_t(i), score});
        std::push_heap(best.begin(), best.end(), better);
      } else if (score > best.front().score) {
        std::pop_heap(best.begin(), best.end(), better);
        best.back() = Candidate{int32_t(i), score};
        std::push_heap(best.begin(), best.end(), better);
      }
    }
  }
  // Best first; at equal scores the earlier entry first.
  std::sort(best.begin(), best.end(), [](const Candidate& a, const Candidate& b) { return worse(b, a); });
}

void FileIndex::scanChunks(const Snapshot& s, const QByteArray& query, size_t limit,
                           const std::function<void(size_t chunks)>& begin,
                           const std::function<void(size_t chunk, const std::vector<Candidate>& best)>& done) {
  const size_t n = s.count();
  if (n == 0 || query.isEmpty() || limit == 0) return;
  const Matcher::Query q(query);
  const size_t chunks = size_t(chunkCount(n));
  const size_t size = n / chunks + (n % chunks ? 1 : 0);
  begin(chunks);
  ConcurrentLoop::run(chunks, [&](size_t k) {
    const size_t first = std::min(k * size, n);
    std::vector<Candidate> best;
    scanChunk(s, q, first, std::min(first + size, n), limit, best);
    done(k, best);
  });
}

std::vector<FileIndex::Candidate> FileIndex::scan(const Snapshot& s, const QByteArray& query, size_t limit) {
  std::vector<std::vector<Candidate>> found;
  scanChunks(s, query, limit, [&](size_t chunks) { found.resize(chunks); },
             [&](size_t k, const std::vector<Candidate>& best) { found[k] = best; });
  // Chunk by chunk, in entry order, so that equal scores always rank the same way.
  std::vector<Candidate> all;
  for (const auto& list : found) all.insert(all.end(), list.begin(), list.end());
  return all;
}

double FileIndex::contextMultiplier(const QString& path) { return contextMultiplier(QByteArrayView(encoded(path))); }

namespace {
// Whether folder + "/" + name begins with the prefix, without joining them.
bool joinedStartsWith(QByteArrayView folder, bool hasFolder, QByteArrayView name, QByteArrayView prefix) {
  if (!hasFolder) return name.startsWith(prefix);
  if (prefix.size() <= folder.size()) return folder.startsWith(prefix);
  return prefix.startsWith(folder) && prefix[folder.size()] == '/' && name.startsWith(prefix.sliced(folder.size() + 1));
}

// The multiplier of folder + "/" + name (or of the name alone when there is no folder).
double contextOf(QByteArrayView folder, bool hasFolder, QByteArrayView name) {
  const QByteArrayView ext = extensionOf(name);
  double m = 0.8;
  if (!ext.isEmpty()) m = ext.size() <= 16 && documentExtensionSet().count(lowered(ext)) ? 1.6 : 1.0;
  static const QList<QByteArray> preferred = encodedAll(FileIndex::preferredLocations());
  for (const QByteArray& location : preferred) {
    if (joinedStartsWith(folder, hasFolder, name, location)) {
      m *= 1.5;
      break;
    }
  }
  const qsizetype depth = hasFolder ? folder.count('/') + 1 : 0;
  if (depth >= 7) m *= std::max(1.0 - 0.06 * double(depth - 6), 0.45);
  return m;
}
}  // namespace

double FileIndex::contextMultiplier(QByteArrayView path) {
  const qsizetype slash = path.lastIndexOf('/');
  if (slash < 0) return contextOf({}, false, path);
  return contextOf(path.first(slash), true, path.sliced(slash + 1));
}

QList<SearchResult> FileIndex::search(const QByteArray& query, int limit, const Frecency& frecency) {
  return search(query, limit, [&frecency](const QString& path) { return frecency.multiplier(path); });
}

namespace {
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

// What the ranking needs of a candidate apart from its recent use: its path and its place.
struct FileIndex::Prepared {
  int32_t index;
  double raw;
  double context;
  QString path;
};

void FileIndex::prepare(const Snapshot& s, const std::vector<Candidate>& candidates, std::vector<Prepared>& out) {
  out.reserve(out.size() + candidates.size());
  for (const Candidate& c : candidates) {
    const size_t i = size_t(c.index);
    const QByteArrayView folder = s.folderBytes(i);
    const QByteArrayView name = s.nameBytes(i);
    const bool hasFolder = s.folderOf[i] >= 0;
    out.push_back({c.index, c.score, contextOf(folder, hasFolder, name), joinedPath(folder, hasFolder, name)});
  }
}

QList<SearchResult> FileIndex::search(const QByteArray& query, int limit,
                                      const std::function<double(const QString&)>& weight) {
  const std::shared_ptr<const Snapshot> table = snapshot();
  if (!table || table->empty() || query.isEmpty() || limit < 1) return {};
  // Each worker also makes its candidates' paths and place multipliers; the recent-use store is
  // asked here, once per candidate, not from the workers.
  std::vector<std::vector<Prepared>> prepared;
  scanChunks(*table, query, size_t(limit), [&](size_t chunks) { prepared.resize(chunks); },
             [&](size_t k, const std::vector<Candidate>& best) { prepare(*table, best, prepared[k]); });
  std::vector<Prepared> all;
  for (auto& list : prepared) std::move(list.begin(), list.end(), std::back_inserter(all));
  return rows(*table, std::move(all), limit, weight);
}

QList<SearchResult> FileIndex::rank(const Snapshot& snapshot, const std::vector<Candidate>& candidates, int limit,
                                    const std::function<double(const QString&)>& weight) {
  std::vector<Prepared> prepared;
  prepare(snapshot, candidates, prepared);
  return rows(snapshot, std::move(prepared), limit, weight);
}

QList<SearchResult> FileIndex::rows(const Snapshot& table, std::vector<Prepared> prepared, int limit,
                                    const std::function<double(const QString&)>& weight) {
  struct Ranked {
    double score;
    Prepared* item;
  };
  std::vector<Ranked> ranked;
  ranked.reserve(prepared.size());
  for (Prepared& p : prepared) ranked.push_back({(p.raw * (weight ? weight(p.path) : 1.0)) * p.context, &p});
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) { return a.score > b.score; });

  QList<SearchResult> out;
  const size_t count = std::min(ranked.size(), size_t(limit));
  out.reserve(qsizetype(count));
  QHash<int32_t, QString> crumbs;  // rows often share a folder
  for (size_t k = 0; k < count; ++k) {
    const Ranked& r = ranked[k];
    const size_t i = size_t(r.item->index);
    const int32_t folder = table.folderOf[i];
    auto crumb = crumbs.constFind(folder);
    if (crumb == crumbs.constEnd()) crumb = crumbs.insert(folder, PathBytes::display(Breadcrumbs::of(table.folder(i))));
    SearchResult row;
    row.id = r.item->path;
    row.title = PathBytes::display(table.name(i));
    row.subtitle = *crumb;
    row.path = std::move(r.item->path);
    row.kind = table.isDir[i] ? ResultKind::folder : ResultKind::file;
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
  const Entries entries = Entries::from(paths, dirs);
  replaceIndexedPaths(entries);
  install(build(entries));
}
