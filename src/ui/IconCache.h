#pragma once
// The icon of each result row. Rows found by path (files, folders, applications, clipboard items
// with a path) get the picture of their kind (their desktop entry's icon, their folder's, their
// file type's) at 34 by 34 points; the rest go through ResultIcons. Main thread only, as the
// pictures are.
//
// Thousands of paths share a few dozen pictures, so each path remembers only which picture it
// has, and each picture is held once: a table of paths bounded by count and a table of pictures
// bounded by bytes.
#include <QHash>
#include <functional>

#include "ui/ResultIcons.h"

class IconCache {
 public:
  // The most paths remembered; one more empties the table of paths whole.
  static constexpr qsizetype kMaxPaths = 4000;
  // The most bytes of pictures held; a picture that would pass it empties the table of pictures
  // first (the paths keep their keys, and each picture is loaded again when next drawn).
  static constexpr qint64 kMaxPictureBytes = 20 * 1024 * 1024;

  static IconCache& shared();

  IconImage icon(const SearchResult& row);

  // Which picture a path gets (WorkspaceIcons::iconKeyForPath). The program installs one that
  // looks only at the name inside folders the user keeps closed (the file gate lives above this
  // folder); tests may replace it.
  std::function<QString(const QString& path)> pathIconKey;
  // The picture of a key, at 68 points (tests may replace it).
  std::function<QImage(const QString& key)> pictureForKey;
  // The icon of a built-in command row; installed by the commands' owner.
  std::function<IconImage(const SearchResult& row)> commandIcon;

  // Paths remembered, pictures held and their bytes.
  int count() const;
  int pictureCount() const;
  qint64 pictureBytes() const { return pictureBytes_; }
  void resetForTesting();

 private:
  IconCache();
  QHash<QString, QString> keys_;         // path → picture key
  QHash<QString, IconImage> pictures_;   // picture key → picture; null when the desktop has none
  qint64 pictureBytes_ = 0;
};
