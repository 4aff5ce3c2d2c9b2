// Showing and hiding the launcher panel, carrying out the selected row, and keeping the panel
// open while an action briefly takes the focus elsewhere.
#include <QApplication>
#include <QGuiApplication>
#include <QWindow>

#include "answers/QuickLookView.h"
#include "engine/SearchEngine.h"
#include "foundation/BrevaneSettings.h"
#include "foundation/Testing.h"
#include "frontapp/InlineNavigation.h"
#include "frontapp/WorkingApplication.h"
#include "platform/dbus/FileChooser.h"
#include "platform/x11/FloatingWindow.h"
#include "platform/x11/GlobalHotKeys.h"
#include "search/FileIndex.h"
#include "settings/SettingsWindow.h"
#include "shell/AppDelegate.h"
#include "shell/AppShell.h"
#include "ui/Appearance.h"
#include "ui/BrevaneTextField.h"
#include "ui/Glass.h"
#include "shell/LauncherPanel.h"
#include "shell/PanelContentView.h"
#include "shell/WindowPlacement.h"
#include "updates/Updates.h"
#include "updates/UsageData.h"

void AppDelegate::buildPanel() {
  if (panel_) return;
  panel_ = std::make_unique<LauncherPanel>(engine.get());
  QPointer<AppDelegate> weak(this);
  panel_->onResignKey = [weak] {
    if (weak) weak->windowDidResignKey();
  };
  // The file preview opens beside the panel while it shows.
  // The frame the panel asked for: while a window manager is still answering, the one it reports
  // may be an old one.
  QuickLookView::install([weak]() -> QRect {
    if (!weak || !weak->panelIsVisible()) return {};
    return weak->panel()->frame();
  });
  panel_->onFrameChange = [] { QuickLookView::panelMoved(); };
  // A chooser of the desktop portal opened while the panel shows belongs to it too.
  FileChooser::setOwnerWindow([weak]() -> uint64_t {
    return weak && weak->panelIsVisible() && !Testing::isHeadless() ? uint64_t(weak->panel()->winId()) : 0;
  });
  placement_ = std::make_unique<WindowPlacement>(
      [weak]() -> QWidget* { return weak && weak->panelIsVisible() ? weak->panel() : nullptr; },
      [] { return BrevaneSettings::shared().showInDock(); });
}

bool AppDelegate::panelIsVisible() const { return panel_ && panel_->isVisible(); }

void AppDelegate::show() {
  // 1. The updater's quiet-moment rule counts this as activity.
  Updates::shared().noteActivity();
  // 2. The application to give the focus back to; when the program itself is in front, the
  //    last other application it saw.
  std::optional<RunningApplication> front = RunningApplications::shared().frontmostApplication();
  if (front && front->processIdentifier == RunningApplications::thisProcessIdentifier())
    front = AppShell::shared().lastOtherApplication();
  previousApp_ = front;
  // The shortcut stops keys still being typed into another window: the user has moved on.
  WorkingApplication::shared().stopKeys();
  WorkingApplication::shared().remember(previousApp_);
  windowsAtShow_.clear();
  for (QWindow* window : QGuiApplication::topLevelWindows())
    if (window->isVisible() && window->type() != Qt::Popup && window->type() != Qt::ToolTip &&
        (!panel_ || window != panel_->windowHandle()))
      windowsAtShow_ << window;
  tookKeyboardBack_ = false;
  // 3.
  UsageData::shared().record(UsageData::Event::panelOpened);
  if (!panel_) return;
  PanelContentView* content = panel_->content();
  // 4.
  content->recordedMode.reset();
  engine->reset();
  // The front application's menus and windows are read again for the inline rows. On a desktop
  // that waits for the panel's first frame (below): reading them asks other programs (the
  // accessibility bus, the window manager), and the panel does not wait for their answers. A
  // panel on screen already has its frame.
  const bool drawnAtOnce = Testing::isHeadless() || Testing::controlEnabled() || panel_->isVisible();
  if (drawnAtOnce) InlineNavigation::shared().panelOpened();
  // 5.
  content->searchField()->setText(QString());
  panel_->resize(LauncherPanel::kWidth, LauncherPanel::kMinimumHeight);
  panel_->positionOnActiveScreen();
  // The content takes in the reset engine now rather than after the map: its height would
  // otherwise reach the window manager as a resize of a window already mapped, and the panel's
  // first frame, drawn at the old height, would be thrown away for a second one.
  QCoreApplication::sendPostedEvents(content, QEvent::MetaCall);
  // 6.
  if (Testing::isHeadless()) {
    // Drawn for the checks but never seen, never clicked, never in the window cycle.
    panel_->setWindowOpacity(0.0);
    panel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    panel_->setAttribute(Qt::WA_ShowWithoutActivating);
    panel_->show();
  } else {
    FloatingWindow::prepareToShow(panel_->winId());
    panel_->show();
    panel_->raise();
    panel_->activateWindow();
    FloatingWindow::joinAllWorkspaces(panel_->winId());
    FloatingWindow::activate(panel_->winId());
  }
  if (!drawnAtOnce) panel_->whenDrawn([] { InlineNavigation::shared().panelOpened(); });
  // 7.
  content->focusSearchField();
  // 8.
  FileIndex::shared().refreshIfStale(1800);
  // 9.
  installMonitors();
  // 10. A store that cannot save comes before the note about an update, which then waits.
  tellAboutUnsavedStores();
  showUpdatedNoteIfAny();
}

void AppDelegate::hide(bool restoreFocus) {
  Updates::shared().noteActivity();
  removeMonitors();
  QuickLookView::closeShared();
  if (panel_) panel_->hide();
  if (placement_) placement_->panelHidden();
  engine->reset();
  if (!restoreFocus) {
    AppShell::shared().returnFocusIfStranded(previousApp_);
  } else if (previousApp_) {
    // Activated unless it is this program; an application without an identifier is activated
    // when this program has one, and not when neither has.
    const QString own = QGuiApplication::desktopFileName();
    const QString theirs = previousApp_->bundleIdentifier;
    const bool same = theirs.isEmpty() ? own.isEmpty() : theirs == own;
    if (!same) RunningApplications::shared().activate(*previousApp_);
  }
  previousApp_.reset();
}

void AppDelegate::run(ResultAction action) {
  const std::optional<SearchResult> selected = engine->selectedResult();
  if (action == ResultAction::open && selected) UsageData::shared().record(UsageData::Event::resultOpened);
  if (selected && selected->id == u"hint:settings") {
    hide(false);
    openSettings();
    return;
  }
  const bool openingApplication = action == ResultAction::open && selected && selected->kind == ResultKind::application;
  if (!selected) return;
  if (!engine->perform(action, *selected)) return;
  if (openingApplication) {
    ignoreNextResignKey = false;
    hide(false);
    return;
  }
  afterAction(action);
}

void AppDelegate::runKey(ResultAction named) {
  const std::optional<SearchResult> selected = engine->selectedResult();
  if (!selected) return;
  if (const std::optional<ResultAction> action = SearchEngine::actionForKey(named, *selected)) run(*action);
}

void AppDelegate::afterAction(ResultAction action) {
  if (!BrevaneSettings::shared().closeAfterAction()) {
    keepOpenThrough(action);
    if (panel_) panel_->content()->focusSearchField();
    return;
  }
  hide(false);
}

void AppDelegate::toggleClipboardView() {
  if (panelIsVisible() && engine->clipboardBrowse()) {
    hide(true);
    return;
  }
  if (!panelIsVisible()) show();
  if (panel_) panel_->content()->searchField()->setText(QString());
  engine->setSearchMode(PanelMode::everything);
  engine->setQuery(QString());
  ClipboardBrowse browse;
  browse.isExplicit = true;
  engine->showClipboard(browse, false);
}

void AppDelegate::keepOpenThrough(ResultAction action) {
  if (action != ResultAction::open && action != ResultAction::revealInFinder &&
      action != ResultAction::openContainingFolder && action != ResultAction::preview)
    return;
  ignoreNextResignKey = true;
  keepOpenUntil_.setRemainingTime(2000);
}

void AppDelegate::windowDidResignKey() {
  if (!panelIsVisible()) return;
  if (isShowingActionsMenu) return;
  // The keys typed after the shortcut are still kept for the panel: the keyboard is this
  // program's own for that moment (the window that had it is told it lost it) and goes to the
  // panel as soon as the panel has the focus.
  if (GlobalHotKeys::shared().keepsKeys()) return;
  if (ignoreNextResignKey) {
    ignoreNextResignKey = false;
    if (!keepOpenUntil_.hasExpired()) return;
  }
  // Working in the settings window keeps the panel where it was.
  if (settingsHoldsThePanel()) return;
  if (engine->mode() == SearchEngine::Mode::conversation) return;
  if (takeKeyboardBack()) return;
  hide(false);
}

bool AppDelegate::takeKeyboardBack() {
  // When the panel hides, the window manager gives the keyboard to a window it picks, which may
  // be one of ours (the welcome window); on a busy desktop it may do so only once the next
  // opening has begun. Nobody chose that window then, and no click is in progress: the panel
  // takes the keyboard back, once per opening, so that a user who does go there by keyboard
  // gets there at the second try.
  if (Testing::isHeadless() || tookKeyboardBack_ || !panel_) return false;
  QWindow* now = QGuiApplication::focusWindow();
  if (!now || !windowsAtShow_.contains(now) || FloatingWindow::pointerButtonDown()) return false;
  tookKeyboardBack_ = true;
  panel_->raise();
  panel_->activateWindow();
  FloatingWindow::activate(panel_->winId());
  return true;
}

void AppDelegate::typeIntoPanel(const QString& text) {
  if (panel_) panel_->content()->typeText(text);
}

QString AppDelegate::appShellGlassReport() const {
  const QWidget* surface = panel_ ? panel_->surface() : nullptr;
  const char* typeName = surface ? surface->metaObject()->className() : nullptr;
  // The class's own name, without its namespace.
  const QString name = typeName ? QString::fromLatin1(typeName).section(QStringLiteral("::"), -1) : QStringLiteral("none");
  return QStringLiteral("liquidGlass: false\npanelSurface: ") + name + u'\n' + Glass::describe(surface);
}

QString AppDelegate::windowsReport() const {
  QStringList windows;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    const Qt::WindowType type = window->windowType();
    if (!window->isVisible() || type == Qt::Popup || type == Qt::ToolTip) continue;
    const QString name =
        window->objectName().isEmpty() ? QString::fromLatin1(window->metaObject()->className()) : window->objectName();
    // What the window draws, not what it was told: a picture of it, judged by its lightness.
    windows << name + QStringLiteral(": ") + Appearance::drawnAs(window->grab().toImage());
  }
  windows.sort();
  return (QStringList{QStringLiteral("appearance: ") + Appearance::shared().describe()} + windows).join(u'\n');
}

void AppDelegate::setPanelsAppearance(const QString& appearance) {
  std::optional<bool> dark;
  if (appearance == u"dark") dark = true;
  if (appearance == u"light") dark = false;
  // Every floating panel of the program: the launcher panel and the AI command panel.
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window->property("brevaneFloatingPanel").toBool() || window == panel_.get())
      Glass::setAppearance(window, dark);
  }
}
