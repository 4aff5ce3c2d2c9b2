/*
 * Finds a row's icon. A row with its own icon, or without a usable path, is answered straight from
 * ResultIcons or commandIcon. The others go from path to key and from key to picture, each step
 * remembered in its own table and filled by a replaceable function.
 */
#include "ui/IconCache.h"

#include <QFileInfo>

#include "platform/files/WorkspaceIcons.h"

IconCache& IconCache::shared() {
  static IconCache* cache = new IconCache;
  return *cache;
}

IconCache::IconCache() {
  // The program replaces this with one that honours the folders the user keeps closed.
  pathIconKey = [](const QString& path) { return WorkspaceIcons::iconKeyForPath(path); };
  // Loaded at 68, twice the 34 points it is shown at, so it stays sharp on a double-density
  // screen.
  pictureForKey = [](const QString& key) { return WorkspaceIcons::iconForKey(key, 68); };
}

int IconCache::count() const { return int(keys_.size()); }

int IconCache::pictureCount() const { return int(pictures_.size()); }

void IconCache::resetForTesting() {
  keys_.clear();
  pictures_.clear();
  pictureBytes_ = 0;
}

IconImage IconCache::icon(const SearchResult& row) {
  if (row.icon) return ResultIcons::image(*row.icon);
  const bool pathKind = row.kind == ResultKind::clipboard || row.kind == ResultKind::application ||
                        row.kind == ResultKind::file || row.kind == ResultKind::folder;
  if (!pathKind || !row.path) {
    switch (row.kind) {
      case ResultKind::answer:
        return ResultIcons::image(ResultIcon::app(QStringLiteral("com.apple.calculator"), QStringLiteral("plus.forwardslash.minus")));
      case ResultKind::hint: return ResultIcons::hint(row);
      case ResultKind::command:
        return commandIcon ? commandIcon(row) : ResultIcons::symbol(QStringLiteral("command"));
      case ResultKind::clipboard: return ResultIcons::symbol(QStringLiteral("doc.on.clipboard"));
      default: return IconImage();  // a path kind without a path has no picture
    }
  }
  const QString path = *row.path;
  QString key;
  if (auto known = keys_.constFind(path); known != keys_.constEnd()) {
    key = *known;
  } else {
    // An empty key is remembered as well, so the lookup is not repeated for that path.
    key = pathIconKey ? pathIconKey(path) : QString();
    keys_.insert(path, key);
    // The 4,001st path empties the table, itself included; `key` is a copy and stays usable below.
    if (keys_.size() > kMaxPaths) keys_.clear();
  }
  auto held = pictures_.constFind(key);
  if (held == pictures_.constEnd()) {
    const QImage image = pictureForKey && !key.isEmpty() ? pictureForKey(key) : QImage();
    IconImage made;
    if (!image.isNull()) made = IconImage::fromImage(image, QStringLiteral("file:") + key, QSizeF(34, 34));
    const qint64 bytes = made.bitmap().sizeInBytes();
    // Keys without a picture cost nothing but their entry: they count against the paths' bound.
    if (pictureBytes_ + bytes > kMaxPictureBytes || pictures_.size() >= kMaxPaths) {
      // Emptied before the insertion, so the newest picture is always kept. At 68 by 68 pixels and
      // 4 bytes each, a picture takes 18,496 bytes and 1,133 of them fit.
      pictures_.clear();
      pictureBytes_ = 0;
    }
    pictureBytes_ += bytes;
    // Null pictures are stored too, which saves asking for them at each drawing. `held` must be
    // set again, as the table has changed.
    held = pictures_.insert(key, made);
  }
  if (!held->isNull()) return *held;
  // The desktop has no picture for it: our own tile for its kind.
  const bool folder = row.kind == ResultKind::folder || key.startsWith(u"folder:") || QFileInfo(path).isDir();
  // Built on each call and not stored, because the symbol depends on the row's kind and not on the
  // key alone.
  IconImage tile = ResultIcons::symbol(folder ? QStringLiteral("folder")
                                              : row.kind == ResultKind::application ? QStringLiteral("app") : QStringLiteral("doc"));
  tile.setSize(QSizeF(34, 34));
  return tile;
}
