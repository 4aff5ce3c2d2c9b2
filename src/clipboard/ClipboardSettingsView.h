#pragma once
// The clipboard's controls in the settings window's General pane ("Clipboard:"): the clipboard
// shortcut's recorder with its Clear button and refusal line, and the screenshot switch.
#include <QWidget>

class HotKeyRecorderView;
class KeyboardButton;
class SettingsLabel;

class ClipboardSettingsView : public QWidget {
  Q_OBJECT
 public:
  explicit ClipboardSettingsView(QWidget* parent = nullptr);

  HotKeyRecorderView* recorder() const { return recorder_; }
  SettingsLabel* message() const { return message_; }
  KeyboardButton* screenshots() const { return screenshots_; }

  void clearShortcut();
  void toggleScreenshots();

 private:
  void showMessage(const QString& text);

  HotKeyRecorderView* recorder_;
  SettingsLabel* message_;
  KeyboardButton* screenshots_;
};
