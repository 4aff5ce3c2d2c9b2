#pragma once
// The controls of the settings window that the keyboard alone can work: a push button or
// checkbox that takes focus whenever it is enabled and clicks on Space, and a pop-up menu that
// takes focus whenever it is enabled. Both refuse focus while disabled, so Tab skips them.
#include <QAbstractButton>
#include <QComboBox>

class KeyboardButton : public QAbstractButton {
  Q_OBJECT
 public:
  enum class Kind { push, checkbox };

  explicit KeyboardButton(Kind kind, const QString& title, QWidget* parent = nullptr);
  // A titled push button, and a checkbox, sending `clicked` to whoever connects.
  static KeyboardButton* push(const QString& title, QWidget* parent = nullptr);
  static KeyboardButton* checkbox(const QString& title, QWidget* parent = nullptr);

  Kind kind() const { return kind_; }
  bool isCheckbox() const { return kind_ == Kind::checkbox; }
  // The window's default button: Return presses it while a text field (or nothing) has the
  // focus; on another focused button Return presses that one (ui/ReturnKey.h).
  void setDefault(bool on);
  bool isDefault() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
  void changeEvent(QEvent* event) override;

 private:
  void initOption(class QStyleOptionButton& option) const;
  void paintCheckbox(class QPainter& painter) const;

  Kind kind_;
};

class KeyboardPopUpButton : public QComboBox {
  Q_OBJECT
 public:
  explicit KeyboardPopUpButton(QWidget* parent = nullptr);
  // The value the chosen item stands for (its item data), empty when none is chosen.
  QString representedValue() const;
  // Chooses the first item standing for the value; false when none does.
  bool selectRepresented(const QString& value);

 protected:
  void changeEvent(QEvent* event) override;
};
