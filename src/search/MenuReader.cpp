/*
 * Reads a menu tree into numbered commands and can press the program's own items later. menuBar()
 * supplies nodes for an application's accessibility elements, ownMenus() and ownMenuBar() for Qt
 * snapshots, and read() hands either kind to Walk, which goes depth first and lets factsOf() hide
 * the difference. A Qt snapshot is taken in full before the walk, while accessibility elements are
 * queried as the walk reaches them. Elements of this very process are read on the main thread. A
 * walk that hits the time or command limit keeps what it has and marks the reading incomplete.
 */
#include "search/MenuReader.h"

#include <unistd.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <chrono>
#include <thread>

#include "foundation/MainThread.h"
#include "platform/dbus/ApplicationMenu.h"
#include "search/MenuShortcut.h"

namespace {
using Clock = std::chrono::steady_clock;

// Mnemonic markers are not part of a title: "&File" reads "File", "&&" stands for "&".
QString withoutMnemonic(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == u'&') {
      // A doubled marker gives one "&" and its second half is skipped; a single one, even at the
      // end, is dropped: "Save && &Quit" becomes "Save & Quit".
      if (i + 1 < text.size() && text[i + 1] == u'&') {
        out += u'&';
        ++i;
      }
      continue;
    }
    out += text[i];
  }
  return out;
}

// Recursion runs through the AppKitMenuItem constructor, which calls this again for an item with a
// submenu, so one top-level item brings in its whole subtree.
void snapshotChildren(AppKitMenuItem& into, QMenu* submenu) {
  const QList<QAction*> actions = submenu->actions();
  for (qsizetype i = 0; i < actions.size(); ++i) {
    if (actions[i]->isSeparator()) continue;
    auto item = std::make_shared<AppKitMenuItem>(actions[i]);
    item->menu = submenu;
    // Separators are left out but still counted, because pressOwn() looks the index up in the
    // menu's full action list: in New, separator, Quit, the last has index 2.
    item->index = int(i);
    into.children.append(std::move(item));
  }
}

struct Facts {
  QString title;
  bool enabled = true;
  QString character;
  qint64 glyph = 0;
  qint64 modifiers = 0;
  QList<MenuNode> children;
  bool hasSubmenu = false;
};

// Reads of this process's own elements go to the main thread, which owns them.
template <typename Fn>
void onOwningThread(int32_t pid, Fn&& fn) {
  // Callers use what fn wrote as soon as this returns, so fn must have finished by then.
  if (pid == int32_t(::getpid()) && !MainThread::isCurrent()) MainThread::sync(fn);
  else fn();
}

qint64 integerOf(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
    case QMetaType::Short: case QMetaType::UShort: case QMetaType::Double: case QMetaType::Float:
    case QMetaType::Bool:
      return value.toLongLong();
    default:
      return 0;
  }
}

std::optional<Facts> factsOf(const MenuNode& node) {
  if (const auto* appKit = std::get_if<MenuNode::AppKit>(&node.value)) {
    const AppKitMenuItem& item = *appKit->item;
    Facts f{item.title, item.enabled, item.character, item.glyph, item.modifiers, {}, item.hasSubmenu};
    for (const auto& child : item.children) f.children.append(MenuNode::appKit(child));
    return f;
  }
  const auto& ax = std::get<MenuNode::Accessibility>(node.value);
  AXMenuItemValues values;
  int32_t error = AXError::success;
  onOwningThread(ax.pid, [&] {
    ax.element.setMessagingTimeout(MenuReader::kMessagingTimeout);
    error = ax.element.menuItemValues(values);
  });
  if (error != AXError::success) return std::nullopt;
  Facts f;
  f.title = values.title.typeId() == QMetaType::QString ? values.title.toString() : QString();
  // A missing or oddly typed value counts as enabled, so the item is not lost.
  f.enabled = values.enabled.typeId() == QMetaType::Bool ? values.enabled.toBool() : true;
  if (values.keySequence) {
    const auto shortcut = MenuShortcut::fromKeySequence(*values.keySequence);
    f.character = shortcut.character;
    f.glyph = shortcut.glyph;
    f.modifiers = shortcut.modifiers;
  } else {
    f.character = values.commandCharacter.typeId() == QMetaType::QString ? values.commandCharacter.toString() : QString();
    f.glyph = integerOf(values.commandGlyph);
    f.modifiers = integerOf(values.commandModifiers);
  }
  if (values.children && !values.children->isEmpty()) {
    // Set before the items are read: if that read fails, the item has no children but is still
    // known as a submenu, and the walk does not list its title as a command.
    f.hasSubmenu = true;
    const AXElement menu = values.children->first();
    QList<AXElement> items;
    int32_t read = AXError::success;
    onOwningThread(ax.pid, [&] {
      menu.setMessagingTimeout(MenuReader::kMessagingTimeout);
      read = menu.children(items);
    });
    if (read == AXError::success)
      for (const AXElement& e : items) f.children.append(MenuNode::accessibility(e, ax.pid));
  }
  return f;
}

struct Walk {
  QList<MenuCommand>& commands;
  int& order;
  Clock::time_point deadline;

  // False means a limit was hit and ends the whole walk, through all levels; an item that cannot
  // be read, is disabled or has no title is merely passed over with what lies below it.
  bool run(const QList<MenuNode>& children, const QStringList& path, int depth) {
    for (const MenuNode& child : children) {
      const double delay = MenuReader::delayForTesting().load();
      if (delay > 0) std::this_thread::sleep_for(std::chrono::duration<double>(delay));
      if (Clock::now() > deadline) return false;
      // The 3000th command is still added; the next item reached after it ends the walk.
      if (commands.size() > MenuReader::kCommandLimit - 1) return false;
      const auto facts = factsOf(child);
      if (!facts || !facts->enabled) continue;
      const QString title = facts->title.trimmed();
      if (title.isEmpty()) continue;
      if (!facts->children.isEmpty()) {
        // Items of a top-level menu are at depth 1, so submenus open down to depth 6. One found
        // there is skipped without making the reading incomplete.
        if (depth > MenuReader::kDepthLimit) continue;
        if (!run(facts->children, path + QStringList{title}, depth + 1)) return false;
        continue;
      }
      if (facts->hasSubmenu) continue;  // a submenu title is never a command
      // The counter belongs to read(), so numbers run on from one top-level menu to the next.
      commands.append({path + QStringList{title}, MenuShortcut::display(facts->character, facts->glyph, facts->modifiers),
                       order++, child});
    }
    return true;
  }
};
}  // namespace

AppKitMenuItem::AppKitMenuItem(QAction* item, const std::optional<QString>& givenTitle) {
  action = item;
  title = givenTitle ? *givenTitle : withoutMnemonic(item->text());
  // A hidden item counts as disabled, so the walk leaves it and its submenu out.
  enabled = item->isEnabled() && item->isVisible();
  const auto shortcut = MenuShortcut::fromKeySequence(item->shortcut());
  character = shortcut.character;
  glyph = shortcut.glyph;
  modifiers = shortcut.modifiers;
  if (QMenu* submenu = item->menu()) {
    hasSubmenu = true;
    snapshotChildren(*this, submenu);
  }
}

namespace MenuReader {

std::atomic<double>& delayForTesting() {
  static std::atomic<double> delay{0};
  return delay;
}

std::atomic<bool>& appKitOnlyForTesting() {
  static std::atomic<bool> only{false};
  return only;
}

std::pair<QList<MenuNode>, QString> menuBar(const AXElement& application, int32_t pid) {
  AXElement bar;
  int32_t error = AXError::success;
  onOwningThread(pid, [&] { error = application.menuBar(bar); });
  if (error != AXError::success || !bar.isValid()) {
    // A read that gave nothing reports its code, which is then the success code.
    return {{}, QStringLiteral("no menu bar (") + AXError::describe(error) + u')'};
  }
  QList<AXElement> menus;
  onOwningThread(pid, [&] {
    bar.setMessagingTimeout(kMessagingTimeout);
    error = bar.children(menus);
  });
  if (error != AXError::success)
    return {{}, QStringLiteral("the menu bar has no items (") + AXError::describe(error) + u')'};
  QList<MenuNode> nodes;
  for (const AXElement& e : menus) nodes.append(MenuNode::accessibility(e, pid));
  return {nodes, QStringLiteral("none")};
}

MenuReading read(const QList<MenuNode>& topLevel, const QString& route, double limit) {
  const auto start = Clock::now();
  MenuReading reading;
  reading.route = route;
  int order = 0;
  Walk walk{reading.commands, order,
            start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limit))};
  for (const MenuNode& node : topLevel) {
    const auto facts = factsOf(node);
    if (!facts) continue;
    if (std::holds_alternative<MenuNode::Accessibility>(node.value) && facts->title == u"Apple") continue;
    if (!facts->enabled || facts->title.isEmpty()) continue;
    if (!walk.run(facts->children, {facts->title}, 1)) {
      // What was gathered so far stays in the reading, but MenuCache::reading() will not serve it.
      reading.complete = false;
      break;
    }
  }
  reading.milliseconds =
      int(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count() / 1000);
  return reading;
}

QList<MenuNode> ownMenus(const QList<QMenu*>& menus, const QString& applicationName) {
  QList<MenuNode> nodes;
  for (qsizetype i = 0; i < menus.size(); ++i) {
    if (!menus[i]) continue;
    // The name goes to the first menu that is not null, hence the test on `nodes` rather than on
    // i.
    auto item = std::make_shared<AppKitMenuItem>(menus[i]->menuAction(),
                                                 nodes.isEmpty() ? std::optional(applicationName) : std::nullopt);
    item->index = int(i);
    nodes.append(MenuNode::appKit(std::move(item)));
  }
  return nodes;
}

QList<MenuNode> ownMenuBar(const QString& applicationName) {
  const QMenuBar* bar = ApplicationMenu::current();
  if (!bar) return {};
  QList<QMenu*> menus;
  for (QAction* top : bar->actions())
    if (QMenu* menu = top->menu()) menus << menu;
  return ownMenus(menus, applicationName);
}

bool pressOwn(const AppKitMenuItem& item) {
  QMenu* menu = item.menu.data();
  // The pointer turns null when the menu is destroyed; an index of -1 marks a snapshot that was
  // never given a place.
  if (!menu || item.index < 0) return false;
  const QList<QAction*> actions = menu->actions();
  if (item.index >= actions.size()) return false;
  actions[item.index]->trigger();
  return true;
}

}  // namespace MenuReader
