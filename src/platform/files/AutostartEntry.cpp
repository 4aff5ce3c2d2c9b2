#include "platform/files/AutostartEntry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "foundation/PrivateStore.h"
#include "foundation/RegularFile.h"
#include "platform/files/DesktopEntry.h"

namespace AutostartEntry {
namespace {
// A desktop-entry value: the keys we read are plain, so only "true"/"false" matter.
std::optional<QString> valueOf(const QByteArray& contents, const QByteArray& key) {
  bool inMainGroup = false;
  for (const QByteArray& rawLine : contents.split('\n')) {
    const QByteArray line = rawLine.trimmed();
    if (line.startsWith('[')) {
      inMainGroup = line == "[Desktop Entry]";
      continue;
    }
    if (!inMainGroup) continue;
    const qsizetype equals = line.indexOf('=');
    if (equals <= 0 || line.left(equals).trimmed() != key) continue;
    return QString::fromUtf8(line.mid(equals + 1).trimmed());
  }
  return std::nullopt;
}
}  // namespace

QString path() { return DesktopEntry::configHome() + QStringLiteral("/autostart/com.mirelquist.brevane.desktop"); }

Status status() {
  const auto read = RegularFile::read(path(), 64 * 1024);
  if (!read) return Status::notRegistered;
  const QByteArray& contents = *read;
  if (valueOf(contents, "Hidden").value_or(QString()) == u"true") return Status::notRegistered;
  if (valueOf(contents, "X-GNOME-Autostart-enabled").value_or(QString()) == u"false") return Status::notRegistered;
  if (!valueOf(contents, "Exec")) return Status::notRegistered;
  return Status::enabled;
}

QString execLine(const QString& executable) {
  // Inside double quotes the characters " ` $ \ are escaped with a backslash, and the value as a
  // whole escapes its backslashes once more.
  QString quoted;
  for (const QChar c : executable) {
    if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') quoted += u'\\';
    quoted += c;
  }
  quoted.replace(u'\\', QStringLiteral("\\\\"));
  // A literal percent sign is doubled (field codes), and control characters use the string escapes.
  quoted.replace(u'%', QStringLiteral("%%"));
  quoted.replace(u'\n', QStringLiteral("\\n"));
  quoted.replace(u'\t', QStringLiteral("\\t"));
  quoted.replace(u'\r', QStringLiteral("\\r"));
  return u'"' + quoted + u'"';
}

QString templatePath(const QString& executable) {
  return QFileInfo(executable).absolutePath() + QStringLiteral("/../share/brevane/autostart/com.mirelquist.brevane.desktop");
}

std::optional<QString> registerExecutable(const QString& executable) {
  const QString folder = QFileInfo(path()).absolutePath();
  if (!QDir().mkpath(folder)) return QStringLiteral("The folder %1 could not be made.").arg(folder);
  const QByteArray exec = "Exec=" + execLine(executable).toUtf8();
  QByteArray entry;
  QFile installed(templatePath(executable));
  if (installed.open(QIODevice::ReadOnly)) {
    // The template's Exec names where the copy was installed; the entry starts this very copy.
    QByteArrayList lines = installed.read(64 * 1024).split('\n');
    for (QByteArray& line : lines)
      if (line.startsWith("Exec=")) line = exec;
    entry = lines.join('\n');
  }
  if (!entry.contains("\n" + exec)) {
    entry = QByteArrayLiteral("[Desktop Entry]\n"
                              "Type=Application\n"
                              "Name=Brevane\n"
                              "Comment=Keyboard launcher\n") +
            exec +
            QByteArrayLiteral("\n"
                              "Icon=com.mirelquist.brevane\n"
                              "Terminal=false\n"
                              "X-GNOME-Autostart-enabled=true\n");
  }
  if (!PrivateStore::write(entry, path())) return QStringLiteral("The file %1 could not be written.").arg(path());
  return std::nullopt;
}

std::optional<QString> unregister() {
  QFile file(path());
  if (!file.exists()) return std::nullopt;
  if (!file.remove()) return file.errorString();
  return std::nullopt;
}
}  // namespace AutostartEntry
