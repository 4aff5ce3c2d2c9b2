#pragma once
// The two settings pages the setup window sends the user to, in this desktop's terms.
//
// The keyboard page is the desktop's own keyboard settings program. Full Disk Access has no
// counterpart on Linux: a program reads whatever its user can, and no settings page grants or
// withholds folders. The user's "Allow Full Disk Access" click is therefore the grant itself,
// recorded here in the program's preferences, and the Full Disk Access probe reads this record.
// Choosing folders one by one later withdraws it, because nothing else on the desktop could.
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

namespace SystemSettings {

enum class Page { fullDiskAccess, keyboard };

// The page a settings address stands for ("x-apple.systempreferences:" addresses), or nothing.
std::optional<Page> pageOf(const QUrl& url);

// Opens the page's counterpart: the keyboard settings program, or for Full Disk Access records
// the grant. False when the desktop has no keyboard settings program to start.
bool open(Page page);

// The recorded Full Disk Access grant.
bool fullDiskAccessGranted();
void setFullDiskAccessGranted(bool granted);

// The keyboard settings command lines to try, best first, for a desktop name as
// XDG_CURRENT_DESKTOP gives it ("GNOME", "KDE", "ubuntu:GNOME", ...); each is the program
// followed by its arguments.
QList<QStringList> keyboardSettingsCommands(const QString& currentDesktop);

}  // namespace SystemSettings
