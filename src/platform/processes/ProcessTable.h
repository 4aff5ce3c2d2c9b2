#pragma once
// The processes of this machine as /proc shows them, and the terminate signal.
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace ProcessTable {
struct Process {
  qint64 pid = 0;
  qint64 uid = -1;        // the real user of the process
  qint64 group = 0;       // its process group
  QString name;           // the program's name (see `read`)
  quint64 startTime = 0;  // clock ticks after boot at which it started: with the pid, its identity
  bool operator==(const Process&) const = default;
};

// Every process identifier /proc lists, in ascending order.
std::vector<qint64> identifiers();
// One process, or nothing when it has gone or cannot be read. The name is the kernel's command
// name, unless that is cut at the kernel's 15 characters and the program's path says more.
std::optional<Process> read(qint64 pid);
// The quick first look of a listing: the process's user and the kernel's name for it, which
// holds at most 15 bytes (`cut` says it may have been cut). Nothing when it has gone.
struct Glance {
  qint64 uid = -1;
  QString command;
  bool cut = false;
};
std::optional<Glance> glance(qint64 pid);
// The parts of a /proc/<pid>/stat line this table uses (nothing when it does not read as one).
// The command name sits in parentheses and may itself hold spaces and parentheses.
struct StatLine {
  QString command;
  qint64 group = 0;
  quint64 startTime = 0;
};
std::optional<StatLine> parseStat(const QByteArray& line);

// The file names of the shared libraries the process has loaded ("libgtk-3.so.0"), from its
// memory map; empty when it has gone or belongs to someone else.
QStringList sharedLibraries(qint64 pid);

qint64 currentUser();
qint64 currentProcess();
qint64 currentGroup();

// Sends SIGTERM; 0 when delivered, else the error number (ESRCH, EPERM, ...).
int terminate(qint64 pid);
}  // namespace ProcessTable
