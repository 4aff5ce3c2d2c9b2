#pragma once
// The built-in commands an item shortcut can run without the panel: opening the settings,
// capturing text from the screen, starting an import, entering a navigation scope, applying a
// window layout. Each is registered under the identifier of the panel row that does the same, so
// that a row whose identifier is registered can carry a shortcut. Main thread only.
#include <QString>
#include <functional>
#include <map>
#include <optional>

namespace ShortcutCommands {
struct Command {
  QString title;
  std::function<void()> run;
};

// The registry; setting an identifier again replaces its command.
std::map<QString, Command>& commands();
void set(const QString& identifier, Command command);
// A copy of the command, or nothing when the identifier is not registered.
std::optional<Command> command(const QString& identifier);

// What the program around the registry offers for its own entries: the settings window, the
// capture of text from the screen, and the importer (its command identifier per source, "raycast"
// and "alfred"; a source without an identifier gets no command).
struct BuiltIns {
  std::function<void()> openSettings;
  std::function<void()> captureTextFromScreen;
  std::map<QString, QString> importCommandIDs;
  std::function<void(const QString& source)> chooseImport;
};
// Fills the registry at launch: the settings, the screen capture and the imports, then the
// navigation scopes and the window layouts.
void registerBuiltIns(const BuiltIns& builtIns);

// The display form of the item shortcut that runs the command, when there is one. The item
// shortcuts install it; without them no row shows a shortcut.
std::function<std::optional<QString>(const QString& identifier)>& assignedShortcut();
}  // namespace ShortcutCommands
