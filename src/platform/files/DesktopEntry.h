#pragma once
// Desktop entries (".desktop" files): how Linux desktops describe installed applications. Reads
// the keys the launcher needs and turns an entry's Exec line into a program and its arguments,
// without a shell.
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>

struct DesktopEntry {
  QString path;      // the .desktop file
  QString type;      // "Application", "Link", "Directory"
  QString name;      // Name in the current locale
  QString exec;      // the Exec line, escapes of the value already undone
  QString tryExec;
  QString icon;
  QString workingDirectory;  // Path
  QString startupWMClass;    // the window class its windows carry, when it differs from the id
  bool terminal = false;
  bool noDisplay = false;
  bool hidden = false;
  bool dbusActivatable = false;  // started by asking its bus name to activate, not by running Exec
  bool execIsText = true;        // false when the Exec value is not UTF-8: such a line is never run
  bool nameIsText = true;        // false when the Name taken is not UTF-8: %c then gives nothing
  bool iconIsText = true;        // the same for the Icon and %i
  bool noFuse = false;           // X-GIO-NoFuse: %u %U take addresses, never paths
  QStringList onlyShowIn;
  QStringList notShowIn;
  QStringList categories;

  // Reads the "[Desktop Entry]" group of a file (all of it, when the group is given more than
  // once: later values win); nothing when the file cannot be read or has none.
  static std::optional<DesktopEntry> read(const QString& path);
  // The same from text (for tests).
  static std::optional<DesktopEntry> parse(const QByteArray& text, const QString& path = {});

  // True when the entry is meant to be listed on the desktops named (XDG_CURRENT_DESKTOP).
  bool shownIn(const QStringList& currentDesktops) const;
  // An application entry that the launcher should list: not hidden, not NoDisplay, shown on this
  // desktop, and its TryExec program (when named) installed.
  bool isListedApplication(const QStringList& currentDesktops) const;

  // Whether the entry describes a terminal emulator (TerminalEmulator among its Categories).
  bool isTerminalEmulator() const;

  // The Exec line as program and arguments, for launching the entry on `address` (a file or an
  // address; none for launching it alone). The line is split into words as the desktop libraries
  // split it (`splitArguments`) while its field codes are expanded:
  // - %f %F: the address's local path (nothing for an address that is no local file); %u %U: the
  //   same for a local file whose address has no "#" (as GIO passes it, unless the entry says
  //   X-GIO-NoFuse), else the address; %i "--icon" and the Icon; %c the Name; %k the entry's path;
  //   %% a percent sign. The deprecated %d %D %n %N %v %m and unknown codes expand to nothing.
  // - Outside quotes a value is one argument, or the end of one, exactly as it is: nothing in it
  //   is read again. Inside quotes (the line hands a shell a script, as in sh -c "tool %c") it is
  //   put in single quotes, as GIO quotes it, written so that the shell reads back exactly the
  //   value and nothing in it can end the quoting or run anything.
  // - A word of codes that expand to nothing is no argument at all; an address that no code takes
  //   goes last as %f would.
  // Nothing when the line is empty, badly quoted or not UTF-8. A Name or Icon that is not UTF-8
  // expands to nothing. Paths keep bytes that are not UTF-8 (`PathBytes`).
  std::optional<QStringList> commandLine(const QUrl& address = {}) const;
  // The words of a command line, split as a POSIX shell splits them but with no expansion and
  // nothing run: single quotes, double quotes (with \$ \` \" \\ inside), backslash escapes
  // and # comments. Nothing when a quote is left open or the line ends in a backslash.
  static std::optional<QStringList> splitArguments(const QString& line);

  // The desktop-file id of an entry below one of `folders`: its path inside the folder with each
  // "/" made "-" ("applications/kde/konsole.desktop" is "kde-konsole.desktop"); the file name for
  // an entry found elsewhere.
  static QString fileId(const QString& path, const QStringList& folders = applicationFolders());
  // The D-Bus name an application answers on: its desktop file's name without ".desktop", with
  // no folder in it ("applications/vendor/org.example.App.desktop", whose id is
  // "vendor-org.example.App.desktop", answers as "org.example.App"); nothing when that is not a
  // well-formed bus name.
  static std::optional<QString> busName(const QString& desktopFile);
  // The object path of the application on that name: "/" and the name with "." made "/" and "-"
  // made "_".
  static QString busObjectPath(const QString& busName);

  // Calls `visit` with the path and the desktop-file id of every ".desktop" file below the folders,
  // in their order, each folder's names in order, sub-folders at any depth up to a bound (their
  // names are in the id: "a/b/deep.desktop" is "a-b-deep.desktop"). A folder reached again
  // through a link is not read twice. An id may come more than once: the first is the one that
  // counts, and a visitor that keeps to that leaves the later ones out. Reads the folders: never
  // call it on the main thread.
  static void walk(const QStringList& folders, const std::function<void(const QString& path, const QString& id)>& visit);
  // The path of a desktop-file id ("org.gnome.Maps.desktop", "kde-konsole.desktop" for
  // "kde/konsole.desktop") in the first of the folders that has it; empty when none has.
  static QString pathOfId(const QString& id, const QStringList& folders = applicationFolders());

  // The folders that hold desktop entries, in lookup order: $XDG_DATA_HOME/applications, then
  // each $XDG_DATA_DIRS/applications (relative entries ignored, repeats dropped).
  static QStringList applicationFolders();
  // Whether the path names a file below one of the folders, as written: a path that is not in
  // its plain form (".", "..", "//") is not, nor is one elsewhere that links into them. What the
  // desktop installed is only ever found there; anything else named ".desktop" is a file.
  static bool inApplicationFolder(const QString& path, const QStringList& folders = applicationFolders());
  // The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
  static QString configHome();
  // The desktops of this session (XDG_CURRENT_DESKTOP split at colons).
  static QStringList currentDesktops();
  // The locale names to try for localized keys, most specific first ("de_AT@euro", "de_AT",
  // "de@euro", "de"), from LC_ALL, LC_MESSAGES or LANG.
  static QStringList localeKeys();
};
