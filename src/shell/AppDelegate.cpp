#include "shell/AppDelegate.h"

#include <QFile>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include "ai/AI.h"
#include "answers/QuicklinkStore.h"
#include "ai/OpenRouterAccount.h"
#include "ai/OpenRouterClient.h"
#include "chat/ConversationSettingsView.h"
#include "chat/ConversationStore.h"
#include "ai/OpenRouterKeySection.h"
#include "ai/OpenRouterClient.h"
#include "clipboard/ClipboardHistory.h"
#include "clipboard/VisualClipboard.h"
#include "engine/SearchEngine.h"
#include "foundation/BrevaneLog.h"
#include "foundation/BrevaneSettings.h"
#include "ui/SettingsPaneHelper.h"
#include "foundation/Defaults.h"
#include "foundation/Notifications.h"
#include "foundation/PrivateStore.h"
#include "foundation/Shutdown.h"
#include "foundation/Testing.h"
#include "frontapp/ItemHotKeys.h"
#include "frontapp/ItemShortcutStore.h"
#include "frontapp/WorkingApplication.h"
#include "platform/x11/SyntheticKeys.h"
#include "platform/files/AutostartEntry.h"
#include "platform/dbus/DesktopAppearance.h"
#include "platform/x11/FloatingWindow.h"
#include "platform/x11/Pasteboard.h"
#include "platform/files/WorkspaceIcons.h"
#include "search/AppCatalog.h"
#include "search/BrowserSearch.h"
#include "search/FileAccess.h"
#include "search/FileIndex.h"
#include "search/Frecency.h"
#include "search/MediaNames.h"
#include "settings/SettingsCommand.h"
#include "settings/FirstRunSetup.h"
#include "settings/SettingsWindow.h"
#include "settings/SetupWindow.h"
#include "shell/AppShell.h"
#include "settings/AICommandSettingsView.h"
#include "snippets/AICommandController.h"
#include "snippets/AICommandServices.h"
#include "snippets/AICommands.h"
#include "snippets/SnippetHotKeys.h"
#include "snippets/SnippetStore.h"
#include "snippets/TypingExpander.h"
#include "platform/x11/HotKey.h"
#include "shell/FrontAppWiring.h"
#include "shell/ImporterWiring.h"
#include "importer/LegacyMigration.h"
#include "shell/LauncherPanel.h"
#include "shell/LoginItem.h"
#include "shell/PanelContentView.h"
#include "shell/QuickCommandsWiring.h"
#include "shell/StatusItem.h"
#include "shell/WindowPlacement.h"
#include "ui/Appearance.h"
#include "ui/IconCache.h"
#include "ui/ResultIcons.h"
#include "ui/ReturnKey.h"
#include "ui/TextPasting.h"
#include "updates/Updates.h"
#include "updates/UsageData.h"
#include "updates/UsagePayload.h"

namespace {
AppDelegate* gDelegate = nullptr;
}

AppDelegate::AppDelegate() : engine(std::make_unique<SearchEngine>(engineServices())) {
  gDelegate = this;
  // What the desktop opened after the action returned closes the panel then.
  connect(engine.get(), &SearchEngine::actionDone, this, &AppDelegate::afterAction);
  // The daily usage report counts the file-name index in ranges.
  UsagePayload::setIndexSizeProvider([] { return qint64(FileIndex::shared().entryCount()); });
  // Typing "settings" or "preferences" offers the settings window among the applications.
  AppCatalog::shared().setSettingsRow(SettingsCommand::result);
  // Inside a folder the user keeps closed only the name may be looked at: the icon of its type.
  IconCache::shared().pathIconKey = [](const QString& path) {
    return WorkspaceIcons::iconKeyForPath(path, FileAccess::blockingRoot(path).has_value());
  };
  UsagePayload::setAssistantConfiguredProvider([](Assistant a) { return AI::shared().isConfigured(a); });
  // Rows without a route of their own show the maker of the route that answers by default.
  ResultIcons::defaultRouteMaker = [] {
    const AIRoute route = AI::shared().defaultRoute();
    return ModelMakers::of(route.assistant, route.model);
  };
  // The Assistant pane shows the OpenRouter key section while that assistant is chosen.
  SettingsPlugins::installKeySection(
      [](SettingsWindowController& owner) { return std::make_unique<OpenRouterKeySection>(owner); });
  OpenRouterKeySection::openPage = [](const QUrl& url) { FileAccess::open(url); };
  // Item shortcuts can type snippets.
  SnippetHotKeys::installItemShortcutHooks();
}

AppDelegate::~AppDelegate() {
  settingsController_.reset();
  setupController_.reset();
  if (gDelegate == this) gDelegate = nullptr;
}

AppDelegate* AppDelegate::current() { return gDelegate; }

void AppDelegate::readLargeStores() {
  // The stores that may be large are read on their own queues, so that none holds up the start:
  // until one is in, the main thread finds it empty, and once it is in the query is asked again.
  // The shortcuts they hold are taken again once all are in, in the start's order: the snippets',
  // the items', then the AI command panel's, so that the first keeps a combination two share.
  QPointer<AppDelegate> weak(this);
  const auto read = [weak](bool rows) {
    return [weak, rows] {
      if (rows) SearchEngine::askAgain();
      if (!weak || --weak->storesReading_ > 0) return;
      SnippetHotKeys::shared().reload();
      ItemHotKeys::shared().reload();
      AICommandController::shared().registerShortcut();
      for (auto& then : std::exchange(weak->afterStoresRead_, {})) then();
    };
  };
  storesReading_ = 4;
  SnippetStore::shared().loadInBackground(read(true));
  QuicklinkStore::shared().loadInBackground(read(true));
  ItemShortcutStore::shared().loadInBackground(read(false));
  SavedPromptStore::shared().loadInBackground(read(false));
  // Until the recent-use table is in, every path counts as unused: the rows are ranked again then.
  Frecency::shared().whenLoaded(SearchEngine::askAgain);
}

void AppDelegate::whenStoresRead(std::function<void()> then) {
  if (storesReading_ > 0) afterStoresRead_ << std::move(then);
  else then();
}

void AppDelegate::applicationDidFinishLaunching() {
  // Every window follows the desktop's light or dark appearance, Return in every window acts as
  // this desktop has it, and a paste into any field of ours asks the clipboard's owner off the
  // main thread.
  Appearance::shared().follow(DesktopAppearance::shared());
  ReturnKey::install();
  TextPasting::install();
  SettingsPlugins::installGroup(SettingsPlugins::Group::conversations, [] { return new ConversationSettingsView; });
  SettingsPlugins::installGroup(SettingsPlugins::Group::aiCommands, [] { return new AICommandSettingsView; });
  firstRun_ = !FirstRunSetup::isCompleted();
  readLargeStores();
  AppCatalog::shared().start();
  // The desktop's default applications are read off the main thread, before a row needs one.
  WorkspaceIcons::watchDefaults();
  FileAccess::installFolderGate();
  FileIndex::shared().start();
  MediaNames::shared().start();
  ClipboardHistory::shared().start();
  // The paste rehearsal runs the history's poll while the borrowed text is on the clipboard, to
  // show that the history leaves it out.
  WorkingApplication::shared().pollClipboardHistory = [] { ClipboardHistory::shared().poll(); };
  BrowserSearch::warmCache();
  ConversationStore::shared().prepareSearch();
  // Keys a run that ended in the middle of a delivery left lent are given back by the key service,
  // made for that a moment after the start rather than at the first snippet.
  if (QFile::exists(SyntheticKeys::lentKeysRecord())) QTimer::singleShot(1000, this, [] { SyntheticKeys::shared(); });
  // Row pictures and labels, failure alerts and the colour sampler of the built-in commands;
  // starts the emoji catalogue's build.
  QuickCommandsWiring::install();

  buildPanel();
  buildStatusItem();
  connectUpdater();
  installRestartToUpdateMenuItem();
  AppShell::shared().start();
  QPointer<AppDelegate> weak(this);
  AppShell::shared().installMainMenu(this, [weak] {
    if (weak) weak->shellOpenSettings();
  });
  // Without a menu bar on screen, the application menu's shortcuts (Settings, Hide, Quit) still
  // work while the panel has the keyboard.
  if (panel_ && AppShell::shared().mainMenu() && !AppShell::shared().mainMenu()->actions().isEmpty()) {
    if (QMenu* application = AppShell::shared().mainMenu()->actions().first()->menu()) {
      for (QAction* item : application->actions())
        if (!item->shortcut().isEmpty() && item->isEnabled()) panel_->addAction(item);
    }
  }
  applyAppearanceSettings();

  Updates::shared().start();

  // The settings' start-at-login switch is carried out by the login item.
  BrevaneSettings::shared().loginItemSetter = [](bool enabled) { return LoginItem::set(enabled); };
  // A wish kept by a copy that could not carry it out (one run from its build folder) is carried
  // out at the first start of an installed copy. On a first run the setup does it as the user
  // answers there.
  if (!firstRun_) LoginItem::applyDefaultOnce();
  // The front application's rows and scopes.
  FrontAppWiring::install(*this);
  // The importer's panel rows, its pane's buttons and its two shortcut commands.
  ImporterWiring::install(*this);
  // The global shortcuts in a fixed order, so that the one registered first keeps a combination
  // two of them share: the main shortcut, the snippets', then the items' with the built-in
  // commands they may run.
  registerSavedHotKey(firstRun_);
  SnippetHotKeys::shared().reload();
  registerShortcutCommands();
  ItemHotKeys::shared().reload();
  // The AI command panel's shortcut after the items', and its entry on the session bus for other
  // programs.
  AICommandController::shared().registerShortcut();
  if (!Testing::controlEnabled() && !Testing::isHeadless()) AICommandServices::shared().install();
  // Expansion while typing; the user is not asked for anything at launch.
  TypingExpander::shared().start(false);
  // The clipboard shortcut; new screenshots join the clipboard history, and a change of folder
  // access may let the watcher in.
  startClipboardView();
  FileAccess::addAccessObserver([] { VisualClipboard::applyScreenshotSetting(); });

  showUsageNoticeIfNeeded(firstRun_);
  if (firstRun_) {
    FirstRunSetup::setShownAtLaunch();
    openSetup(QStringLiteral("welcome"));
  }

  // Panel requests from the features; each holds the delegate weakly.
  Notifications& hub = Notifications::shared();
  const auto main = Notifications::Delivery::main;
  hub.observe(NotificationNames::activate, [weak](const QVariant&) {
    if (weak) weak->run(ResultAction::open);
  }, main, this);
  hub.observe(NotificationNames::keepOpen, [weak](const QVariant&) {
    if (weak) weak->keepOpenThrough(ResultAction::open);
  }, main, this);
  hub.observe(NotificationNames::showQuery, [weak](const QVariant& object) {
    if (!weak) return;
    if (!weak->panelIsVisible()) weak->show();
    weak->typeIntoPanel(object.typeId() == QMetaType::QString ? object.toString() : QString());
  }, main, this);
  hub.observe(NotificationNames::dismiss, [weak](const QVariant&) {
    if (weak) weak->hide(false);
  }, main, this);
  hub.observe(NotificationNames::settingsDidChange, [weak](const QVariant&) {
    if (weak) weak->applyAppearanceSettings();
  }, main, this);
  // A store whose changes can no longer be saved, now or already during the launch.
  hub.observe(PrivateStore::unsavedNotice, [weak](const QVariant&) {
    if (weak) weak->tellAboutUnsavedStores();
  }, main, this);
  tellAboutUnsavedStores();
}

void AppDelegate::applyAppearanceSettings() {
  const bool headless = Testing::isHeadless();
  BrevaneSettings& settings = BrevaneSettings::shared();
  if (statusItem_) statusItem_->setVisible(settings.showMenuBarIcon() && !headless);
  // There is no Dock here: the policy is kept as state for its reports, and the settings and
  // setup windows show in the taskbar or stay off it.
  activationPolicy_ =
      settings.showInDock() && !headless ? ActivationPolicy::regular : ActivationPolicy::accessory;
  if (placement_) placement_->applyTaskbar();
  refreshHotKeyMenuTitle();
}

void AppDelegate::openSettings() {
  UsageData::shared().record(UsageData::Event::settingsOpened);
  if (!settingsController_) {
    SettingsWindowController::LoginItem login;
    login.installed = [] { return LoginItem::isInstalledApplication(); };
    login.enabled = [] { return AutostartEntry::status() == AutostartEntry::Status::enabled; };
    login.set = [](bool on) { return LoginItem::set(on); };
    settingsController_ = std::make_unique<SettingsWindowController>(std::move(login));
    SettingsWindowController& settings = *settingsController_;
    QPointer<AppDelegate> weak(this);
    // The recorder's shortcut goes the way the control channel's does, Spotlight test included.
    settings.applyHotKey = [weak](const HotKeySpec& spec) -> std::optional<QString> {
      if (!weak) return std::nullopt;
      return weak->refuseOrApplyHotKey(spec);
    };
    settings.indexedFileCount = [] { return qint64(FileIndex::shared().entryCount()); };
    settings.openSetup = [weak] {
      if (weak) weak->openSetup(QStringLiteral("welcome"));
    };
    settings.closed = [weak](bool hadKeyboard) {
      // After the window has gone, so that the settings no longer hold the panel.
      QTimer::singleShot(0, weak, [weak, hadKeyboard] {
        if (weak) weak->settingsLeft(true, hadKeyboard);
      });
    };
    // The user went from the settings window to another application's window.
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [weak, before = QPointer<QWindow>()](QWindow* now) mutable {
      // A window that closes loses the focus too; its closing is told above.
      const bool leftSettings = weak && !now && before && weak->settingsController_ &&
                                weak->settingsController_->isOpen() &&
                                before == weak->settingsController_->window()->windowHandle();
      before = now;
      if (leftSettings) weak->settingsLeft(false, false);
    });
    settings.updateCheck = []() -> std::optional<SettingsWindowController::UpdateCheck> {
      Updates& updates = Updates::shared();
      const std::optional<QString> feed = updates.feedURLString();
      if (!updates.updater || !feed || QUrl(*feed).host().isEmpty()) return std::nullopt;
      return SettingsWindowController::UpdateCheck{QUrl(*feed).host(), updates.channel() == u"internal"};
    };
  }
  settingsController_->present();
  // Opened from the panel, which stays: above it.
  if (placement_) placement_->placeAboveThePanel(settingsController_->window());
}

bool AppDelegate::settingsHoldsThePanel() const {
  if (!settingsController_ || !settingsController_->isOpen()) return false;
  // No window of a run nobody sees ever has the keyboard: there, being open is enough.
  return Testing::isHeadless() || settingsController_->hasKeyboard();
}

void AppDelegate::settingsLeft(bool closed, bool hadKeyboard) {
  // A panel that has the keyboard, or is gone, has nothing to wait for.
  if (Testing::isHeadless() || !panelIsVisible() || panel_->isActiveWindow()) return;
  if (closed && hadKeyboard) {
    // Closed from its own keys or its close button: back to the panel the user opened it from.
    panel_->raise();
    panel_->activateWindow();
    FloatingWindow::activate(panel_->winId());
    return;
  }
  // The user went elsewhere: the panel lost the keyboard as far as the user is concerned.
  windowDidResignKey();
}

void AppDelegate::openSetup(const QString& step) {
  if (!setupController_) {
    setupController_ = std::make_unique<SetupWindowController>();
    SetupWindowController& setup = *setupController_;
    QPointer<AppDelegate> weak(this);
    // No Spotlight pre-check here: the welcome step offers Super+Space only when it is free.
    setup.applyHotKey = [weak](const HotKeySpec& spec) -> std::optional<QString> {
      if (!weak) return std::nullopt;
      return weak->applyHotKey(spec);
    };
    setup.currentHotKey = [weak] {
      if (weak && weak->hotKey()) return weak->hotKey()->spec();
      const auto stored =
          HotKeySpec::parse(BrevaneSettings::shared().defaults().stringValue(QStringLiteral("hotkey")));
      return stored.value_or(HotKeySpec::optionSpace());
    };
    setup.hasStoredKey = [] { return OpenRouterClient::hasKey(); };
    // The key is checked with the service before it is kept, the same way the Assistant pane does.
    setup.checkThenSave = [](const QString& key, std::function<void(bool, const QString&)> done) {
      OpenRouterAccount::checkThenSave(key, [done = std::move(done)](const OpenRouterAccount::SaveResult& result) {
        done(result.saved, result.message);
      });
    };
    setup.usedOpenRouterBefore = [] { return LegacyMigration::usedOpenRouterBefore(); };
    setup.loginItem.installed = [] { return LoginItem::isInstalledApplication(); };
    setup.loginItem.enabled = [] { return AutostartEntry::status() == AutostartEntry::Status::enabled; };
    setup.loginItem.set = [](bool on) { return LoginItem::set(on); };
    setup.loginItem.applyDefaultOnce = [] { LoginItem::applyDefaultOnce(); };
  }
  setupController_->present(SetupWindowController::stepFromRaw(step).value_or(SetupWindowController::Step::welcome));
  if (placement_) placement_->placeAboveThePanel(setupController_->window());
}

StatusItem::Sources AppDelegate::statusSources() const {
  StatusItem::Sources sources;
  sources.indexedFileCount = [] { return qint64(FileIndex::shared().entryCount()); };
  // The clipboard history reaches the menu the way it reaches the engine.
  QPointer<const AppDelegate> weak(this);
  sources.recentClipboard = [weak](int limit) -> QList<SearchResult> {
    if (!weak || !weak->engine) return {};
    const auto& recent = weak->engine->services().clipboardRecent;
    return recent ? recent(limit) : QList<SearchResult>();
  };
  return sources;
}

void AppDelegate::menuRebuild() {
  FileIndex::shared().refreshIfStale(0);
  MediaNames::shared().refresh();
}

std::unique_ptr<QMenu> AppDelegate::applicationDockMenu() {
  auto menu = std::make_unique<QMenu>();
  QPointer<AppDelegate> weak(this);
  QObject::connect(menu->addAction(QStringLiteral("Open Brevane")), &QAction::triggered, this, [weak] {
    if (weak) weak->dockOpen();
  });
  QObject::connect(menu->addAction(QStringLiteral("Settings\u2026")), &QAction::triggered, this, [weak] {
    if (weak) weak->shellOpenSettings();
  });
  return menu;
}

bool AppDelegate::applicationShouldHandleReopen(bool /*hasVisibleWindows*/) {
  dockOpen();
  return false;
}

void AppDelegate::dockOpen() {
  if (!panelIsVisible()) show();
}

void AppDelegate::shellOpenSettings() { openSettings(); }

void AppDelegate::showUsageNoticeIfNeeded(bool setupWillSayIt) {
  UsageData& usage = UsageData::shared();
  if (usage.noticeShown()) return;
  if (Testing::controlEnabled()) {
    usage.setNoticeShown(true);
    return;
  }
  // The setup window tells the user instead, and the notice stays due until it does. A headless
  // run has nobody to answer an alert.
  if (setupWillSayIt || Testing::isHeadless()) return;

  QMessageBox alert;
  alert.setWindowTitle(QStringLiteral("Brevane"));
  alert.setIcon(QMessageBox::Information);
  alert.setText(UsageData::noticeTitle());
  alert.setInformativeText(UsageData::noticeText());
  QPushButton* keep = alert.addButton(QStringLiteral("Keep It On"), QMessageBox::AcceptRole);
  QPushButton* turnOff = alert.addButton(QStringLiteral("Turn It Off"), QMessageBox::RejectRole);
  alert.setDefaultButton(keep);
  // Closing the alert without choosing changes nothing.
  alert.setEscapeButton(keep);
  usage.setNoticeShown(true);
  alert.exec();
  if (alert.clickedButton() == turnOff) usage.setEnabled(false);
}

void AppDelegate::tellAboutUnsavedStores() {
  unsavedNotices_ << PrivateStore::takeUnsavedNotices();
  if (unsavedNotices_.isEmpty()) return;
  if (panel_ && panelIsVisible()) {
    panel_->content()->showLinkedStatus(unsavedNotices_.join(u' '), std::nullopt, QString());
    unsavedNotices_.clear();
    return;
  }
  // Nobody sees an alert in a headless run; the panel's status line says it when it next opens.
  if (Testing::isHeadless()) return;
  // One alert, not one a file: a notice that comes while it is open joins it. It does not wait
  // for an answer, so nothing else stands still behind it.
  if (!unsavedAlert_) {
    unsavedAlert_ = new QMessageBox;
    unsavedAlert_->setAttribute(Qt::WA_DeleteOnClose);
    unsavedAlert_->setWindowTitle(QStringLiteral("Brevane"));
    unsavedAlert_->setIcon(QMessageBox::Warning);
    unsavedAlert_->setText(QStringLiteral("Brevane cannot save some of your changes"));
  }
  const QString before = unsavedAlert_->informativeText();
  const QString added = unsavedNotices_.join(QStringLiteral("\n\n"));
  unsavedAlert_->setInformativeText(before.isEmpty() ? added : before + QStringLiteral("\n\n") + added);
  unsavedNotices_.clear();
  unsavedAlert_->show();
  unsavedAlert_->raise();
}

void AppDelegate::applicationWillTerminate() {
  Pasteboard& pasteboard = Pasteboards::general();
  if (!pasteboard.isGeneral()) pasteboard.release();
}
