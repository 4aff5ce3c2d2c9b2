#pragma once
// The launcher row that opens the settings window when the typed words name it: "settings",
// "preferences", "shortcut" or "brevane settings".
#include <QByteArray>
#include <optional>

#include "foundation/SearchResult.h"

namespace SettingsCommand {
// The row for a query already folded, or nothing. Safe on any thread.
std::optional<SearchResult> result(const QByteArray& folded);
}  // namespace SettingsCommand
