#include "platform/files/FileEvents.h"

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
#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "foundation/BrevaneLog.h"
#include "foundation/PathBytes.h"
#include "foundation/SerialQueue.h"

namespace {
using Clock = std::chrono::steady_clock;

constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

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

struct FileEventStream::State {
  Options options;
  QList<QByteArray> roots;
  int fd = -1;
  int wakeFd = -1;
  std::thread reader;
  std::atomic<bool> stopped{false};
  std::atomic<int> watched{0};
  std::atomic<bool> limit{false};

  // The watched folders by watch number, ascending (the kernel hands the numbers out in rising
  // order): each is its parent's watch and its own name, a root its whole path, so no path is
  // kept whole twice and a folder moved inside the tree takes everything below it along.
  struct Watch {
    int32_t wd = -1;
    int32_t parent = -1;
    uint32_t nameStart = 0;
    uint32_t nameLength = 0;
    bool live = false;
  };
  // Touched by one thread at a time: the starting thread, then only the reader.
  std::vector<Watch> watches;
  QByteArray names;
  qsizetype deadNameBytes = 0;
  int liveCount = 0;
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

  std::vector<Watch>::iterator slot(int wd) {
    return std::lower_bound(watches.begin(), watches.end(), wd, [](const Watch& w, int n) { return w.wd < n; });
  }
  Watch* watch(int wd) {
    const auto it = slot(wd);
    return it != watches.end() && it->wd == wd && it->live ? &*it : nullptr;
  }
  const Watch* watch(int wd) const { return const_cast<State*>(this)->watch(wd); }
  QByteArrayView nameOf(const Watch& w) const { return QByteArrayView(names.constData() + w.nameStart, w.nameLength); }

  QByteArray pathOf(int wd) const {
    std::vector<QByteArrayView> parts;
    for (const Watch* w = watch(wd); w && parts.size() < 4096; w = watch(w->parent)) {
      parts.push_back(nameOf(*w));
      if (w->parent < 0) break;
    }
    QByteArray path;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
      if (it != parts.rbegin() && !path.endsWith('/')) path.append('/');
      path.append(*it);
    }
    return path;
  }

  // The watch of a folder's child of that name, or -1.
  int childOf(int parent, QByteArrayView name) const {
    for (const Watch& w : watches)
      if (w.live && w.parent == parent && nameOf(w) == name) return w.wd;
    return -1;
  }

  // Watches a folder: its path, and its parent's watch with its name there (-1 and the path for
  // a root). The watch number, or -1.
  int addWatch(const QByteArray& folder, int parent, QByteArrayView name) {
    int wd = -1;
    if (options.watchLimitForTesting > 0 && liveCount >= options.watchLimitForTesting &&
        (parent < 0 || childOf(parent, name) < 0))
      errno = ENOSPC;
    else
      wd = ::inotify_add_watch(fd, folder.constData(), kWatchMask);
    if (wd < 0) {
      if (errno == ENOSPC && !limit.exchange(true)) {
        BrevaneLog::trace(QStringLiteral(
            "could not watch every folder for changes: the system limit of inotify watches "
            "(fs.inotify.max_user_watches) is reached; the other folders are kept current by full crawls"));
      }
      return -1;
    }
    auto at = slot(wd);
    if (at == watches.end() || at->wd != wd) at = watches.insert(at, Watch{wd});
    // The same folder reached by a new path (moved back in, say) keeps its watch number.
    Watch& w = *at;
    if (w.live) {
      deadNameBytes += w.nameLength;
    } else {
      w.live = true;
      ++liveCount;
    }
    w.parent = parent;
    w.nameStart = uint32_t(names.size());
    w.nameLength = uint32_t(name.size());
    names.append(name);
    watched.store(liveCount);
    return wd;
  }

  void forget(int wd) {
    Watch* w = watch(wd);
    if (!w) return;
    w->live = false;
    deadNameBytes += w->nameLength;
    --liveCount;
    watched.store(liveCount);
    // Forgotten folders pile up as the tree changes; now and then they are dropped.
    if (watches.size() > 64 && size_t(liveCount) < watches.size() / 2) {
      QByteArray kept;
      kept.reserve(names.size() - deadNameBytes);
      std::vector<Watch> live;
      live.reserve(size_t(liveCount));
      for (Watch each : watches) {
        if (!each.live) continue;
        const uint32_t start = uint32_t(kept.size());
        kept.append(nameOf(each));
        each.nameStart = start;
        live.push_back(each);
      }
      names = std::move(kept);
      watches = std::move(live);
      deadNameBytes = 0;
    }
  }

  // Watches a folder and every folder below it that may be watched. With `report`, everything
  // found inside is noted as changed: it may have appeared before its folder was watched.
  void addTree(const QByteArray& top, int parent, QByteArrayView name, bool report) {
    struct Pending {
      QByteArray path;
      int parent;
      qsizetype nameAt;  // where the name starts in `path`
    };
    std::vector<Pending> stack{{top, parent, top.size() - name.size()}};
    while (!stack.empty()) {
      const Pending folder = std::move(stack.back());
      stack.pop_back();
      const int wd = addWatch(folder.path, folder.parent, QByteArrayView(folder.path).sliced(folder.nameAt));
      if (wd < 0) continue;
      DIR* dir = ::opendir(folder.path.constData());
      if (!dir) continue;
      while (const dirent* entry = ::readdir(dir)) {
        const char* child = entry->d_name;
        if (child[0] == '.' && (child[1] == 0 || (child[1] == '.' && child[2] == 0))) continue;
        // Only folders are watched: a file's path is made only when it is reported.
        const bool mayBeFolder = entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN;
        if (!report && !mayBeFolder) continue;
        QByteArray path = joined(folder.path, child);
        if (report) note(path);
        if (mayBeFolder && isDirectory(path, entry->d_type) && options.shouldWatch(path)) {
          const qsizetype nameAt = path.size() - qsizetype(std::strlen(child));
          stack.push_back({std::move(path), wd, nameAt});
        }
      }
      ::closedir(dir);
    }
  }

  // Forgets the watches of a folder and of everything below it.
  void removeTree(int top) {
    if (!watch(top)) return;
    // A folder is removed only once it is empty, so a tree deleted from the bottom up is met one
    // folder without watched children at a time: those need no walk over every watch.
    if (std::none_of(watches.begin(), watches.end(), [top](const Watch& w) { return w.live && w.parent == top; })) {
      ::inotify_rm_watch(fd, top);
      forget(top);
      return;
    }
    // Every watch whose chain of parents reaches the top; what is known of a watch on the way
    // (1 below, 0 not) is kept for the watches after it.
    std::vector<int8_t> known(watches.size(), -1);
    std::vector<size_t> chain;
    for (size_t k = 0; k < watches.size(); ++k) {
      chain.clear();
      int8_t answer = 0;
      for (size_t at = k;;) {
        if (known[at] >= 0) {
          answer = known[at];
          break;
        }
        const Watch& w = watches[at];
        chain.push_back(at);
        if (!w.live || chain.size() > 4096) break;
        if (w.wd == top) {
          answer = 1;
          break;
        }
        const auto parent = slot(w.parent);
        if (parent == watches.end() || parent->wd != w.parent) break;
        at = size_t(parent - watches.begin());
      }
      for (const size_t at : chain) known[at] = answer;
    }
    std::vector<int> below;
    for (size_t k = 0; k < watches.size(); ++k)
      if (known[k] == 1) below.push_back(watches[k].wd);
    for (const int wd : below) {
      ::inotify_rm_watch(fd, wd);
      forget(wd);
    }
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
        offset += ssize_t(sizeof(inotify_event) + event->len);
        if (event->mask & IN_Q_OVERFLOW) {
          lost = true;
          continue;
        }
        const Watch* found = watch(event->wd);
        if (!found) continue;
        if (event->mask & IN_IGNORED) {
          forget(event->wd);
          continue;
        }
        if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
          // Other folders are reported by their parent; a root has none that is watched.
          if (found->parent < 0) {
            note(pathOf(event->wd));
            removeTree(event->wd);
          }
          continue;
        }
        if (event->len == 0) continue;
        const QByteArray path = joined(pathOf(event->wd), event->name);
        note(path);
        if (event->mask & IN_ISDIR) {
          const QByteArrayView name(event->name, qsizetype(std::strlen(event->name)));
          if (event->mask & (IN_DELETE | IN_MOVED_FROM)) removeTree(childOf(event->wd, name));
          if ((event->mask & (IN_CREATE | IN_MOVED_TO)) && options.shouldWatch(path)) addTree(path, event->wd, name, true);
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
    QByteArray native = QFile::encodeName(root);
    while (native.size() > 1 && native.endsWith('/')) native.chop(1);
    state->roots.append(native);
  }
  for (const QByteArray& root : state->roots) state->addTree(root, -1, root, false);
  state->reader = std::thread([state] { state->run(state); });
  return std::unique_ptr<FileEventStream>(new FileEventStream(state));
}

FileEventStream::~FileEventStream() {
  state_->stopped.store(true);
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(state_->wakeFd, &one, sizeof one);
  if (state_->reader.joinable()) state_->reader.join();
}

int FileEventStream::watchedFolders() const { return state_->watched.load(); }
bool FileEventStream::limitReached() const { return state_->limit.load(); }
