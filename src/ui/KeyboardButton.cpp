/*
 * Buttons, checkboxes and pop-up lists that the keyboard can reach while they are enabled. One
 * class serves both button kinds: kind_ decides whether the style or paintCheckbox() draws it, and
 * the focus ring goes on top of either. Space is handled here on the key press, while Return and
 * the default button are left to ReturnKey. sizeHint() and paintCheckbox() share the indicator
 * constants, so the space asked for matches what is drawn.
 */
#include "ui/KeyboardButton.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>

#include "ui/Glass.h"
#include "ui/ReturnKey.h"

namespace {
// Focus follows the enabled state: a disabled control is neither reachable by Tab nor by a click.
void followEnabled(QWidget* widget) { widget->setFocusPolicy(widget->isEnabled() ? Qt::StrongFocus : Qt::NoFocus); }

void drawFocusRing(QWidget* widget, QPainter& painter) {
  painter.setRenderHint(QPainter::Antialiasing);
  QColor ring = Glass::accentColor();
  ring.setAlphaF(0.75);
  painter.setPen(QPen(ring, 2));
  painter.setBrush(Qt::NoBrush);
  // Inset by half the 2-pixel pen, so the widget's edge does not cut the ring.
  painter.drawPath(Glass::roundedRect(QRectF(widget->rect()).adjusted(1, 1, -1, -1), 4));
}
}  // namespace

KeyboardButton::KeyboardButton(Kind kind, const QString& title, QWidget* parent)
    : QAbstractButton(parent), kind_(kind) {
  setText(title);
  // Only a checkbox toggles on click(); a push button never becomes checked.
  setCheckable(kind == Kind::checkbox);
  setAttribute(Qt::WA_Hover);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Needed once here, since changeEvent() reports only later changes.
  followEnabled(this);
  // Runs for every button made, so install() has to bear repeated calls.
  ReturnKey::install();
}

KeyboardButton* KeyboardButton::push(const QString& title, QWidget* parent) {
  return new KeyboardButton(Kind::push, title, parent);
}

KeyboardButton* KeyboardButton::checkbox(const QString& title, QWidget* parent) {
  return new KeyboardButton(Kind::checkbox, title, parent);
}

void KeyboardButton::setDefault(bool on) { ReturnKey::setDefault(this, on); }

bool KeyboardButton::isDefault() const { return ReturnKey::isDefault(this); }

void KeyboardButton::initOption(QStyleOptionButton& option) const {
  option.initFrom(this);
  option.text = text();
  option.state &= ~QStyle::State_HasFocus;  // the ring is drawn around the whole button instead
  if (isDown()) option.state |= QStyle::State_Sunken;
  if (kind_ == Kind::checkbox) {
    option.state |= isChecked() ? QStyle::State_On : QStyle::State_Off;
  } else {
    if (!isDown()) option.state |= QStyle::State_Raised;
    // Asked of ReturnKey each time rather than kept here, so the look cannot drift from what
    // Return does.
    if (isDefault()) option.features |= QStyleOptionButton::DefaultButton;
  }
}

namespace {
constexpr int kIndicator = 14;
constexpr int kIndicatorGap = 6;
// The ring covers the outer 2 pixels, which leaves 1 clear before the indicator.
constexpr int kRingRoom = 3;
}  // namespace

QSize KeyboardButton::sizeHint() const {
  // The style may still change the font until the widget is polished, so this comes before
  // measuring.
  ensurePolished();
  const QSize text = fontMetrics().size(Qt::TextShowMnemonic, this->text());
  // A text of 50 by 16 gives 3 + 14 + 6 + 50 + 3 = 76 wide and 16 + 6 = 22 high.
  if (kind_ == Kind::checkbox) {
    // Room for the focus ring on every side.
    return {kRingRoom + kIndicator + kIndicatorGap + text.width() + kRingRoom,
            std::max(text.height(), kIndicator) + 2 * kRingRoom};
  }
  QStyleOptionButton option;
  initOption(option);
  QSize size = style()->sizeFromContents(QStyle::CT_PushButton, &option, QSize(text.width() + 16, text.height()), this);
  // Short titles still get a button at least 80 wide.
  size.setWidth(std::max(size.width(), 80));
  return size;
}

// A checkbox drawn the same in both appearances: a rounded box, filled with the accent colour
// and a white tick when on.
void KeyboardButton::paintCheckbox(QPainter& painter) const {
  painter.setRenderHint(QPainter::Antialiasing);
  const bool dark = Glass::isDark(this);
  const qreal alpha = isEnabled() ? 1.0 : 0.45;
  // The half pixel puts the 1-pixel outline on whole pixels: the box runs from 3.5 to 16.5 across,
  // and its outline covers 3 to 17.
  const QRectF box(kRingRoom + 0.5, (height() - kIndicator) / 2.0 + 0.5, kIndicator - 1, kIndicator - 1);
  const QPainterPath shape = Glass::roundedRect(box, 3.5);
  painter.setOpacity(alpha);
  if (isChecked()) {
    QColor fill = Glass::accentColor();
    if (isDown()) fill = fill.darker(115);
    painter.fillPath(shape, fill);
    QPainterPath tick;
    // Offsets are taken from the box's edges. In a button 22 high the tick goes from (6.7, 11.2)
    // down to (9.3, 14.1) and up to (13.5, 7.9).
    tick.moveTo(box.left() + 3.2, box.center().y() + 0.2);
    tick.lineTo(box.left() + 5.8, box.bottom() - 3.4);
    tick.lineTo(box.right() - 3, box.top() + 3.4);
    painter.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(tick);
  } else {
    // Pressing lightens the box in the dark appearance (62 to 80) and darkens it in the light one
    // (255 to 225).
    painter.fillPath(shape, dark ? QColor(isDown() ? 80 : 62, isDown() ? 80 : 62, isDown() ? 84 : 66)
                                 : QColor(isDown() ? 225 : 255, isDown() ? 225 : 255, isDown() ? 228 : 255));
    painter.setPen(QPen(dark ? QColor(118, 118, 124) : QColor(160, 160, 166), 1));
    painter.drawPath(shape);
  }
  // Full opacity again for the label, which is dimmed by the Disabled palette instead, and for the
  // focus ring that paintEvent() draws with this same painter.
  painter.setOpacity(1);
  const QRect label(kRingRoom + kIndicator + kIndicatorGap, 0, width() - kRingRoom - kIndicator - kIndicatorGap, height());
  // An enabled label takes the Active colour even in a window that is not active, so it does not
  // fade there.
  painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
  painter.setFont(font());
  painter.drawText(label, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextShowMnemonic, text());
}

void KeyboardButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (kind_ == Kind::checkbox) {
    paintCheckbox(painter);
  } else {
    QStyleOptionButton option;
    initOption(option);
    style()->drawControl(QStyle::CE_PushButton, &option, &painter, this);
  }
  if (hasFocus()) drawFocusRing(this, painter);
}

void KeyboardButton::keyPressEvent(QKeyEvent* event) {
  // Space clicks at once, as a checkbox toggles on the key going down; Return is the
  // application's (ui/ReturnKey.h), which presses a focused push button the same way, and from a
  // checkbox the window's default button.
  if (event->key() == Qt::Key_Space && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
    // Repeats are accepted but do not click, so holding Space toggles a checkbox once.
    if (!event->isAutoRepeat()) click();
    event->accept();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

void KeyboardButton::keyReleaseEvent(QKeyEvent* event) {
  // After a plain Space the click has already happened on the press; the base class acts on the
  // release, so the key is kept from it.
  if (event->key() == Qt::Key_Space) {
    event->accept();
    return;
  }
  QAbstractButton::keyReleaseEvent(event);
}

void KeyboardButton::changeEvent(QEvent* event) {
  QAbstractButton::changeEvent(event);
  // Also comes when a parent is enabled or disabled, so the focus policy follows that too.
  if (event->type() == QEvent::EnabledChange) followEnabled(this);
}

KeyboardPopUpButton::KeyboardPopUpButton(QWidget* parent) : QComboBox(parent) {
  // The width follows the widest entry and changes as entries are added.
  setSizeAdjustPolicy(QComboBox::AdjustToContents);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  followEnabled(this);
}

QString KeyboardPopUpButton::representedValue() const {
  // No selection and an entry without data both give an empty string, so a caller cannot tell them
  // apart here.
  return currentIndex() < 0 ? QString() : currentData().toString();
}

bool KeyboardPopUpButton::selectRepresented(const QString& value) {
  // Looks at the entries' data, not at the text shown. An unknown value leaves the selection alone
  // and answers false.
  const int index = findData(value);
  if (index < 0) return false;
  // Emits the combo box's change signals when the index differs, just as a choice by the user
  // does.
  setCurrentIndex(index);
  return true;
}

void KeyboardPopUpButton::changeEvent(QEvent* event) {
  QComboBox::changeEvent(event);
  if (event->type() == QEvent::EnabledChange) followEnabled(this);
}
