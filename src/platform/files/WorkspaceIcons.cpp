#include "platform/files/WorkspaceIcons.h"

#include "foundation/RegularFile.h"
#include "platform/files/DesktopEntry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QIcon>
#include <QMimeDatabase>
#include <QTextStream>

namespace WorkspaceIcons {
namespace {
void ensureTheme() {
  static const bool once = [] {
    // Without a desktop (headless, bare X servers) Qt names no theme; Adwaita ships with Debian.
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == u"hicolor") QIcon::setThemeName(QStringLiteral("Adwaita"));
    // The system's icon folders, also when XDG_DATA_DIRS names only a few folders.
    QStringList paths = QIcon::themeSearchPaths();
    for (const QString& folder : {QStringLiteral("/usr/local/share/icons"), QStringLiteral("/usr/share/icons")})
      if (!paths.contains(folder) && QFileInfo(folder).isDir()) paths << folder;
    QIcon::setThemeSearchPaths(paths);
    QIcon::setFallbackThemeName(QStringLiteral("hicolor"));
    return true;
  }();
  (void)once;
}

// The desktop entries that stand for each well-known tool, in order of preference.
const QHash<QString, QStringList>& wellKnown() {
  static const QHash<QString, QStringList> table{
      {QStringLiteral("com.apple.calculator"),
       {"org.gnome.Calculator", "gnome-calculator", "org.kde.kcalc", "kcalc", "galculator", "qalculate-gtk", "mate-calc"}},
      {QStringLiteral("com.apple.finder"),
       {"org.gnome.Nautilus", "nautilus", "org.kde.dolphin", "thunar", "nemo", "pcmanfm", "caja"}},
      {QStringLiteral("com.apple.systempreferences"),
       {"org.gnome.Settings", "gnome-control-center", "systemsettings", "xfce-settings-manager", "cinnamon-settings",
        "mate-control-center"}},
      {QStringLiteral("com.apple.iCal"),
       {"org.gnome.Calendar", "gnome-calendar", "org.kde.korganizer", "thunderbird"}},
      {QStringLiteral("com.apple.screenshot.launcher"),
       {"org.gnome.Screenshot", "gnome-screenshot", "org.kde.spectacle", "flameshot"}},
  };
  return table;
}

QString findDesktopId(const QString& id) {
  if (id.isEmpty()) return {};
  const QString file = id.endsWith(u".desktop") ? id : id + QStringLiteral(".desktop");
  for (const QString& folder : DesktopEntry::applicationFolders()) {
    const QString path = folder + u'/' + file;
    if (QFileInfo::exists(path)) return path;
  }
  return {};
}
}  // namespace

QString applicationPath(const QString& identifier) {
  if (identifier.startsWith(u'/')) return QFileInfo::exists(identifier) ? identifier : QString();
  const auto it = wellKnown().constFind(identifier);
  if (it != wellKnown().constEnd()) {
    for (const QString& id : *it)
      if (QString path = findDesktopId(id); !path.isEmpty()) return path;
    return {};
  }
  return findDesktopId(identifier);
}

QString applicationNamed(const QString& name) {
  if (name.isEmpty()) return {};
  for (const QString& folder : DesktopEntry::applicationFolders()) {
    const QDir dir(folder);
    const auto entries = dir.entryInfoList({QStringLiteral("*.desktop")}, QDir::Files, QDir::Name);
    for (const QFileInfo& info : entries)
      if (const auto entry = DesktopEntry::read(info.filePath()); entry && entry->name == name) return info.filePath();
  }
  return {};
}

QString openerFor(const QUrl& url) {
  QString mime;
  if (url.isLocalFile()) mime = QMimeDatabase().mimeTypeForFile(url.toLocalFile()).name();
  else if (!url.scheme().isEmpty()) mime = QStringLiteral("x-scheme-handler/") + url.scheme();
  else return {};
  // The user's choices first, then the system's, as the freedesktop lists are read.
  QStringList lists;
  lists << DesktopEntry::configHome() + QStringLiteral("/mimeapps.list");
  for (const QString& folder : DesktopEntry::applicationFolders()) lists << folder + QStringLiteral("/mimeapps.list");
  for (const QString& list : lists) {
    const auto file = RegularFile::device(list);
    if (!file) continue;
    QTextStream in(file.get());
    bool inDefaults = false;
    while (!in.atEnd()) {
      const QString line = in.readLine().trimmed();
      if (line.startsWith(u'[')) {
        inDefaults = line == u"[Default Applications]";
        continue;
      }
      if (!inDefaults || !line.startsWith(mime + u'=')) continue;
      for (const QString& id : line.mid(mime.size() + 1).split(u';', Qt::SkipEmptyParts))
        if (QString path = findDesktopId(id.trimmed()); !path.isEmpty()) return path;
    }
  }
  return {};
}

QImage themeIcon(const QString& nameOrPath, int size) {
  ensureTheme();
  if (nameOrPath.isEmpty()) return {};
  QIcon icon;
  if (nameOrPath.startsWith(u'/')) {
    if (!QFileInfo::exists(nameOrPath)) return {};
    icon = QIcon(nameOrPath);
  } else {
    icon = QIcon::fromTheme(nameOrPath);
  }
  if (icon.isNull()) return {};
  const QPixmap pixmap = icon.pixmap(QSize(size, size), 2.0);
  return pixmap.isNull() ? QImage() : pixmap.toImage();
}

QImage iconForDesktopEntry(const QString& desktopFile, int size) {
  const auto entry = DesktopEntry::read(desktopFile);
  return entry ? themeIcon(entry->icon, size) : QImage();
}

QString iconKeyForPath(const QString& path, bool nameOnly) {
  static const QMimeDatabase mimes;
  if (nameOnly) {
    QMimeType type = mimes.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault()) type = mimes.mimeTypeForName(QStringLiteral("application/octet-stream"));
    return QStringLiteral("type:") + type.name();
  }
  const QFileInfo info(path);
  if (path.endsWith(u".desktop") && info.isFile()) {
    const auto entry = DesktopEntry::read(path);
    return QStringLiteral("entry:") + (entry ? entry->icon : QString());
  }
  if (info.isDir()) {
    const QString clean = QDir::cleanPath(path);
    const QString home = QDir::homePath();
    QString name = QStringLiteral("folder");
    if (clean == home) name = QStringLiteral("user-home");
    else if (clean == home + QStringLiteral("/Desktop")) name = QStringLiteral("user-desktop");
    else if (clean == home + QStringLiteral("/Documents")) name = QStringLiteral("folder-documents");
    else if (clean == home + QStringLiteral("/Downloads")) name = QStringLiteral("folder-download");
    else if (clean == home + QStringLiteral("/Music")) name = QStringLiteral("folder-music");
    else if (clean == home + QStringLiteral("/Pictures")) name = QStringLiteral("folder-pictures");
    else if (clean == home + QStringLiteral("/Videos")) name = QStringLiteral("folder-videos");
    return QStringLiteral("folder:") + name;
  }
  const QMimeType type =
      mimes.mimeTypeForFile(path, info.exists() ? QMimeDatabase::MatchDefault : QMimeDatabase::MatchExtension);
  return QStringLiteral("type:") + type.name();
}

QImage iconForKey(const QString& key, int size) {
  const qsizetype colon = key.indexOf(u':');
  const QString kind = key.left(colon);
  const QString name = key.mid(colon + 1);
  if (kind == u"entry") {
    const QImage image = themeIcon(name, size);
    return image.isNull() ? themeIcon(QStringLiteral("application-x-executable"), size) : image;
  }
  if (kind == u"folder") {
    const QImage image = themeIcon(name, size);
    return image.isNull() ? themeIcon(QStringLiteral("folder"), size) : image;
  }
  if (kind != u"type") return {};
  static const QMimeDatabase mimes;
  const QMimeType type = mimes.mimeTypeForName(name);
  QImage image = themeIcon(type.iconName(), size);
  if (image.isNull()) image = themeIcon(type.genericIconName(), size);
  if (image.isNull()) image = themeIcon(QStringLiteral("text-x-generic"), size);
  return image;
}

QImage iconForPath(const QString& path, int size) { return iconForKey(iconKeyForPath(path), size); }
}  // namespace WorkspaceIcons
