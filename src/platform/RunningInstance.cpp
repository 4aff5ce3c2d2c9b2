/*
 * Keeps one running instance per data folder and lets a later launch wake it. A lock on a file in
 * the folder decides who runs, and a local socket named from the same folder carries a one-line
 * request and its answer. The instance that got the claim calls listen; a launch that got none can
 * call askToReopen. Both ends check that the peer runs as the same user.
 */
#include "platform/RunningInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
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

// An abstract socket name (no file, so no path length limit and nothing left behind) derived from
// the folder, so each data folder, and so each store suffix, has its own.
QString addressFor(const QString& folder) {
  // The folder's text is hashed as given, so both sides must spell it alike: "/a" and "/a/" lead
  // to different names.
  const QByteArray digest = QCryptographicHash::hash(QFile::encodeName(folder), QCryptographicHash::Sha256).toHex();
  return QStringLiteral("brevane-instance-") + QString::fromLatin1(digest.left(32));
}

bool sameUser(qintptr fd) {
  ucred peer{};
  socklen_t length = sizeof(peer);
  return ::getsockopt(int(fd), SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::geteuid();
}
}  // namespace

std::unique_ptr<RunningInstance> RunningInstance::claim(const QString& folder) {
  const QByteArray path = QFile::encodeName(folder + QStringLiteral("/instance.lock"));
  // O_CLOEXEC keeps programs started from here from inheriting the descriptor and holding the lock
  // after this process has ended.
  const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  // The kernel drops the lock with its last descriptor, even after a crash, so a leftover file
  // blocks nobody. LOCK_NB makes a second launch fail at once instead of waiting.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<RunningInstance>(new RunningInstance(folder, fd));
}

RunningInstance::RunningInstance(QString folder, int lockFd) : folder_(std::move(folder)), lockFd_(lockFd) {}

RunningInstance::~RunningInstance() {
  // The socket goes before the lock, so a successor that wins the lock finds the name free.
  server_.reset();
  if (lockFd_ >= 0) ::close(lockFd_);
}

bool RunningInstance::listen(std::function<void()> reopen) {
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::AbstractNamespaceOption);
  if (!server_->listen(addressFor(folder_))) {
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
          // A partial line may still be completed, but more than 7 bytes without a newline can no
          // longer become the request.
          if (client->bytesAvailable() > kRequest.size()) client->abort();
          return;
        }
        const QByteArray line = client->readLine();
        if (line == kRequest) {
          // The answer is sent before reopen runs, so the asking process does not wait for that
          // work.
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
  QLocalSocket socket;
  socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
  socket.connectToServer(addressFor(folder));
  // The timeout applies to each wait separately, so the whole exchange can last longer than
  // timeoutMs.
  if (!socket.waitForConnected(timeoutMs)) return false;
  // Another user could have taken the name; only our own running instance is asked.
  if (!sameUser(socket.socketDescriptor())) return false;
  socket.write(kRequest);
  if (!socket.waitForBytesWritten(timeoutMs)) return false;
  QByteArray answer;
  while (!answer.contains('\n') && socket.waitForReadyRead(timeoutMs)) answer += socket.readAll();
  return answer == kAnswer;
}
