#pragma once
// The "While typing:" group of the Snippets section: the switch for expanding snippets as their
// trigger is typed in any application, the prefix typed before a trigger with an example, and
// the listener's state. Every change takes effect at once through the typing expander.
#include <QPointer>
#include <QWidget>

class KeyboardButton;
class QLineEdit;
class SettingsLabel;

class TypingExpansionSettingsView : public QWidget {
  Q_OBJECT
 public:
  TypingExpansionSettingsView();
  // The newest view, while it exists (the control channel reaches the one on screen).
  static TypingExpansionSettingsView* current();

  void toggled();
  void prefixCommitted();
  void refresh();
  // The line that says whether the listener is on, and what it waits for.
  void refreshStatus();
  // Clicks the switch as the user would.
  void clickToggle();
  // "settingsExpandToggle", "settingsPrefix", "settingsExample" and "settingsStatus" lines.
  QString describe() const;

  KeyboardButton* toggle() const { return toggle_; }
  QLineEdit* prefixField() const { return prefixField_; }

  // Asks before switching on without the desktop's go-ahead; true to go on (replaced by tests).
  static std::function<bool(QWidget* parent)>& confirmPermissions();

 private:
  void showStatus(const QString& text);

  KeyboardButton* toggle_ = nullptr;
  QLineEdit* prefixField_ = nullptr;
  SettingsLabel* example_ = nullptr;
  SettingsLabel* statusLabel_ = nullptr;
};
