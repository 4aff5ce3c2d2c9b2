// The "setup" family of the control channel: the first-run setup window opened at any step, read,
// pressed, filled, pictured, recoloured and closed; the first-run record; the protected-folder
// report and the simulated Full Disk Access grant.
#include <QAction>
#include <QMenu>

#include "control/CommandSupport.h"
#include "control/ControlServer.h"
#include "search/FileAccess.h"
#include "settings/FirstRunSetup.h"
#include "settings/SetupWindow.h"
#include "shell/AppDelegate.h"

namespace {
const QString kSetupUsage = QStringLiteral(
    "usage: setup show [welcome|files|folders|ai|done] | snapshot | press <button> | focus | fill <text> | files | "
    "grant-full-disk | state | menu | appearance light|dark|system | close | image <path>");
const QString kNotOpen = QStringLiteral("setup is not open");
}  // namespace

// An empty optional tells the caller that the verb belongs to another family; within this one even
// an unknown subcommand gets a reply, the usage text.
std::optional<QString> AppDelegate::handleSetupCommand(const QString& verb, const QString& rest) {
  if (verb != u"setup") return std::nullopt;
  const auto [sub, argument] = CommandSupport::splitSubcommand(rest);
  SetupWindowController* setup = setupController_.get();
  // Worked out once, before any branch acts. A branch that opens or closes the window must ask
  // again afterwards, as "show" and "close" do.
  const bool up = setup && setup->window() && setup->isUp();
  if (sub == u"show") {
    openSetup(argument);
    // Read from the member and not from the local pointer, which was taken before openSetup() and
    // may no longer match.
    if (!setupController_) return QStringLiteral("setup could not open");
    return setupController_->snapshot();
  }
  // This needs only a controller, not a window that is up: a controller whose window is closed
  // still gives its own snapshot, and the fixed text is for having no controller at all.
  if (sub == u"snapshot") return setup ? setup->snapshot() : QStringLiteral("setup: closed\nstep: none");
  if (sub == u"press") return up ? setup->press(argument) : kNotOpen;
  if (sub == u"focus") return up ? setup->focused() : kNotOpen;
  if (sub == u"fill") {
    if (!up) return kNotOpen;
    return setup->fillKeyField(argument) ? QStringLiteral("key field filled") : QStringLiteral("no key field on this step");
  }
  if (sub == u"files") return FileAccess::describe();
  if (sub == u"grant-full-disk") {
    // The check comes before the setter, so outside the control channel the simulated grant stays
    // as it was.
    if (!ControlServer::isEnabled()) return CommandSupport::kOnlyUnderChannel;
    FileAccess::setSimulatedFullDiskAccess(true);
    return QStringLiteral("full disk access simulated");
  }
  if (sub == u"state") {
    return QStringLiteral("setup complete: ") +
           (FirstRunSetup::isCompleted() ? QStringLiteral("yes") : QStringLiteral("no")) + u'\n' +
           (FirstRunSetup::shownAtLaunch() ? QStringLiteral("setup window: opened by itself at this launch")
                                           : QStringLiteral("setup window: not opened by itself at this launch")) +
           QStringLiteral("\nwindow: ") + (up ? QStringLiteral("open") : QStringLiteral("closed"));
  }
  if (sub == u"menu") {
    const QString missing = QStringLiteral("no Run Setup Again item in the menu");
    // One reply serves four cases: no status item, no menu, no item with that text, and a matching
    // item that is disabled.
    if (!statusItem_ || !statusItem_->menu()) return missing;
    for (QAction* item : statusItem_->menu()->actions()) {
      // Only the start of the text is compared, so an item that ends in an ellipsis matches as
      // well.
      if (!item->text().startsWith(QStringLiteral("Run Setup Again"))) continue;
      // The first match decides, even when it does nothing.
      if (!item->isEnabled()) return missing;
      item->trigger();
      return QStringLiteral("chose ") + item->text();
    }
    return missing;
  }
  if (sub == u"appearance") {
    if (!setup || !setup->window()) return kNotOpen;
    return CommandSupport::applyAppearance(argument, [&](std::optional<bool> dark) { setup->setAppearance(dark); });
  }
  if (sub == u"close") {
    if (setup && setup->window()) setup->window()->close();
    // isUp() is asked again because `up` dates from before the close; a window that stayed up is
    // reported as still open. With no controller the reply is "closed".
    return setup && setup->isUp() ? QStringLiteral("still open") : QStringLiteral("closed");
  }
  if (sub == u"image") return up ? setup->writeImage(argument) : kNotOpen;
  return kSetupUsage;
}
