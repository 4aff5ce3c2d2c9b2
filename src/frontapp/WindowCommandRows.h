#pragma once
// The window layouts as panel rows ("left" offers Left Half, Left Third and the left quarters)
// and as shortcut commands; running either applies the layout to the front window of the
// working application.
#include <QList>
#include <QString>

#include "answers/QuickCommands.h"
#include "foundation/SearchResult.h"
#include "frontapp/WindowCommand.h"

namespace WindowCommandRows {
inline const QString kPrefix = QStringLiteral("qc:win:");
// At most six rows for the query.
QList<SearchResult> results(const QString& query);
QuickCommands::Outcome activate(const SearchResult& row);
// The symbol drawn for the row.
QString iconName(const SearchResult& row);
SearchResult row(WindowCommand command);
// Adds the eighteen layouts to the shortcut-command registry (once, at launch).
void registerShortcutCommands();
}  // namespace WindowCommandRows
