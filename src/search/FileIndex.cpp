// The index itself: its lifetime, the fixed lists and roots, the crawls that replace its table,
// and the live changes that correct it. The crawl, the search table, the scan, the ranking and
// the cache are parts of their own (FileIndexParts.h names them).
#include "search/FileIndex.h"

#include <malloc.h>
#include <sys/stat.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <string_view>

#include "foundation/BrevaneLog.h"
#include "foundation/SearchBenchmarkState.h"
#include "foundation/SerialQueue.h"
#include "platform/files/FileEvents.h"
#include "search/FileAccess.h"
#include "search/FileIndexParts.h"

using namespace FileIndexParts;

namespace {
QString homeFolder() { return QDir::homePath(); }

qint64 nowMSecs() { return QDateTime::currentMSecsSinceEpoch(); }
}  // namespace

namespace FileIndexParts {
void returnFreedMemory() { ::malloc_trim(0); }
}  // namespace FileIndexParts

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
  const size_t cap = crawlCap();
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
