#pragma once
// The stored item shortcuts as live global hot keys. A new shortcut is checked against the main
// shortcut, the other items and the snippet shortcuts, then tried with the system; an assignment
// the system refuses is rolled back. A press opens the item (an application, file or folder, a
// quicklink, a snippet typed into the front application, or a built-in command) and leaves one
// outcome sentence for the control channel. Main thread only.
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "foundation/HotKeySpec.h"
#include "foundation/SearchResult.h"
#include "frontapp/ItemShortcutStore.h"

class HotKey;
struct HotKeyError;

// What item shortcuts need of the snippets. The snippets hand it down at launch
// (`SnippetHotKeys::installItemShortcutHooks`), so that this folder knows no snippet; until then
// no snippet is known here.
struct ItemSnippetHooks {
  // The snippet's name, or nothing when it no longer exists.
  std::function<std::optional<QString>(const QString& id)> name;
  // The name of the snippet whose own shortcut this is, if any.
  std::function<std::optional<QString>(const HotKeySpec& spec)> typedBy;
  // Types the snippet into the window that has the keyboard; the outcome line.
  std::function<QString(const QString& id)> type;
  // How many characters typing it now would type (a run under the control channel types none).
  std::function<qsizetype(const QString& id)> length;
};

namespace ItemShortcutTargets {
// What a shortcut for the row would open, or nothing when the row cannot carry one: a quicklink
// or snippet that still exists, a registered built-in command (titled as the command), or an
// application, file or folder row with a path.
std::optional<ItemShortcutTarget> fromResult(const SearchResult& row);
}  // namespace ItemShortcutTargets

class ItemHotKeys {
 public:
  static ItemHotKeys& shared();
  // Over another store (tests).
  explicit ItemHotKeys(ItemShortcutStore& store);
  ~ItemHotKeys();
  ItemHotKeys(const ItemHotKeys&) = delete;
  ItemHotKeys& operator=(const ItemHotKeys&) = delete;

  ItemShortcutStore& store() { return store_; }

  static inline ItemSnippetHooks snippets;

  // The main shortcut registered now, installed by the shell; compared besides the stored one.
  std::function<std::optional<HotKeySpec>()> mainHotKey;

  // Makes the live shortcuts and their problems match the store (nothing is registered headless).
  void reload();
  // Why the shortcut cannot be used, or nothing when it is free; `ignoring` leaves one stored
  // shortcut out of the comparison.
  std::optional<QString> clash(const HotKeySpec& spec, const std::optional<QString>& ignoring = std::nullopt);
  // Stores the shortcut for the target (replacing the target's earlier one) and makes it live;
  // the sentence to show when it is refused, in which case the store is as it was.
  std::optional<QString> assign(const HotKeySpec& spec, const ItemShortcutTarget& target);
  static QString refusal(const HotKeyError& error, const HotKeySpec& spec);
  // "registered", a problem sentence, or why nothing is registered.
  QString state(const ItemShortcut& shortcut) const;
  // Opens the shortcut's item; the outcome line, also kept as the last one.
  QString fire(const QString& id);
  QString describe();

  bool isRegistered(const QString& id) const { return registered_.count(id) > 0; }
  const std::map<QString, QString>& problems() const { return problems_; }
  const QString& lastOutcome() const { return lastOutcome_; }
  void resetForTesting();

 private:
  // The sentence a press gives for the stored shortcut, its effect carried out (or only
  // described under the control channel).
  QString open(const ItemShortcut& shortcut, bool underTest);

  ItemShortcutStore& store_;
  std::map<QString, std::unique_ptr<HotKey>> registered_;
  std::map<QString, QString> problems_;
  QString lastOutcome_ = QStringLiteral("nothing has been pressed");
  // Presses so far: a quicklink's late answer from the desktop replaces only its own press's line.
  quint64 presses_ = 0;
  // Gone with this object, so that such an answer arriving afterwards is dropped.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
