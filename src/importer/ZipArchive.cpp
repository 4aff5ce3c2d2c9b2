#include "importer/ZipArchive.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QUuid>
#include <cerrno>
#include <memory>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>

#include "foundation/PathBytes.h"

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
  QuaZip zip(archive);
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
