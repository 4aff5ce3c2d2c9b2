#pragma once
// The Shortcuts section: every per-item global shortcut in a table, a recorder that changes the
// highlighted one or records one for an item chosen in the launcher ("Assign Shortcut"), a Remove
// button, and the window layouts, which get a shortcut from their pop-up menu. Every change is
// stored and registered at once by the item hot keys.
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTableWidget>
#include <optional>

#include "frontapp/ItemShortcutStore.h"
#include "ui/KeyboardButton.h"
#include "ui/SettingsLabel.h"
#include "ui/SettingsPaneHelper.h"
#include "ui/HotKeyRecorderView.h"

struct HotKeySpec;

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
  std::optional<ItemShortcut> selectedShortcut() const;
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
  static QString cellText(const QString& column, const ItemShortcut& shortcut);

 private:
  void clearPending();
  void setMessage(const QString& text);

  QPointer<QWidget> view_;
  QPointer<QWidget> firstControl_;
  QPointer<QTableWidget> table_;
  QPointer<HotKeyRecorderView> recorder_;
  QPointer<SettingsLabel> prompt_;
  QPointer<SettingsLabel> message_;
  QPointer<KeyboardPopUpButton> windowCommands_;
  std::optional<ItemShortcutTarget> pending_;
};
