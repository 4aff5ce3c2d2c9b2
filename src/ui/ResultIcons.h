#pragma once
// Row icons: how a row's `ResultIcon` (or, without one, its kind) becomes a picture; the symbol
// tiles and letter marks the program draws itself; the model makers' logos. Loaded images are
// cached by key, failed lookups remembered; main thread only.
#include <QImage>
#include <QSizeF>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/SearchResult.h"

class QPainter;

// An icon as it is drawn: a bitmap, or a small drawing routine that follows the appearance each
// time it is drawn. `origin` names where it came from ("symbol:star", "app:…", "file:…").
class IconImage {
 public:
  using Drawer = std::function<void(QPainter&, const QRectF&, bool dark)>;

  IconImage() = default;
  static IconImage fromImage(const QImage& image, const QString& origin, QSizeF size = {});
  static IconImage drawn(QSizeF size, Drawer drawer, const QString& origin);

  bool isNull() const { return bitmap_.isNull() && !drawer_; }
  QSizeF size() const { return size_; }
  void setSize(QSizeF size) { size_ = size; }
  QString origin() const { return origin_; }
  const QImage& bitmap() const { return bitmap_; }
  // Draws into the target, scaled proportionally and centred.
  void paint(QPainter& painter, const QRectF& target, bool dark) const;
  QImage render(bool dark, qreal scale = 2) const;

 private:
  QImage bitmap_;
  std::shared_ptr<Drawer> drawer_;
  QSizeF size_;
  QString origin_;
};

namespace ResultIcons {
IconImage image(const ResultIcon& icon);
IconImage hint(const SearchResult& row);
IconImage symbol(const QString& name);
IconImage logo(ModelMaker maker);
QString logoName(ModelMaker maker);
bool hasArtwork(ModelMaker maker);
IconImage mark(const std::optional<QString>& artwork, const QString& letters, const QString& key);
// The program's own icon.
IconImage programIcon();

// A line symbol of our own, tinted, at a point size (null when there is no such symbol).
QImage symbolImage(const QString& name, qreal pointSize, const QColor& colour, qreal scale = 2);
bool hasSymbol(const QString& name);
// An artwork file of the program: its compiled-in resource, else "Resources/<folder>/<name>.<ext>"
// beside the executable or up to five folders above it.
std::optional<QString> resourcePath(const QString& folder, const QString& name, const QString& extension);

// Registers the compiled-in pictures (idempotent).
void ensureResources();

// The maker of the route that answers when the user chose none. Replaced by the assistants.
extern std::function<ModelMaker()> defaultRouteMaker;

int lookups();
int cachedCount();
int missCount();
// The cached lookup rule, exposed for tests of its bounds.
std::optional<IconImage> cached(const QString& key, const std::function<std::optional<IconImage>()>& loader);
void resetForTesting();
}  // namespace ResultIcons
