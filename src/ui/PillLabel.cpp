#include "ui/PillLabel.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

PillLabel::PillLabel(QWidget* parent)
    : QWidget(parent), font_(Glass::systemFont(11)), textColor_(Glass::secondaryLabelColor()) {
  setAttribute(Qt::WA_TranslucentBackground);
}

void PillLabel::requestRedraw() {
  ++redrawRequests_;
  update();
}

void PillLabel::setStringValue(const QString& text) {
  if (text == stringValue_) return;
  stringValue_ = text;
  requestRedraw();
}

void PillLabel::setFont(const QFont& font) {
  font_ = font;
  requestRedraw();
}

void PillLabel::setTextColor(const Glass::AdaptiveColor& colour) {
  textColor_ = colour;
  requestRedraw();
}

void PillLabel::setHorizontalPadding(qreal padding) {
  horizontalPadding_ = padding;
  requestRedraw();
}

qreal PillLabel::textWidth() const { return QFontMetricsF(font_).horizontalAdvance(stringValue_); }

QRectF PillLabel::pillRect() const {
  if (stringValue_.isEmpty()) return {};
  const QFontMetricsF metrics(font_);
  const qreal w = std::min(std::ceil(textWidth()) + 2 * horizontalPadding_, qreal(width()));
  const qreal h = std::min(std::ceil(metrics.height()) + 6, qreal(height()));
  return QRectF(width() - w, (height() - h) / 2, w, h);
}

void PillLabel::paintEvent(QPaintEvent*) {
  if (stringValue_.isEmpty()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF pill = pillRect();
  painter.fillPath(Glass::roundedRect(pill, Glass::pillCornerRadius), Glass::pill().in(this));
  const QFontMetricsF metrics(font_);
  const QRectF textRect(pill.left() + horizontalPadding_, pill.top() + (pill.height() - metrics.height()) / 2,
                        pill.width() - 2 * horizontalPadding_, metrics.height());
  painter.setFont(font_);
  painter.setPen(textColor_.in(this));
  painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                   metrics.elidedText(stringValue_, Qt::ElideRight, textRect.width() + 0.5));
}

PillButton::PillButton(QWidget* parent) : QPushButton(parent) {
  setFlat(true);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
  setFont(Glass::systemFont(12, QFont::Medium));
}

QSize PillButton::sizeHint() const {
  const QFontMetricsF metrics(font());
  qreal w = std::ceil(metrics.horizontalAdvance(text())) + 16;
  if (!icon().isNull()) w += iconSize().width() + 6;
  return QSize(int(w), 24);
}

void PillButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor fill = Glass::pill().in(this);
  if (isDown()) fill.setAlphaF(std::min(1.0, fill.alphaF() * 1.6));
  painter.fillPath(Glass::roundedRect(rect(), Glass::pillCornerRadius), fill);
  QRectF content = QRectF(rect()).adjusted(8, 0, -8, 0);
  if (!icon().isNull()) {
    const QSize is = iconSize();
    const QRectF iconRect(content.left(), (height() - is.height()) / 2.0, is.width(), is.height());
    icon().paint(&painter, iconRect.toRect());
    content.setLeft(iconRect.right() + 6);
  }
  painter.setFont(font());
  painter.setPen(Glass::labelColor().in(this));
  painter.drawText(content, Qt::AlignVCenter | (icon().isNull() ? Qt::AlignHCenter : Qt::AlignLeft), text());
}
