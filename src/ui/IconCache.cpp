#include "ui/IconCache.h"

#include <QFileInfo>
#include <QIcon>

#include "platform/WorkspaceIcons.h"

IconCache& IconCache::shared() {
  static IconCache* cache = new IconCache;
  return *cache;
}

IconCache::IconCache() {
  // The program replaces this with one that honours the folders the user keeps closed.
  pathIcon = [](const QString& path) { return WorkspaceIcons::iconForPath(path, 68); };
}

int IconCache::count() const { return int(cache_.size()); }

void IconCache::resetForTesting() { cache_.clear(); }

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
  if (auto it = cache_.constFind(path); it != cache_.constEnd()) return *it;
  QImage image = pathIcon ? pathIcon(path) : QImage();
  IconImage made;
  if (!image.isNull()) {
    made = IconImage::fromImage(image, QStringLiteral("file:") + path, QSizeF(34, 34));
  } else {
    // The desktop has no picture for it: our own tile for its kind.
    const bool folder = row.kind == ResultKind::folder || QFileInfo(path).isDir();
    made = ResultIcons::symbol(folder ? QStringLiteral("folder")
                                      : row.kind == ResultKind::application ? QStringLiteral("app") : QStringLiteral("doc"));
  }
  made.setSize(QSizeF(34, 34));
  cache_.insert(path, made);
  if (cache_.size() > 4000) cache_.clear();
  return made;
}
