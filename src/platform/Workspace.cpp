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
#include "platform/DesktopEntry.h"

namespace {
QUrl urlFor(const QString& pathOrAddress) {
  if (pathOrAddress.startsWith(u'/') || pathOrAddress.startsWith(u'~')) {
    QString path = pathOrAddress;
    if (path.startsWith(u'~')) path = QDir::homePath() + path.mid(1);
    return QUrl::fromLocalFile(path);
  }
  const QUrl url(pathOrAddress);
  return url.isValid() && !url.scheme().isEmpty() ? url : QUrl::fromLocalFile(QFileInfo(pathOrAddress).absoluteFilePath());
}
}  // namespace

namespace Workspace {
QString containingFolder(const QString& path) {
  const QString clean = QDir::cleanPath(path);
  if (clean == u"/") return clean;
  const qsizetype slash = clean.lastIndexOf(u'/');
  if (slash < 0) return QStringLiteral(".");
  if (slash == 0) return QStringLiteral("/");
  return clean.left(slash);
}

bool open(const QString& pathOrAddress) {
  const bool ok = QDesktopServices::openUrl(urlFor(pathOrAddress));
  if (!ok) BrevaneLog::trace(QStringLiteral("workspace could not open an item"));
  return ok;
}

void reveal(const QString& path) {
  const QString absolute = QFileInfo(path).absoluteFilePath();
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  call << QStringList{QUrl::fromLocalFile(absolute).toString()} << QString();
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    open(containingFolder(absolute));
    return;
  }
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 3000));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [absolute](QDBusPendingCallWatcher* w) {
    if (w->isError()) open(containingFolder(absolute));
    w->deleteLater();
  });
}

bool launchApplication(const QString& desktopFile) {
  const auto entry = DesktopEntry::read(desktopFile);
  if (!entry) return false;
  auto command = entry->commandLine();
  if (!command) {
    BrevaneLog::trace(QStringLiteral("desktop entry has no usable Exec line"));
    return false;
  }
  if (entry->terminal) {
    const QString terminal = QStandardPaths::findExecutable(QStringLiteral("x-terminal-emulator"));
    if (terminal.isEmpty()) return false;
    command->prepend(QStringLiteral("-e"));
    command->prepend(terminal);
  }
  const QString program = command->takeFirst();
  QString workingDirectory = entry->workingDirectory;
  if (workingDirectory.isEmpty() || !QFileInfo(workingDirectory).isDir()) workingDirectory = QDir::homePath();
  return QProcess::startDetached(program, *command, workingDirectory);
}
}  // namespace Workspace
