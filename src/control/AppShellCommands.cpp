// The "app" command family: the activation policy, the menus, a simulated reopen, the About
// credits, the panel's surface, the panels' appearance and how every window is drawn.
#include <QMenu>

#include "control/CommandSupport.h"
#include "foundation/BrevaneSettings.h"
#include "foundation/Notifications.h"
#include "foundation/Testing.h"
#include "foundation/Text.h"
#include "shell/AppDelegate.h"
#include "shell/AppShell.h"
#include "shell/StatusItem.h"

namespace {
const QString kHelp =
    QStringLiteral("app policy | menu | dockmenu | statusmenu | reopen | credits | glass | appearance <light|dark|system> | "
                   "windows");
const QString kAppearanceUsage = QStringLiteral("app appearance light|dark|system");

}  // namespace

// Answers only the verb "app"; nullopt tells the caller that the command belongs to another
// family. An unknown word after "app" gets the help text.
std::optional<QString> AppDelegate::handleAppShellCommand(const QString& verb, const QString& rest) {
  if (verb != u"app") return std::nullopt;
  const auto [sub, argument] = CommandSupport::splitSubcommand(rest);

  if (sub == u"policy") {
    // The wanted policy comes from the setting and the applied one from activationPolicy_, so a
    // difference shows in the reply: with showInDock off while the policy is still regular, it
    // reads wanted accessory, applied regular.
    const bool showInDock = BrevaneSettings::shared().showInDock();
    QString applied;
    switch (activationPolicy_) {
      case ActivationPolicy::regular: applied = QStringLiteral("regular"); break;
      case ActivationPolicy::accessory: applied = QStringLiteral("accessory"); break;
      case ActivationPolicy::prohibited: applied = QStringLiteral("prohibited"); break;
    }
    if (Testing::isHeadless()) applied += QStringLiteral(" (headless builds never show a Dock icon)");
    return QStringList{QStringLiteral("showInDock: ") + Text::boolean(showInDock),
                       QStringLiteral("wantedPolicy: ") +
                           (showInDock ? QStringLiteral("regular") : QStringLiteral("accessory")),
                       QStringLiteral("appliedPolicy: ") + applied}
        .join(u'\n');
  }
  if (sub == u"menu") return AppShell::shared().describeMainMenu();
  if (sub == u"dockmenu") {
    // The menu is built for this call and owned here, so it must be described before the function
    // returns and destroys it.
    const std::unique_ptr<QMenu> menu = applicationDockMenu();
    return AppShell::describe(menu.get(), QStringLiteral("Dock"));
  }
  if (sub == u"statusmenu") {
    // What the menu shows once opened, which brings its lines up to date.
    if (statusItem_) statusItem_->refreshLines();
    const QMenu* menu = statusItem_ ? statusItem_->menu() : nullptr;
    bool visible = false;
    // In a headless run the setting answers in place of the icon's real visibility. Without a
    // status item the value stays false.
    if (statusItem_) visible = Testing::isHeadless() ? BrevaneSettings::shared().showMenuBarIcon() : statusItem_->isVisible();
    return AppShell::describe(menu, QStringLiteral("Status")) + QStringLiteral("\nstatusItemVisible: ") + Text::boolean(visible);
  }
  if (sub == u"reopen") {
    // The dismiss notification goes out before the visibility is read, so "before" is the state
    // the reopen really starts from. That value is also what the handler receives, and the
    // visibility is asked again afterwards for the second line.
    Notifications::shared().post(NotificationNames::dismiss);
    const bool before = panelIsVisible();
    const bool returned = applicationShouldHandleReopen(before);
    return QStringList{QStringLiteral("panelVisibleBefore: ") + Text::boolean(before),
                       QStringLiteral("panelVisibleAfter: ") + Text::boolean(panelIsVisible()),
                       QStringLiteral("reopenReturned: ") + Text::boolean(returned)}
        .join(u'\n');
  }
  if (sub == u"credits") return AppShell::aboutCreditsPlainText();
  if (sub == u"glass") return appShellGlassReport();
  if (sub == u"windows") return windowsReport();
  if (sub == u"appearance") {
    // Only these three exact words pass, so an empty argument or "Light" gets the usage line and
    // leaves the appearance unchanged.
    if (argument != u"light" && argument != u"dark" && argument != u"system") return kAppearanceUsage;
    setPanelsAppearance(argument);
    return QStringLiteral("appearance: ") + argument;
  }
  return kHelp;
}
