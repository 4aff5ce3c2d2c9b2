/*
 * Draws a right-aligned strip of key caps with titles from one string. Each painting parses the
 * string, drops the hints that do not fit and draws the rest from the x that fitted() returns.
 * Fitting and drawing both step by hintWidth() plus 18, so the two must change together.
 */
#include "ui/KeyHintsView.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "ui/Glass.h"

KeyHintsView::KeyHintsView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TranslucentBackground); }

void KeyHintsView::setStringValue(const QString& text) {
  if (text == stringValue_) return;
  stringValue_ = text;
  ++redrawRequests_;
  update();
}

const QFont& KeyHintsView::keyFont() {
  static const QFont font = Glass::systemFont(12, QFont::DemiBold);
  return font;
}

const QFont& KeyHintsView::titleFont() {
  static const QFont font = Glass::systemFont(12);
  return font;
}

QList<KeyHintsView::Hint> KeyHintsView::parse(const QString& text) {
  QList<Hint> hints;
  // Five spaces part the hints and two part a key from its title: "Esc  Close     Tab  Next" gives
  // {Esc, Close} and {Tab, Next}. Longer runs leave empty pieces or stray spaces, which are
  // skipped or trimmed.
  const QString separator(5, u' ');
  for (const QString& raw : text.split(separator)) {
    const QString piece = raw.trimmed();
    if (piece.isEmpty()) continue;
    const qsizetype gap = piece.indexOf(QStringLiteral("  "));
    // Without a double space the whole piece is the key, so "Page Up" stays together and has no
    // title.
    if (gap < 0) hints.append({piece, QString()});
    else hints.append({piece.left(gap), piece.mid(gap + 2).trimmed()});
  }
  return hints;
}

qreal KeyHintsView::hintWidth(const Hint& hint) {
  // 12 is the cap's padding, 6 on each side of the key, and 6 the gap before the title: a key of
  // 20 and a title of 40 take 78.
  return std::ceil(QFontMetricsF(keyFont()).horizontalAdvance(hint.key)) + 12 + 6 +
         std::ceil(QFontMetricsF(titleFont()).horizontalAdvance(hint.title));
}

QPair<QList<KeyHintsView::Hint>, qreal> KeyHintsView::fitted(const QList<Hint>& all, qreal width) {
  QList<Hint> hints = all;
  auto total = [&] {
    qreal sum = 0;
    for (const Hint& h : hints) sum += hintWidth(h);
    return sum + 18 * std::max<qsizetype>(0, hints.size() - 1);
  };
  qreal t = total();
  while (hints.size() > 1 && t > width) {
    // Takes out the last but one each time: A B C D becomes A B D, then A D, then D.
    hints.removeAt(hints.size() - 2);
    t = total();
  }
  // The spare width goes to the left: 220 of hints in 300 start at 80. A single hint that is too
  // wide starts at 0 and runs past the right edge.
  return {hints, std::max<qreal>(width - t, 0)};
}

void KeyHintsView::paintEvent(QPaintEvent*) {
  const auto [hints, start] = fitted(parse(stringValue_), width());
  if (hints.isEmpty()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QFontMetricsF keyMetrics(keyFont()), titleMetrics(titleFont());
  const QColor capFill = Glass::pill().in(this);
  const QColor keyColour = Glass::labelColor().in(this);
  const QColor titleColour = Glass::secondaryLabelColor().in(this);
  qreal x = start;
  for (const Hint& hint : hints) {
    const qreal keyWidth = std::ceil(keyMetrics.horizontalAdvance(hint.key));
    const QRectF cap(x, (height() - 18) / 2.0, keyWidth + 12, 18);
    painter.fillPath(Glass::roundedRect(cap, 5), capFill);
    painter.setFont(keyFont());
    painter.setPen(keyColour);
    painter.drawText(QRectF(cap.left() + 6, cap.top(), keyWidth + 1, cap.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     hint.key);
    painter.setFont(titleFont());
    painter.setPen(titleColour);
    painter.drawText(QRectF(cap.right() + 6, 0, std::ceil(titleMetrics.horizontalAdvance(hint.title)) + 1, height()),
                     Qt::AlignLeft | Qt::AlignVCenter, hint.title);
    x += hintWidth(hint) + 18;
  }
}
