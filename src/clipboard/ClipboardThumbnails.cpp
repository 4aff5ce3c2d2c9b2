/*
 * Supplies and draws the small pictures that stand for clipboard entries. configure turns an
 * entry's look into one content type; for an image it asks the cache first, and otherwise shows a
 * symbol while load decodes on the serial queue, caches the result and posts it to the main
 * thread. paintEvent draws whatever content_ holds at that moment. The picture cache is used from
 * both threads and guarded by lock_, whereas iconCache_ has no lock and must stay on the main
 * thread.
 */
#include "clipboard/ClipboardThumbnails.h"

#include <QFileInfo>
#include <QPainter>
#include <QPointer>
#include <algorithm>

#include "clipboard/ClipboardBrowser.h"
#include "clipboard/ClipboardImages.h"
#include "foundation/MainThread.h"
#include "foundation/SerialQueue.h"
#include "search/FileAccess.h"
#include "ui/ResultIcons.h"

namespace Ink {
// Each ink pairs a translucent black with a translucent white, and in(widget) yields the colour
// when painting. Opacity falls from primary to tertiary.
const Glass::AdaptiveColor& primary() {
  static const Glass::AdaptiveColor c{QColor::fromRgbF(0, 0, 0, 0.85f), QColor::fromRgbF(1, 1, 1, 0.92f)};
  return c;
}
const Glass::AdaptiveColor& secondary() {
  static const Glass::AdaptiveColor c{QColor::fromRgbF(0, 0, 0, 0.55f), QColor::fromRgbF(1, 1, 1, 0.62f)};
  return c;
}
const Glass::AdaptiveColor& tertiary() {
  static const Glass::AdaptiveColor c{QColor::fromRgbF(0, 0, 0, 0.35f), QColor::fromRgbF(1, 1, 1, 0.40f)};
  return c;
}
}  // namespace Ink

VisibleRect visibleRect(const QRectF& r, const QRectF& within, qreal minimumThickness) {
  const qreal longest = std::max(r.width(), r.height());
  // An empty rectangle comes back unchanged, which also keeps the division below away from zero.
  if (longest <= 0) return {r, false};
  qreal factor = 0;
  if (longest < 24) {
    // A 10 by 5 picture within 100 by 40 gets the factor 40 / 10 = 4 and becomes 40 by 20, marked
    // tiny.
    factor = std::min<qreal>(std::min(within.width(), within.height()), 48) / longest;
  } else {
    const qreal shortest = std::min(r.width(), r.height());
    if (minimumThickness <= shortest) return {r, false};
    // A 100 by 2 strip with a minimum of 6 gets the factor 3 and becomes 300 by 6. The long side
    // is not held to `within`, so the caller has to clip. The floor of 0.01 covers a strip of zero
    // thickness.
    factor = minimumThickness / std::max<qreal>(shortest, 0.01);
  }
  // The rule never shrinks: a side of 20 within a 16-point square would give 0.8, so the rectangle
  // stays as it is and is not marked tiny.
  if (factor <= 1) return {r, false};
  const QSizeF size = r.size() * factor;
  return {QRectF(r.center() - QPointF(size.width() / 2, size.height() / 2), size), longest < 24};
}

// ---- ClipboardThumbnails ------------------------------------------------------------------------

ClipboardThumbnails& ClipboardThumbnails::shared() {
  static ClipboardThumbnails* instance = new ClipboardThumbnails;
  return *instance;
}

ClipboardThumbnails::ClipboardThumbnails()
    : queue_(std::make_unique<SerialQueue>(QStringLiteral("brevane.clipboard.thumbnails"))) {}

// The stored digest comes first, then one computed from the data, then the id. Entries with the
// same digest therefore share a picture, and the size is part of the key: digest "ab12" at 64
// gives "ab12-64". Without a stored digest, each call hashes the data again.
QString ClipboardThumbnails::key(const ClipboardHistory::Item& item, int maxPixels) {
  QString identity = item.imageDigest.value_or(QString());
  if (identity.isEmpty() && item.data) identity = ClipboardImages::digest(*item.data);
  if (identity.isEmpty()) identity = item.id;
  return identity + u'-' + QString::number(maxPixels);
}

std::optional<QImage> ClipboardThumbnails::cached(const QString& key) const {
  std::lock_guard guard(lock_);
  // The returned QImage shares its pixels by reference count, so it stays valid after the cache
  // drops its own object. The copy has to be made under the lock, before another insert can evict
  // that object.
  if (const QImage* image = cache_.object(key)) return *image;
  return std::nullopt;
}

void ClipboardThumbnails::load(const ClipboardHistory::Item& item, int maxPixels,
                               std::function<void(std::optional<QImage>)> completion) {
  const QString cacheKey = key(item, maxPixels);
  // The entry is captured by value, so the decode does not depend on the caller's item living on.
  queue_->async([this, item, maxPixels, cacheKey, completion = std::move(completion)] {
    std::optional<QImage> picture;
    const QString file = item.imageFile ? ClipboardImages::path(*item.imageFile) : QString();
    if (!file.isEmpty() && QFileInfo::exists(file))
      picture = ClipboardImages::thumbnail(file, maxPixels);
    else if (item.data)
      picture = ClipboardImages::thumbnail(*item.data, maxPixels);
    // Counts attempts, including those that gave no picture.
    ++decoded_;
    if (picture) {
      std::lock_guard guard(lock_);
      // The cache takes ownership of the pointer. Each picture has the default cost of 1, so the
      // limit counts pictures, not bytes. A failed decode is not cached and is tried again on the
      // next load.
      cache_.insert(cacheKey, new QImage(*picture));
    }
    // Posted after the lock is released, and also when decoding failed, with nothing as the
    // picture.
    MainThread::async([completion, picture] { completion(picture); });
  });
}

void ClipboardThumbnails::flush() {
  // An empty block on a serial queue returns once the earlier blocks have run. Completions already
  // posted to the main thread may still be waiting.
  queue_->sync([] {});
}

QImage ClipboardThumbnails::fileIcon(const ClipboardHistory::Item& item) {
  // Entries without files share the empty path as their key, and so one icon.
  const QString path = item.filePaths.isEmpty() ? QString() : item.filePaths.first();
  if (auto it = iconCache_.constFind(path); it != iconCache_.constEnd()) return *it;
  QImage icon = FileAccess::icon(path).pixmap(128, 128).toImage();
  if (icon.isNull()) icon = ResultIcons::symbolImage(QStringLiteral("doc"), 64, Qt::gray);
  // Bounded by starting again rather than by evicting one by one: icons are cheap to find again.
  if (iconCache_.size() > 200) iconCache_.clear();
  iconCache_.insert(path, icon);
  return icon;
}

// ---- ClipboardThumbnailView ---------------------------------------------------------------------

ClipboardThumbnailView::ClipboardThumbnailView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
}

void ClipboardThumbnailView::configure(const std::optional<ClipboardHistory::Item>& item, int size,
                                       std::function<bool()> stillWanted) {
  if (!item) {
    content_ = Symbol{QStringLiteral("plus.rectangle.on.folder")};
    update();
    return;
  }
  const ClipboardBrowser::Look look = ClipboardBrowser::look(*item);
  std::visit(
      [&](const auto& l) {
        using L = std::decay_t<decltype(l)>;
        if constexpr (std::is_same_v<L, ClipboardBrowser::Look::Colour>) {
          content_ = Swatch{ClipboardBrowser::qColour(l.colour)};
        } else if constexpr (std::is_same_v<L, ClipboardBrowser::Look::Link>) {
          content_ = Symbol{QStringLiteral("link")};
        } else if constexpr (std::is_same_v<L, ClipboardBrowser::Look::Text>) {
          content_ = Symbol{QStringLiteral("text.alignleft")};
        } else if constexpr (std::is_same_v<L, ClipboardBrowser::Look::Files>) {
          content_ = Icon{ClipboardThumbnails::shared().fileIcon(*item)};
        } else {
          // This branch takes each look not named above and treats it as an image.
          ClipboardThumbnails& thumbnails = ClipboardThumbnails::shared();
          if (auto picture = thumbnails.cached(ClipboardThumbnails::key(*item, size))) {
            content_ = Picture{*picture};
            return;
          }
          // The placeholder stays if the decode yields nothing.
          content_ = Symbol{QStringLiteral("photo")};
          // The view can be destroyed before the picture arrives; the QPointer then reads as null
          // and the completion does nothing.
          QPointer<ClipboardThumbnailView> weak(this);
          thumbnails.load(*item, size, [weak, stillWanted](std::optional<QImage> picture) {
            // An empty stillWanted counts as still wanted. Without this test, a view given another
            // entry in the meantime would show the former entry's picture.
            if (!weak || !picture || (stillWanted && !stillWanted())) return;
            weak->content_ = Picture{*picture};
            weak->update();
          });
        }
      },
      look.value);
  // The early return for a cached picture leaves only the visitor, so this repaint covers that
  // case too.
  update();
}

QString ClipboardThumbnailView::describe() const {
  return std::visit(
      [](const auto& c) -> QString {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, Picture>) return QStringLiteral("picture");
        else if constexpr (std::is_same_v<C, Icon>) return QStringLiteral("icon");
        else if constexpr (std::is_same_v<C, Symbol>) return QStringLiteral("symbol ") + c.name;
        else if constexpr (std::is_same_v<C, Swatch>) return QStringLiteral("swatch");
        else return QStringLiteral("none");
      },
      content_);
}

void ClipboardThumbnailView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF bounds = rect();
  const QPainterPath path = Glass::roundedRect(bounds, 7);
  const QColor hairline = Glass::hairline().in(this);
  const auto border = [&] {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(hairline, 1));
    // The half-point inset keeps the one-point line wholly inside the bounds, and the radius
    // shrinks with it from 7 to 6.5.
    p.drawPath(Glass::roundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), 6.5));
  };
  if (const auto* swatch = std::get_if<Swatch>(&content_)) {
    p.fillPath(path, swatch->colour);
    border();
  } else if (const auto* picture = std::get_if<Picture>(&content_)) {
    p.save();
    // Needed because both fits below can give a target larger than the square.
    p.setClipPath(path);
    p.fillRect(bounds, Glass::tile().in(this));
    const QSizeF size = picture->image.deviceIndependentSize();
    // A height under 1 would make the division useless, so the width itself serves as the ratio.
    const qreal aspect = size.height() < 1 ? size.width() : size.width() / size.height();
    QRectF target;
    // Long or tall pictures are shown whole, others fill the square. In a 32-point square, 800 by
    // 100 first fits the 28-point area as 28 by 3.5; visibleRect then thickens it to 48 by 6 and
    // the clip cuts the ends.
    if (aspect > 2 || aspect < 0.5) {
      const QRectF area = bounds.adjusted(2, 2, -2, -2);
      target = area;
      if (size.width() > 0 && size.height() > 0) {
        const qreal scale = std::min(area.width() / size.width(), area.height() / size.height());
        const QSizeF scaled = size * scale;
        target = QRectF(area.center() - QPointF(scaled.width() / 2, scaled.height() / 2), scaled);
      }
      target = visibleRect(target, bounds, 6).rect;
    } else {
      target = bounds;
      if (size.width() > 0 && size.height() > 0) {
        // The larger scale covers the square and lets the rest be cropped: 40 by 32 in a 32-point
        // square keeps its size and loses 4 points on the left and right.
        const qreal scale = std::max(bounds.width() / size.width(), bounds.height() / size.height());
        const QSizeF scaled = size * scale;
        target = QRectF(bounds.center() - QPointF(scaled.width() / 2, scaled.height() / 2), scaled);
      }
    }
    p.drawImage(target, picture->image);
    p.restore();
    border();
  } else if (const auto* icon = std::get_if<Icon>(&content_)) {
    p.drawImage(bounds.adjusted(1, 1, -1, -1), icon->image);
  } else if (const auto* symbol = std::get_if<Symbol>(&content_)) {
    p.fillPath(path, Glass::tile().in(this));
    const QImage tinted = ResultIcons::symbolImage(symbol->name, 13, Ink::secondary().in(this), devicePixelRatioF() * 2);
    // Without a symbol image the plain tile remains.
    if (!tinted.isNull()) {
      const QSizeF size = tinted.deviceIndependentSize();
      p.drawImage(QRectF(bounds.center() - QPointF(size.width() / 2, size.height() / 2), size), tinted);
    }
  }
}
