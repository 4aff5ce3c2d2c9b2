#pragma once
// The application delegate: owns the engine, the panel, the status item and the main shortcut,
// starts every service at launch in a fixed order, shows and hides the panel and routes its keys.
// The control channel's command families are its members too (they live in control/); the
// channel itself is put beside it by the entry point.
#include <QDeadlineTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "foundation/HotKeySpec.h"
#include "foundation/SearchResult.h"
#include "platform/x11/RunningApplications.h"
#include "shell/StatusItem.h"

class HotKey;
class LauncherPanel;
class WindowPlacement;
class QKeyEvent;
class HotKeyReservation;
class QAction;
class QMenu;
class QMessageBox;
class QWindow;

class SearchEngine;
class SettingsWindowController;
class SetupWindowController;
struct EngineServices;
struct ItemShortcutTarget;

class AppDelegate : public QObject {
  Q_OBJECT
 public:
  AppDelegate();
  ~AppDelegate() override;

  // The one delegate of the process (set by the entry point), for code with no other path to it.
  static AppDelegate* current();

  void applicationDidFinishLaunching();
  void applicationWillTerminate();

  // ---- Appearance, settings and setup ----
  void applyAppearanceSettings();
  void openSettings();
  // The settings window's controller, made on the first opening and kept for the process.
  SettingsWindowController* settingsController() const { return settingsController_.get(); }
  // The first-run setup window at a step ("welcome" is the first, and stands in for a name that
  // is no step).
  void openSetup(const QString& step);
  SetupWindowController* setupController() const { return setupController_.get(); }
  // The one-time notice about usage counting; the setup window says it instead on a first run.
  void showUsageNoticeIfNeeded(bool setupWillSayIt);
  // Tells the user of store files whose changes now live only in memory: on the panel's status
  // line while the panel is open, otherwise in an alert (in a headless run, on the status line
  // the next time the panel opens).
  void tellAboutUnsavedStores();
  // Whether the Dock icon (a taskbar entry here) is wanted: the policy the settings ask for.
  enum class ActivationPolicy { regular, accessory, prohibited };
  ActivationPolicy activationPolicy() const { return activationPolicy_; }

  // ---- The panel ----
  void buildPanel();
  LauncherPanel* panel() const { return panel_.get(); }
  bool panelIsVisible() const;
  void show();
  void hide(bool restoreFocus);
  // Carries out an action on the selected row, then hides or keeps the panel.
  void run(ResultAction action);
  // The same for a key that names the action: only what the selected row offers for that key
  // runs (`SearchEngine::actionForKey`); otherwise the key does nothing.
  void runKey(ResultAction named);
  // After an action on a row is done (at once, or when the desktop opened what it was handed):
  // hides the panel, or keeps it as the settings ask.
  void afterAction(ResultAction action);
  // For actions that open another window: the panel's next loss of focus within 2 s is ignored.
  void keepOpenThrough(ResultAction action);
  // The panel lost the keyboard focus.
  void windowDidResignKey();
  // The settings window, opened over the panel, has the keyboard: the panel waits for the user
  // to come back to it.
  bool settingsHoldsThePanel() const;
  // Types a text into the search field as if keyed.
  void typeIntoPanel(const QString& text);
  const std::optional<RunningApplication>& previousApp() const { return previousApp_; }
  bool isShowingActionsMenu = false;
  bool ignoreNextResignKey = false;

  // ---- Key routing while the panel is shown ----
  // A key press as the routing reads it: the classic key code, the characters the key gives
  // without modifiers (lower-cased) and the modifiers. Control and Super both count as Command.
  struct PanelKey {
    uint32_t keyCode = 0;
    QString characters;
    bool command = false;
    bool option = false;
    bool shift = false;
  };
  enum class CommandKeyOutcome { notHandled, consumed, passedOn };
  // The whole routing of one key press of the panel's window; true swallows it.
  bool routePanelKey(const PanelKey& key);
  CommandKeyOutcome handleCommandKey(const PanelKey& key);
  bool handlePlainKey(uint32_t keyCode, bool shift);
  bool handleModeKey(uint32_t keyCode, bool shift);
  bool handleNamedKey(uint32_t keyCode);
  void installMonitors();
  void removeMonitors();
  bool monitorsInstalled() const { return keyMonitor_ != nullptr; }
  // The clipboard view's Command keys, installed by the clipboard feature: nothing when the key
  // is not one of them, true when handled, false when the key must pass on unchanged.
  std::function<std::optional<bool>(const QString& key, SearchEngine& engine)> clipboardCommandKey;
  // The clipboard view's Command keys ([ and ] for scopes, 1 to 9, P, Delete): true when
  // handled, nothing when the key means nothing there.
  std::optional<bool> handleClipboardCommandKey(const QString& key, SearchEngine& engine);
  // Installs the clipboard view's shortcut, keys, menu and settings, and registers the shortcut.
  void startClipboardView();

  // ---- The status item (tray icon) ----
  void buildStatusItem();
  StatusItem* statusItem() const { return statusItem_.get(); }
  void refreshHotKeyMenuTitle();
  void menuToggle();
  void menuSettings();
  void menuRunSetup();
  void menuRebuild();
  void menuCopyClipboardEntry(QAction* item);
  void menuPickAssistant(QAction* item);
  // Opens the panel on the clipboard browser, or closes it when the browser is showing (the
  // clipboard shortcut and the control channel).
  void toggleClipboardView();

  // ---- The updater's menu items and note ----
  // Adds the hidden "Restart to Update" item to the tray menu and keeps it current.
  void installRestartToUpdateMenuItem();
  void menuRestartToUpdate();
  // Opens the settings window on the Updates pane and checks at once.
  Q_INVOKABLE void menuCheckForUpdates();
  // Shows the one-time note after an update as the panel's status line, when there is one.
  void showUpdatedNoteIfAny();
  // The "updates" family of the control channel.
  std::optional<QString> handleUpdatesCommand(const QString& verb, const QString& rest);

  // ---- Dock menu and reopen (kept for their reports; there is no dock here) ----
  std::unique_ptr<QMenu> applicationDockMenu();
  bool applicationShouldHandleReopen(bool hasVisibleWindows);
  void dockOpen();
  void shellOpenSettings();

  // ---- The main shortcut ----
  // Makes this shortcut the main one; the refusal message, or nothing on success.
  std::optional<QString> applyHotKey(const HotKeySpec& spec);
  // The same, refusing Super+Space while the desktop's search holds it; what the settings
  // window's recorder and the control channel both use.
  std::optional<QString> refuseOrApplyHotKey(const HotKeySpec& spec);
  void registerSavedHotKey(bool firstRun);
  const HotKey* hotKey() const { return hotKey_.get(); }
  // The last problem registering the main shortcut, empty when there is none.
  QString hotKeyProblem;

  // ---- Item shortcuts ----
  // Fills the registry of built-in commands a shortcut can run and joins the item shortcuts to
  // the main shortcut (at launch, after the snippet shortcuts and before the item shortcuts).
  void registerShortcutCommands();
  // From a panel row's "Assign Shortcut": the panel goes, the settings window's Shortcuts pane
  // waits for the shortcut.
  void beginAssigningShortcut(const ItemShortcutTarget& target);
  // The "shortcut" family: the item shortcuts and the Shortcuts pane.
  std::optional<QString> handleShortcutCommand(const QString& verb, const QString& rest);

  // ---- The control channel's dispatcher, core commands and the shell's families ----
  QString handleControlCommand(const QString& command);
  std::optional<QString> handleFeatureCommand(const QString& verb, const QString& rest);
  // The usage family and the search-inspection verbs (asked first by the dispatcher).
  std::optional<QString> handleUsageCommand(const QString& verb, const QString& rest);
  // The "chat" family: the panel's conversation, its chat controls and saved conversations.
  std::optional<QString> handleChatCommand(const QString& verb, const QString& rest);
  QString usageCommand(const QString& rest);
  QString settingsCommand(const QString& rest);
  QString settingsSnapshot();
  // Offers a shortcut to the settings window as a key equivalent; "handled" or "ignored".
  QString pressKeyEquivalent(const QString& text);
  // The one-character name of a key code, a space when it has none.
  static QString characters(uint32_t keyCode);
  // The OpenRouter key section's own commands, installed by the assistants.
  // The "settings openrouter" commands: the key section, the stand-in service and key store.
  QString openRouterSettingsCommand(const QString& text);
  QString fakeOpenRouterCommand(const QString& text);
  QString hotKeyCommand(const QString& rest);
  QString applyAndReport(const HotKeySpec& spec);
  std::optional<QString> handleAppShellCommand(const QString& verb, const QString& rest);
  std::optional<QString> handleModesCommand(const QString& verb, const QString& rest);
  // The panel's snapshot report, and the core "key" command's named keys.
  QString panelSnapshot() const;
  // The "drawn" family (asked last of all) and the core verbs that run an action and draw a picture.
  std::optional<QString> handlePolishCommand(const QString& verb, const QString& rest);
  QString panelActionCommand(const QString& name);
  QString panelImageCommand(const QString& rest);
  QString pressKeyNamed(const QString& name);
  // The "quicklink" family, and the "rename" and "meeting" families.
  std::optional<QString> handleQuicklinkCommand(const QString& verb, const QString& rest);
  std::optional<QString> handleRenameCommand(const QString& verb, const QString& rest);
  std::optional<QString> handleMeetingCommand(const QString& verb, const QString& rest);
  // The "quick" family: inline answers and built-in commands.
  std::optional<QString> handleQuickCommandsCommand(const QString& verb, const QString& rest);
  // The families of the search inside files, browser history and menu navigation.
  std::optional<QString> handleBrowserCommand(const QString& verb, const QString& rest);
  std::optional<QString> handleAppNavigationCommand(const QString& verb, const QString& rest);
  // The window layouts, and the text host and working application of the text tools.
  std::optional<QString> handleWindowCommand(const QString& verb, const QString& rest);
  std::optional<QString> handleTextActionsCommand(const QString& verb, const QString& rest);
  std::optional<QString> handleSnippetCommand(const QString& verb, const QString& rest);
  QString expanderCommand(const QString& sub, const QString& argument);
  // The "aicommand" family (the AI command panel, its entry, shortcut and saved prompts) and the
  // "capture" family (the screen-text capture's rows, test images and recognition).
  QString aiCommand(const QString& sub, const QString& argument);
  std::optional<QString> handleCaptureCommand(const QString& verb, const QString& rest);
  // Simulated typing for the expander: characters and the tokens {back}, {return}, {click} and
  // {switch}, typed into the text test host under the control channel.
  void feedExpander(const QString& text);
  QString hostCommand(const QString& sub, const QString& argument);
  QString workingApplicationCommand(const QString& sub, const QString& argument);
  std::optional<QString> handleContentSearchCommand(const QString& verb, const QString& rest);
  static QString describeContentSearch();
  // The refusal text for a history database inside a folder where real browsing history lives.
  static std::optional<QString> refuseRealHistory(const QString& path);
  QString appShellGlassReport() const;
  // "light", "dark" or "system" for every floating panel of the program.
  void setPanelsAppearance(const QString& appearance);
  // The appearance followed and how each window on screen is drawn ("settings: dark").
  QString windowsReport() const;
  // The assistant families: the OpenRouter key and one question ("key"), and the fake assistant.
  std::optional<QString> handleKeyCommand(const QString& verb, const QString& rest);
  std::optional<QString> handleTestAssistantCommand(const QString& verb, const QString& rest);
  // The clipboard history's family and the clipboard view's ("clipview").
  std::optional<QString> handleClipboardCommand(const QString& verb, const QString& rest);
  std::optional<QString> handleVisualClipboardCommand(const QString& verb, const QString& rest);
  // A key of the clipboard view pressed by name ("tab", "cmd+3", "escape"…); the reply line.
  QString pressClipboardKey(const QString& name, SearchEngine& engine);
  // The setup family: protected-folder access and the simulated grant.
  std::optional<QString> handleSetupCommand(const QString& verb, const QString& rest);
  // The importer's family and the earlier edition's migration.
  std::optional<QString> handleImportCommand(const QString& verb, const QString& rest);
  std::optional<QString> handleMigrationCommand(const QString& verb, const QString& rest);

  bool firstRun() const { return firstRun_; }
  // Calls `then` on the main thread once the stores read off the main thread at the start are
  // all in: at once when they are.
  void whenStoresRead(std::function<void()> then);

  // The one search engine of the process, made with the delegate.
  std::unique_ptr<SearchEngine> engine;
  // The engine's services: the standard ones plus those the shell provides.
  static EngineServices engineServices();

 private:
  QString assistantCommand(const QString& rest);
  void refreshRestartMenuItem();
  // Joins the updater to the program: the pane, the panel's link opener and the quiet-moment hooks.
  void connectUpdater();
  QString updatesPaneReport();
  // Opens the settings window on the Updates pane unless it shows that pane already.
  void openUpdatesPane();
  QString panelState() const;
  // What the tray menu shows of the file index and the clipboard history.
  StatusItem::Sources statusSources() const;
  // The settings window closed, or the user left it for another application, while the panel
  // waited for it: the panel takes the keyboard back, or follows its usual rule.
  void settingsLeft(bool closed, bool hadKeyboard);
  // Starts reading the stores that may be large off the main thread (see the .cpp).
  void readLargeStores();
  int storesReading_ = 0;
  QList<std::function<void()>> afterStoresRead_;

  std::unique_ptr<SettingsWindowController> settingsController_;
  std::unique_ptr<SetupWindowController> setupController_;
  std::unique_ptr<LauncherPanel> panel_;
  // Windows opened while the panel shows come above it; the taskbar setting.
  std::unique_ptr<WindowPlacement> placement_;
  QObject* keyMonitor_ = nullptr;
  std::unique_ptr<HotKey> hotKey_;
  std::unique_ptr<StatusItem> statusItem_;
  std::optional<RunningApplication> previousApp_;
  // Shortcut reservations held for the control channel, keyed by the shortcut's text form.
  std::map<QString, std::unique_ptr<HotKeyReservation>> hotKeyReservations_;
  ActivationPolicy activationPolicy_ = ActivationPolicy::accessory;
  // When `ignoreNextResignKey` stops counting: two seconds after the last action that set it.
  QDeadlineTimer keepOpenUntil_;
  // The program's other windows on screen when the panel opened, and whether the panel has taken
  // the keyboard back from one of them in this opening (`takeKeyboardBack`).
  QList<QPointer<QWindow>> windowsAtShow_;
  bool tookKeyboardBack_ = false;
  bool takeKeyboardBack();
  bool firstRun_ = true;
  // Sentences about unsaved stores not yet shown, and the alert that shows them.
  QStringList unsavedNotices_;
  QPointer<QMessageBox> unsavedAlert_;
};
