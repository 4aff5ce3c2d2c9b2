// The "window" family: the window layouts' permission, the front window's frame, applying a
// layout, the displays' usable areas, the list of layouts, the navigation host's front window,
// the last outcome and the simulated missing permission.
#include "control/CommandSupport.h"
#include "frontapp/NavigationTestHost.h"
#include "frontapp/WindowManager.h"
#include "shell/AppDelegate.h"

namespace {
const QString kHelp = QStringLiteral(
    "window commands: permission, frame, apply <command>, displays, commands, host-frame, outcome, "
    "simulate-no-permission on|off");
}  // namespace

// An empty optional hands the verb on to another family. For "window" the reply is text, and an
// unknown subcommand gets the help.
std::optional<QString> AppDelegate::handleWindowCommand(const QString& verb, const QString& rest) {
  if (verb != u"window") return std::nullopt;
  const auto [sub, argument] = CommandSupport::splitSubcommand(rest);
  WindowManager& manager = WindowManager::shared();

  if (sub == u"permission") {
    return QStringLiteral("permission: ") + (manager.isTrusted() ? QStringLiteral("granted") : QStringLiteral("not granted")) +
           QStringLiteral("\nrequested: ") + (manager.hasRequestedPermission ? QStringLiteral("yes") : QStringLiteral("no"));
  }
  if (sub == u"frame") {
    // The result is a variant of a failure or a snapshot. The failure is ruled out first, because
    // std::get on the wrong alternative throws.
    const auto snapshot = manager.snapshot();
    if (const auto* failure = std::get_if<WindowFailure>(&snapshot)) {
      // The permission is asked again here only to choose the prefix, so a missing permission
      // reads differently from other failures, such as an application without a usable window.
      return (manager.isTrusted() ? QStringLiteral("error: ") : QStringLiteral("permission needed: ")) + failure->reason;
    }
    const auto& s = std::get<WindowManager::Snapshot>(snapshot);
    return QStringLiteral("app: ") + s.application + QStringLiteral("\nframe: ") + WindowManager::numbers(s.frame) +
           QStringLiteral("\nscreen: ") + WindowManager::numbers(s.visibleArea);
  }
  if (sub == u"apply") {
    const std::optional<WindowCommand> command = WindowCommands::fromName(argument);
    if (!command) return QStringLiteral("unknown window command: ") + argument;
    // The frame printed for a move comes from this outcome, not from a second snapshot, so it
    // belongs to this very command even if the front window changes meanwhile.
    const WindowCommandOutcome outcome = manager.apply(*command);
    switch (outcome.kind) {
      case WindowCommandOutcome::Kind::moved:
        return QStringLiteral("applied: ") + WindowCommands::rawValue(*command) + QStringLiteral("\nframe: ") +
               WindowManager::numbers(outcome.frame);
      case WindowCommandOutcome::Kind::permissionRequired: return QStringLiteral("permission needed: ") + outcome.message;
      case WindowCommandOutcome::Kind::failed: return QStringLiteral("error: ") + outcome.message;
    }
  }
  if (sub == u"displays") {
    QStringList lines;
    // One line for each area; with no display the reply is empty.
    for (const QRect& area : manager.visibleAreas()) lines << QStringLiteral("display: ") + WindowManager::numbers(area);
    return lines.join(u'\n');
  }
  if (sub == u"commands") {
    QStringList lines;
    for (const WindowCommand command : WindowCommands::allCases())
      lines << WindowCommands::rawValue(command) + QStringLiteral("  ") + WindowCommands::title(command);
    return lines.join(u'\n');
  }
  if (sub == u"host-frame") {
    const QString none = QStringLiteral("no test host window: run nav host first");
    // Asks only for a host that already exists and creates none. No host, no front window and a
    // window that lies on no display all end in the same sentence.
    NavigationTestHost* host = NavigationTestHost::existing();
    NeverKeyWindow* window = host ? host->frontWindow() : nullptr;
    if (!window) return none;
    const QRect frame = window->geometry();
    // The display is found from the window's own frame, so "screen" is the usable area of the
    // display that holds the window.
    const std::optional<DesktopDisplay> display = WindowManager::screenHolding(frame, manager.displays());
    if (!display) return none;
    return QStringLiteral("window: ") + window->windowTitle() + QStringLiteral("\nframe: ") +
           WindowManager::numbers(frame) + QStringLiteral("\nscreen: ") +
           WindowManager::numbers(WindowManager::visibleArea(*display));
  }
  if (sub == u"outcome") return QStringLiteral("lastOutcome: ") + manager.lastOutcome;
  if (sub == u"simulate-no-permission") {
    // Only the exact word "on" sets the flag. Anything else, an empty argument included, clears
    // it, and the reply shows the value now held.
    manager.permissionMissingForTesting = argument == u"on";
    return QStringLiteral("permissionMissingForTesting: ") +
           (manager.permissionMissingForTesting ? QStringLiteral("true") : QStringLiteral("false"));
  }
  return kHelp;
}
