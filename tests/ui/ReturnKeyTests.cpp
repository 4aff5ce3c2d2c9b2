// Return the desktop's way, in every window: it presses the focused push button; from a text
// field, a checkbox, or with nothing focused, the window's default button; other controls keep it. A window that
// changed by itself ignores a Return meant for what it showed before.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include "support/WaitFor.h"
#include "ui/ReturnKey.h"

namespace {
// A window with a field, a field with a Return action of its own, two buttons (one the
// default), a checkbox and a text editor; what each did is logged.
class Window {
 public:
  Window() {
    ReturnKey::install();
    auto* layout = new QVBoxLayout(&window);
    field = new QLineEdit(&window);
    keeper = new QLineEdit(&window);
    plain = new QPushButton(QStringLiteral("Choose Folders Instead"), &window);
    primary = new QPushButton(QStringLiteral("Allow Full Disk Access"), &window);
    check = new QCheckBox(QStringLiteral("Send anonymous usage counts"), &window);
    editor = new QPlainTextEdit(&window);
    for (QWidget* w : {static_cast<QWidget*>(field), static_cast<QWidget*>(keeper), static_cast<QWidget*>(plain),
                       static_cast<QWidget*>(primary), static_cast<QWidget*>(check), static_cast<QWidget*>(editor)})
      layout->addWidget(w);
    ReturnKey::setDefault(primary, true);
    ReturnKey::setFieldKeepsReturn(keeper);
    QObject::connect(field, &QLineEdit::returnPressed, [this] { log << QStringLiteral("field"); });
    QObject::connect(keeper, &QLineEdit::returnPressed, [this] { log << QStringLiteral("keeper"); });
    QObject::connect(plain, &QPushButton::clicked, [this] { log << QStringLiteral("plain"); });
    QObject::connect(primary, &QPushButton::clicked, [this] { log << QStringLiteral("default"); });
    QObject::connect(check, &QCheckBox::toggled, [this] { log << QStringLiteral("check"); });
    window.show();
    QApplication::setActiveWindow(&window);
  }

  // With no control, the window keeps the focus itself, as a window whose controls all lost it.
  void focus(QWidget* control) {
    if (QWidget* focused = window.focusWidget()) focused->clearFocus();
    if (control) control->setFocus(Qt::TabFocusReason);
    else window.setFocus(Qt::OtherFocusReason);
  }

  // A Return as the keyboard gives it: to the focused control, or the window without one.
  void press(bool autoRepeat = false, bool release = true) {
    QWidget* target = window.focusWidget() ? window.focusWidget() : &window;
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), autoRepeat);
    QApplication::sendEvent(target, &down);
    if (!release) return;
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), autoRepeat);
    QApplication::sendEvent(window.focusWidget() ? window.focusWidget() : &window, &up);
  }

  QWidget window;
  QLineEdit* field;
  QLineEdit* keeper;
  QPushButton* plain;
  QPushButton* primary;
  QCheckBox* check;
  QPlainTextEdit* editor;
  QStringList log;
};

TEST(ReturnKey, PressesTheFocusedButtonAndTheDefaultFromATextFieldOrACheckbox) {
  Window w;
  const struct {
    const char* focus;
    QWidget* control;
    QStringList expected;
  } cases[] = {
      {"another button", w.plain, {"plain"}},
      {"the default button", w.primary, {"default"}},
      {"a checkbox, which Space sets", w.check, {"default"}},
      {"a text field", w.field, {"field", "default"}},
      {"a field with its own action", w.keeper, {"keeper"}},
      {"a text editor", w.editor, {}},
      {"nothing", nullptr, {"default"}},
  };
  for (const auto& c : cases) {
    w.log.clear();
    w.focus(c.control);
    w.press();
    EXPECT_EQ(w.log, c.expected) << c.focus;
  }
  EXPECT_EQ(w.editor->toPlainText(), "\n") << "Return in the editor is a new line";
  EXPECT_FALSE(w.check->isChecked()) << "Return leaves the checkbox as it was";

  // The control channel's Return goes the same way.
  const struct {
    QWidget* control;
    bool pressed;
    QStringList expected;
  } keys[] = {{w.plain, true, {"plain"}}, {w.field, true, {"default"}}, {w.check, true, {"default"}},
              {w.editor, false, {}}};
  for (const auto& k : keys) {
    w.log.clear();
    w.focus(k.control);
    EXPECT_EQ(ReturnKey::press(&w.window), k.pressed);
    EXPECT_EQ(w.log, k.expected);
  }

  // A held Return repeats nothing; a default button that is off is not pressed.
  w.log.clear();
  w.focus(w.plain);
  w.press(true);
  EXPECT_TRUE(w.log.isEmpty());
  w.primary->setEnabled(false);
  w.focus(w.field);
  w.press();
  EXPECT_EQ(w.log, QStringList{"field"});
}

TEST(ReturnKey, AWindowThatChangedByItselfIgnoresAReturnMeantForBefore) {
  Window w;
  // Pressed in the moments after the change: nothing.
  w.focus(nullptr);
  ReturnKey::holdAfterChange(&w.window);
  EXPECT_TRUE(ReturnKey::isHeld(&w.window));
  w.press();
  EXPECT_TRUE(w.log.isEmpty());
  EXPECT_FALSE(ReturnKey::press(&w.window));
  ASSERT_TRUE(waitFor([&] { return !ReturnKey::isHeld(&w.window); }, 3000));
  w.press();
  EXPECT_EQ(w.log, QStringList{"default"}) << "a fresh press afterwards acts";

  // Held down across the change: its repeats do nothing, however long it stays down.
  w.log.clear();
  w.focus(w.plain);
  w.press(false, false);
  EXPECT_EQ(w.log, QStringList{"plain"});
  ReturnKey::holdAfterChange(&w.window);
  QThread::msleep(700);
  w.focus(nullptr);
  w.press(true, false);
  EXPECT_EQ(w.log, QStringList{"plain"});
  QKeyEvent up(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
  QApplication::sendEvent(&w.window, &up);
  w.press();
  EXPECT_EQ(w.log, (QStringList{"plain", "default"}));
}

TEST(ReturnKey, AnAlertsFocusedButtonIsTheOneReturnPresses) {
  ReturnKey::install();
  QMessageBox alert;
  alert.setText(QStringLiteral("Brevane sends anonymous usage counts once a day."));
  QPushButton* keep = alert.addButton(QStringLiteral("Keep It On"), QMessageBox::AcceptRole);
  QPushButton* turnOff = alert.addButton(QStringLiteral("Turn It Off"), QMessageBox::RejectRole);
  alert.setDefaultButton(keep);
  alert.open();
  QApplication::setActiveWindow(&alert);
  turnOff->setFocus(Qt::TabFocusReason);
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
  QApplication::sendEvent(turnOff, &down);
  EXPECT_EQ(alert.clickedButton(), turnOff);
}
}  // namespace
