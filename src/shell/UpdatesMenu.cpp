// The updater's place in the shell: the tray menu's restart item, the application menu's check,
// the note after an update and the hooks the updater needs from the panel and the assistant.
#include <QAction>
#include <QMenu>
#include <QPointer>

#include "ai/AI.h"
#include "foundation/Notifications.h"
#include "ui/SettingsPaneHelper.h"
#include "settings/SettingsWindow.h"
#include "shell/AppDelegate.h"
#include "shell/LauncherPanel.h"
#include "shell/PanelContentView.h"
#include "updates/Updates.h"
#include "updates/UpdatesPane.h"

void AppDelegate::connectUpdater() {
  SettingsPlugins::installPane(BrevaneSettings::Section::updates, [](SettingsWindowController& owner) {
    return std::make_unique<UpdatesPane>(owner);
  });
  // Strict mode leaves a malformed address as an invalid QUrl, where the default mode would try to
  // correct it.
  PanelContentView::openStatusLink = [](const QString& address) {
    Updates::shared().open(QUrl(address, QUrl::StrictMode));
  };
  Updates& updates = Updates::shared();
  // `qobject_cast` gives null both for another kind of object and for no object, so either one
  // answers false.
  updates.isLauncherPanel = [](QObject* window) { return qobject_cast<LauncherPanel*>(window) != nullptr; };
  updates.answerInProgress = [] { return AI::shared().isAnswering(); };
}

// Adds the item once the status item has its menu; without one nothing is added and nothing is
// observed.
void AppDelegate::installRestartToUpdateMenuItem() {
  if (!statusItem_ || !statusItem_->menu()) return;
  auto* item = new QAction(QStringLiteral("Restart to Update"), statusItem_->menu());
  item->setProperty("tag", StatusItem::restartTag);
  QPointer<AppDelegate> weak(this);
  connect(item, &QAction::triggered, this, [weak] {
    if (weak) weak->menuRestartToUpdate();
  });
  statusItem_->insertBeforeQuit(item);
  // The observer below hears only later changes, so the item's visibility is first set by hand.
  refreshRestartMenuItem();
  Notifications::shared().observe(
      Updates::didChange,
      [weak](const QVariant&) {
        if (weak) weak->refreshRestartMenuItem();
      },
      Notifications::Delivery::main, this);
}

void AppDelegate::refreshRestartMenuItem() {
  // Both are checked again because this also runs from the notification, at whatever time the
  // updater changes.
  if (!statusItem_ || !statusItem_->menu()) return;
  QAction* item = statusItem_->item(StatusItem::restartTag);
  if (!item) return;
  const Updates& updates = Updates::shared();
  // A ready update alone does not show the item: `installNow` must be set as well.
  item->setVisible(updates.readyItem && updates.installNow);
}

void AppDelegate::menuRestartToUpdate() { Updates::shared().restartToUpdate(QStringLiteral("chosen")); }

void AppDelegate::openUpdatesPane() {
  openSettings();
  // Read only after `openSettings()`, and still checked for null. When the pane shown is already
  // the updates pane, `show` is not called again.
  SettingsWindowController* settings = settingsController_.get();
  if (settings && !dynamic_cast<UpdatesPane*>(settings->paneHelper())) settings->show(BrevaneSettings::Section::updates);
}

void AppDelegate::menuCheckForUpdates() {
  openUpdatesPane();
  Updates::shared().checkNow();
}

// The updater is asked for its note only when a panel exists and its status line is empty, so a
// status on show is not overwritten and the note is not taken in vain.
void AppDelegate::showUpdatedNoteIfAny() {
  if (!panel_) return;
  PanelContentView* content = panel_->content();
  if (!content->statusIsEmpty()) return;
  const std::optional<Updates::UpdatedNote> note = Updates::shared().takeUpdatedNote();
  if (!note) return;
  std::optional<QString> link;
  // Fully encoded, the link keeps its escapes: a space in the path stays `%20`. Without a link
  // `link` stays empty and only the text is passed on.
  if (note->link) link = note->link->toString(QUrl::FullyEncoded);
  content->showLinkedStatus(note->text, link, QStringLiteral("What changed"));
}
