#include "control/ControlServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <algorithm>
#include <deque>
#include <vector>

#include "foundation/BrevaneLog.h"
#include "foundation/MainThread.h"
#include "foundation/PrivateStore.h"
#include "foundation/SerialQueue.h"

namespace {
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// At most this many connections are served at once. When all places are taken, the connection
// that has waited longest without sending a byte gives its place to the next one; while every
// place holds a command under way, newcomers wait in the listen backlog.
constexpr size_t kMaxConnections = 32;
// After the reply, what the client still sends is read and dropped for this long, so that
// closing never resets a connection whose client has not read its reply yet.
constexpr int kDrainMilliseconds = 1000;

QString errnoText() { return qt_error_string(errno); }

// The reply is made on the main thread and collected by the loop, possibly after its time limit.
struct ReplyHolder {
  std::mutex lock;
  bool done = false;
  QString text;
};

// Wakes the loop's poll from another thread. Shared with every pending handler, so the pipe stays
// open until the last of them has written to it.
struct WakePipe {
  int fds[2] = {-1, -1};
  WakePipe() {
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) fds[0] = fds[1] = -1;
  }
  ~WakePipe() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  void wake() const {
    const char byte = 1;
    if (fds[1] >= 0) [[maybe_unused]] ssize_t n = ::write(fds[1], &byte, 1);
  }
  void drain() const {
    char buffer[64];
    while (fds[0] >= 0 && ::read(fds[0], buffer, sizeof buffer) > 0) {
    }
  }
};

struct Connection {
  enum class Stage { reading, waiting, writing, draining };
  int fd = -1;
  Stage stage = Stage::reading;
  QByteArray input;
  QByteArray output;
  qsizetype sent = 0;
  Clock::time_point deadline;
  std::shared_ptr<ReplyHolder> reply;
  bool done = false;  // to be closed
};

// What the bytes read so far make: nothing yet, a complete command, one that is too long, one
// that stopped short of its line feed, or no command at all.
enum class Reading { more, command, tooLong, incomplete, nothing };

// Only a line feed completes a command: a command cut short ("quicklink delete g" of "quicklink
// delete gh") would otherwise run as it stands once the client stops sending or time runs out.
Reading judge(const QByteArray& input, bool ended, QByteArray* command) {
  const qsizetype lineFeed = input.indexOf('\n');
  const qsizetype length = lineFeed >= 0 ? lineFeed : input.size();
  if (length > ControlServer::kMaxCommandBytes) return Reading::tooLong;
  if (lineFeed >= 0) {
    *command = input.left(length);
    return Reading::command;
  }
  if (!ended) return Reading::more;
  return input.isEmpty() ? Reading::nothing : Reading::incomplete;
}

// A connection that has sent nothing so far, not even bytes still waiting in its socket.
bool sentNothing(const Connection& c) {
  if (c.stage != Connection::Stage::reading || !c.input.isEmpty()) return false;
  char byte = 0;
  const ssize_t n = ::recv(c.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

// Why a socket cannot be made at the path, after clearing a stale one of our own.
std::optional<QString> clearPath(const QByteArray& native) {
  struct stat st{};
  if (::lstat(native.constData(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return errnoText();
  }
  if (S_ISLNK(st.st_mode)) return QStringLiteral("a symbolic link is there");
  if (S_ISDIR(st.st_mode)) return QStringLiteral("a folder is there");
  if (!S_ISSOCK(st.st_mode)) return QStringLiteral("a file that is not a socket is there");
  if (st.st_uid != ::geteuid()) return QStringLiteral("a socket of another user is there");
  // A socket that still answers belongs to a running program; only a dead one is replaced.
  const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe >= 0) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    const bool live = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(probe);
    if (live) return QStringLiteral("another program is listening there");
  }
  if (::unlink(native.constData()) != 0) return errnoText();
  return std::nullopt;
}
}  // namespace

struct ControlServer::Loop {
  std::shared_ptr<WakePipe> wake = std::make_shared<WakePipe>();
  std::atomic<bool> stopping{false};
};

ControlServer::ControlServer() = default;

ControlServer::~ControlServer() {
  stop();
  queue_.reset();
}

QString ControlServer::socketPath() {
  static const QString path = [] {
    const QString env = QString::fromLocal8Bit(qgetenv("BREVANE_CONTROL_SOCKET"));
    if (!env.isEmpty()) return env;
    return PrivateStore::directory() + QStringLiteral("/control.sock");
  }();
  return path;
}

std::optional<QString> ControlServer::start(Handler handler) {
  if (!isEnabled()) return std::nullopt;
  const QString path = socketPath();
  const QByteArray native = QFile::encodeName(path);
  const auto refuse = [&](const QString& reason) { return std::optional<QString>(path + QStringLiteral(": ") + reason); };
  // A longer path would be cut and the socket would appear somewhere else.
  constexpr size_t kLongest = sizeof(sockaddr_un::sun_path) - 1;
  if (size_t(native.size()) > kLongest)
    return refuse(QStringLiteral("the path is %1 bytes long; a socket address holds at most %2").arg(native.size()).arg(kLongest));

  const QString folder = QFileInfo(path).absolutePath();
  if (!QFileInfo::exists(folder)) {
    QDir().mkpath(QFileInfo(folder).absolutePath());
    ::mkdir(QFile::encodeName(folder).constData(), 0700);
  }
  if (auto why = clearPath(native)) return refuse(*why);

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return refuse(errnoText());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, native.constData(), static_cast<size_t>(native.size()));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::chmod(native.constData(), 0600) != 0 || ::listen(fd, 4) != 0) {
    const QString why = errnoText();
    ::close(fd);
    return refuse(why);
  }
  struct stat made{};
  if (::lstat(native.constData(), &made) == 0) {
    socketFile_ = native;
    socketDevice_ = made.st_dev;
    socketInode_ = made.st_ino;
  }
  listener_ = fd;
  loop_ = std::make_shared<Loop>();
  {
    std::lock_guard guard(loopLock_);
    loopRunning_ = true;
  }
  queue_ = std::make_unique<SerialQueue>(QStringLiteral("brevane.control"));
  queue_->async([this, handler = std::move(handler)] {
    serve(handler);
    std::lock_guard guard(loopLock_);
    loopRunning_ = false;
    loopEnded_.notify_all();
  });
  BrevaneLog::trace(QStringLiteral("control channel listening at ") + path);
  return std::nullopt;
}

void ControlServer::stop() {
  const int fd = listener_.exchange(-1);
  if (fd < 0) return;
  loop_->stopping = true;
  loop_->wake->wake();
  // The program may end right after this: let the replies being written go out.
  if (queue_ && !queue_->isCurrent()) {
    std::unique_lock wait(loopLock_);
    loopEnded_.wait_for(wait, std::chrono::seconds(2), [this] { return !loopRunning_; });
  }
  ::close(fd);
  // Only our own socket goes: a file another program has put at the path since stays.
  struct stat now{};
  if (!socketFile_.isEmpty() && ::lstat(socketFile_.constData(), &now) == 0 && S_ISSOCK(now.st_mode) &&
      now.st_dev == socketDevice_ && now.st_ino == socketInode_)
    ::unlink(socketFile_.constData());
}

void ControlServer::serve(Handler handler) {
  const std::shared_ptr<Loop> loop = loop_;
  const std::shared_ptr<WakePipe> wake = loop->wake;
  const int listener = listener_.load();
  std::vector<std::unique_ptr<Connection>> connections;
  // Complete commands wait here; one at a time is handed to the main thread.
  std::deque<Connection*> ready;
  Connection* running = nullptr;
  std::optional<Clock::time_point> stoppedAt;

  const auto reply = [&](Connection* c, const QByteArray& text) {
    c->output = text + '\n';
    c->sent = 0;
    c->stage = Connection::Stage::writing;
    c->deadline = Clock::now() + milliseconds(kSendMilliseconds);
  };
  const auto dispatch = [&] {
    while (!running && !ready.empty()) {
      Connection* c = ready.front();
      ready.pop_front();
      // Nothing new runs once the program is ending.
      if (loop->stopping) {
        reply(c, QByteArray());
        continue;
      }
      c->stage = Connection::Stage::waiting;
      c->deadline = Clock::now() + std::chrono::seconds(kReplySeconds);
      c->reply = std::make_shared<ReplyHolder>();
      running = c;
      const QString command = QString::fromUtf8(c->input).trimmed();
      MainThread::async([holder = c->reply, wake, handler, command] {
        QString text = handler(command);
        {
          std::lock_guard guard(holder->lock);
          holder->text = std::move(text);
          holder->done = true;
        }
        wake->wake();
      });
    }
  };

  for (;;) {
    const bool stopping = loop->stopping.load();
    if (stopping && !stoppedAt) stoppedAt = Clock::now();
    // At shutdown only the replies under way are finished, within a moment.
    if (stopping && (connections.empty() || Clock::now() - *stoppedAt > std::chrono::milliseconds(1900))) break;

    // ---- Wait for something to do ----
    std::vector<pollfd> fds;
    fds.push_back({wake->fds[0], POLLIN, 0});
    // A full table still accepts while one of its places is held by a connection that has sent
    // nothing: a crowd of silent clients must not keep a real one waiting for their deadlines.
    const auto idleFirst = [&]() -> std::vector<std::unique_ptr<Connection>>::iterator {
      return std::find_if(connections.begin(), connections.end(), [](const auto& c) { return sentNothing(*c); });
    };
    const bool accepting = !stopping && (connections.size() < kMaxConnections || idleFirst() != connections.end());
    if (accepting) fds.push_back({listener, POLLIN, 0});
    Clock::time_point next = Clock::now() + std::chrono::seconds(60);
    for (const auto& c : connections) {
      short events = 0;
      if (c->stage == Connection::Stage::reading || c->stage == Connection::Stage::draining) events = POLLIN;
      if (c->stage == Connection::Stage::writing) events = POLLOUT;
      fds.push_back({c->fd, events, 0});
      next = std::min(next, c->deadline);
    }
    const auto wait = std::chrono::duration_cast<milliseconds>(next - Clock::now()).count();
    const int timeout = stopping ? 50 : int(std::clamp<long long>(wait + 1, 0, 60000));
    if (::poll(fds.data(), nfds_t(fds.size()), timeout) < 0 && errno != EINTR) break;
    wake->drain();
    const auto now = Clock::now();

    // ---- New connections ----
    if (accepting && (fds[1].revents & POLLIN)) {
      for (;;) {
        // The oldest connection that has sent nothing makes room; it asked nothing, so it gets
        // no reply.
        const bool full = connections.size() >= kMaxConnections;
        const auto idle = full ? idleFirst() : connections.end();
        if (full && idle == connections.end()) break;
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0) break;
        // Unless it spoke up meanwhile: then the table holds one more until a place is free.
        if (full && sentNothing(**idle)) {
          ::close((*idle)->fd);
          connections.erase(idle);
        }
        // Only the user who runs the program may drive it.
        ucred peer{};
        socklen_t length = sizeof(peer);
        if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid()) {
          ::close(client);
          continue;
        }
        auto c = std::make_unique<Connection>();
        c->fd = client;
        c->deadline = now + milliseconds(kCommandMilliseconds);
        connections.push_back(std::move(c));
      }
    }

    // ---- Each connection on its own ----
    for (const auto& owned : connections) {
      Connection* c = owned.get();
      switch (c->stage) {
        case Connection::Stage::reading: {
          bool ended = false;
          char buffer[16384];
          for (;;) {
            const ssize_t n = ::read(c->fd, buffer, sizeof buffer);
            if (n > 0) {
              c->input.append(buffer, n);
              // Enough to judge: the line is complete, or already too long.
              if (c->input.contains('\n') || c->input.size() > kMaxCommandBytes) break;
              continue;
            }
            if (n == 0) ended = true;
            else if (errno == EINTR) continue;
            else if (errno != EAGAIN && errno != EWOULDBLOCK) c->done = true;
            break;
          }
          if (c->done) break;
          QByteArray command;
          // The time for the whole command is over: what arrived is all there is.
          const Reading r = judge(c->input, ended || now >= c->deadline, &command);
          if (r == Reading::tooLong) {
            reply(c, kTooLong.toUtf8());
          } else if (r == Reading::incomplete) {
            reply(c, kIncomplete.toUtf8());
          } else if (r == Reading::nothing) {
            c->done = true;  // nothing was asked: closed without a reply
          } else if (r == Reading::command) {
            c->input = command;
            c->stage = Connection::Stage::waiting;
            c->deadline = Clock::time_point::max();
            ready.push_back(c);
          }
          break;
        }
        case Connection::Stage::waiting: {
          if (c != running) break;
          bool done = false;
          QString text;
          {
            std::lock_guard guard(c->reply->lock);
            done = c->reply->done;
            if (done) text = c->reply->text;
          }
          // A handler that has not answered in time, or never will at shutdown, gives an empty reply.
          if (done || now >= c->deadline || stopping) {
            reply(c, done ? text.toUtf8() : QByteArray());
            running = nullptr;
          }
          break;
        }
        case Connection::Stage::writing: {
          bool progress = false;
          while (c->sent < c->output.size()) {
            const ssize_t n = ::send(c->fd, c->output.constData() + c->sent, size_t(c->output.size() - c->sent), MSG_NOSIGNAL);
            if (n > 0) {
              c->sent += n;
              progress = true;
              continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            c->done = true;
            break;
          }
          if (c->done) break;
          if (c->sent >= c->output.size()) {
            ::shutdown(c->fd, SHUT_WR);
            c->stage = Connection::Stage::draining;
            c->deadline = now + milliseconds(kDrainMilliseconds);
          } else if (progress) {
            c->deadline = now + milliseconds(kSendMilliseconds);
          } else if (now >= c->deadline) {
            c->done = true;  // the client takes nothing: its reply is dropped
          }
          break;
        }
        case Connection::Stage::draining: {
          char buffer[16384];
          for (;;) {
            const ssize_t n = ::read(c->fd, buffer, sizeof buffer);
            if (n > 0) continue;
            if (n < 0 && errno == EINTR) continue;
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) c->done = true;
            break;
          }
          if (now >= c->deadline) c->done = true;
          break;
        }
      }
    }
    dispatch();
    // Closed connections leave; one still waiting in line is dropped from it too.
    for (auto it = connections.begin(); it != connections.end();) {
      if (!(*it)->done) {
        ++it;
        continue;
      }
      Connection* c = it->get();
      ready.erase(std::remove(ready.begin(), ready.end(), c), ready.end());
      if (running == c) running = nullptr;
      ::close(c->fd);
      it = connections.erase(it);
    }
    dispatch();
  }
  for (const auto& c : connections) ::close(c->fd);
}
