/*
 * Holds the built-in commands in one table keyed by identifier, where the last registration of an
 * identifier wins. registerBuiltIns fills it from the callbacks it is given, then lets
 * AppNavigation and WindowCommandRows add theirs. Lookups return a copy, so a later set does not
 * change a command already handed out.
 */
#include "frontapp/ShortcutCommands.h"

#include "frontapp/AppNavigation.h"
#include "frontapp/WindowCommandRows.h"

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

void registerBuiltIns(const BuiltIns& builtIns) {
  set(QStringLiteral("hint:settings"), {QStringLiteral("Brevane Settings"), [open = builtIns.openSettings] {
        // An unset callback makes the command do nothing; calling an empty std::function would
        // throw.
        if (open) open();
      }});
  set(QStringLiteral("capture:screen"), {QStringLiteral("Capture Text From Screen"), [capture = builtIns.captureTextFromScreen] {
        if (capture) capture();
      }});
  const std::pair<const char*, const char*> sources[] = {{"raycast", "Raycast"}, {"alfred", "Alfred"}};
  for (const auto& [source, name] : sources) {
    const auto id = builtIns.importCommandIDs.find(QString::fromLatin1(source));
    // An import source without an identifier gets no command.
    if (id == builtIns.importCommandIDs.end()) continue;
    set(id->second, {QStringLiteral("Import from ") + QString::fromLatin1(name),
                     [choose = builtIns.chooseImport, source = QString::fromLatin1(source)] {
                       if (choose) choose(source);
                     }});
  }
  AppNavigation::registerShortcutCommands();
  WindowCommandRows::registerShortcutCommands();
}

std::function<std::optional<QString>(const QString& identifier)>& assignedShortcut() {
  // Empty until something is assigned, so callers have to test it before calling.
  static std::function<std::optional<QString>(const QString&)> lookUp;
  return lookUp;
}
}  // namespace ShortcutCommands
