#include "ui/SettingsLabel.h"

#include <QEvent>
#include <QFontMetricsF>
#include <cmath>

#include "ui/Glass.h"

SettingsLabel::SettingsLabel(const QString& text, qreal pointSize, Role role, int wrapWidth, QWidget* parent)
    : QLabel(parent), role_(role), wrapWidth_(wrapWidth) {
  setFont(Glass::systemFont(pointSize));
  setWordWrap(wrapWidth > 0);
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  QLabel::setText(text);
  applyColour();
}

void SettingsLabel::setWrapWidth(int width) {
  wrapWidth_ = width;
  setWordWrap(width > 0);
  updateGeometry();
}

void SettingsLabel::setText(const QString& text) {
  if (text == this->text()) return;
  QLabel::setText(text);
  updateGeometry();
}

int SettingsLabel::intrinsicWidth() const {
  const QFontMetricsF metrics(font());
  qreal widest = 0;
  for (const QString& line : text().split(u'\n')) widest = std::max(widest, metrics.horizontalAdvance(line));
  return int(std::ceil(widest));
}

QSize SettingsLabel::sizeHint() const {
  const QMargins margins = contentsMargins();
  const QSize extra(margins.left() + margins.right(), margins.top() + margins.bottom());
  const QFontMetrics metrics(font());
  if (text().isEmpty()) return QSize(0, metrics.height()) + extra;
  if (wrapWidth_ <= 0) return QSize(intrinsicWidth(), int(text().count(u'\n') + 1) * metrics.lineSpacing()) + extra;
  // Laid out exactly as the label draws plain wrapped text.
  const int width = std::min(intrinsicWidth(), wrapWidth_);
  const QRect bounds = metrics.boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap | Qt::AlignLeft, text());
  return QSize(std::max(width, bounds.width()), bounds.height()) + extra;
}

void SettingsLabel::setRole(Role role) {
  if (role_ == role) return;
  role_ = role;
  applyColour();
}

void SettingsLabel::applyColour() {
  QColor colour;
  switch (role_) {
    case Role::label: colour = Glass::labelColor().in(this); break;
    case Role::secondary: colour = Glass::secondaryLabelColor().in(this); break;
    case Role::error: colour = Glass::isDark(this) ? QColor(255, 105, 97) : QColor(215, 0, 21); break;
  }
  QPalette p = palette();
  if (p.color(QPalette::WindowText) == colour) return;
  p.setColor(QPalette::WindowText, colour);
  setPalette(p);
}

bool SettingsLabel::event(QEvent* event) {
  // A label is made before its pane joins the window; by the time it is polished for showing,
  // the window's appearance can be read.
  if (event->type() == QEvent::Polish) applyColour();
  return QLabel::event(event);
}

void SettingsLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::StyleChange || event->type() == QEvent::ParentChange) applyColour();
}
