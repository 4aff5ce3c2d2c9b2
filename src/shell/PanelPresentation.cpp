// Showing and hiding the launcher panel, carrying out the selected row, and keeping the panel
// open while an action briefly takes the focus elsewhere.
#include "foundation/BrevaneSettings.h"
#include "foundation/MainThread.h"
#include "shell/AppDelegate.h"
#include "shell/AppShell.h"
#include "updates/UsageData.h"

void AppDelegate::buildPanel() {}

bool AppDelegate::panelIsVisible() const { return false; }

void AppDelegate::show() {
  std::optional<RunningApplication> front = RunningApplications::shared().frontmostApplication();
  if (front && front->processIdentifier == RunningApplications::thisProcessIdentifier())
    front = AppShell::shared().lastOtherApplication();
  previousApp_ = front;
  UsageData::shared().record(UsageData::Event::panelOpened);
}

void AppDelegate::hide(bool restoreFocus) {
  if (!restoreFocus) {
    AppShell::shared().returnFocusIfStranded(previousApp_);
  } else if (previousApp_) {
    RunningApplications::shared().activate(*previousApp_);
  }
  previousApp_.reset();
}

void AppDelegate::run(ResultAction) {}

void AppDelegate::keepOpenThrough(ResultAction action) {
  if (action != ResultAction::open && action != ResultAction::revealInFinder &&
      action != ResultAction::openContainingFolder && action != ResultAction::preview)
    return;
  ignoreNextResignKey = true;
  QPointer<AppDelegate> weak(this);
  MainThread::after(2000, [weak] {
    if (weak) weak->ignoreNextResignKey = false;
  });
}

void AppDelegate::windowDidResignKey() {}

void AppDelegate::typeIntoPanel(const QString&) {}

QString AppDelegate::appShellGlassReport() const {
  return QStringLiteral("liquidGlass: false\npanelSurface: none\n");
}

void AppDelegate::setPanelsAppearance(const QString&) {}
