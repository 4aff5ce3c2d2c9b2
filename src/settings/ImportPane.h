#pragma once
// The Import section: one button for each launcher whose snippets and quicklinks can be brought
// across. The pane keeps no import state; the importer asks for the export files and shows what
// would change before anything is imported.
#include <QPointer>
#include <functional>

#include "ui/SettingsPaneHelper.h"

class KeyboardButton;

class ImportPane : public SettingsPaneHelper {
 public:
  explicit ImportPane(SettingsWindowController& owner);

  QWidget* view() const override { return view_; }
  QWidget* firstControl() const override;

  void chooseRaycast();
  void chooseAlfred();

  // Starts the importer for a source, "raycast" or "alfred"; installed by the importer. While
  // none is installed the buttons are disabled.
  static std::function<void(const QString& source)>& chooser();

 private:
  QPointer<QWidget> view_;
  QPointer<KeyboardButton> raycast_;
  QPointer<KeyboardButton> alfred_;
};
