#pragma once
// The AI text commands in the launcher: one "AI Command" row that opens the command panel on the
// text selected in the application in front, and one row per command whose name matches the
// query, which runs that command at once. Main thread only.
#include <QList>
#include <QString>

#include "foundation/SearchResult.h"

namespace TextActions {
// The "AI Command" row when the query is a typed-out start of "ai command(s)", else none.
QList<SearchResult> results(const QString& query);
// One row per command the launcher's matching finds, in its order.
QList<SearchResult> commandResults(const QString& query);
// Hides the launcher panel, then opens the command panel (running the row's command, when it
// names one still known). Always true.
bool activate(const SearchResult& row);
}  // namespace TextActions
