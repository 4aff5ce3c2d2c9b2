#pragma once
// Icons of the desktop: an application's icon from its desktop entry, a file's from its type,
// a folder's, and the application that opens an address. Icons come from the icon theme (Adwaita
// when the desktop names none); every function answers a null image when nothing is found.
#include <QImage>
#include <QString>
#include <QUrl>
#include <optional>

namespace WorkspaceIcons {
// The desktop entry of an application identifier: a desktop-file id ("org.gnome.Calculator", or
// "kde-konsole" for applications/kde/konsole.desktop), a desktop file's path, or one of the handful
// of identifiers the rows use for well-known tools (the calculator, the file manager, the
// calendar, the screenshot tool).
QString applicationPath(const QString& identifier);
// The desktop entry whose Name is exactly this text, entries in sub-folders included; of entries
// with one id, the first found is the one that counts (a hidden one hides the id).
QString applicationNamed(const QString& name);
// The desktop entry of the application that opens an address: the desktop's default as GIO names
// it, empty when there is none. A file goes by the type GIO makes of its name and first bytes (an
// application that takes every file address first, as GIO has it), an address by its scheme.
// Opening (Workspace::open) starts this very entry. Answers are kept per type until
// the desktop's applications or defaults change. On the main thread, where nothing waits on the
// desktop's folders, nothing is answered (not known yet) while GIO reads them on a queue of its
// own (after `watchDefaults`, and after every change); the type is asked there meanwhile.
std::optional<QString> openerFor(const QUrl& url);
// The type GIO opens an item by: "x-scheme-handler/<scheme>" for an address, the type GIO makes of
// a local file's name and first bytes for a file; empty when it cannot tell. Looks at the file:
// never call it on the main thread.
QString openingType(const QUrl& url);
// Has GIO read the desktop's folders on a queue of its own, now and after every change of the
// desktop's applications or defaults; after a change the answers kept are asked again there and
// stay in use until then. Call once on the main thread at launch.
void watchDefaults();

// The icon of a path: an installed desktop entry's Icon, a folder's icon, or the icon of the file's
// type.
QImage iconForPath(const QString& path, int size);
// Which picture a path gets, as a key every path of the same look shares: "entry:<Icon>" for a
// desktop entry in the application folders (`DesktopEntry::inApplicationFolder`), "folder:<icon
// name>" for a folder, "type:<media type>" for a file (a desktop entry elsewhere too). With
// `nameOnly` only the name is looked at (the type by its extension), so nothing at the path is
// opened or examined.
QString iconKeyForPath(const QString& path, bool nameOnly = false);
// The picture of such a key; null when the theme has none.
QImage iconForKey(const QString& key, int size);
QImage iconForDesktopEntry(const QString& desktopFile, int size);
// A named icon of the theme, or an icon file's path.
QImage themeIcon(const QString& nameOrPath, int size);
}  // namespace WorkspaceIcons
