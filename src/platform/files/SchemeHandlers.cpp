#include "platform/files/SchemeHandlers.h"

#include <gio/gio.h>

#include <QDirIterator>
#include <QList>
#include <algorithm>

#include "foundation/RegularFile.h"
#include "platform/files/DesktopEntry.h"

namespace SchemeHandlers {
namespace {
// Whether a desktop entry's MimeType line holds the type.
bool entryTakes(const QString& entryPath, const QString& mime) {
  const auto bytes = RegularFile::read(entryPath, 1 << 20);
  if (!bytes) return false;
  bool taken = false;
  for (const QByteArray& raw : bytes->split('\n')) {
    const QByteArray line = raw.trimmed();
    if (line.startsWith("Hidden=") && line.mid(7).trimmed() == "true") return false;
    if (!line.startsWith("MimeType=")) continue;
    for (const QByteArray& type : line.mid(9).split(';'))
      if (QString::fromUtf8(type.trimmed()).compare(mime, Qt::CaseInsensitive) == 0) taken = true;
  }
  return taken;
}

// GIO learns of applications through the desktop's cache of their types (mimeinfo.cache); an
// entry the user dropped into a folder without one is still opened by desktops that read the
// entries themselves.
bool someEntryTakes(const QString& mime) {
  for (const QString& folder : DesktopEntry::applicationFolders()) {
    QDirIterator it(folder, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
      if (entryTakes(it.next(), mime)) return true;
  }
  return false;
}

// The mimeapps.list files the desktop reads, most important first: the user's configuration,
// the system's, then the application folders; each desktop's own list before the plain one.
QStringList mimeappsLists() {
  QStringList folders{DesktopEntry::configHome()};
  QString configDirs = qEnvironmentVariable("XDG_CONFIG_DIRS");
  if (configDirs.isEmpty()) configDirs = QStringLiteral("/etc/xdg");
  for (const QString& dir : configDirs.split(u':', Qt::SkipEmptyParts))
    if (dir.startsWith(u'/')) folders << dir;
  folders << DesktopEntry::applicationFolders();
  QStringList names;
  for (const QString& desktop : DesktopEntry::currentDesktops()) names << desktop.toLower() + QStringLiteral("-mimeapps.list");
  names << QStringLiteral("mimeapps.list");
  QStringList files;
  for (const QString& folder : folders)
    for (const QString& name : names) files << folder + u'/' + name;
  return files;
}

// The types some list names applications under [Removed Associations] for: the user took them
// away, and "as if the entry did not list the type" no way of opening should bring them back.
QStringList removedTypes() {
  QStringList types;
  for (const QString& file : mimeappsLists()) {
    const auto bytes = RegularFile::read(file, 1 << 20);
    if (!bytes) continue;
    bool inRemoved = false;
    for (const QByteArray& raw : bytes->split('\n')) {
      const QByteArray line = raw.trimmed();
      if (line.startsWith('[')) {
        inRemoved = line == "[Removed Associations]";
        continue;
      }
      const qsizetype eq = line.indexOf('=');
      if (!inRemoved || eq <= 0) continue;
      const bool namesOne = std::any_of(line.begin() + eq + 1, line.end(), [](char c) { return c != ';' && c != ' '; });
      if (namesOne) types << QString::fromUtf8(line.left(eq).trimmed());
    }
  }
  return types;
}

struct Watch {
  GAppInfoMonitor* monitor = nullptr;
  QList<std::function<void()>> listeners;
};

Watch& watch() {
  static Watch w;
  return w;
}

void changedSignal(GAppInfoMonitor*, gpointer) {
  for (const auto& listener : watch().listeners) listener();
}
}  // namespace

bool lookUp(const QString& scheme) {
  const QByteArray lowered = scheme.toLower().toUtf8();
  if (GAppInfo* chosen = g_app_info_get_default_for_uri_scheme(lowered.constData())) {
    g_object_unref(chosen);
    return true;
  }
  const QByteArray type = "x-scheme-handler/" + lowered;
  if (GList* all = g_app_info_get_all_for_type(type.constData())) {
    g_list_free_full(all, g_object_unref);
    return true;
  }
  // What the user removed stays removed, whoever else reads the entries.
  if (withheld(QString::fromUtf8(type))) return false;
  return someEntryTakes(QString::fromUtf8(type));
}

bool withheld(const QString& type) {
  const QByteArray wanted = type.toUtf8();
  if (wanted.isEmpty()) return false;
  if (GAppInfo* chosen = g_app_info_get_default_for_type(wanted.constData(), FALSE)) {
    g_object_unref(chosen);
    return false;
  }
  if (GList* offered = g_app_info_get_all_for_type(wanted.constData())) {
    g_list_free_full(offered, g_object_unref);
    return false;
  }
  // Nothing is offered; whether that is the user's doing GIO does not say, so the lists are read.
  for (const QString& removed : removedTypes())
    if (g_content_type_is_a(wanted.constData(), removed.toUtf8().constData())) return true;
  return false;
}

void whenChanged(std::function<void()> changed) {
  Watch& w = watch();
  // The monitor speaks in the main context of the thread that first asks for it; the main
  // thread's event loop runs that context.
  if (!w.monitor) {
    w.monitor = g_app_info_monitor_get();
    g_signal_connect(w.monitor, "changed", G_CALLBACK(changedSignal), nullptr);
  }
  w.listeners << std::move(changed);
}
}  // namespace SchemeHandlers
