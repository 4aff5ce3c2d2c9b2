#include "support/ControlClient.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QUuid>
#include <cstring>

#include "support/TestEnvironment.h"
#include "support/TestPrograms.h"

int ControlClient::connectRaw(const QString& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray native = QFile::encodeName(path);
  // A longer path would name some other socket.
  if (size_t(native.size()) >= sizeof(address.sun_path)) {
    ::close(fd);
    return -1;
  }
  std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

QByteArray ControlClient::readToEnd(int fd, int timeoutMs) {
  timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  QByteArray out;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n <= 0) break;
    out.append(buffer, n);
  }
  return out;
}

QString ControlClient::executable() { return QStringLiteral(BREVANE_EXECUTABLE); }

ControlClient::Options ControlClient::Options::onDisplay(const QString& display) {
  Options options;
  options.headless = false;
  options.extraEnvironment.insert(QStringLiteral("DISPLAY"), display);
  options.extraEnvironment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  return options;
}

ControlClient::ControlClient() : ControlClient(Options{}) {}

ControlClient::ControlClient(const Options& options) { start(options); }

ControlClient::~ControlClient() {
  if (process_ && process_->state() != QProcess::NotRunning) {
    if (!quit(5000)) {
      process_->kill();
      process_->waitForFinished(5000);
    }
  }
}

void ControlClient::start(const Options& options) {
  const QString id = QUuid::createUuid().toString(QUuid::Id128).left(10);
  const QString root = options.root.isEmpty() ? TestEnvironment::makeFolder(QStringLiteral("run")) : options.root;
  root_ = root;
  home_ = root + QStringLiteral("/home");
  tmp_ = root + QStringLiteral("/tmp");
  suffix_ = options.suffix.isEmpty() ? QStringLiteral("-e2e") + id : options.suffix;
  socketPath_ = options.socketPath.isEmpty() ? root + QStringLiteral("/control.sock") : options.socketPath;
  QDir().mkpath(home_);
  QDir().mkpath(tmp_);

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("HOME"), home_);
  env.insert(QStringLiteral("TMPDIR"), tmp_);
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), home_ + QStringLiteral("/.config"));
  env.insert(QStringLiteral("XDG_DATA_HOME"), home_ + QStringLiteral("/.local/share"));
  env.insert(QStringLiteral("XDG_CACHE_HOME"), home_ + QStringLiteral("/.cache"));
  env.insert(QStringLiteral("BREVANE_CONTROL"), QStringLiteral("1"));
  env.insert(QStringLiteral("BREVANE_STORE_SUFFIX"), suffix_);
  env.insert(QStringLiteral("BREVANE_CONTROL_SOCKET"), socketPath_);
  env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
  env.insert(QStringLiteral("LC_ALL"), QStringLiteral("en_US.UTF-8"));
  env.insert(QStringLiteral("TZ"), QStringLiteral("Europe/London"));
  if (options.headless) {
    env.insert(QStringLiteral("BREVANE_HEADLESS"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  }
  for (const QString& key : options.extraEnvironment.keys())
    env.insert(key, options.extraEnvironment.value(key));
  environment_ = env;
  if (options.prepare) options.prepare(home_, dataFolder());

  process_ = std::make_unique<QProcess>();
  process_->setProcessEnvironment(env);
  process_->setProcessChannelMode(options.captureStandardError ? QProcess::SeparateChannels
                                                               : QProcess::ForwardedErrorChannel);
  process_->setStandardOutputFile(QProcess::nullDevice());
  process_->start(options.program.isEmpty() ? executable() : options.program, options.arguments);
  if (!process_->waitForStarted(10000)) return;

  // Ready once the socket accepts.
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < options.readyTimeoutMs && process_->state() == QProcess::Running) {
    const int fd = connectRaw(socketPath_);
    if (fd >= 0) {
      ::close(fd);  // an empty connection is closed without a reply
      started_ = true;
      return;
    }
    // A program that ends at once (refusing to start) is not waited for.
    if (process_->waitForFinished(20)) return;
  }
}

bool ControlClient::ended(int timeoutMs) {
  return !process_ || process_->state() == QProcess::NotRunning || process_->waitForFinished(timeoutMs);
}

QString ControlClient::dataFolder() const { return tmp_ + QStringLiteral("/Brevane") + suffix_; }

QString ControlClient::preferencesPath() const {
  return home_ + QStringLiteral("/.config/brevane/com.mirelquist.brevane") + suffix_ + QStringLiteral(".json");
}

QByteArray ControlClient::sendRaw(const QList<QByteArray>& pieces, int pauseMs, int timeoutMs) {
  const int fd = connectRaw(socketPath_);
  if (fd < 0) return {};
  for (qsizetype i = 0; i < pieces.size(); ++i) {
    if (i > 0 && pauseMs > 0) QThread::msleep(pauseMs);
    const QByteArray& piece = pieces[i];
    qsizetype sent = 0;
    while (sent < piece.size()) {
      const ssize_t n = ::send(fd, piece.constData() + sent, piece.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += n;
    }
  }
  ::shutdown(fd, SHUT_WR);
  const QByteArray reply = readToEnd(fd, timeoutMs);
  ::close(fd);
  return reply;
}

QString ControlClient::send(const QString& command, int timeoutMs) {
  QByteArray reply = sendRaw({command.toUtf8() + '\n'}, 0, timeoutMs);
  if (reply.endsWith('\n')) reply.chop(1);
  return QString::fromUtf8(reply);
}

QString ControlClient::waitFor(const QString& command, const std::function<bool(const QString&)>& done, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  QString reply;
  while (true) {
    reply = send(command);
    if (done(reply) || clock.elapsed() >= timeoutMs) return reply;
    QThread::msleep(30);
  }
}

QStringList ControlClient::rowsOf(const QString& snapshot) {
  QStringList rows;
  for (const QString& line : snapshot.split(u'\n'))
    if (line.startsWith(QLatin1String("  "))) rows << line.mid(4);
  return rows;
}

QStringList ControlClient::rowsOnceShown(const QString& expected, int timeoutMs) {
  return rowsOf(waitFor(QStringLiteral("snapshot"),
                        [&](const QString& snap) { return rowsOf(snap).join(u'\n').contains(expected); }, timeoutMs));
}

bool ControlClient::quit(int timeoutMs) {
  if (!process_ || process_->state() == QProcess::NotRunning) return true;
  send(QStringLiteral("quit"), 5000);
  return process_->waitForFinished(timeoutMs);
}
