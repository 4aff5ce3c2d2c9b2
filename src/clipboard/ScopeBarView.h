#pragma once
// The bar of scope chips above the clipboard list ("All", "Pinned", then one per collection),
// with the entry count and the Tab key symbol at its right end. A click on a chip picks it.
#include <QList>
#include <QRectF>
#include <QWidget>
#include <functional>
#include <optional>

#include "clipboard/ClipboardBrowse.h"

class ScopeBarView : public QWidget {
  Q_OBJECT
 public:
  explicit ScopeBarView(QWidget* parent = nullptr);

  std::function<void(const ClipboardScope&)> onPick;
  QList<std::pair<ClipboardScope, QString>> scopes;
  ClipboardScope current = ClipboardScope::all();
  std::optional<qint64> count;

  // "", "1 item", "2 items" (grouped in the user's locale).
  static QString countText(const std::optional<qint64>& count);
  // The chips the last drawing pass drew, in the order of `scopes`.
  const QList<QRectF>& chipRects() const { return chipRects_; }
  // Works the chip frames out as drawing does (for a bar not drawn yet).
  void layoutChips();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QList<QRectF> chipRects_;
};
