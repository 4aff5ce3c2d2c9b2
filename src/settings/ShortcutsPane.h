#pragma once
// The Shortcuts section: every per-item global shortcut in a table, with the shortcuts snippets
// carry themselves (given under Snippets) after them, a recorder that changes the highlighted
// one or records one for an item chosen in the launcher ("Assign Shortcut"), a Remove button, and
// the window layouts, which get a shortcut from their pop-up menu. Every change is stored and
// registered at once by the item hot keys, or for a snippet's own by the snippet hot keys.
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTableWidget>
#include <optional>

#include "foundation/HotKeySpec.h"
#include "frontapp/ItemShortcutStore.h"
#include "ui/KeyboardButton.h"
#include "ui/SettingsLabel.h"
#include "ui/SettingsPaneHelper.h"
#include "ui/HotKeyRecorderView.h"


class ShortcutsPane : public SettingsPaneHelper {
 public:
  explicit ShortcutsPane(SettingsWindowController& owner);
  ~ShortcutsPane() override;

  QWidget* view() const override { return view_; }
  QWidget* firstControl() const override;

  // Waits for a shortcut for the item: the prompt says which, the recorder records.
  void beginAssigning(const ItemShortcutTarget& target);
  // The recorder's answer to a recorded shortcut: a refusal sentence, or nothing when assigned.
  std::optional<QString> capture(const HotKeySpec& spec);
  // One line of the table: an item shortcut, or a snippet's own shortcut, told as an item
  // shortcut of kind "snippet" whose identifier and target are the snippet's.
  struct Line {
    ItemShortcut shortcut;
    bool snippetsOwn = false;
  };
  // The table's lines: the item shortcuts in store order, then the snippets' own in theirs.
  static QList<Line> lines();
  std::optional<Line> selectedLine() const;
  void removeSelected();
  void recordWindowShortcut();
  void selectionChanged();
  // Six lines for the control channel.
  QStringList report() const;
  // Selects the shortcut with the identifier; false when the table does not list it.
  bool selectForTesting(const QString& id);
  void reloadTable();

  HotKeyRecorderView* recorder() const { return recorder_; }
  KeyboardPopUpButton* windowCommands() const { return windowCommands_; }
  QTableWidget* table() const { return table_; }
  QString message() const;
  const std::optional<ItemShortcutTarget>& pending() const { return pending_; }

  // The text of a table cell by column ("hotkey", "title", "kind", anything else the state).
  static QString cellText(const QString& column, const Line& line);

 private:
  void clearPending();
  void setMessage(const QString& text);
  // The recorder shows the shortcut of what is chosen, "None" without one.
  void showInRecorder(const std::optional<HotKeySpec>& spec);
  // A new shortcut for a snippet's own line: a refusal sentence, or nothing when it is taken.
  static std::optional<QString> changeSnippetShortcut(const ItemShortcut& line, const HotKeySpec& spec);

  QPointer<QWidget> view_;
  QPointer<QWidget> firstControl_;
  QPointer<QTableWidget> table_;
  QPointer<HotKeyRecorderView> recorder_;
  QPointer<SettingsLabel> prompt_;
  QPointer<SettingsLabel> message_;
  QPointer<KeyboardPopUpButton> windowCommands_;
  std::optional<ItemShortcutTarget> pending_;
};
