#pragma once
// The icon of each result row. Rows found by path (files, folders, applications, clipboard items
// with a path) are cached by path at 34 by 34 points; the rest go through ResultIcons. Main
// thread only, as the pictures are.
#include <QHash>
#include <functional>

#include "ui/ResultIcons.h"

class IconCache {
 public:
  static IconCache& shared();

  IconImage icon(const SearchResult& row);

  // The icon of a path. The program installs one that gives a plain type icon inside folders the
  // user keeps closed (the file gate lives above this folder); tests may replace it.
  std::function<QImage(const QString& path)> pathIcon;
  // The icon of a built-in command row; installed by the commands' owner.
  std::function<IconImage(const SearchResult& row)> commandIcon;

  int count() const;
  void resetForTesting();

 private:
  IconCache();
  QHash<QString, IconImage> cache_;
};
