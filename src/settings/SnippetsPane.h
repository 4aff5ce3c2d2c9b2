#pragma once
// The Snippets section: the list of snippets and an editor for one at a time (name, text, its
// own shortcut, Return after typing), with a message line about shortcuts and typing, and the
// typing-expansion group below. Every save, removal and cleared shortcut is written at once and
// the snippet shortcuts are taken again right after.
#include <QLineEdit>
#include <QPointer>
#include <optional>
#include <QString>
#include <QTableWidget>

#include "ui/KeyboardButton.h"
#include "ui/SettingsLabel.h"
#include "ui/SettingsPaneHelper.h"
#include "ui/HotKeyRecorderView.h"

class SnippetsPane : public SettingsPaneHelper {
 public:
  // What the editor is about to save; it outlives the pane, so a change of section keeps it.
  struct Editor {
    QString editingSnippetID;       // empty while a new snippet is entered
    QString pendingSnippetHotKey;   // the shortcut's text form the next save writes; empty for none
    bool pendingSnippetReturn = false;
  };
  static Editor& editor();

  explicit SnippetsPane(SettingsWindowController& owner);
  ~SnippetsPane() override;

  QWidget* view() const override { return view_; }
  QWidget* firstControl() const override;

  void saveSnippet();
  void newSnippet();
  void removeSnippet();
  void clearSnippetHotKey();
  void showPendingShortcut();
  void toggleSnippetReturn();
  void selectionChanged();
  void refreshSnippetMessage();
  void reloadTable();
  // What the pane shows, one "name: value" line each, for tests and the control channel.
  QString describe() const;

  // The text of a table cell by column ("name", "hotkey", anything else the body).
  static QString cellText(const QString& column, const struct Snippet& snippet);
  // A stored shortcut in the words the user reads.
  static QString shortcutText(const QString& stored);

  QTableWidget* table() const { return table_; }
  QLineEdit* nameField() const { return nameField_; }
  QLineEdit* bodyField() const { return bodyField_; }
  HotKeyRecorderView* recorder() const { return recorder_; }
  KeyboardButton* saveButton() const { return saveButton_; }
  KeyboardButton* returnCheckbox() const { return returnCheckbox_; }
  SettingsLabel* message() const { return message_; }

 private:
  int selectedRow() const;
  // The sentence saying that a snippet (`subject`) with the trigger can never expand beside
  // another snippet as they are typed, or nothing when no other trigger begins it or is begun
  // by it. The snippet `self` is left out of the comparison.
  static std::optional<QString> overlapSentence(const QString& subject, const QString& trigger, const QString& self);

  QPointer<QWidget> view_;
  QPointer<QTableWidget> table_;
  QPointer<QLineEdit> nameField_;
  QPointer<QLineEdit> bodyField_;
  QPointer<HotKeyRecorderView> recorder_;
  QPointer<KeyboardButton> returnCheckbox_;
  QPointer<KeyboardButton> saveButton_;
  QPointer<SettingsLabel> message_;
};
