#pragma once
// The steps the system commands and the end-process rows share; only their two files include it.
#include <optional>

#include "answers/SystemCommands.h"

namespace SystemCommands {
// The confirm row and the cancel row in place of the list, with the message naming the command.
QuickCommands::Outcome confirm(SystemCommand command, const QString& title, const QString& detail,
                               const std::optional<QString>& target);
// A process row chosen: its confirmation step, or why it cannot be ended.
QuickCommands::Outcome chooseProcess(const QString& target);
// At confirmation: why the process of the target may not be signalled (it is no longer the
// process that was listed), or nothing when it may.
std::optional<QString> refuseStaleTarget(const std::optional<QString>& target);
// The desktop entry of an application the last listings showed under this process identifier,
// or empty.
QString listedDesktopId(qint64 pid);
// Sends the terminate signal to the process of the target.
QuickCommands::Outcome endProcessNow(const std::optional<QString>& target);
}  // namespace SystemCommands
