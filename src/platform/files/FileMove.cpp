#include "platform/files/FileMove.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>

namespace {
QString describe(int error) { return QString::fromLocal8Bit(std::strerror(error)); }
}  // namespace

namespace FileMove {
Outcome moveNoReplace(const QString& from, const QString& to) {
  const QByteArray source = QFile::encodeName(from);
  const QByteArray target = QFile::encodeName(to);
  if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
    return {Result::moved, {}};
  int error = errno;
  if (error == EEXIST) return {Result::targetExists, {}};
  // Some file systems (and older kernels) cannot refuse to replace during a rename; a hard link
  // can, and the old name goes only once the new one is in place.
  if (error == EINVAL || error == ENOSYS || error == ENOTSUP) {
    if (::link(source.constData(), target.constData()) != 0) {
      error = errno;
      if (error == EEXIST) return {Result::targetExists, {}};
      return {Result::failed, describe(error)};
    }
    if (::unlink(source.constData()) != 0) {
      error = errno;
      ::unlink(target.constData());
      return {Result::failed, describe(error)};
    }
    return {Result::moved, {}};
  }
  return {Result::failed, describe(error)};
}

bool exists(const QString& path) {
  struct stat st{};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

bool isRegularFile(const QString& path) {
  struct stat st{};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}
}  // namespace FileMove
