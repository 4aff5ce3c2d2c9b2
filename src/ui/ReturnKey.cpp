#include "ui/ReturnKey.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QDeadlineTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

namespace ReturnKey {
namespace {
const char* const kDefault = "brevaneDefaultButton";
const char* const kKeepsReturn = "brevaneKeepsReturn";
const char* const kHeldUntil = "brevaneReturnHeldUntil";
const char* const kHeldWhileDown = "brevaneReturnHeldWhileDown";
// Long enough for a press that was already on its way when the window changed (the eye takes a
// few hundred milliseconds to see the new content), short enough not to be noticed afterwards.
constexpr int kHoldMs = 600;

bool isReturn(const QKeyEvent* key) {
  return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
         (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

bool isTextField(const QWidget* widget) {
  if (const auto* field = qobject_cast<const QLineEdit*>(widget)) return !field->isReadOnly();
  return qobject_cast<const QAbstractSpinBox*>(widget) != nullptr;
}

bool keepsReturn(const QWidget* widget) { return widget && widget->property(kKeepsReturn).toBool(); }

// The control with the focus; none where the window keeps the focus itself.
QWidget* focusedControl(QWidget* window) {
  QWidget* focus = window->focusWidget();
  return focus == window ? nullptr : focus;
}

// A button that holds a state of its own (a check box, a radio button), which Space sets.
bool holdsAState(const QWidget* widget) {
  const auto* button = qobject_cast<const QAbstractButton*>(widget);
  return button && button->isCheckable() && !qobject_cast<const QPushButton*>(button);
}

// The button Return presses because it has the focus: a push button, never a check box.
QAbstractButton* focusedButton(QWidget* focus) {
  auto* button = qobject_cast<QAbstractButton*>(focus);
  return button && button->isEnabled() && !holdsAState(button) ? button : nullptr;
}

// A focused control that leaves Return to the window's default button: a text field (unless it
// runs Return itself) and a check box, as in the toolkit's own dialogs.
bool leavesReturnToTheDefault(const QWidget* focus) {
  return (isTextField(focus) && !keepsReturn(focus)) || holdsAState(focus);
}

// The window's own default button (not one of a window inside it), shown or not enabled included.
QAbstractButton* defaultButton(QWidget* window) {
  for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
    if (button->window() != window || !button->isVisibleTo(window)) continue;
    const auto* push = qobject_cast<const QPushButton*>(button);
    if (isDefault(button) || (push && push->isDefault())) return button;
  }
  return nullptr;
}

bool pressDefault(QWidget* window) {
  QAbstractButton* button = defaultButton(window);
  if (!button || !button->isEnabled()) return false;
  button->click();
  return true;
}

class Watch : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    auto* target = qobject_cast<QWidget*>(watched);
    if (!target || !isReturn(key)) return false;
    QWidget* window = target->window();
    QWidget* focus = focusedControl(window);
    // Each press is seen at every widget it passes on its way up; it is judged once where it
    // starts (the focused control, or the window when nothing has the focus) and once more when
    // the focused control let it go up to the window.
    const bool atStart = focus ? target == focus : target == window;
    const bool cameUp = focus && focus != window && target == window;
    if (!atStart && !cameUp) return false;
    if (type == QEvent::KeyRelease) {
      if (atStart && !key->isAutoRepeat()) {
        down = false;
        window->setProperty(kHeldWhileDown, QVariant());
      }
      return false;
    }
    if (atStart && !key->isAutoRepeat()) down = true;
    if (isHeld(window)) {
      key->accept();
      return true;
    }
    if (atStart) {
      if (QAbstractButton* button = focusedButton(focus)) {
        if (!key->isAutoRepeat()) button->click();
        key->accept();
        return true;
      }
      if (focus) return false;  // the control has it first
    }
    // Nothing focused, or the focused control did not take the key.
    if (focus && !leavesReturnToTheDefault(focus)) return false;
    if (key->isAutoRepeat()) return false;
    if (!pressDefault(window)) return false;
    key->accept();
    return true;
  }

  bool down = false;  // a Return press seen and not yet released
};

QPointer<Watch>& installedWatch() {
  static QPointer<Watch> installed;
  return installed;
}

// Whether Return is down now, as far as the watch saw it.
bool returnIsDown() {
  Watch* w = installedWatch().data();
  return w && w->down;
}
}  // namespace

void install() {
  QPointer<Watch>& installed = installedWatch();
  if (installed || !qApp) return;
  installed = new Watch;
  installed->setParent(qApp);
  qApp->installEventFilter(installed);
}

void setDefault(QAbstractButton* button, bool isDefault) {
  if (!button) return;
  install();
  button->setProperty(kDefault, isDefault ? QVariant(true) : QVariant());
  button->update();
}

bool isDefault(const QAbstractButton* button) { return button && button->property(kDefault).toBool(); }

void setFieldKeepsReturn(QWidget* field) {
  if (!field) return;
  install();
  field->setProperty(kKeepsReturn, true);
}

bool press(QWidget* window) {
  if (!window || isHeld(window)) return false;
  QWidget* focus = focusedControl(window);
  if (QAbstractButton* button = focusedButton(focus)) {
    button->click();
    return true;
  }
  if (focus && !leavesReturnToTheDefault(focus)) return false;
  return pressDefault(window);
}

void holdAfterChange(QWidget* window) {
  if (!window) return;
  window->setProperty(kHeldUntil, QDeadlineTimer(kHoldMs).deadline());
  if (returnIsDown()) window->setProperty(kHeldWhileDown, true);
}

bool isHeld(const QWidget* window) {
  if (!window) return false;
  if (window->property(kHeldWhileDown).toBool()) return true;
  const QVariant until = window->property(kHeldUntil);
  return until.isValid() && until.toLongLong() > QDeadlineTimer::current().deadline();
}
}  // namespace ReturnKey
