#pragma once
// The settings window: a toolbar of sections over one pane at a time, worked entirely from the
// keyboard. One controller lives from the first opening to the end of the process; closing only
// hides the window, and the section shown is remembered across openings and restarts.
//
// The controller builds the General, Assistant, Privacy and About panes itself; the other
// sections come from pane objects of their features (SettingsPaneHelper.h). Every control writes
// its setting at once, so no pane has a save or apply button, and every settings change brings
// the controls on screen up to date.
#include <QLineEdit>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/Assistant.h"
#include "foundation/BrevaneSettings.h"
#include "foundation/HotKeySpec.h"
#include "ui/SettingsPaneHelper.h"
#include "ui/ThemedWindow.h"

class HotKeyRecorderView;
class KeyboardButton;
class KeyboardPopUpButton;
class SettingsLabel;
class QActionGroup;
class QToolBar;

class SettingsWindow : public ThemedWindow {
  Q_OBJECT
 public:
  SettingsWindow();

  // Called with a zero-based section index for the section keys.
  std::function<void(int)> onSectionKey;

  // A key equivalent: Return as the desktop has it (the focused button, or from a text field the
  // default button), then Command-W (close) and
  // Command-1 to Command-9 (sections; 9 is taken and does nothing). `characters` is the key's
  // one-character name, a space when it has none. True when the window handled it.
  bool performKeyEquivalent(uint32_t keyCode, uint32_t modifiers, const QString& characters);
  // The same for a key press of this desktop (Ctrl or Super stands for Command in the window).
  static std::optional<QPair<HotKeySpec, QString>> keyEquivalentOf(const class QKeyEvent* event);
  // The one-character name of a key code, a space when it has none.
  static QString charactersOf(uint32_t keyCode);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

class QScrollArea;

class SettingsWindowController : public QObject {
  Q_OBJECT
 public:
  struct LoginItem;
  // The login item is known before the first pane is built: the pane the window reopens on
  // says from the start whether this copy can be started at login.
  explicit SettingsWindowController(LoginItem login);
  SettingsWindowController();
  ~SettingsWindowController() override;
  // A pane whose content changes size (a message that wraps, a list that arrives) refits the window.
  bool eventFilter(QObject* watched, QEvent* event) override;

  // ---- Hooks the creator installs ----
  // Applies a new main shortcut: nothing on success, else the sentence saying why not.
  std::function<std::optional<QString>(const HotKeySpec&)> applyHotKey;
  // The number of files in the file-name index.
  std::function<qint64()> indexedFileCount;
  // Opens the first-run setup window at its first step.
  std::function<void()> openSetup;
  // Where and how often this copy checks for updates; nothing for a copy that never does.
  struct UpdateCheck {
    QString host;
    bool hourly = false;
  };
  std::function<std::optional<UpdateCheck>()> updateCheck;
  // Start at login, carried out by the shell's login item.
  struct LoginItem {
    std::function<bool()> installed;      // this copy can be started at login
    std::function<bool()> enabled;        // the desktop starts it at login now
    std::function<QString(bool)> set;     // stores the wish and carries it out; a sentence
  } loginItem;
  // Told as the window closes, with whether it had the keyboard then.
  std::function<void(bool hadKeyboard)> closed;

  static SettingsWindowController* current();

  // ---- The window ----
  void present();
  void show(BrevaneSettings::Section section);
  BrevaneSettings::Section section() const { return section_; }
  SettingsWindow* window() const { return window_; }
  QWidget* container() const { return container_; }
  QWidget* firstControl() const { return firstControl_; }
  SettingsPaneHelper* paneHelper() const { return paneHelper_.get(); }
  void close();
  bool isOpen() const;
  // Whether the window is open and is the one the keyboard goes to.
  bool hasKeyboard() const;
  void showRecorderMessage(const QString& text);
  // Sizes the window to the pane again (a pane whose lines appear or go away calls it).
  void fitToPane();
  // Whether the pane is taller than the window shows (it then scrolls), and how far it is scrolled.
  bool paneScrolls() const;
  int scrollOffset() const;
  void refreshControls();

  // ---- Control-channel reports and helpers ----
  static QList<QWidget*> allViews(QWidget* view);
  QList<QWidget*> focusableControls() const;
  static QString describe(const QObject* responder);
  QStringList report() const;
  QStringList openRouterReport();
  // Every text the window draws for the pane shown (toolbar, labels, buttons, items, tool tips),
  // one a line, and whether the pane scrolls.
  QStringList drawnTexts() const;
  QStringList saveButtonTitles() const;
  // Moves the focus to the next control and describes it.
  QString focusNext();
  // A PNG of the window's content over its background; the one-line reply.
  QString writeImage(const QString& path);
  // Light, dark, or the system's appearance (nothing).
  void setAppearance(std::optional<bool> dark);

  // ---- Pane building (the blocks every pane shares are in SettingsKit) ----
  KeyboardButton* checkbox(const QString& title, std::function<void(bool)> action);

  // ---- Controls of the built-in panes (null while their pane is not shown) ----
  QPointer<HotKeyRecorderView> recorder;
  QPointer<SettingsLabel> recorderMessage;
  QPointer<SettingsLabel> recorderPrompt;  // shown only while the recorder records
  QPointer<KeyboardButton> menuBarCheckbox, dockCheckbox, loggingCheckbox, sentencesCheckbox, usageCheckbox;
  QPointer<KeyboardPopUpButton> assistantPopUp;
  std::unique_ptr<SettingsKeySection> openRouterSection;
  std::optional<Assistant> shownAssistant;
  QPointer<KeyboardButton> loginCheckbox, closeAfterCheckbox, animateIconsCheckbox;
  QPointer<SettingsLabel> loginNote;
  QPointer<QLineEdit> modelField;

  // ---- Pane builders and actions ----
  QWidget* generalPane();
  QWidget* assistantPane();
  QWidget* privacyPane();
  QWidget* aboutPane();
  void restoreDefaultHotKey();
  void toggleStartAtLogin();
  void pickAssistant();
  void commitModel();
  void showUsagePayload();
  void revealDataFolder();
  void runSetupAgain();
  static QString permissionSummary();
  // What leaves the computer, the update check only for a copy that makes one.
  static QString privacyStatement(const std::optional<UpdateCheck>& updateCheck);
  // The index line of the About pane.
  QString indexText() const;

 private:
  QWidget* buildPane();
  QWidget* waitingPane(BrevaneSettings::Section section);
  void resizeToPane(QWidget* pane);
  // Moves the window just far enough to lie inside its screen's work area.
  void keepInWorkArea();
  void tintToolbarSymbols();
  bool runsAsInstalledApplication() const;
  bool loginCheckboxState() const;
  QWidget* groupRow(SettingsPlugins::Group group) const;

  SettingsWindow* window_ = nullptr;
  QToolBar* toolbar_ = nullptr;
  QActionGroup* sectionActions_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* container_ = nullptr;
  QPointer<QWidget> pane_;
  BrevaneSettings::Section section_ = BrevaneSettings::Section::general;
  QPointer<QWidget> firstControl_;
  std::unique_ptr<SettingsPaneHelper> paneHelper_;
};

// The section titles and toolbar symbols, in section order.
namespace SettingsSections {
QList<BrevaneSettings::Section> all();
QString title(BrevaneSettings::Section section);
QString symbol(BrevaneSettings::Section section);
}  // namespace SettingsSections
