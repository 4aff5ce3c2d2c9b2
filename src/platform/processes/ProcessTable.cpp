#include "platform/processes/ProcessTable.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace ProcessTable {
namespace {
// The kernel keeps 15 bytes of a command name.
constexpr int kCommandBytes = 15;

QByteArray readSmallFile(const QByteArray& path) {
  const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  QByteArray out;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    out.append(buffer, got);
    if (out.size() > 65536) break;
  }
  ::close(fd);
  return out;
}
}  // namespace

std::vector<qint64> identifiers() {
  std::vector<qint64> out;
  DIR* dir = ::opendir("/proc");
  if (!dir) return out;
  while (const dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (*name < '1' || *name > '9') continue;
    char* end = nullptr;
    const long long value = std::strtoll(name, &end, 10);
    if (end && *end == '\0' && value > 0) out.push_back(value);
  }
  ::closedir(dir);
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<Glance> glance(qint64 pid) {
  if (pid <= 0) return std::nullopt;
  const QByteArray folder = "/proc/" + QByteArray::number(pid);
  struct stat info {};
  if (::stat(folder.constData(), &info) != 0) return std::nullopt;
  QByteArray command = readSmallFile(folder + "/comm");
  if (command.endsWith('\n')) command.chop(1);
  return Glance{qint64(info.st_uid), QString::fromUtf8(command), command.size() >= kCommandBytes};
}

std::optional<StatLine> parseStat(const QByteArray& line) {
  const qsizetype open = line.indexOf('(');
  const qsizetype close = line.lastIndexOf(')');
  if (open < 0 || close < open) return std::nullopt;
  StatLine stat;
  stat.command = QString::fromUtf8(line.mid(open + 1, close - open - 1));
  // After the name: state (3), ppid (4), pgrp (5), ... starttime (22).
  const QList<QByteArray> fields = line.mid(close + 1).simplified().split(' ');
  if (fields.size() < 20) return std::nullopt;
  bool okGroup = false, okStart = false;
  stat.group = fields[2].toLongLong(&okGroup);
  stat.startTime = fields[19].toULongLong(&okStart);
  if (!okGroup || !okStart) return std::nullopt;
  return stat;
}

std::optional<Process> read(qint64 pid) {
  if (pid <= 0) return std::nullopt;
  const QByteArray folder = "/proc/" + QByteArray::number(pid);
  struct stat info {};
  if (::stat(folder.constData(), &info) != 0) return std::nullopt;
  const std::optional<StatLine> stat = parseStat(readSmallFile(folder + "/stat"));
  if (!stat) return std::nullopt;
  Process process;
  process.pid = pid;
  process.uid = qint64(info.st_uid);
  process.group = stat->group;
  process.startTime = stat->startTime;
  process.name = stat->command;
  if (process.name.toUtf8().size() >= kCommandBytes) {
    // A cut name: the program's file name, when it begins with what the kernel kept.
    const QByteArray arguments = readSmallFile(folder + "/cmdline");
    const QString program = QFileInfo(QString::fromUtf8(arguments.left(arguments.indexOf('\0')))).fileName();
    if (program.startsWith(process.name) && program.size() > process.name.size()) process.name = program;
  }
  return process;
}

QStringList sharedLibraries(qint64 pid) {
  QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
  if (pid <= 0 || !maps.open(QIODevice::ReadOnly)) return {};
  QStringList out;
  QSet<QString> seen;
  // Each line ends in the mapped file's path, when the mapping has one.
  for (const QByteArray& line : maps.readAll().split('\n')) {
    const qsizetype slash = line.lastIndexOf('/');
    if (slash < 0) continue;
    const QString file = QString::fromUtf8(line.mid(slash + 1));
    if (!file.contains(QStringLiteral(".so")) || seen.contains(file)) continue;
    seen.insert(file);
    out << file;
  }
  return out;
}

qint64 currentUser() { return qint64(::getuid()); }
qint64 currentProcess() { return qint64(::getpid()); }
qint64 currentGroup() { return qint64(::getpgrp()); }

int terminate(qint64 pid) {
  if (pid <= 0) return EINVAL;
  if (::kill(pid_t(pid), SIGTERM) == 0) return 0;
  return errno;
}
}  // namespace ProcessTable
