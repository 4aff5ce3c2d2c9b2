#pragma once
// A menu tree turned into a flat list of commands, each with its menu path, its shortcut text and
// a handle that can press it later. Other applications are read through the accessibility tree
// (route "accessibility"), the program's own menus from snapshots of its Qt menu items (route
// "appkit"), both under a time limit, a command limit and a depth limit.
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <optional>
#include <variant>

#include "platform/dbus/Accessibility.h"

class QAction;
class QMenu;

// A snapshot of one of the program's own menu items, taken on the main thread so that the walk
// can run anywhere.
class AppKitMenuItem {
 public:
  // `title` replaces the item's own text (the application's name for the first menu).
  AppKitMenuItem(QAction* item, const std::optional<QString>& title = std::nullopt);

  QString title;
  bool enabled = false;
  QString character;
  int glyph = 0;
  int modifiers = 0;
  QList<std::shared_ptr<AppKitMenuItem>> children;
  bool hasSubmenu = false;
  QPointer<QMenu> menu;     // the menu holding the item
  QPointer<QAction> action; // the item itself, for pressing
  int index = -1;           // the item's index in that menu

  // The snapshot of a plain test tree (no Qt objects).
  AppKitMenuItem() = default;
};

struct MenuNode {
  struct Accessibility {
    AXElement element;
    int32_t pid = 0;
  };
  struct AppKit {
    std::shared_ptr<AppKitMenuItem> item;
  };
  std::variant<Accessibility, AppKit> value;

  static MenuNode accessibility(AXElement element, int32_t pid) { return {Accessibility{std::move(element), pid}}; }
  static MenuNode appKit(std::shared_ptr<AppKitMenuItem> item) { return {AppKit{std::move(item)}}; }
};

struct MenuCommand {
  QStringList path;
  QString shortcut;
  int order = 0;
  MenuNode press;
};

struct MenuReading {
  QList<MenuCommand> commands;
  bool complete = true;
  std::optional<QString> problem;
  QString route;
  int milliseconds = 0;
};

namespace MenuReader {

inline constexpr int kCommandLimit = 3000;
inline constexpr int kDepthLimit = 5;
inline constexpr double kMessagingTimeout = 0.5;

// Seconds to wait before each item is read; only the control channel sets it.
std::atomic<double>& delayForTesting();
// The control channel's switch that reads this process's menus through Qt only, never through
// the accessibility tree; the navigation that chooses a route reads it.
std::atomic<bool>& appKitOnlyForTesting();

// The top-level menus of an application's menu bar, and "none" or what failed.
std::pair<QList<MenuNode>, QString> menuBar(const AXElement& application, int32_t pid);

// Walks the menus under a time limit in seconds.
MenuReading read(const QList<MenuNode>& topLevel, const QString& route, double limit);

// The program's own main-menu items as snapshots (main thread); the first menu is titled with
// the application's name.
QList<MenuNode> ownMenus(const QList<QMenu*>& menus, const QString& applicationName);
// The same for the menus of the program's main menu now in place (none without one).
QList<MenuNode> ownMenuBar(const QString& applicationName);
// Carries out one of the program's own menu items (main thread); false when its menu is gone or
// no longer holds an item at its place.
bool pressOwn(const AppKitMenuItem& item);

}  // namespace MenuReader
