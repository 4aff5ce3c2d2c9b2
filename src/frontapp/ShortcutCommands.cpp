#include "frontapp/ShortcutCommands.h"

namespace ShortcutCommands {
std::map<QString, Command>& commands() {
  static std::map<QString, Command> registry;
  return registry;
}

void set(const QString& identifier, Command command) { commands()[identifier] = std::move(command); }

std::optional<Command> command(const QString& identifier) {
  const auto it = commands().find(identifier);
  if (it == commands().end()) return std::nullopt;
  return it->second;
}

std::function<std::optional<QString>(const QString& identifier)>& assignedShortcut() {
  static std::function<std::optional<QString>(const QString&)> lookUp;
  return lookUp;
}
}  // namespace ShortcutCommands
