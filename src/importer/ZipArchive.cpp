#include "importer/ZipArchive.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QDir>
#include <QUuid>
#include <cerrno>
#include <memory>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>

#include "foundation/PathBytes.h"
#include "foundation/RegularFile.h"

namespace ZipArchive {
namespace {
// The components of an entry's name inside the folder, or nothing when the name must refuse the
// archive. Backslashes count as separators, as archives made on Windows use them.
std::optional<QStringList> components(QString name) {
  name.replace(u'\\', u'/');
  if (name.isEmpty() || name.startsWith(u'/')) return std::nullopt;
  if (name.size() >= 2 && name[1] == u':') return std::nullopt;  // a drive letter
  if (name.contains(QChar(0))) return std::nullopt;
  QStringList parts;
  for (const QString& part : name.split(u'/')) {
    if (part.isEmpty() || part == u".") continue;
    if (part == u"..") return std::nullopt;
    parts << part;
  }
  if (parts.size() > maxNameDepth) return std::nullopt;
  return parts;
}

// The entry's file type from the Unix mode kept in its attributes; 0 when the archive's maker
// kept none (then the trailing slash decides).
mode_t entryType(const QuaZipFileInfo64& info) {
  const int host = info.versionCreated >> 8;
  if (host != 3 && host != 19) return 0;  // Unix, or macOS's own
  return mode_t(info.externalAttr >> 16) & S_IFMT;
}

// Makes the folders of a relative path under the root, one at a time, never through a link.
bool makeFolders(int rootFd, const QStringList& parts, qsizetype count) {
  QByteArray path;
  for (qsizetype i = 0; i < count; ++i) {
    if (!path.isEmpty()) path += '/';
    path += PathBytes::native(parts[i]);
    if (::mkdirat(rootFd, path.constData(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st{};
    if (::fstatat(rootFd, path.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) return false;
  }
  return true;
}

struct Closer {
  int fd;
  ~Closer() {
    if (fd >= 0) ::close(fd);
  }
};

quint32 le(const QByteArray& d, qint64 at, int n) {
  quint32 v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | uchar(d[qsizetype(at + i)]);
  return v;
}

// Walks the archive's own table of entries before the zip library sees it: every entry, its
// name and its data must lie inside the file, the sizes within the caps, and the archive must
// be the plain kind an export is (one disk, no 64-bit extension). A table that says otherwise is
// damaged or made to mislead, and the library is never asked to follow it.
std::optional<QString> tableProblem(const QByteArray& d) {
  const qint64 size = d.size();
  constexpr qint64 kEnd = 22;
  if (size < kEnd) return QStringLiteral("too short for a zip archive");
  qint64 end = -1;
  for (qint64 at = size - kEnd; at >= 0 && at >= size - kEnd - 65535; --at) {
    if (le(d, at, 4) == 0x06054b50 && at + kEnd + le(d, at + 20, 2) <= size) {
      end = at;
      break;
    }
  }
  if (end < 0) return QStringLiteral("not a zip archive");
  const quint32 disk = le(d, end + 4, 2), cdDisk = le(d, end + 6, 2);
  const quint32 onDisk = le(d, end + 8, 2), count = le(d, end + 10, 2);
  const qint64 cdSize = le(d, end + 12, 4), cdOffset = le(d, end + 16, 4);
  if (disk != 0 || cdDisk != 0 || onDisk != count) return QStringLiteral("an archive spread over several disks");
  if (count == 0xFFFF || cdSize == 0xFFFFFFFF || cdOffset == 0xFFFFFFFF)
    return QStringLiteral("a 64-bit archive, which no export is");
  if (count > quint32(maxEntries)) return QStringLiteral("more entries than an export holds");
  if (cdOffset + cdSize > end) return QStringLiteral("the archive's list of entries is damaged");
  qint64 at = cdOffset;
  for (quint32 i = 0; i < count; ++i) {
    if (at + 46 > cdOffset + cdSize || le(d, at, 4) != 0x02014b50) return QStringLiteral("the archive's list of entries is damaged");
    const qint64 packed = le(d, at + 20, 4), unpacked = le(d, at + 24, 4);
    const qint64 names = qint64(le(d, at + 28, 2)) + le(d, at + 30, 2) + le(d, at + 32, 2);
    const qint64 local = le(d, at + 42, 4);
    if (at + 46 + names > cdOffset + cdSize) return QStringLiteral("the archive's list of entries is damaged");
    if (unpacked > maxEntryBytes || packed > size) return QStringLiteral("an entry larger than an export holds");
    if (local + 30 > cdOffset || le(d, local, 4) != 0x04034b50) return QStringLiteral("the archive's list of entries is damaged");
    const qint64 localNames = qint64(le(d, local + 26, 2)) + le(d, local + 28, 2);
    if (local + 30 + localNames + packed > cdOffset) return QStringLiteral("the archive's list of entries is damaged");
    at += 46 + names;
  }
  return std::nullopt;
}

int removeEntry(const char* path, const struct stat*, int flag, struct FTW*) {
  if (flag == FTW_DP) ::rmdir(path);
  else ::unlink(path);
  return 0;
}
}  // namespace

void removeTree(const QString& folder) {
  if (folder.isEmpty()) return;
  // FTW_PHYS: a link is looked at as the link, never followed; FTW_DEPTH: contents first.
  ::nftw(PathBytes::native(folder).constData(), removeEntry, 16, FTW_PHYS | FTW_DEPTH | FTW_MOUNT);
}

Outcome unpack(const QString& archive) {
  Outcome out;
  // The whole archive is read first (an export is small), checked, and unpacked from memory.
  QByteArray bytes = RegularFile::read(archive, maxTotalBytes).value_or(QByteArray());
  if (bytes.isEmpty()) {
    out.problem = QStringLiteral("not a readable archive of at most %1 bytes").arg(maxTotalBytes);
    return out;
  }
  if (const auto problem = tableProblem(bytes)) {
    out.problem = *problem;
    return out;
  }
  QBuffer device(&bytes);
  QuaZip zip(&device);
  if (!zip.open(QuaZip::mdUnzip)) {
    out.problem = QStringLiteral("not a zip archive");
    return out;
  }
  if (zip.getEntriesCount() > maxEntries) {
    out.problem = QStringLiteral("more entries than an export holds");
    return out;
  }

  const QString folder = QDir::tempPath() + QStringLiteral("/brevane-import-") +
                         QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
  if (::mkdir(PathBytes::native(folder).constData(), 0700) != 0) {
    out.problem = QStringLiteral("the temporary folder could not be made");
    return out;
  }
  const int rootFd = ::open(PathBytes::native(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  const Closer root{rootFd};
  const auto refuse = [&](const QString& why) {
    out.problem = why;
    out.folder.reset();
    removeTree(folder);
    return out;
  };
  if (rootFd < 0) return refuse(QStringLiteral("the temporary folder could not be opened"));

  qint64 total = 0;
  int entries = 0;
  for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
    if (++entries > maxEntries) return refuse(QStringLiteral("more entries than an export holds"));
    QuaZipFileInfo64 info;
    if (!zip.getCurrentFileInfo(&info)) return refuse(QStringLiteral("an entry that does not read"));
    const auto parts = components(info.name);
    if (!parts) return refuse(QStringLiteral("an entry outside the archive's folder: ") + info.name);
    if (parts->isEmpty()) continue;
    const mode_t type = entryType(info);
    const bool folderEntry = type == S_IFDIR || (type == 0 && info.name.endsWith(u'/'));
    if (folderEntry) {
      if (!makeFolders(rootFd, *parts, parts->size())) return refuse(QStringLiteral("a folder that could not be made"));
      continue;
    }
    if (type != 0 && type != S_IFREG) {
      ++out.skipped;  // a link, device, pipe or socket
      continue;
    }
    const qint64 declared = qint64(info.uncompressedSize);
    if (declared < 0 || declared > maxEntryBytes) return refuse(QStringLiteral("an entry larger than an export holds"));
    if (declared > ratioFloorBytes && declared / std::max<qint64>(1, qint64(info.compressedSize)) > maxRatio)
      return refuse(QStringLiteral("an entry packed more tightly than an export is"));
    if (!makeFolders(rootFd, *parts, parts->size() - 1)) return refuse(QStringLiteral("a folder that could not be made"));

    QByteArray relative;
    for (const QString& part : *parts) relative += (relative.isEmpty() ? "" : "/") + PathBytes::native(part);
    const int fd = ::openat(rootFd, relative.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      // A second entry of the same name: the first one stays.
      if (errno == EEXIST) {
        ++out.skipped;
        continue;
      }
      return refuse(QStringLiteral("a file that could not be made"));
    }
    const Closer file{fd};
    QuaZipFile entry(&zip);
    if (!entry.open(QIODevice::ReadOnly)) return refuse(QStringLiteral("an entry that does not unpack"));
    qint64 written = 0;
    char buffer[65536];
    for (;;) {
      const qint64 n = entry.read(buffer, sizeof buffer);
      if (n < 0) return refuse(QStringLiteral("an entry that does not unpack"));
      if (n == 0) break;
      written += n;
      total += n;
      // Counted as unpacked: an entry may say less than it holds.
      if (written > declared || written > maxEntryBytes || total > maxTotalBytes)
        return refuse(QStringLiteral("more bytes than the archive says or an export holds"));
      if (::write(fd, buffer, size_t(n)) != n) return refuse(QStringLiteral("a file that could not be written"));
    }
    entry.close();
    if (entry.getZipError() != 0) return refuse(QStringLiteral("an entry whose check sum is wrong"));
  }
  if (zip.getZipError() != 0) return refuse(QStringLiteral("the archive's list of entries is damaged"));
  out.folder = folder;
  return out;
}
}  // namespace ZipArchive
