/*
 * Builds the Import page and passes a click on either button to one shared hook, with "raycast" or
 * "alfred" as the source. The hook is kept in chooser(), which returns a reference so that the
 * importer can assign it.
 */
#include "settings/ImportPane.h"

#include "ui/KeyboardButton.h"
#include "ui/SettingsKit.h"
#include "ui/SettingsLabel.h"
#include "settings/SettingsWindow.h"

std::function<void(const QString& source)>& ImportPane::chooser() {
  // A function-local static is built on the first call, so the hook can be assigned however early
  // the importer starts, and every pane sees the same one.
  static std::function<void(const QString&)> hook;
  return hook;
}

ImportPane::ImportPane(SettingsWindowController&) {
  raycast_ = SettingsKit::pushButton(QStringLiteral("Import from Raycast\u2026"), [this] { chooseRaycast(); });
  alfred_ = SettingsKit::pushButton(QStringLiteral("Import from Alfred\u2026"), [this] { chooseAlfred(); });
  // Read once, here: a hook installed after the pane is built does not enable its buttons.
  const bool available = bool(chooser());
  raycast_->setEnabled(available);
  alfred_->setEnabled(available);
  view_ = SettingsKit::grid({
      {QStringLiteral("Raycast:"),
       SettingsKit::stack(
           {raycast_, SettingsKit::caption(
                          QStringLiteral("In Raycast, run Export Snippets and Export Quicklinks, then choose the files "
                                         "they make. Raycast's full settings export (.rayconfig) is encrypted, so it "
                                         "cannot be read."))})},
      {QStringLiteral("Alfred:"),
       SettingsKit::stack(
           {alfred_, SettingsKit::caption(
                         QStringLiteral("In Alfred, right-click a snippet collection and choose Export. To bring custom "
                                        "web searches too, choose your Alfred.alfredpreferences folder."))})},
      {QString(), SettingsKit::caption(
                      QStringLiteral("Brevane shows every item first: what will be added, what clashes with something "
                                     "already here, and what cannot be brought across and why. Nothing here is "
                                     "replaced unless you choose to."))},
  });
}

void ImportPane::chooseRaycast() {
  // Tested again because this method is public and can be called without the button, and calling
  // an empty std::function throws.
  if (chooser()) chooser()(QStringLiteral("raycast"));
}

void ImportPane::chooseAlfred() {
  if (chooser()) chooser()(QStringLiteral("alfred"));
}

QWidget* ImportPane::firstControl() const { return raycast_; }
