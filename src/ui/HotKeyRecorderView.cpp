/*
 * Shows a shortcut and records a new one. Mouse, key and focus handlers change isRecording, then
 * pass through redraw(), which works out the label, the colours and the keyboard grab from the
 * present state and lastly tells the owner. While recording, Tab reaches capture() from event()
 * and other keys from keyPressEvent(). capture() asks the owner through onCapture and replaces
 * currentSpec only when there is no refusal.
 */
#include "ui/HotKeyRecorderView.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "platform/PlatformWords.h"
#include "ui/Glass.h"

namespace {
constexpr qreal kCornerRadius = 5;
}

HotKeyRecorderView::HotKeyRecorderView(const HotKeySpec& spec, QWidget* parent) : QWidget(parent), currentSpec(spec) {
  setMinimumWidth(150);
  setFixedHeight(24);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_Hover);
  label_ = new QLabel(this);
  label_->setAlignment(Qt::AlignCenter);
  label_->setFont(Glass::systemFont(13));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 0, 4, 0);
  layout->addWidget(label_);
  // Nothing is grabbed or reported yet: the field is not visible and the owner has not set
  // messageChanged.
  redraw();
}

HotKeyRecorderView::~HotKeyRecorderView() {
  if (holding_) releaseKeyboard();
}

QString HotKeyRecorderView::labelText() const {
  // The prompt wins over unsetTitle, and unsetTitle over currentSpec, so an owner that gives the
  // field a shortcut has to clear unsetTitle for it to show.
  if (isRecording) return QStringLiteral("Type a shortcut\u2026");
  if (unsetTitle) return *unsetTitle;
  return PlatformWords::shortcut(currentSpec, PlatformWords::KeyPlace::global);
}

void HotKeyRecorderView::redraw() {
  label_->setText(labelText());
  QPalette colours = label_->palette();
  // Only the label's palette is set, so the field itself gets no PaletteChange and changeEvent()
  // does not call back in here.
  colours.setColor(QPalette::WindowText,
                   isRecording ? palette().color(QPalette::PlaceholderText) : palette().color(QPalette::Text));
  label_->setPalette(colours);
  update();
  holdKeyboardWhileRecording();
  // Runs on every redraw, changed message or not, so a callback that calls redraw() itself would
  // never end.
  if (messageChanged) messageChanged();
}

void HotKeyRecorderView::holdKeyboardWhileRecording() {
  const bool hold = isRecording && isVisible() && hasFocus();
  // Acts only on a change, so each grab is paired with one release however often redraw() runs.
  if (hold == holding_) return;
  holding_ = hold;
  // On X11 the toolkit grabs the keyboard for the window: the server then hands no key to a
  // shortcut another client (or this program's own hot keys) holds with a passive grab.
  if (hold)
    grabKeyboard();
  else
    releaseKeyboard();
}

void HotKeyRecorderView::setRecording(bool recording) {
  isRecording = recording;
  redraw();
}

bool HotKeyRecorderView::capture(const QKeyEvent* event) {
  // A keypad key has no name of its own; neither has a lone modifier.
  std::optional<HotKeySpec> spec;
  if (!(event->modifiers() & Qt::KeypadModifier)) {
    // Shift-Tab arrives as Key_Backtab; it is stored as Tab, with Shift still among the modifiers.
    const int key = event->key() == Qt::Key_Backtab ? int(Qt::Key_Tab) : event->key();
    spec = HotKeySpec::fromKeyEvent(key, event->modifiers());
  }
  // Recording goes on, so pressing Control alone and then a letter still works.
  if (!spec) return false;
  // Recording ends before the owner is asked, so onCapture already sees isRecording false; the
  // keyboard itself is given back in redraw().
  isRecording = false;
  // Without an onCapture every shortcut is accepted.
  const std::optional<QString> refusal = onCapture ? onCapture(*spec) : std::nullopt;
  if (refusal) {
    message = *refusal;
  } else {
    message.clear();
    currentSpec = *spec;
  }
  redraw();
  return true;
}

bool HotKeyRecorderView::event(QEvent* event) {
  if (event->type() == QEvent::ShortcutOverride && isRecording) {
    // While recording, every combination is the field's, not a menu's or a window's shortcut.
    event->accept();
    return true;
  }
  if (event->type() == QEvent::KeyPress && isRecording) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Tab and Shift-Tab are recorded too instead of moving the focus.
    if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
      // QWidget::event() would move the focus before keyPressEvent() saw the key. The result is
      // dropped: even a refused Tab must not leave the field.
      capture(key);
      return true;
    }
  }
  return QWidget::event(event);
}

void HotKeyRecorderView::mousePressEvent(QMouseEvent* event) {
  // Focus comes first, so the grab can be taken as soon as recording starts.
  setFocus(Qt::MouseFocusReason);
  setRecording(true);
  event->accept();
}

void HotKeyRecorderView::keyPressEvent(QKeyEvent* event) {
  if (isRecording) {
    // Tested before capture() and whatever the modifiers, so Escape cancels and can never be
    // recorded; currentSpec and message stay as they were.
    if (event->key() == Qt::Key_Escape) {
      setRecording(false);
      event->accept();
      return;
    }
    if (capture(event)) {
      event->accept();
    } else {
      event->ignore();
    }
    return;
  }
  // Shift is not counted, so Shift-Space starts recording too.
  const bool plain = !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier));
  if (plain && (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return)) {
    setRecording(true);
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void HotKeyRecorderView::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  redraw();
}

void HotKeyRecorderView::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  // Leaving the field cancels recording without a capture, and redraw() then frees the keyboard.
  isRecording = false;
  redraw();
}

void HotKeyRecorderView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // A window closed or a pane changed while the field records: the keyboard goes back at once.
  holdKeyboardWhileRecording();
}

void HotKeyRecorderView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) redraw();
}

void HotKeyRecorderView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const bool focused = hasFocus();
  const qreal border = focused ? 2 : 1;
  // Inset by half the pen so the stroke stays inside the widget: focused at 150 by 24, the box is
  // 148 by 22 from (1, 1).
  const QRectF box = QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
  QPainterPath path;
  path.addRoundedRect(box, kCornerRadius, kCornerRadius);
  painter.fillPath(path, palette().color(QPalette::Base));
  painter.setPen(QPen(focused ? Glass::accentColor() : palette().color(QPalette::Mid), border));
  painter.drawPath(path);
}
