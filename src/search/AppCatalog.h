#pragma once
// The installed applications: the desktop entries of the XDG application folders, each kept
// with its folded name, initials and letter masks so that a keystroke costs two mask tests per
// application. Turns a folded query into application rows, weighted by recent use.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <mutex>
#include <utility>

#include "foundation/SearchResult.h"

class Frecency;

class AppCatalog {
 public:
  struct Entry {
    QString name;           // display name (the entry's Name in the current locale)
    QString path;           // the .desktop file
    QByteArray normalized;  // folded name
    uint32_t mask = 0;
    QByteArray initials;
    uint32_t initialsMask = 0;
  };

  // Made on first use, over the XDG application folders (`DesktopEntry::applicationFolders`).
  static AppCatalog& shared();
  explicit AppCatalog(QStringList searchRoots);

  const QStringList& searchRoots() const { return searchRoots_; }

  // Reloads on a background thread, then posts `applicationsDidChange`; returns at once.
  void start();
  // Re-lists the application folders and replaces the entries.
  void reload();
  // Application rows for a folded query, best first, at most `limit`; then the settings row when
  // the query matches it.
  QList<SearchResult> search(const QByteArray& query, int limit, const Frecency& frecency) const;
  // The first byte of every word; words break at space, "-", "." and "_".
  static QByteArray initials(const QByteArray& folded);
  // Replaces the catalogue while the search benchmark runs; does nothing otherwise.
  void installForBenchmark(const QList<std::pair<QString, QString>>& namesAndPaths);
  // Replaces the catalogue (tests and the benchmark mode).
  void installForTesting(const QList<std::pair<QString, QString>>& namesAndPaths);

  QList<Entry> entries() const;
  // Whether one of the names (a desktop-file id, with or without ".desktop", or a window class)
  // belongs to a terminal emulator's desktop entry, by its id or its StartupWMClass; case does
  // not count. Known from the last reload; nothing is read here.
  bool isTerminal(const QStringList& names) const;
  // The name of the application whose desktop entry is exactly this path, as the last reload
  // catalogued it; nothing for any other path. Only the entries the desktop lists from its
  // application folders are applications: a desktop entry anywhere else (a download, a link to one
  // of those entries, a path that reaches one through "..") is a file like any other, and so is an
  // entry of those folders that the desktop does not list (hidden, NoDisplay, shown on other
  // desktops, its program missing, or hidden by an entry of the same id found first).
  std::optional<QString> applicationName(const QString& path) const;

  // Answers the settings launcher row for a folded query; set by the settings feature.
  using SettingsRow = std::function<std::optional<SearchResult>(const QByteArray& folded)>;
  void setSettingsRow(SettingsRow row);

 private:
  static Entry makeEntry(const QString& name, const QString& path);
  // With the lock held: the entries and their index by path.
  void install(QList<Entry> entries);

  const QStringList searchRoots_;
  mutable std::mutex lock_;
  QList<Entry> entries_;
  QHash<QString, QString> names_;  // the catalogued entries' paths and names
  QSet<QString> terminals_;  // lower-cased ids (without ".desktop") and window classes
  SettingsRow settingsRow_;
};
