/*
 * Draws a row of titled chips with a count at the right and reports which chip was clicked.
 * paintEvent works the frames out through layoutChips before drawing, and mousePressEvent tests
 * against those same frames, so an index in chipRects_ stands for the same index in scopes.
 * Nothing here repaints when scopes, current or count change, so whoever sets them must ask for an
 * update.
 */
#include "clipboard/ScopeBarView.h"

#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>

#include "clipboard/ClipboardThumbnails.h"
#include "ui/Glass.h"

namespace {
const QFont& chipFont() {
  static const QFont font = Glass::systemFont(11.5, QFont::Medium);
  return font;
}
}  // namespace

ScopeBarView::ScopeBarView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TranslucentBackground); }

QString ScopeBarView::countText(const std::optional<qint64>& count) {
  // An unknown count gives no text, while a count of zero reads "0 items".
  if (!count) return QString();
  return QLocale().toString(*count) + (*count == 1 ? QStringLiteral(" item") : QStringLiteral(" items"));
}

void ScopeBarView::layoutChips() {
  chipRects_.clear();
  const QFontMetricsF metrics(chipFont());
  const qreal y = (height() - 22) / 2.0 + 2;
  qreal x = 16;
  for (const auto& [scope, title] : scopes) {
    // The extra 20 is the 10 points of padding on each side that paintEvent relies on when it
    // places the title.
    const qreal w = std::ceil(metrics.horizontalAdvance(title)) + 20;
    // The last 110 points are left for the count. Stopping at the first chip that does not fit,
    // rather than skipping it, keeps the indexes in line with scopes: at width 400, a chip ending
    // at 290 or beyond is dropped with all after it.
    if (x + w >= width() - 110) break;
    chipRects_ << QRectF(x, y, w, 22);
    x += w + 6;
  }
}

void ScopeBarView::paintEvent(QPaintEvent*) {
  layoutChips();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setFont(chipFont());
  const QFontMetricsF metrics(chipFont());
  for (qsizetype i = 0; i < chipRects_.size(); ++i) {
    const QRectF chip = chipRects_[i];
    const bool isCurrent = scopes[i].first == current;
    const QPainterPath outline = Glass::roundedRect(chip, 11);
    if (isCurrent) {
      p.fillPath(outline, Glass::rowFill().in(this));
      p.setPen(QPen(Glass::hairline().in(this), 0.5));
      p.drawPath(outline);
    } else {
      p.fillPath(outline, Glass::tile().in(this));
    }
    p.setPen((isCurrent ? Ink::primary() : Ink::secondary()).in(this));
    // drawText takes the baseline, hence the ascent on top of the centred line height.
    p.drawText(QPointF(chip.x() + 10, chip.y() + (22 - metrics.height()) / 2 + metrics.ascent()), scopes[i].second);
  }
  const QString counted = countText(count);
  const QString right = counted + (counted.isEmpty() ? QString() : QStringLiteral("   ")) + QStringLiteral("\u21E5");
  const QFont font = Glass::systemFont(11);
  const QFontMetricsF rightMetrics(font);
  p.setFont(font);
  p.setPen(Ink::tertiary().in(this));
  const qreal y = (height() - 22) / 2.0 + 2;
  p.drawText(QPointF(width() - rightMetrics.horizontalAdvance(right) - 20,
                     y + (22 - rightMetrics.height()) / 2 + rightMetrics.ascent()),
             right);
}

void ScopeBarView::mousePressEvent(QMouseEvent* event) {
  const QPointF at = event->position();
  for (qsizetype i = 0; i < chipRects_.size(); ++i) {
    if (!chipRects_[i].contains(at)) continue;
    // scopes may have become shorter since the frames were worked out, so the index is checked
    // again.
    if (i < scopes.size() && onPick) onPick(scopes[i].first);
    break;
  }
  event->accept();
}
