// The "setup" family of the control channel: the protected-folder report and the simulated
// Full Disk Access grant. The window's own sub-commands arrive with the setup window.
#include "control/CommandSupport.h"
#include "control/ControlServer.h"
#include "search/FileAccess.h"
#include "shell/AppDelegate.h"

namespace {
const QString kSetupUsage = QStringLiteral(
    "usage: setup show [welcome|files|folders|ai|done] | snapshot | press <button> | fill <text> | files | "
    "grant-full-disk | state | menu | appearance light|dark|system | close | image <path>");
}

std::optional<QString> AppDelegate::handleSetupCommand(const QString& verb, const QString& rest) {
  if (verb != u"setup") return std::nullopt;
  const auto [sub, argument] = CommandSupport::splitSubcommand(rest);
  Q_UNUSED(argument);
  if (sub == u"files") return FileAccess::describe();
  if (sub == u"grant-full-disk") {
    if (!ControlServer::isEnabled()) return CommandSupport::kOnlyUnderChannel;
    FileAccess::setSimulatedFullDiskAccess(true);
    return QStringLiteral("full disk access simulated");
  }
  return kSetupUsage;
}
