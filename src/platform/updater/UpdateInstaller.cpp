/*
 * Works out how the running copy was installed and, for an AppImage, swaps the file on disk for a
 * new one. The kind is recomputed on each call from the control switch, the environment and the
 * executable's path, so no state is kept here. Replacement copies into a hidden neighbour of the
 * target and renames it over the target as the last step, so a failure before that leaves the
 * target as it was.
 */
#include "platform/updater/UpdateInstaller.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <cerrno>

#include "foundation/Testing.h"

namespace UpdateInstaller {
Kind kindOf(const QString& executablePath, const QString& appImagePath, bool underControlChannel) {
  if (underControlChannel) return Kind::recorded;
  if (!appImagePath.isEmpty()) {
    // A variable that holds a relative path or names no regular file is ignored, and the
    // executable's own place decides instead.
    const QFileInfo info(appImagePath);
    if (info.isAbsolute() && info.isFile()) return Kind::appImage;
  }
  if (executablePath.startsWith(QStringLiteral("/usr/")) || executablePath.startsWith(QStringLiteral("/opt/")))
    return Kind::package;
  return Kind::buildTree;
}

Kind detect() {
  return kindOf(QCoreApplication::applicationFilePath(), QString::fromLocal8Bit(qgetenv("APPIMAGE")),
                Testing::controlEnabled());
}

QString describe(Kind kind) {
  switch (kind) {
    case Kind::appImage: return QStringLiteral("AppImage");
    case Kind::package: return QStringLiteral("package");
    case Kind::buildTree: return QStringLiteral("build tree");
    case Kind::recorded: return QStringLiteral("recorded");
  }
  return {};
}

bool installs(Kind kind) { return kind == Kind::appImage || kind == Kind::recorded; }

std::optional<QString> appImagePath() {
  const QString path = QString::fromLocal8Bit(qgetenv("APPIMAGE"));
  if (path.isEmpty()) return std::nullopt;
  const QString resolved = QFileInfo(path).canonicalFilePath();
  if (resolved.isEmpty()) return std::nullopt;
  return resolved;
}

std::optional<QString> replaceFile(const QString& file, const QString& target) {
  const QByteArray targetPath = QFile::encodeName(target);
  struct stat existing {};
  // lstat does not follow links, so a symbolic link as target is refused. A path from
  // `appImagePath` already has its links resolved and passes this test.
  if (::lstat(targetPath.constData(), &existing) != 0 || !S_ISREG(existing.st_mode))
    return QStringLiteral("%1 is not a file that can be replaced.").arg(target);
  const int source = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
  if (source < 0) return QStringLiteral("The downloaded update cannot be read.");

  const QFileInfo info(target);
  const QByteArray temporary =
      QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".update"));
  ::unlink(temporary.constData());
  const int out = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    ::close(source);
    return QStringLiteral("The folder %1 cannot be written to.").arg(info.absolutePath());
  }
  bool ok = true;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(source, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    for (ssize_t done = 0; done < n;) {
      // A write may take fewer bytes than asked: if 65536 were read and 40000 written, the next
      // turn writes the remaining 25536 from that offset.
      const ssize_t w = ::write(out, buffer + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  // The file was created with 0600; only now, with its content complete, does it get the target's
  // bits, such as 0755. The sync comes before the rename so that the new name does not reach the
  // disk ahead of the data.
  ok = ok && ::fchmod(out, existing.st_mode & 07777) == 0 && ::fsync(out) == 0;
  ok = (::close(out) == 0) && ok;
  ::close(source);
  if (ok) ok = ::rename(temporary.constData(), targetPath.constData()) == 0;
  if (!ok) {
    ::unlink(temporary.constData());
    return QStringLiteral("%1 could not be replaced.").arg(target);
  }
  return std::nullopt;
}
}  // namespace UpdateInstaller
