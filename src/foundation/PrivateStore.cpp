#include "foundation/PrivateStore.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <mutex>

#include "foundation/Defaults.h"
#include "foundation/Testing.h"

namespace {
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
