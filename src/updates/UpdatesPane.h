#pragma once
// The Updates section of the settings window: the running version and channel, the updater's
// status sentence and last check, the check and restart buttons and the automatic-install
// switch. It follows the updater through `Updates::didChange`, and offers the control channel a
// text snapshot and a way to press its buttons by title.
#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <memory>

#include "ui/SettingsPaneHelper.h"

class KeyboardButton;
class SettingsLabel;
class Updates;

class UpdatesPane : public SettingsPaneHelper {
 public:
  explicit UpdatesPane(SettingsWindowController& owner);
  ~UpdatesPane() override;

  QWidget* view() const override { return view_; }
  QWidget* firstControl() const override;

  void check();
  void restart();
  void toggleAutomatic(bool on);
  QStringList snapshot() const;
  QString press(const QString& title);
  static QList<QAbstractButton*> allButtons(QWidget* view);

 private:
  void refresh();

  QPointer<QWidget> view_;
  Updates& updates_;
  QPointer<SettingsLabel> versionLabel_;
  QPointer<SettingsLabel> channelLabel_;
  QPointer<KeyboardButton> checkButton_;
  QPointer<SettingsLabel> messageLabel_;
  QPointer<KeyboardButton> restartButton_;
  QPointer<SettingsLabel> lastCheckedLabel_;
  QPointer<KeyboardButton> automaticBox_;
  QPointer<SettingsLabel> automaticNote_;
  QList<int> observers_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
