/*
 * Opens items with the desktop's own programs, shows files in the file manager and starts
 * applications from their desktop entries. Paths become URLs through one helper, so names with raw
 * bytes are treated alike in opening and revealing. reveal returns before the file manager has
 * answered and falls back to opening the containing folder, while launchApplication answers
 * directly: nothing on success, otherwise a sentence for the user.
 */
#include "platform/Workspace.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include "foundation/BrevaneLog.h"
#include "foundation/PathBytes.h"
#include "platform/DesktopEntry.h"

namespace {
// A local file's address; a name that is not UTF-8 keeps its bytes, percent-encoded.
QUrl localAddress(const QString& path) {
  return PathBytes::holdsRawBytes(path) ? QUrl::fromEncoded(PathBytes::fileAddress(path)) : QUrl::fromLocalFile(path);
}
}  // namespace

namespace Workspace {
QUrl address(const QString& pathOrAddress) {
  // Plain paths are recognised before any URL parsing, because a name such as "/tmp/a#b" would
  // lose "#b" as a fragment.
  if (pathOrAddress.startsWith(u'/') || pathOrAddress.startsWith(u'~')) {
    QString path = pathOrAddress;
    if (path.startsWith(u'~')) path = QDir::homePath() + path.mid(1);
    return localAddress(path);
  }
  const QUrl url(pathOrAddress);
  // Text without a scheme, such as "notes.txt", is taken as a path relative to the current
  // directory.
  return url.isValid() && !url.scheme().isEmpty() ? url : localAddress(QFileInfo(pathOrAddress).absoluteFilePath());
}

// Works on the text alone, without touching the disk: "/a/b/" is cleaned to "/a/b" and gives "/a",
// "/a" gives "/" (cutting at the slash would leave nothing), and "a" gives ".".
QString containingFolder(const QString& path) {
  const QString clean = QDir::cleanPath(path);
  if (clean == u"/") return clean;
  const qsizetype slash = clean.lastIndexOf(u'/');
  if (slash < 0) return QStringLiteral(".");
  if (slash == 0) return QStringLiteral("/");
  return clean.left(slash);
}

bool open(const QString& pathOrAddress) {
  const bool ok = QDesktopServices::openUrl(address(pathOrAddress));
  if (!ok) BrevaneLog::trace(QStringLiteral("workspace could not open an item"));
  return ok;
}

void reveal(const QString& path) {
  const QString absolute = QFileInfo(path).absoluteFilePath();
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  // ShowItems expects URIs rather than paths, then a startup id, which is left empty.
  call << QStringList{localAddress(absolute).toString()} << QString();
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    open(containingFolder(absolute));
    return;
  }
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 3000));
  // An error here also covers a desktop where nobody answers to this bus name and a reply that
  // takes over three seconds. The path is captured by value since reveal has returned by then, and
  // the watcher has no parent, so the handler deletes it.
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [absolute](QDBusPendingCallWatcher* w) {
    if (w->isError()) open(containingFolder(absolute));
    w->deleteLater();
  });
}

std::optional<QString> launchApplication(const QString& desktopFile) {
  const auto entry = DesktopEntry::read(desktopFile);
  if (!entry) return QStringLiteral("Brevane could not read the desktop entry %1.").arg(desktopFile);
  const QString name = entry->name.isEmpty() ? QFileInfo(desktopFile).completeBaseName() : entry->name;
  auto command = entry->commandLine();
  if (!command) {
    BrevaneLog::trace(QStringLiteral("desktop entry has no usable Exec line"));
    return QStringLiteral("%1 could not be started: its desktop entry has no usable command line.").arg(name);
  }
  if (entry->terminal) {
    const QString terminal = QStandardPaths::findExecutable(QStringLiteral("x-terminal-emulator"));
    if (terminal.isEmpty()) return QStringLiteral("%1 could not be started: it runs in a terminal, and none is installed.").arg(name);
    // Prepended in reverse order: a command of "top" ends as the terminal, "-e", "top".
    command->prepend(QStringLiteral("-e"));
    command->prepend(terminal);
  }
  QProcess process;
  // takeFirst also removes the program from the list, which leaves just the arguments for the next
  // line.
  process.setProgram(command->takeFirst());
  process.setArguments(*command);
  QString workingDirectory = entry->workingDirectory;
  // Starting in a folder that does not exist would fail, so the home folder takes its place.
  if (workingDirectory.isEmpty() || !QFileInfo(workingDirectory).isDir()) workingDirectory = QDir::homePath();
  process.setWorkingDirectory(workingDirectory);
  if (process.startDetached()) return std::nullopt;
  const QString program = process.program();
  // Looked up only after a failed start, to tell a missing program from other errors. A name with
  // a slash is tested as a path, a bare one is searched for in PATH.
  const bool found = program.contains(u'/') ? QFileInfo(program).isExecutable()
                                            : !QStandardPaths::findExecutable(program).isEmpty();
  if (!found) return QStringLiteral("%1 could not be started: the program %2 is not installed.").arg(name, program);
  return QStringLiteral("%1 could not be started: %2.").arg(name, process.errorString());
}
}  // namespace Workspace
