#include "platform/files/WorkspaceIcons.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QIcon>
#include <QMimeDatabase>
#include <QSet>
#include <mutex>

#include "foundation/MainThread.h"
#include "foundation/SerialQueue.h"
#include "platform/files/DesktopEntry.h"
#include "platform/files/SchemeHandlers.h"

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
  return DesktopEntry::pathOfId(id.endsWith(u".desktop") ? id : id + QStringLiteral(".desktop"));
}

// ---- the desktop's default applications

// GIO's answers by type ("text/plain", "inode/directory", "x-scheme-handler/mailto"): the default's
// desktop file, empty for none. Kept until the desktop's applications or defaults change. While
// they are watched, GIO reads the desktop's folders on the openers' queue, at first and again after
// every change, and the answers kept stay in use until the queue has the new ones.
struct Openers {
  std::mutex lock;
  QHash<QString, QString> answers;
  QSet<QString> asking;  // types the main thread wanted while GIO was reading
  bool reading = false;  // GIO is reading the desktop's folders on the queue
  bool watching = false;
  quint64 generation = 0;  // grows with every change of the desktop's applications
};

Openers& openers() {
  static Openers o;
  return o;
}

SerialQueue& openersQueue() {
  static SerialQueue queue(QStringLiteral("brevane.openers"));
  return queue;
}

// What GIO names as the default for a type, as every desktop that follows the freedesktop lists
// has it: the desktop's own "<desktop>-mimeapps.list" before the plain one, $XDG_CONFIG_HOME, then
// $XDG_CONFIG_DIRS, then the data folders with their defaults.list, the type's parents, ids of
// entries in sub-folders, and an application that takes the type when no list names one. Reads
// the desktop's files when GIO has not read them yet or they changed.
QString askDesktop(const QString& type) {
  static const QString schemeType = QStringLiteral("x-scheme-handler/");
  GAppInfo* info = nullptr;
  if (type.startsWith(schemeType))
    info = g_app_info_get_default_for_uri_scheme(type.mid(schemeType.size()).toUtf8().constData());
  else
    info = g_app_info_get_default_for_type(type.toUtf8().constData(), FALSE);
  if (!info) return {};
  QString path;
  if (G_IS_DESKTOP_APP_INFO(info)) {
    if (const char* file = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(info))) path = QFile::decodeName(file);
  }
  g_object_unref(info);
  return path;
}

// Asks GIO again, on the queue, for every type kept; the answers replace the kept ones unless the
// desktop changed again meanwhile (the newer reading, queued behind, replaces them then).
void readDefaults() {
  Openers& o = openers();
  QStringList types;
  quint64 generation = 0;
  {
    std::lock_guard guard(o.lock);
    o.reading = true;
    generation = o.generation;
    types = o.answers.keys();
  }
  openersQueue().async([types, generation] {
    // The folders' type first: the question every run asks (which application is the file
    // manager), and the one that has GIO read the folders.
    QHash<QString, QString> fresh{{QStringLiteral("inode/directory"), askDesktop(QStringLiteral("inode/directory"))}};
    for (const QString& type : types)
      if (!fresh.contains(type)) fresh.insert(type, askDesktop(type));
    Openers& o = openers();
    std::lock_guard guard(o.lock);
    if (generation != o.generation) return;
    o.answers.insert(fresh);
    o.reading = false;
  });
}

// Asks GIO on the queue, behind its reading, for a type the main thread wanted meanwhile; the answer
// is kept for the next time it is wanted.
void askBehindTheReading(const QString& type, quint64 generation) {
  openersQueue().async([type, generation] {
    const QString path = askDesktop(type);
    Openers& o = openers();
    std::lock_guard guard(o.lock);
    o.asking.remove(type);
    if (generation == o.generation && !o.answers.contains(type)) o.answers.insert(type, path);
  });
}

// The type GIO opens a local file as: its guess from the name and the first bytes, as the
// desktop's own opening asks it (empty for a file it cannot look at).
QString contentTypeOf(const QUrl& url) {
  GFile* file = g_file_new_for_uri(url.toEncoded().constData());
  GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE, G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
  g_object_unref(file);
  if (!info) return {};
  const char* type = g_file_info_get_content_type(info);
  const QString name = type ? QString::fromUtf8(type) : QString();
  g_object_unref(info);
  return name;
}

// The default for a type, from the answers kept or from GIO.
std::optional<QString> answerFor(const QString& type) {
  Openers& o = openers();
  quint64 generation = 0;
  {
    std::lock_guard guard(o.lock);
    if (const auto it = o.answers.constFind(type); it != o.answers.constEnd()) return *it;
    generation = o.generation;
    if (o.reading && MainThread::isCurrent()) {
      if (!o.asking.contains(type)) {
        o.asking.insert(type);
        askBehindTheReading(type, generation);
      }
      return std::nullopt;
    }
  }
  // GIO has the folders read already (or nothing watches them: tests and tools), and answers from
  // what it read with the default's one entry file.
  const QString path = askDesktop(type);
  std::lock_guard guard(o.lock);
  if (generation == o.generation) o.answers.insert(type, path);
  return path;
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
  QString found;
  QSet<QString> seen;  // desktop-file ids: the first of an id hides the later ones, a hidden one too
  DesktopEntry::walk(DesktopEntry::applicationFolders(), [&](const QString& path, const QString& id) {
    if (!found.isEmpty() || seen.contains(id)) return;
    const auto entry = DesktopEntry::read(path);
    if (!entry) return;
    seen.insert(id);
    if (!entry->hidden && entry->name == name) found = path;
  });
  return found;
}

std::optional<QString> openerFor(const QUrl& url) {
  if (!url.isLocalFile()) {
    if (url.scheme().isEmpty()) return QString();
    return answerFor(QStringLiteral("x-scheme-handler/") + url.scheme().toLower());
  }
  // As GIO opens a file: an application that takes every file address first, then the default
  // for the type GIO makes of the file.
  const std::optional<QString> any = answerFor(QStringLiteral("x-scheme-handler/file"));
  if (!any || !any->isEmpty()) return any;
  const QString type = contentTypeOf(url);
  return type.isEmpty() ? QString() : answerFor(type);
}

QString openingType(const QUrl& url) {
  if (!url.isLocalFile()) return url.scheme().isEmpty() ? QString() : QStringLiteral("x-scheme-handler/") + url.scheme().toLower();
  return contentTypeOf(url);
}

void watchDefaults() {
  Openers& o = openers();
  {
    std::lock_guard guard(o.lock);
    if (o.watching) return;
    o.watching = true;
  }
  SchemeHandlers::whenChanged([] {
    {
      Openers& changed = openers();
      std::lock_guard guard(changed.lock);
      ++changed.generation;
    }
    readDefaults();
  });
  readDefaults();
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
  // An installed application's entry shows its own picture; a desktop entry anywhere else is a
  // file, pictured by its type, whatever icon it names for itself.
  if (path.endsWith(u".desktop") && DesktopEntry::inApplicationFolder(path) && info.isFile()) {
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
