/*
 * Watches folder trees with inotify and passes the paths that changed, in batches, to a callback
 * on the caller's queue. start() registers the trees of the roots on the calling thread and then
 * starts one reader, whose poll loop reads events, keeps the watch maps in step with the tree and
 * delivers what is pending. The maps and the pending list carry no lock, because only the reader
 * touches them once it runs; the flags and the count read from outside are atomics. Destruction
 * sets the stop flag, wakes the poll and joins the reader.
 */
#include "platform/FileEvents.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QSet>
#include <atomic>
#include <cerrno>
#include <map>
#include <thread>
#include <unordered_map>
#include <vector>

#include "foundation/BrevaneLog.h"
#include "foundation/PathBytes.h"
#include "foundation/SerialQueue.h"

namespace {
using Clock = std::chrono::steady_clock;

// Names coming and going are watched, writes to a file's contents are not. IN_ONLYDIR with
// IN_DONT_FOLLOW refuses anything but a real folder, so a symbolic link found in the tree cannot
// lead the watches out of it.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

// Some file systems leave the entry type unknown; only then is lstat paid for. A symbolic link
// does not count as a folder.
bool isDirectory(const QByteArray& path, unsigned char type) {
  if (type == DT_DIR) return true;
  if (type != DT_UNKNOWN) return false;
  struct stat st{};
  return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}
// A name inside a folder; the file-system root needs no second slash.
QByteArray joined(const QByteArray& folder, const char* name) {
  return (folder == "/" ? folder : folder + '/') + name;
}
}  // namespace

// Held by the stream, the reader and each queued callback, so a callback that runs after the
// stream is gone still finds valid memory; the descriptors close with the last holder.
struct FileEventStream::State {
  Options options;
  QList<QByteArray> roots;
  int fd = -1;
  int wakeFd = -1;
  std::thread reader;
  std::atomic<bool> stopped{false};
  std::atomic<int> watched{0};
  std::atomic<bool> limit{false};

  // Touched by one thread at a time: the starting thread, then only the reader.
  std::unordered_map<int, QByteArray> pathOf;
  std::map<QByteArray, int> watchOf;
  QList<QByteArray> pending;
  QSet<QByteArray> pendingSet;
  bool delivered = false;
  Clock::time_point lastDelivery;

  ~State() {
    if (fd >= 0) ::close(fd);
    if (wakeFd >= 0) ::close(wakeFd);
  }

  void note(const QByteArray& path) {
    if (!pendingSet.contains(path)) {
      pendingSet.insert(path);
      pending.append(path);
    }
  }

  bool addWatch(const QByteArray& folder) {
    int wd = -1;
    // A folder already watched passes the test limit, since adding it again takes no new watch.
    if (options.watchLimitForTesting > 0 && int(pathOf.size()) >= options.watchLimitForTesting && !watchOf.count(folder))
      errno = ENOSPC;
    else
      wd = ::inotify_add_watch(fd, folder.constData(), kWatchMask);
    if (wd < 0) {
      if (errno == ENOSPC && !limit.exchange(true)) {
        BrevaneLog::trace(QStringLiteral(
            "could not watch every folder for changes: the system limit of inotify watches "
            "(fs.inotify.max_user_watches) is reached; the other folders are kept current by full crawls"));
      }
      return false;
    }
    // The same folder reached by a new path (moved back in, say) keeps its watch number.
    if (const auto old = pathOf.find(wd); old != pathOf.end() && old->second != folder) watchOf.erase(old->second);
    pathOf[wd] = folder;
    watchOf[folder] = wd;
    watched.store(int(pathOf.size()));
    return true;
  }

  // Watches a folder and every folder below it that may be watched. With `report`, everything
  // found inside is noted as changed: it may have appeared before its folder was watched.
  void addTree(const QByteArray& top, bool report) {
    std::vector<QByteArray> stack{top};
    while (!stack.empty()) {
      const QByteArray folder = std::move(stack.back());
      stack.pop_back();
      // The watch goes on before the folder is listed: an entry made in between shows up in the
      // listing, as an event or as both. Listing first would leave a gap in which it is missed.
      if (!addWatch(folder)) continue;
      DIR* dir = ::opendir(folder.constData());
      if (!dir) continue;
      while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        const QByteArray child = joined(folder, name);
        if (report) note(child);
        if (isDirectory(child, entry->d_type) && options.shouldWatch(child)) stack.push_back(child);
      }
      ::closedir(dir);
    }
  }

  // Forgets the watches of a folder and of everything below it.
  void removeTree(const QByteArray& top) {
    // The number leaves pathOf at once, so events still queued for it are ignored by readEvents.
    const auto drop = [this](std::map<QByteArray, int>::iterator it) {
      ::inotify_rm_watch(fd, it->second);
      pathOf.erase(it->second);
      return watchOf.erase(it);
    };
    if (auto it = watchOf.find(top); it != watchOf.end()) drop(it);
    // The slash keeps siblings out: dropping /a/b takes /a/b/c but not /a/bc. The folder itself is
    // dropped separately, as a name like /a/b-x sorts between /a/b and /a/b/.
    const QByteArray prefix = top + '/';
    for (auto it = watchOf.lower_bound(prefix); it != watchOf.end() && it->first.startsWith(prefix);) it = drop(it);
    watched.store(int(pathOf.size()));
  }

  // Returns true when the kernel dropped events.
  bool readEvents() {
    alignas(inotify_event) char buffer[64 * 1024];
    bool lost = false;
    for (;;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got <= 0) break;
      for (ssize_t offset = 0; offset < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        // Moved on before any continue below. The length of the name varies, padding included: a
        // 16-byte header with a len of 16 puts the next event 32 bytes on.
        offset += ssize_t(sizeof(inotify_event) + event->len);
        if (event->mask & IN_Q_OVERFLOW) {
          lost = true;
          continue;
        }
        const auto found = pathOf.find(event->wd);
        if (found == pathOf.end()) continue;
        // A copy, because the map entry may be erased below while the path is still needed.
        const QByteArray folder = found->second;
        if (event->mask & IN_IGNORED) {
          // The path may by now belong to a newer watch, whose entry must stay.
          if (auto it = watchOf.find(folder); it != watchOf.end() && it->second == event->wd) watchOf.erase(it);
          pathOf.erase(found);
          watched.store(int(pathOf.size()));
          continue;
        }
        if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
          // Other folders are reported by their parent; a root has none that is watched.
          if (roots.contains(folder)) {
            note(folder);
            removeTree(folder);
          }
          continue;
        }
        if (event->len == 0) continue;
        const QByteArray path = joined(folder, event->name);
        note(path);
        if (event->mask & IN_ISDIR) {
          if (event->mask & (IN_DELETE | IN_MOVED_FROM)) removeTree(path);
          // A folder moved in brings its contents under a single event, hence the report of
          // everything inside.
          if ((event->mask & (IN_CREATE | IN_MOVED_TO)) && options.shouldWatch(path)) addTree(path, true);
        }
      }
    }
    return lost;
  }

  void deliver(const std::shared_ptr<State>& self) {
    QStringList paths;
    paths.reserve(pending.size());
    for (const QByteArray& path : pending) paths.append(PathBytes::decode(path));
    pending.clear();
    pendingSet.clear();
    delivered = true;
    lastDelivery = Clock::now();
    options.queue->async([self, paths] {
      if (!self->stopped.load()) self->options.onChanges(paths);
    });
  }

  void run(const std::shared_ptr<State>& self) {
    for (;;) {
      int timeout = -1;
      if (!pending.isEmpty()) {
        const auto due = lastDelivery + options.latency;
        const auto now = Clock::now();
        // Rounded up: 0.4 ms left gives a timeout of 1, where 0 would make poll spin until the
        // batch is due. The first batch waits for nothing.
        timeout = (!delivered || now >= due)
                      ? 0
                      : int(std::chrono::ceil<std::chrono::milliseconds>(due - now).count());
      }
      pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
      const int ready = ::poll(fds, 2, timeout);
      if (ready < 0 && errno != EINTR) return;
      if (stopped.load() || (fds[1].revents & POLLIN)) return;
      if (fds[0].revents & POLLIN) {
        if (readEvents() && options.onLostEvents) {
          options.queue->async([self] {
            if (!self->stopped.load()) self->options.onLostEvents();
          });
        }
      }
      if (!pending.isEmpty() && (!delivered || Clock::now() >= lastDelivery + options.latency)) deliver(self);
    }
  }
};

FileEventStream::FileEventStream(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<FileEventStream> FileEventStream::start(Options options) {
  auto state = std::make_shared<State>();
  state->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  state->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (state->fd < 0 || state->wakeFd < 0 || !options.queue || !options.onChanges) return nullptr;
  if (!options.shouldWatch) options.shouldWatch = [](const QByteArray&) { return true; };
  state->options = std::move(options);
  for (const QString& root : state->options.roots) {
    // Kept without trailing slashes, "/data/" as "/data": joined adds its own slash, and
    // readEvents compares watched paths with these roots.
    QByteArray native = QFile::encodeName(root);
    while (native.size() > 1 && native.endsWith('/')) native.chop(1);
    state->roots.append(native);
  }
  // Done before the reader exists, while the maps still belong to this thread; events arriving
  // meanwhile wait in the kernel's queue.
  for (const QByteArray& root : state->roots) state->addTree(root, false);
  state->reader = std::thread([state] { state->run(state); });
  return std::unique_ptr<FileEventStream>(new FileEventStream(state));
}

FileEventStream::~FileEventStream() {
  // The flag comes first, so the woken reader sees it and callbacks still queued skip their work;
  // one already running is not waited for.
  state_->stopped.store(true);
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(state_->wakeFd, &one, sizeof one);
  if (state_->reader.joinable()) state_->reader.join();
}

int FileEventStream::watchedFolders() const { return state_->watched.load(); }
bool FileEventStream::limitReached() const { return state_->limit.load(); }
