#include "foundation/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QImageReader>
#include <cerrno>

#include "foundation/PathBytes.h"

namespace RegularFile {
std::optional<Opened> open(const QByteArray& nativePath, bool followLastLink) {
  const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (followLastLink ? 0 : O_NOFOLLOW);
  const int fd = ::open(nativePath.constData(), flags);
  if (fd < 0) return std::nullopt;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = ENXIO;
    return std::nullopt;
  }
  // A regular file never blocks anyway; reads go back to the ordinary mode.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return Opened{fd, st.st_uid, qint64(st.st_size)};
}

int openForWriting(const QByteArray& nativePath) {
  const int fd = ::open(nativePath.constData(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) return -1;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = ENXIO;
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (::ftruncate(fd, 0) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

std::optional<QByteArray> readAll(int fd, qint64 maxBytes) {
  QByteArray data;
  char buffer[65536];
  while (data.size() <= maxBytes) {
    const qint64 want = std::min<qint64>(qint64(sizeof buffer), maxBytes + 1 - data.size());
    const ssize_t n = ::read(fd, buffer, size_t(want));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    data.append(buffer, qsizetype(n));
  }
  return data;
}

std::unique_ptr<QFile> device(const QByteArray& nativePath) {
  const auto opened = open(nativePath);
  if (!opened) return nullptr;
  auto file = std::make_unique<QFile>();
  if (!file->open(opened->fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(opened->fd);
    return nullptr;
  }
  return file;
}

std::unique_ptr<QFile> device(const QString& path) { return device(PathBytes::native(path)); }

std::optional<QByteArray> read(const QString& path, qint64 maxBytes) {
  const auto opened = open(PathBytes::native(path));
  if (!opened) return std::nullopt;
  auto data = readAll(opened->fd, maxBytes);
  ::close(opened->fd);
  if (data && data->size() > maxBytes) return std::nullopt;
  return data;
}

std::optional<QImage> image(const QString& path, qint64 maxBytes) {
  const auto opened = open(PathBytes::native(path));
  if (!opened) return std::nullopt;
  QFile file;
  if (opened->size > maxBytes || !file.open(opened->fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(opened->fd);
    return std::nullopt;
  }
  QImageReader reader(&file);
  reader.setAutoTransform(true);
  QImage picture = reader.read();
  if (picture.isNull()) return std::nullopt;
  return picture;
}
}  // namespace RegularFile
