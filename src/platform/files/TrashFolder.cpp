#include "platform/files/TrashFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <cerrno>
#include <string>
#include <vector>

namespace TrashFolder {
namespace {
// Far deeper than any real tree; it bounds the open folders a hostile tree could make us hold.
constexpr int kMaxDepth = 512;

std::vector<std::string> namesIn(int folder) {
  std::vector<std::string> names;
  const int copy = ::dup(folder);
  if (copy < 0) return names;
  DIR* dir = ::fdopendir(copy);
  if (!dir) {
    ::close(copy);
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

// Removes one entry of an open folder; a folder is emptied first. Links are removed as links.
bool removeEntry(int parent, const std::string& name, int depth) {
  struct stat info {};
  if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(info.st_mode)) return ::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT;
  if (depth >= kMaxDepth) return false;
  const int folder = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return false;
  // A read-only folder in the trash still goes: the user owns it and asked for it to go.
  if ((info.st_mode & S_IRWXU) != S_IRWXU && info.st_uid == ::getuid()) ::fchmod(folder, info.st_mode | S_IRWXU);
  bool complete = true;
  for (const std::string& child : namesIn(folder)) complete = removeEntry(folder, child, depth + 1) && complete;
  ::close(folder);
  if (!complete) return false;
  return ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

// Opens a folder of the trash, refusing a link or a folder of another user.
int openOwnFolder(int parent, const char* name) {
  const int folder = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return -1;
  struct stat info {};
  if (::fstat(folder, &info) != 0 || info.st_uid != ::getuid()) {
    ::close(folder);
    return -1;
  }
  return folder;
}
}  // namespace

QString path() {
  QString data = qEnvironmentVariable("XDG_DATA_HOME");
  if (data.isEmpty() || !QDir::isAbsolutePath(data)) data = QDir::homePath() + QStringLiteral("/.local/share");
  return data + QStringLiteral("/Trash");
}

Result empty(const QString& trashPath) {
  Result result;
  const QByteArray encoded = QFile::encodeName(trashPath);
  const int trash = ::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (trash < 0) {
    if (errno != ENOENT) result.problem = QStringLiteral("The trash folder %1 cannot be opened.").arg(trashPath);
    return result;
  }
  struct stat info {};
  if (::fstat(trash, &info) != 0 || info.st_uid != ::getuid()) {
    ::close(trash);
    result.problem = QStringLiteral("The trash folder %1 does not belong to you.").arg(trashPath);
    return result;
  }
  // The items first, so that a record in "info" never outlives nothing; then the records of
  // the items that went, and the size cache.
  const int files = openOwnFolder(trash, "files");
  std::vector<std::string> kept;
  if (files >= 0) {
    for (const std::string& name : namesIn(files)) {
      if (removeEntry(files, name, 1)) {
        ++result.removed;
      } else {
        kept.push_back(name);
        result.failed << QFile::decodeName(name.c_str());
      }
    }
    ::close(files);
  }
  if (const int infos = openOwnFolder(trash, "info"); infos >= 0) {
    for (const std::string& name : namesIn(infos)) {
      const std::string suffix = ".trashinfo";
      const bool record = name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
      const std::string item = record ? name.substr(0, name.size() - suffix.size()) : name;
      if (std::find(kept.begin(), kept.end(), item) != kept.end()) continue;
      removeEntry(infos, name, 1);
    }
    ::close(infos);
  }
  ::unlinkat(trash, "directorysizes", 0);
  ::close(trash);
  return result;
}

int count(const QString& trashPath) {
  const QByteArray encoded = QFile::encodeName(trashPath + QStringLiteral("/files"));
  const int files = ::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (files < 0) return 0;
  const int n = int(namesIn(files).size());
  ::close(files);
  return n;
}
}  // namespace TrashFolder
