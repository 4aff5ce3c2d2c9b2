#pragma once
// Settings of the desktop that the system commands read and change, through GSettings:
// - the colour scheme ("org.gnome.desktop.interface" key "color-scheme"), read from the desktop
//   portal's appearance setting when GSettings has no such key;
// - whether file choosers and the file manager show hidden files ("show-hidden" of the GTK 4
//   and GTK 3 file choosers, which GNOME Files follows, and "show-hidden-files" of Nemo and Caja).
// Every reader answers false when nothing is installed to read; writers say whether anything
// was written. Main thread.
#include <QString>
#include <QStringList>

namespace DesktopSettings {
bool prefersDark();
// Sets "prefer-dark" or "default"; false when there is no colour-scheme setting to write.
bool setPrefersDark(bool dark);
// Where the colour scheme is read and written, for descriptions ("org.gnome.desktop.interface
// color-scheme"), or empty when the desktop has none.
QString colourSchemeSetting();

bool hiddenFilesShown();
// Writes every installed show-hidden setting; false when none is installed.
bool setHiddenFilesShown(bool shown);
// The installed show-hidden settings, schema and key ("org.gtk.gtk4.Settings.FileChooser show-hidden").
QStringList hiddenFilesSettings();
}  // namespace DesktopSettings
