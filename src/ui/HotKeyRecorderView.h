#pragma once
// The click-to-record field for a global shortcut. It shows the current shortcut in symbols; a
// click, Space or Return starts recording, and the next key combination with a named key is
// offered to the owner, which accepts it (the field then shows it) or answers a refusal message
// that the owner shows next to the field. While it records, the field has the whole keyboard: a
// combination that another program or this one holds as a global shortcut comes to the field,
// so that the owner can say so, instead of setting off what holds it.
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "foundation/HotKeySpec.h"

class QLabel;

class HotKeyRecorderView : public QWidget {
  Q_OBJECT
 public:
  explicit HotKeyRecorderView(const HotKeySpec& spec, QWidget* parent = nullptr);
  ~HotKeyRecorderView() override;

  // Asked with each captured shortcut: a text is a refusal message, nothing accepts.
  std::function<std::optional<QString>(const HotKeySpec&)> onCapture;
  bool isRecording = false;
  HotKeySpec currentSpec;
  // Shown instead of `currentSpec` while not recording ("no shortcut" states).
  std::optional<QString> unsetTitle;
  // The last refusal message; empty after an accepted capture.
  QString message;
  // Called after every redraw, so that the owner can show `message`.
  std::function<void()> messageChanged;

  // Sets the label's text and colours and tells the owner; owners call it after changing
  // `currentSpec`, `unsetTitle` or `isRecording`.
  void redraw();
  QString labelText() const;
  // Whether the field holds the keyboard: only while it records, is shown and has the focus.
  bool holdsKeyboard() const { return holding_; }

  QSize sizeHint() const override { return {150, 24}; }

 protected:
  bool event(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // True when the key gave a shortcut (recording then stops).
  bool capture(const QKeyEvent* event);
  void setRecording(bool recording);
  // Takes the keyboard when the field records, shown and focused, and gives it back otherwise:
  // every change of those goes through here, so the keyboard is never kept past recording.
  void holdKeyboardWhileRecording();

  QLabel* label_ = nullptr;
  bool holding_ = false;
};
