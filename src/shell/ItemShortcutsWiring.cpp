// The item shortcuts joined to the shell: the built-in commands a shortcut can run, the main
// shortcut they must not take, the window-layout rows that show their shortcut, and the way from
// a panel row's "Assign Shortcut" to the settings window's recorder.
#include <QPointer>

#include "engine/SearchEngine.h"
#include "foundation/Notifications.h"
#include "frontapp/ItemHotKeys.h"
#include "frontapp/ShortcutCommands.h"
#include "platform/x11/HotKey.h"
#include "platform/PlatformWords.h"
#include "settings/ImportPane.h"
#include "settings/SettingsWindow.h"
#include "settings/ShortcutsPane.h"
#include "importer/ImportSession.h"
#include "shell/AppDelegate.h"

void AppDelegate::registerShortcutCommands() {
  QPointer<AppDelegate> weak(this);
  ItemHotKeys::shared().mainHotKey = [weak]() -> std::optional<HotKeySpec> {
    if (!weak || !weak->hotKey()) return std::nullopt;
    return weak->hotKey()->spec();
  };
  // A window-layout row shows the shortcut that runs its layout.
  ShortcutCommands::assignedShortcut() = [](const QString& identifier) -> std::optional<QString> {
    const std::optional<ItemShortcut> shortcut =
        ItemShortcutStore::shared().item(ItemShortcutTarget{ItemShortcutKind::command, identifier, QString()});
    if (!shortcut) return std::nullopt;
    const std::optional<HotKeySpec> spec = HotKeySpec::parse(shortcut->hotkey);
    if (!spec) return std::nullopt;
    return PlatformWords::shortcut(*spec, PlatformWords::KeyPlace::global);
  };

  ShortcutCommands::BuiltIns builtIns;
  builtIns.openSettings = [weak] {
    if (weak) weak->openSettings();
  };
  builtIns.captureTextFromScreen = [] {
    if (SearchEngine* engine = SearchEngine::current()) engine->captureTextFromScreen();
  };
  // The importer's command identifiers; its import starts through the chooser it installs.
  for (const auto& [source, id] : ImportSession::commandIDs()) builtIns.importCommandIDs[ImportSources::rawValue(source)] = id;
  builtIns.chooseImport = [](const QString& source) {
    if (ImportPane::chooser()) ImportPane::chooser()(source);
  };
  ShortcutCommands::registerBuiltIns(builtIns);
}

void AppDelegate::beginAssigningShortcut(const ItemShortcutTarget& target) {
  Notifications::shared().post(NotificationNames::dismiss);
  openSettings();
  if (!settingsController_) return;
  settingsController_->show(BrevaneSettings::Section::shortcuts);
  if (auto* pane = dynamic_cast<ShortcutsPane*>(settingsController_->paneHelper())) pane->beginAssigning(target);
}
