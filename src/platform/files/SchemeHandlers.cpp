#include "platform/files/SchemeHandlers.h"

#include <gio/gio.h>

#include <QDirIterator>
#include <QList>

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
  return someEntryTakes(QString::fromUtf8(type));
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
