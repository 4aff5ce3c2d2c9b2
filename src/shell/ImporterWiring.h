#pragma once
// Joins the importer to the program at launch: the panel it shows its plan in, the Imports
// pane's buttons (which the two "Import from …" shortcut commands press too), and the rows' pill.
class AppDelegate;

namespace ImporterWiring {
void install(AppDelegate& delegate);
}  // namespace ImporterWiring
