#pragma once
// The "AI commands:" group of the Assistant section: the AI command panel's global shortcut, and
// the saved prompts the panel offers after its built-in commands, added, edited, removed and
// ordered here. Every change takes effect at once.
#include <QPointer>
#include <QWidget>

class HotKeyRecorderView;
class KeyboardButton;
class QLineEdit;
class QTableWidget;
class SettingsLabel;

class AICommandSettingsView : public QWidget {
  Q_OBJECT
 public:
  AICommandSettingsView();
  // The newest view, while it exists (the control channel reaches the one on screen).
  static AICommandSettingsView* current();

  void restoreShortcut();
  void clearShortcut();
  void save();
  void newPrompt();
  void remove();
  void movePromptUp() { move(-1); }
  void movePromptDown() { move(+1); }
  void move(int offset);
  void selectRow(int row);

  // "settingsShortcut", "settingsPrompts", "settingsTableRows" and "settingsMessage" lines.
  QString describe() const;

  HotKeyRecorderView* recorder() const { return recorder_; }
  QLineEdit* nameField() const { return nameField_; }
  QLineEdit* instructionField() const { return instructionField_; }
  QTableWidget* table() const { return table_; }
  KeyboardButton* saveButton() const { return saveButton_; }
  QString formMessage() const;
  QString shortcutMessage() const;

 private:
  void refreshShortcutMessage();
  void reloadTable();
  void selectionChanged();
  int selectedRow() const;
  void showFormMessage(const QString& text);

  HotKeyRecorderView* recorder_ = nullptr;
  SettingsLabel* shortcutMessage_ = nullptr;
  QTableWidget* table_ = nullptr;
  QLineEdit* nameField_ = nullptr;
  QLineEdit* instructionField_ = nullptr;
  KeyboardButton* saveButton_ = nullptr;
  SettingsLabel* formMessage_ = nullptr;
  QString editingID_;
};
