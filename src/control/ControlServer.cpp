#include "control/ControlServer.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "foundation/BrevaneLog.h"
#include "foundation/MainThread.h"
#include "foundation/PrivateStore.h"
#include "foundation/SerialQueue.h"

namespace {
// The reply is written on the main thread and read on the control queue, possibly after the
// time limit has passed, so both sides go through the lock.
struct ReplyHolder {
  std::mutex lock;
  std::condition_variable ready;
  bool done = false;
  QString text;
};

// The socket path's bytes, cut to the 104 bytes the address has always allowed.
QByteArray addressBytes(const QString& path) { return QFile::encodeName(path).left(104); }
}  // namespace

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

void ControlServer::start(Handler handler) {
  if (!isEnabled()) return;
  const QString path = socketPath();
  const QByteArray native = addressBytes(path);
  const QString folder = QFileInfo(QFile::decodeName(native)).absolutePath();
  if (!QFileInfo::exists(folder)) {
    QDir().mkpath(QFileInfo(folder).absolutePath());
    ::mkdir(QFile::encodeName(folder).constData(), 0700);
  }

  // Only an old socket is removed; anything else at the path stays and the bind then fails.
  struct stat st{};
  if (::lstat(native.constData(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(native.constData());

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, native.constData(), static_cast<size_t>(native.size()));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::chmod(native.constData(), 0600) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return;
  }
  listener_ = fd;
  {
    std::lock_guard guard(loopLock_);
    loopRunning_ = true;
  }
  queue_ = std::make_unique<SerialQueue>(QStringLiteral("brevane.control"));
  queue_->async([this, handler = std::move(handler)] {
    acceptLoop(handler);
    std::lock_guard guard(loopLock_);
    loopRunning_ = false;
    loopEnded_.notify_all();
  });
  BrevaneLog::trace(QStringLiteral("control channel listening at ") + path);
}

void ControlServer::stop() {
  const int fd = listener_.exchange(-1);
  if (fd < 0) return;
  stopping_ = true;
  // Wakes the accept that the loop is blocked in.
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
  // The program may end right after this: let the connection being served get its reply.
  if (queue_ && !queue_->isCurrent()) {
    std::unique_lock wait(loopLock_);
    loopEnded_.wait_for(wait, std::chrono::seconds(2), [this] { return !loopRunning_; });
  }
}

void ControlServer::acceptLoop(Handler handler) {
  for (;;) {
    const int listener = listener_.load();
    if (listener < 0) return;
    const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    // Only the user who runs the program may drive it.
    ucred peer{};
    socklen_t length = sizeof(peer);
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::geteuid()) {
      serve(client, handler);
    }
    ::close(client);
  }
}

void ControlServer::serve(int fd, const Handler& handler) {
  // A command may arrive in several writes: read until a line feed, the end of the stream, the
  // size limit, or a short pause.
  timeval timeout{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  QByteArray bytes;
  char buffer[kMaxCommandBytes];
  while (bytes.size() < kMaxCommandBytes) {
    const ssize_t n = ::read(fd, buffer, static_cast<size_t>(kMaxCommandBytes - bytes.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, n);
    if (bytes.contains('\n')) break;
  }
  if (bytes.isEmpty()) return;
  const QString command = QString::fromUtf8(bytes).trimmed();

  auto holder = std::make_shared<ReplyHolder>();
  MainThread::async([holder, handler, command] {
    QString reply = handler(command);
    std::lock_guard guard(holder->lock);
    holder->text = std::move(reply);
    holder->done = true;
    holder->ready.notify_all();
  });
  QByteArray out;
  {
    // The handler runs on the main thread; when the server stops there, it may never run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kReplySeconds);
    std::unique_lock wait(holder->lock);
    while (!holder->done && !stopping_ && std::chrono::steady_clock::now() < deadline)
      holder->ready.wait_for(wait, std::chrono::milliseconds(100));
    if (holder->done) out = holder->text.toUtf8();
  }
  out.append('\n');
  const char* p = out.constData();
  qsizetype left = out.size();
  while (left > 0) {
    const ssize_t n = ::send(fd, p, static_cast<size_t>(left), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= n;
  }
}
