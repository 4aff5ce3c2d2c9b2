#include "platform/processes/RunningInstance.h"

#include <fcntl.h>
#include <errno.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

#include "foundation/BrevaneLog.h"

namespace {
const QByteArray kRequest = "reopen\n";
const QByteArray kAnswer = "ok\n";

bool fitsSocket(const QString& path) { return QFile::encodeName(path).size() < qsizetype(sizeof(sockaddr_un::sun_path)); }

// A folder only this user can enter: one that another user could write to would let them put a
// socket of their own in the program's place.
bool ownerOnly(const QString& folder) {
  struct stat st{};
  return ::lstat(QFile::encodeName(folder).constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

// Whether a file could not be made for want of room or of a folder open to writing, rather than
// for a fault of the path itself.
bool cannotWrite(int error) {
  return error == EROFS || error == EACCES || error == EPERM || error == ENOSPC || error == EDQUOT;
}

// Why nothing can be written in the folder, or nothing when it can: the folder refuses writing, or
// making the lock file found no room.
std::optional<QString> unwritable(const QString& folder, int openError) {
  int error = ::access(QFile::encodeName(folder).constData(), W_OK) == 0 ? 0 : errno;
  if (!error && (openError == ENOSPC || openError == EDQUOT)) error = openError;
  switch (error) {
    case 0: return std::nullopt;
    case EROFS: return QStringLiteral("it is on a read-only file system");
    case ENOSPC:
    case EDQUOT: return QStringLiteral("no space is left for this user on its disk");
    case EACCES:
    case EPERM: return QStringLiteral("this user may not write in it");
    default: return qt_error_string(error);
  }
}

QString lockFileProblem(const QByteArray& path, int error) {
  struct stat st{};
  if (::lstat(path.constData(), &st) == 0 && S_ISLNK(st.st_mode))
    return QStringLiteral("its lock file %1 is a symbolic link").arg(QFile::decodeName(path));
  if (::lstat(path.constData(), &st) == 0 && !S_ISREG(st.st_mode))
    return QStringLiteral("its lock file %1 is not a regular file").arg(QFile::decodeName(path));
  return QStringLiteral("its lock file %1 cannot be opened: ").arg(QFile::decodeName(path)) + qt_error_string(error);
}

bool sameUser(qintptr fd) {
  ucred peer{};
  socklen_t length = sizeof(peer);
  return ::getsockopt(int(fd), SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::geteuid();
}
}  // namespace

std::unique_ptr<RunningInstance> RunningInstance::claim(const QString& folder, Problem* problem) {
  Problem found;
  const QByteArray path = QFile::encodeName(folder + QStringLiteral("/instance.lock"));
  int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  const int openError = fd < 0 ? errno : 0;
  // A lock is taken as well through a file opened for reading.
  if (fd < 0 && cannotWrite(openError)) fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && !(cannotWrite(openError) && errno == ENOENT)) {
    found = {Problem::Kind::failed, lockFileProblem(path, errno)};
  } else if (const auto why = unwritable(folder, openError)) {
    found = {Problem::Kind::unwritable, *why};
  }
  std::unique_ptr<RunningInstance> claimed;
  if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    found = error == EWOULDBLOCK
                ? Problem{Problem::Kind::heldByAnother, {}}
                : Problem{Problem::Kind::failed, QStringLiteral("its lock cannot be taken: ") + qt_error_string(error)};
  } else if (fd >= 0) {
    claimed.reset(new RunningInstance(folder, fd));
  }
  if (problem) *problem = found;
  return claimed;
}

std::optional<QString> RunningInstance::address(const QString& folder) {
  const QString inFolder = folder + QStringLiteral("/instance.socket");
  // A folder that cannot be written in holds no socket either; every launch sees it alike.
  const bool writable = ::access(QFile::encodeName(folder).constData(), W_OK) == 0;
  if (fitsSocket(inFolder) && ownerOnly(folder) && writable) return inFolder;
  // The runtime folder holds the sockets of every data folder of this user: the name says whose.
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.startsWith(u'/') || !ownerOnly(runtime)) return std::nullopt;
  const QByteArray digest = QCryptographicHash::hash(QFile::encodeName(folder), QCryptographicHash::Sha256).toHex();
  const QString inRuntime = runtime + QStringLiteral("/brevane-instance-") + QString::fromLatin1(digest.left(32));
  if (!fitsSocket(inRuntime)) return std::nullopt;
  return inRuntime;
}

RunningInstance::RunningInstance(QString folder, int lockFd) : folder_(std::move(folder)), lockFd_(lockFd) {}

RunningInstance::~RunningInstance() {
  server_.reset();
  if (lockFd_ >= 0) ::close(lockFd_);
}

bool RunningInstance::listen(std::function<void()> reopen) {
  const std::optional<QString> address = RunningInstance::address(folder_);
  if (!address) {
    BrevaneLog::trace(QStringLiteral("later launches cannot reach this one: no owner-only folder has room for its socket"));
    return false;
  }
  // Only the holder of the lock gets here, so a socket file already there was left by a run that
  // ended without closing it.
  QLocalServer::removeServer(*address);
  server_ = std::make_unique<QLocalServer>();
  if (!server_->listen(*address)) {
    BrevaneLog::trace(QStringLiteral("later launches cannot reach this one: ") + server_->errorString());
    return false;
  }
  QLocalServer* server = server_.get();
  QObject::connect(server, &QLocalServer::newConnection, server, [server, reopen = std::move(reopen)] {
    while (QLocalSocket* client = server->nextPendingConnection()) {
      QObject::connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
      if (!sameUser(client->socketDescriptor())) {
        client->abort();
        continue;
      }
      // Everything is read as it arrives, on the main loop: a client that never writes blocks nothing.
      QObject::connect(client, &QLocalSocket::readyRead, client, [client, reopen] {
        if (!client->canReadLine()) {
          if (client->bytesAvailable() > kRequest.size()) client->abort();
          return;
        }
        const QByteArray line = client->readLine();
        if (line == kRequest) {
          client->write(kAnswer);
          client->flush();
          reopen();
        }
        client->disconnectFromServer();
      });
    }
  });
  return true;
}

bool RunningInstance::askToReopen(const QString& folder, int timeoutMs) {
  const std::optional<QString> address = RunningInstance::address(folder);
  if (!address) return false;
  QLocalSocket socket;
  socket.connectToServer(*address);
  if (!socket.waitForConnected(timeoutMs)) return false;
  // The folders are this user's alone, but the answer still comes only from this user.
  if (!sameUser(socket.socketDescriptor())) return false;
  socket.write(kRequest);
  if (!socket.waitForBytesWritten(timeoutMs)) return false;
  QByteArray answer;
  while (!answer.contains('\n') && socket.waitForReadyRead(timeoutMs)) answer += socket.readAll();
  return answer == kAnswer;
}
