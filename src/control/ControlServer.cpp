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
#include <utility>
#include <vector>

#include "foundation/BrevaneLog.h"
#include "foundation/MainThread.h"
#include "foundation/PrivateStore.h"
#include "foundation/SerialQueue.h"

namespace {
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// At most this many connections are served at once. When all places are taken, a connection
// whose reply is out, else the oldest whose command is not whole (nothing sent, or half a line),
// gives its place to the next one; while every place holds a command under way or a reply going
// out, newcomers wait in the listen backlog.
constexpr size_t kMaxConnections = 32;
constexpr int kListenBacklog = 64;
// After the reply, what the client still sends is read and dropped for this long, so that
// closing never resets a connection whose client has not read its reply yet.
constexpr int kDrainMilliseconds = 1000;
// At shutdown the replies under way get this long to go out (`stop` waits a little longer).
constexpr milliseconds kShutdownGrace{1900};

QString errnoText() { return qt_error_string(errno); }

// The reply is made on the main thread and collected by the loop, possibly after its time limit.
struct ReplyHolder {
  std::mutex lock;
  bool done = false;
  bool later = false;  // the handler returned without its reply, which comes by `answerLater`
  QString text;
};

struct WakePipe;

// The command whose handler is running on the main thread, for `answerLater`.
struct RunningCommand {
  std::shared_ptr<ReplyHolder> holder;
  std::shared_ptr<WakePipe> wake;
  bool later = false;
};
RunningCommand* gRunning = nullptr;  // main thread only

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

// What reading a socket found: it may send more, it has ended its side, or it failed.
enum class Input { open, ended, failed };

// Reads what the socket holds, appended to `into` until `enough` of it has come, or dropped when
// there is nowhere to keep it.
template <typename Enough>
Input pull(int fd, QByteArray* into, Enough enough) {
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      if (!into) continue;
      into->append(buffer, n);
      if (enough(*into)) return Input::open;
      continue;
    }
    if (n == 0) return Input::ended;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? Input::open : Input::failed;
  }
}

// One client, from its accept to its close.
class Connection {
 public:
  enum class State {
    reading,   // the command is arriving
    complete,  // a whole command, waiting its turn or running on the main thread
    cutShort,  // not whole in time, or too long: it runs nothing, and its reply says why
    replied,   // it ran, and its reply goes out
    closed,    // to be let go: nothing was asked, the reply is out, or the client went away
  };

  Connection(int fd, const ControlServer::Limits& limits, Clock::time_point now)
      : fd_(fd), limits_(limits), deadline_(now + milliseconds(limits.commandMilliseconds)) {}
  ~Connection() { ::close(fd_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  State state() const { return state_; }
  const QString& command() const { return command_; }
  // When it must move on even if nothing happens on its socket.
  Clock::time_point deadline() const { return deadline_; }

  // What to wait for on its socket. Nothing while its command waits its turn or runs: a negative
  // descriptor is left out of the poll. While its answer is awaited, only the client's going away
  // (a hang-up is reported whatever was asked), which gives its place back.
  pollfd watch() const {
    short events = 0;
    if (state_ == State::reading || draining_) events = POLLIN;
    else if (state_ == State::cutShort || state_ == State::replied) events = POLLOUT;
    return {events || awaited_ ? fd_ : -1, events, 0};
  }

  // Its command answers later: from now until the answer, a client that goes away lets it go.
  void awaitAnswer() { awaited_ = state_ == State::complete; }

  // Whether it may give its place to a newcomer: its reply is out, or its command is not whole.
  bool mayGiveWay() const { return state_ == State::reading || draining_; }
  bool replyIsOut() const { return draining_; }

  // Gives its place to a newcomer, unless its command is whole by now: a command not whole runs
  // nothing and gets no reply (it may be half of another command); a reply already out stays
  // with the client.
  bool giveWay(Clock::time_point now) {
    if (draining_) {
      drain(now);
      close();
      return true;
    }
    if (state_ != State::reading || lineWaiting()) return false;
    close();
    return true;
  }

  // Moves on as far as its socket and the clock let it; true when its command has just become
  // whole.
  bool advance(Clock::time_point now) {
    switch (state_) {
      case State::reading:
        read(now);
        return state_ == State::complete;
      case State::cutShort:
      case State::replied:
        draining_ ? drain(now) : send(now);
        return false;
      case State::complete:
        if (awaited_ && hungUp()) close();
        return false;
      case State::closed:
        return false;
    }
    return false;
  }

  // The reply of its command: an empty text when none came in time.
  void answer(const QString& text, Clock::time_point now) {
    awaited_ = false;
    respond(State::replied, text, now);
  }

 private:
  void read(Clock::time_point now) {
    const Input input = pull(fd_, &input_, [](const QByteArray& in) {
      // Enough to judge: the line is complete, or already too long.
      return in.contains('\n') || in.size() > ControlServer::kMaxCommandBytes;
    });
    if (input == Input::failed) return close();
    const qsizetype lineFeed = input_.indexOf('\n');
    const qsizetype length = lineFeed >= 0 ? lineFeed : input_.size();
    if (length > ControlServer::kMaxCommandBytes) return respond(State::cutShort, ControlServer::kTooLong, now);
    // The command ends at its line feed, or where the client stopped sending. A client that has
    // closed its whole connection before its line was whole (killed, most likely) may have been
    // cut off in the middle of it ("quicklink delete g" of "quicklink delete gh"): it runs nothing.
    if (lineFeed < 0 && input == Input::ended && hungUp()) return close();
    if (lineFeed >= 0 || input == Input::ended) {
      if (input_.isEmpty()) return close();  // nothing was asked: closed without a reply
      command_ = QString::fromUtf8(input_.left(length)).trimmed();
      input_.clear();
      state_ = State::complete;
      deadline_ = Clock::time_point::max();
      return;
    }
    if (now < deadline_) return;
    // Time is up. A command cut short ("quicklink delete g" of "quicklink delete gh") would do
    // something else than asked: it runs nothing. A client that said nothing gets nothing.
    if (input_.isEmpty()) return close();
    respond(State::cutShort, ControlServer::kIncomplete, now);
  }

  void respond(State state, const QString& text, Clock::time_point now) {
    state_ = state;
    output_ = text.toUtf8() + '\n';
    sent_ = 0;
    deadline_ = now + milliseconds(limits_.sendMilliseconds);
  }

  void send(Clock::time_point now) {
    bool progress = false;
    while (sent_ < output_.size()) {
      const ssize_t n = ::send(fd_, output_.constData() + sent_, size_t(output_.size() - sent_), MSG_NOSIGNAL);
      if (n > 0) {
        sent_ += n;
        progress = true;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      return close();
    }
    if (sent_ >= output_.size()) {
      ::shutdown(fd_, SHUT_WR);
      draining_ = true;
      deadline_ = now + milliseconds(kDrainMilliseconds);
    } else if (progress) {
      deadline_ = now + milliseconds(limits_.sendMilliseconds);
    } else if (now >= deadline_) {
      close();  // the client takes nothing: its reply is dropped
    }
  }

  void drain(Clock::time_point now) {
    const Input input = pull(fd_, nullptr, [](const QByteArray&) { return false; });
    if (input != Input::open || now >= deadline_) close();
  }

  void close() { state_ = State::closed; }

  // Whether the rest of its line, or the end of its sending side, waits unread in its socket: its
  // command is whole then, and is taken at its next turn of reading.
  bool lineWaiting() const {
    char waiting[ControlServer::kMaxCommandBytes + 1];
    const ssize_t n = ::recv(fd_, waiting, sizeof waiting, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return !hungUp();
    return n > 0 && std::memchr(waiting, '\n', size_t(n));
  }

  // Whether the client has closed its end: not merely ended its sending side, as a client that
  // still reads its reply may have done, but gone.
  bool hungUp() const {
    pollfd probe{fd_, 0, 0};
    return ::poll(&probe, 1, 0) > 0 && (probe.revents & (POLLHUP | POLLERR | POLLNVAL));
  }

  const int fd_;
  const ControlServer::Limits limits_;
  State state_ = State::reading;
  Clock::time_point deadline_;
  QByteArray input_;
  QString command_;
  QByteArray output_;
  qsizetype sent_ = 0;
  bool draining_ = false;  // the reply is out; what still comes is dropped
  bool awaited_ = false;   // its command answers later, and the answer has not come
};

// Whole commands, run one at a time on the main thread in the order they arrived whole. A command
// that answers later steps aside for the next while its reply is awaited.
class Turns {
 public:
  Turns(ControlServer::Handler handler, std::shared_ptr<WakePipe> wake, int replySeconds)
      : handler_(std::move(handler)), wake_(std::move(wake)), replyTime_(replySeconds) {}

  void join(Connection* c) { waiting_.push_back(c); }
  // Forgets a connection that goes away before its reply.
  void leave(Connection* c) {
    waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), c), waiting_.end());
    later_.erase(std::remove_if(later_.begin(), later_.end(), [c](const Awaited& a) { return a.connection == c; }),
                 later_.end());
    if (running_.connection == c) running_.connection = nullptr;
  }
  // When the running command's time, or that of a reply awaited, is up.
  Clock::time_point deadline() const {
    Clock::time_point at = running_.connection ? running_.deadline : Clock::time_point::max();
    for (const Awaited& a : later_) at = std::min(at, a.deadline);
    return at;
  }

  // Gives each command its reply once it has come, or an empty one when its time is up or the
  // program is ending; then starts the next. Nothing new runs once the program is ending.
  void advance(Clock::time_point now, bool stopping) {
    for (auto it = later_.begin(); it != later_.end();) {
      if (const auto text = settled(*it, now, stopping)) {
        it->connection->answer(*text, now);
        it = later_.erase(it);
      } else {
        ++it;
      }
    }
    if (running_.connection) {
      bool later = false;
      {
        std::lock_guard guard(running_.holder->lock);
        later = !running_.holder->done && running_.holder->later;
      }
      if (later) {
        running_.connection->awaitAnswer();
        later_.push_back(running_);
      } else {
        const auto text = settled(running_, now, stopping);
        if (!text) return;
        running_.connection->answer(*text, now);
      }
      running_.connection = nullptr;
    }
    while (!waiting_.empty() && !running_.connection) {
      Connection* c = waiting_.front();
      waiting_.pop_front();
      if (stopping) c->answer(QString(), now);
      else run(c, now);
    }
  }

 private:
  struct Awaited {
    Connection* connection = nullptr;
    std::shared_ptr<ReplyHolder> holder;
    Clock::time_point deadline;
  };

  // The reply once it has come; an empty one once its time is up or the program is ending.
  static std::optional<QString> settled(const Awaited& a, Clock::time_point now, bool stopping) {
    {
      std::lock_guard guard(a.holder->lock);
      if (a.holder->done) return a.holder->text;
    }
    if (now < a.deadline && !stopping) return std::nullopt;
    return QString();
  }

  void run(Connection* c, Clock::time_point now) {
    running_ = {c, std::make_shared<ReplyHolder>(), now + replyTime_};
    MainThread::async([holder = running_.holder, wake = wake_, handler = handler_, command = c->command()] {
      RunningCommand running{holder, wake};
      // A handler that turns the event loop may run the next command inside it once its own time
      // is up: each finds its own command here, and the outer one finds its own again after.
      RunningCommand* const outer = std::exchange(gRunning, &running);
      QString text = handler(command);
      gRunning = outer;
      {
        std::lock_guard guard(holder->lock);
        if (running.later) {
          holder->later = true;
        } else {
          holder->text = std::move(text);
          holder->done = true;
        }
      }
      wake->wake();
    });
  }

  const ControlServer::Handler handler_;
  const std::shared_ptr<WakePipe> wake_;
  const std::chrono::seconds replyTime_;
  std::deque<Connection*> waiting_;
  Awaited running_;
  std::vector<Awaited> later_;
};

// The connections being served, and the listening socket new ones come from.
class Connections {
 public:
  Connections(int listener, const ControlServer::Limits& limits) : listener_(listener), limits_(limits) {}

  bool empty() const { return list_.empty(); }
  std::vector<Connection*> all() const {
    std::vector<Connection*> out;
    for (const auto& c : list_) out.push_back(c.get());
    return out;
  }

  // Waits until a socket, the wake pipe or a deadline (`until` or a connection's) calls; false
  // when waiting itself fails.
  bool wait(const WakePipe& wake, Clock::time_point until, bool stopping) {
    // A full table still accepts while one of its places may be given up: a crowd of silent or
    // half-speaking clients must not keep a real one waiting for their deadlines.
    const bool accepting = !stopping && (list_.size() < kMaxConnections || yielding() != list_.end());
    std::vector<pollfd> fds{{wake.fds[0], POLLIN, 0}, {accepting ? listener_ : -1, POLLIN, 0}};
    until = std::min(until, Clock::now() + std::chrono::seconds(60));
    for (const auto& c : list_) {
      fds.push_back(c->watch());
      until = std::min(until, c->deadline());
    }
    const auto wait = std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
    const int timeout = stopping ? 50 : int(std::clamp<long long>(wait + 1, 0, 60000));
    if (::poll(fds.data(), nfds_t(fds.size()), timeout) < 0 && errno != EINTR) return false;
    wake.drain();
    newcomers_ = accepting && (fds[1].revents & POLLIN);
    return true;
  }

  // Takes the connections waiting to be accepted while there is a place for them.
  void accept(Clock::time_point now) {
    while (newcomers_) {
      const bool full = list_.size() >= kMaxConnections;
      const auto yielding = full ? this->yielding() : list_.end();
      if (full && yielding == list_.end()) return;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (client < 0) return;
      // Unless its command became whole meanwhile: then the table holds one more until a place
      // is free.
      if (full && (*yielding)->giveWay(now)) list_.erase(yielding);
      // Only the user who runs the program may drive it.
      ucred peer{};
      socklen_t length = sizeof(peer);
      if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid()) {
        ::close(client);
        continue;
      }
      list_.push_back(std::make_unique<Connection>(client, limits_, now));
    }
  }

  // Lets the closed connections go; a command still waiting for its turn leaves the line too.
  void removeClosed(Turns& turns) {
    for (auto it = list_.begin(); it != list_.end();) {
      if ((*it)->state() != Connection::State::closed) {
        ++it;
        continue;
      }
      turns.leave(it->get());
      it = list_.erase(it);
    }
  }

 private:
  // The connection that gives its place to a newcomer: one whose reply is out, else the oldest
  // whose command is not whole. The list is in the order of arrival.
  std::vector<std::unique_ptr<Connection>>::iterator yielding() {
    const auto done = std::find_if(list_.begin(), list_.end(), [](const auto& c) { return c->replyIsOut(); });
    if (done != list_.end()) return done;
    return std::find_if(list_.begin(), list_.end(), [](const auto& c) { return c->mayGiveWay(); });
  }

  const int listener_;
  const ControlServer::Limits limits_;
  std::vector<std::unique_ptr<Connection>> list_;
  bool newcomers_ = false;  // the listener had connections waiting at the last wait
};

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

ControlServer::ControlServer() : ControlServer(Limits{}) {}

ControlServer::ControlServer(Limits limits) : limits_(limits) {}

ControlServer::~ControlServer() {
  stop();
  queue_.reset();
}

QString ControlServer::answerLater(const std::function<void(Answer)>& start) {
  struct Pending {
    bool started = false;  // `start` has returned
    std::optional<QString> reply;
    std::shared_ptr<ReplyHolder> holder;
    std::shared_ptr<WakePipe> wake;
  };
  auto pending = std::make_shared<Pending>();
  RunningCommand* running = gRunning;
  if (running) {
    pending->holder = running->holder;
    pending->wake = running->wake;
  }
  start([pending](const QString& reply) {
    if (pending->reply) return;
    pending->reply = reply;
    if (!pending->started || !pending->holder) return;
    {
      std::lock_guard guard(pending->holder->lock);
      pending->holder->text = reply;
      pending->holder->done = true;
    }
    pending->wake->wake();
  });
  pending->started = true;
  if (pending->reply) return *pending->reply;
  if (running) {
    running->later = true;
    return {};
  }
  const auto until = Clock::now() + std::chrono::seconds(Limits{}.replySeconds);
  while (!pending->reply && Clock::now() < until) MainThread::pump(10);
  return pending->reply.value_or(QString());
}

bool ControlServer::answersLater() { return gRunning && gRunning->later; }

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
  return listen(socketPath(), std::move(handler));
}

std::optional<QString> ControlServer::listen(const QString& path, Handler handler) {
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
      ::chmod(native.constData(), 0600) != 0 || ::listen(fd, kListenBacklog) != 0) {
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
  Connections connections(listener_.load(), limits_);
  Turns turns(std::move(handler), loop->wake, limits_.replySeconds);
  std::optional<Clock::time_point> stoppedAt;
  for (;;) {
    const bool stopping = loop->stopping.load();
    if (stopping && !stoppedAt) stoppedAt = Clock::now();
    // At shutdown only the replies under way are finished, within a moment.
    if (stopping && (connections.empty() || Clock::now() - *stoppedAt > kShutdownGrace)) return;
    if (!connections.wait(*loop->wake, turns.deadline(), stopping)) return;
    const auto now = Clock::now();
    connections.accept(now);
    for (Connection* c : connections.all())
      if (c->advance(now)) turns.join(c);
    connections.removeClosed(turns);
    turns.advance(now, stopping);
  }
}
