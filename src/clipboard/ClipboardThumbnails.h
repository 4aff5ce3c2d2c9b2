#pragma once
// The small pictures of the clipboard views: the text colours they share (`Ink`), the one
// thumbnail cache and loader (pictures decoded off the main thread, at most 300 kept, one per
// entry and size), the file icons of file entries, the 32-point square at the left of every
// clipboard row, and the rule that enlarges a picture too small or too thin to see.
#include <QCache>
#include <QHash>
#include <QImage>
#include <QWidget>
#include <functional>
#include <memory>
#include <mutex>
#include <variant>

#include "clipboard/ClipboardHistory.h"
#include "ui/Glass.h"

class SerialQueue;

namespace Ink {
const Glass::AdaptiveColor& primary();
const Glass::AdaptiveColor& secondary();
const Glass::AdaptiveColor& tertiary();
}  // namespace Ink

// Where to draw a picture so that it can be seen: a tiny one (longest side under 24) is enlarged
// to the area's shorter side, at most 48; a thin one to the minimum thickness, about its centre.
struct VisibleRect {
  QRectF rect;
  bool tiny = false;  // drawn with hard pixels
};
VisibleRect visibleRect(const QRectF& picture, const QRectF& within, qreal minimumThickness);

class ClipboardThumbnails {
 public:
  static ClipboardThumbnails& shared();

  // Decodes on "brevane.clipboard.thumbnails"; the completion runs once, on the main thread,
  // with the picture or nothing. Callers look in the cache first.
  void load(const ClipboardHistory::Item& item, int maxPixels, std::function<void(std::optional<QImage>)> completion);
  std::optional<QImage> cached(const QString& key) const;
  // The entry's picture digest (or its id) and the size: one picture per entry and size.
  static QString key(const ClipboardHistory::Item& item, int maxPixels);
  // The icon of the entry's first file, 128 points square. Main thread.
  QImage fileIcon(const ClipboardHistory::Item& item);
  // Waits until every decode asked for so far is done (tests).
  void flush();
  int decodedForTesting() const { return decoded_; }

 private:
  ClipboardThumbnails();
  mutable std::mutex lock_;
  QCache<QString, QImage> cache_{300};
  QHash<QString, QImage> iconCache_;
  std::unique_ptr<SerialQueue> queue_;
  std::atomic<int> decoded_{0};
};

class ClipboardThumbnailView : public QWidget {
  Q_OBJECT
 public:
  struct Picture { QImage image; };
  struct Icon { QImage image; };
  struct Symbol { QString name; };
  struct Swatch { QColor colour; };
  struct None {};
  using Content = std::variant<None, Picture, Icon, Symbol, Swatch>;

  explicit ClipboardThumbnailView(QWidget* parent = nullptr);
  // Chooses the content for an entry (nothing: a row without entry) and starts a load when the
  // picture is not cached; `stillWanted` keeps a late picture out of a reused row.
  void configure(const std::optional<ClipboardHistory::Item>& item, int size, std::function<bool()> stillWanted);
  const Content& content() const { return content_; }
  // "picture", "icon", "symbol <name>", "swatch" or "none".
  QString describe() const;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  Content content_;
};
