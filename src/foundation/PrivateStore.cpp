#include "foundation/PrivateStore.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <mutex>

#include "foundation/BrevaneLog.h"
#include "foundation/Defaults.h"
#include "foundation/Testing.h"

namespace {
// A lost or refused store matters to whoever finds their data missing, so besides the trace line
// (kept only while diagnostic logging is on) it goes to stderr, which the session's journal keeps.
void note(const QString& line) {
  BrevaneLog::trace(line);
  qWarning("brevane: %s", qUtf8Printable(line));
}

bool trustedFolder(const QByteArray& path) {
  struct stat st{};
  if (::lstat(path.constData(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// Makes the folder owner-only, or says why it cannot be trusted.
bool prepareFolder(const QString& folder) {
  const QByteArray native = QFile::encodeName(folder);
  struct stat st{};
  if (::lstat(native.constData(), &st) != 0) {
    QDir().mkpath(QFileInfo(folder).absolutePath());
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return false;
  }
  if (!trustedFolder(native)) return false;
  ::chmod(native.constData(), 0700);
  return true;
}

QString fallbackFolder(const QString& refused) {
  static std::mutex lock;
  static QString made;
  std::lock_guard guard(lock);
  if (made.isEmpty() || !trustedFolder(QFile::encodeName(made))) {
    QByteArray templ = QFile::encodeName(refused + QStringLiteral("-XXXXXX"));
    if (::mkdtemp(templ.data())) made = QFile::decodeName(templ);
  }
  return made.isEmpty() ? refused : made;
}
}  // namespace

namespace PrivateStore {
QString directory() {
  QString folder;
  if (Testing::isolated()) {
    folder = QDir::tempPath() + QStringLiteral("/Brevane") + Testing::storeSuffix();
  } else {
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.local/share");
    folder = base + QStringLiteral("/Brevane");
  }
  if (prepareFolder(folder)) return folder;
  return fallbackFolder(folder);
}

QString suffixed(const QString& name, const QString& suffix) {
  if (suffix.isEmpty()) return name;
  const qsizetype dot = name.lastIndexOf(u'.');
  // A leading dot starts a hidden name, not an extension.
  if (dot <= 0 || dot == name.size() - 1) return name + suffix;
  return name.left(dot) + suffix + name.mid(dot);
}

QString url(const QString& name) { return directory() + u'/' + suffixed(name, Testing::storeSuffix()); }

Defaults& defaults() {
  return Defaults::suite(QStringLiteral("com.mirelquist.brevane") + Testing::storeSuffix());
}

bool write(const QByteArray& data, const QString& path) {
  const QFileInfo target(path);
  const QString tmpPath = target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".tmp");
  const QByteArray tmp = QFile::encodeName(tmpPath);
  const QByteArray dest = QFile::encodeName(path);

  int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST) {
    // A leftover of an interrupted write (or something planted there): unlink never follows links.
    ::unlink(tmp.constData());
    fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  }
  if (fd < 0) return false;

  bool ok = ::fchmod(fd, 0600) == 0;
  const char* p = data.constData();
  qsizetype left = data.size();
  while (ok && left > 0) {
    const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) { ok = false; break; }
    p += n;
    left -= n;
  }
  if (ok && ::fsync(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(tmp.constData(), dest.constData()) != 0) ok = false;
  if (!ok) {
    ::unlink(tmp.constData());
    return false;
  }
  return true;
}

std::optional<QByteArray> readOwnFile(const QString& path, bool* exists, qint64 maxBytes) {
  const QByteArray native = QFile::encodeName(path);
  struct stat st{};
  const bool present = ::lstat(native.constData(), &st) == 0;
  if (exists) *exists = present;
  if (!present) return std::nullopt;
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::optional<QByteArray> out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
      (maxBytes < 0 || qint64(st.st_size) <= maxBytes)) {
    QByteArray data;
    data.reserve(qsizetype(st.st_size));
    char buffer[65536];
    bool ok = true;
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) { ok = false; break; }
      if (n == 0) break;
      data.append(buffer, qsizetype(n));
      // A file still growing past the limit is not read either.
      if (maxBytes >= 0 && data.size() > maxBytes) { ok = false; break; }
    }
    if (ok) out = std::move(data);
  }
  ::close(fd);
  return out;
}

bool setAside(const QString& path, const QString& why) {
  const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
  QString aside = path + QStringLiteral(".bad-") + stamp;
  for (int n = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n)
    aside = path + QStringLiteral(".bad-") + stamp + QStringLiteral("-%1").arg(n);
  const QByteArray from = QFile::encodeName(path);
  const QByteArray to = QFile::encodeName(aside);
  if (::rename(from.constData(), to.constData()) != 0) {
    note(QStringLiteral("%1 could not be read (%2) and could not be moved aside; it is kept and not written.")
                           .arg(path, why));
    return false;
  }
  ::chmod(to.constData(), 0600);
  note(QStringLiteral("%1 could not be read (%2); it was moved aside to %3 and defaults are used.")
                         .arg(path, why, aside));
  return true;
}

Load load(const QString& path, const std::function<bool(const QByteArray&)>& decode) {
  bool exists = false;
  const std::optional<QByteArray> bytes = readOwnFile(path, &exists);
  if (!exists) return Load::Missing;
  if (!bytes) {
    note(QStringLiteral("%1 is not a readable file of this user; it is left alone and not written.").arg(path));
    return Load::Failed;
  }
  if (decode(*bytes)) return Load::Loaded;
  return setAside(path, QStringLiteral("it does not decode")) ? Load::MovedAside : Load::Failed;
}

void remove(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  struct stat st{};
  if (::lstat(native.constData(), &st) != 0) return;
  if (S_ISDIR(st.st_mode))
    QDir(path).removeRecursively();
  else
    ::unlink(native.constData());
}

QString permissions(const QString& path) {
  struct stat st{};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return QStringLiteral("missing");
  return QStringLiteral("%1").arg(st.st_mode & 0777, 3, 8, QLatin1Char('0'));
}
}  // namespace PrivateStore
