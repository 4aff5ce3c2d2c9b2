#include "frontapp/ItemHotKeys.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include "answers/QuicklinkStore.h"
#include "foundation/BrevaneLog.h"
#include "foundation/BrevaneSettings.h"
#include "foundation/Defaults.h"
#include "foundation/Notifications.h"
#include "foundation/PathBytes.h"
#include "foundation/Testing.h"
#include "frontapp/ShortcutCommands.h"
#include "platform/PlatformWords.h"
#include "platform/dbus/Workspace.h"
#include "platform/x11/HotKey.h"
#include "search/AppCatalog.h"
#include "search/Frecency.h"

namespace {
const QString kCouldNotTake = QStringLiteral("That shortcut could not be taken.");
const QString kQuicklinkPrefix = QStringLiteral("quicklink:");
const QString kSnippetPrefix = QStringLiteral("snippet:");

// A shortcut inside a sentence, as this desktop names its keys.
QString display(const HotKeySpec& spec) { return PlatformWords::shortcut(spec, PlatformWords::KeyPlace::global); }

bool same(const std::optional<HotKeySpec>& a, const HotKeySpec& b) { return a && *a == b; }
}  // namespace

namespace ItemShortcutTargets {
std::optional<ItemShortcutTarget> fromResult(const SearchResult& row) {
  if (row.id.startsWith(kQuicklinkPrefix)) {
    const QString id = row.id.mid(kQuicklinkPrefix.size());
    const std::optional<Quicklink> link = QuicklinkStore::shared().linkWithID(id);
    if (!link) return std::nullopt;
    return ItemShortcutTarget{ItemShortcutKind::quicklink, id, link->name};
  }
  if (row.id.startsWith(kSnippetPrefix)) {
    const QString id = row.id.mid(kSnippetPrefix.size());
    const std::optional<QString> name = ItemHotKeys::snippets.name ? ItemHotKeys::snippets.name(id) : std::nullopt;
    if (!name) return std::nullopt;
    return ItemShortcutTarget{ItemShortcutKind::snippet, id, *name};
  }
  if (const std::optional<ShortcutCommands::Command> command = ShortcutCommands::command(row.id))
    return ItemShortcutTarget{ItemShortcutKind::command, row.id, command->title};
  if (!row.path) return std::nullopt;
  switch (row.kind) {
    case ResultKind::application: return ItemShortcutTarget{ItemShortcutKind::application, *row.path, row.title};
    case ResultKind::file: return ItemShortcutTarget{ItemShortcutKind::file, *row.path, row.title};
    case ResultKind::folder: return ItemShortcutTarget{ItemShortcutKind::folder, *row.path, row.title};
    default: return std::nullopt;
  }
}
}  // namespace ItemShortcutTargets

ItemHotKeys& ItemHotKeys::shared() {
  static ItemHotKeys* instance = new ItemHotKeys(ItemShortcutStore::shared());
  return *instance;
}

ItemHotKeys::ItemHotKeys(ItemShortcutStore& store) : store_(store) {}
ItemHotKeys::~ItemHotKeys() = default;

void ItemHotKeys::reload() {
  registered_.clear();
  problems_.clear();
  if (Testing::isHeadless()) return;
  for (const ItemShortcut& shortcut : store_.all()) {
    const std::optional<HotKeySpec> spec = HotKeySpec::parse(shortcut.hotkey);
    if (!spec) {
      problems_[shortcut.id] = shortcut.hotkey + QStringLiteral(" is not a shortcut.");
      continue;
    }
    // The registration lives in `registered_`, so the handler never outlives this object.
    HotKey::Made made = HotKey::make(*spec, [this, id = shortcut.id] { fire(id); });
    if (made.hotKey) registered_[shortcut.id] = std::move(made.hotKey);
    else problems_[shortcut.id] = made.error ? refusal(*made.error, *spec) : kCouldNotTake;
  }
  BrevaneLog::trace(QStringLiteral("item shortcuts: %1 taken, %2 refused").arg(registered_.size()).arg(problems_.size()));
}

QString ItemHotKeys::refusal(const HotKeyError& error, const HotKeySpec& spec) {
  if (error.kind == HotKeyError::Kind::alreadyTaken)
    return QStringLiteral("Another application already uses ") + display(spec) + QStringLiteral(". Pick a different one.");
  return error.message();
}

std::optional<QString> ItemHotKeys::clash(const HotKeySpec& spec, const std::optional<QString>& ignoring) {
  if (const std::optional<QString> reason = spec.refusalReason())
    return *reason;

  const std::optional<HotKeySpec> stored =
      HotKeySpec::parse(BrevaneSettings::shared().defaults().stringValue(QStringLiteral("hotkey")));
  const HotKeySpec main = stored.value_or(HotKeySpec::optionSpace());
  if (main == spec || (mainHotKey && same(mainHotKey(), spec)))
    return display(spec) + QStringLiteral(" opens Brevane itself. Pick a different one.");

  for (const ItemShortcut& other : store_.all()) {
    if (ignoring && other.id == *ignoring) continue;
    if (same(HotKeySpec::parse(other.hotkey), spec))
      return display(spec) + QStringLiteral(" is already assigned to ") + other.title +
             QStringLiteral(". Remove it there first, or pick a different one.");
  }
  if (const std::optional<QString> snippet = snippets.typedBy ? snippets.typedBy(spec) : std::nullopt)
    return display(spec) + QStringLiteral(" already types the snippet ") + *snippet + QStringLiteral(". Pick a different one.");
  if (ignoring) {
    const auto live = registered_.find(*ignoring);
    if (live != registered_.end() && live->second->spec() == spec) return std::nullopt;
  }
  // The clipboard and AI command shortcuts are not listed above: this trial stands for them.
  HotKey::Made trial = HotKey::make(spec, [] {});
  if (trial.hotKey) return std::nullopt;
  return trial.error ? refusal(*trial.error, spec) : kCouldNotTake;
}

std::optional<QString> ItemHotKeys::assign(const HotKeySpec& spec, const ItemShortcutTarget& target) {
  const std::optional<ItemShortcut> existing = store_.item(target);
  if (const std::optional<QString> refused = clash(spec, existing ? std::optional<QString>(existing->id) : std::nullopt))
    return refused;
  QString id;
  if (existing) {
    id = existing->id;
    store_.update(id, spec.spec());
  } else {
    id = ItemShortcutStore::newIdentifier();
    store_.add({id, spec.spec(), ItemShortcutKinds::rawValue(target.kind), target.target, target.title});
  }
  reload();
  const auto problem = problems_.find(id);
  if (problem == problems_.end()) return std::nullopt;
  const QString sentence = problem->second;
  if (existing) store_.update(id, existing->hotkey);
  else store_.remove(id);
  reload();
  return sentence;
}

QString ItemHotKeys::state(const ItemShortcut& shortcut) const {
  if (const auto problem = problems_.find(shortcut.id); problem != problems_.end()) return problem->second;
  if (registered_.count(shortcut.id)) return QStringLiteral("registered");
  if (Testing::isHeadless()) return QStringLiteral("assigned, not registered by a build under test");
  return QStringLiteral("not registered");
}

QString ItemHotKeys::fire(const QString& id) {
  const std::optional<ItemShortcut> shortcut = store_.item(id);
  if (!shortcut) {
    lastOutcome_ = QStringLiteral("no shortcut with that identifier");
    return lastOutcome_;
  }
  const bool underTest = Testing::controlEnabled();
  ++presses_;
  lastOutcome_ = shortcut->hotkey + u' ' + shortcut->title + QStringLiteral(": ") + open(*shortcut, underTest);
  return lastOutcome_;
}

QString ItemHotKeys::open(const ItemShortcut& shortcut, bool underTest) {
  const std::optional<ItemShortcutKind> kind = ItemShortcutKinds::fromRaw(shortcut.kind);
  if (!kind) return QStringLiteral("this shortcut was made by a newer version and cannot run here");
  const QString& target = shortcut.target;
  switch (*kind) {
    case ItemShortcutKind::application:
    case ItemShortcutKind::file:
    case ItemShortcutKind::folder: {
      const QString shown = PathBytes::display(target);
      if (target.isEmpty() || !QFileInfo::exists(target)) return shortcut.title + QStringLiteral(" is no longer at ") + shown;
      if (underTest) return QStringLiteral("would open ") + shown;
      Frecency::shared().record(target);
      // An application is its desktop entry: launched, not opened as a text file. Only an entry
      // the catalogue holds is one; a shortcut stored for any other desktop entry (a download,
      // say) opens that file as its file row does.
      if (*kind == ItemShortcutKind::application && AppCatalog::shared().applicationName(target)) {
        if (const std::optional<QString> problem = Workspace::launchApplication(target)) return *problem;
      } else if (!Workspace::open(target)) {
        return QStringLiteral("No application could open %1.").arg(PathBytes::display(QFileInfo(QDir::cleanPath(target)).fileName()));
      }
      return QStringLiteral("opened ") + shown;
    }
    case ItemShortcutKind::quicklink: {
      const std::optional<Quicklink> link = QuicklinkStore::shared().linkWithID(target);
      if (!link) return QStringLiteral("the quicklink ") + shortcut.title + QStringLiteral(" no longer exists");
      if (link->url.contains(QStringLiteral("{query}"))) {
        // The panel comes up with the keyword typed, waiting for the words to search for.
        Notifications::shared().post(NotificationNames::showQuery, link->keyword + u' ');
        return QStringLiteral("opened Brevane with ") + link->keyword + QStringLiteral(" typed, ready for a search");
      }
      // Whether anything opens the address's scheme is the desktop's answer, which may come later:
      // until it has, the press says only that the address is on its way, and the answer (a
      // refusal in the very words the quicklink's row gives) then becomes the press's line.
      struct Answer {
        bool returned = false;
        std::optional<QString> atOnce;
      };
      auto answer = std::make_shared<Answer>();
      const QString url = link->url;
      const QString head = shortcut.hotkey + u' ' + shortcut.title + QStringLiteral(": ");
      const std::weak_ptr<bool> alive = alive_;
      const quint64 press = presses_;
      QString problem;
      const bool went = QuicklinkStore::shared().open(url, &problem, [=, this](const std::optional<QString>& failure) {
        const QString said = failure ? *failure : (underTest ? QStringLiteral("would open ") : QStringLiteral("opened ")) + url;
        if (!answer->returned) answer->atOnce = said;
        else if (!alive.expired() && press == presses_) lastOutcome_ = head + said;
      });
      answer->returned = true;
      if (!went) return problem;
      return answer->atOnce ? *answer->atOnce : QStringLiteral("opening ") + url;
    }
    case ItemShortcutKind::snippet: {
      const std::optional<QString> name = snippets.name ? snippets.name(target) : std::nullopt;
      if (!name) return QStringLiteral("the snippet ") + shortcut.title + QStringLiteral(" no longer exists");
      if (!underTest) return snippets.type(target);
      return QStringLiteral("would type ") + QString::number(snippets.length(target)) + QStringLiteral(" characters of ") +
             *name;
    }
    case ItemShortcutKind::command: {
      const std::optional<ShortcutCommands::Command> command = ShortcutCommands::command(target);
      if (!command) return QStringLiteral("the command ") + shortcut.title + QStringLiteral(" is not available in this version");
      if (underTest) return QStringLiteral("would run ") + command->title;
      if (command->run) command->run();
      return QStringLiteral("ran ") + command->title;
    }
  }
  return {};
}

QString ItemHotKeys::describe() {
  const QList<ItemShortcut> items = store_.all();
  QStringList lines{QStringLiteral("itemShortcuts: ") + QString::number(items.size()),
                    QStringLiteral("registered: ") + QString::number(registered_.size())};
  for (const ItemShortcut& s : items)
    lines << QStringLiteral("  ") + s.hotkey + QStringLiteral("  ") + s.kind + QStringLiteral("  ") + s.title +
                 QStringLiteral("  ") + s.target + QStringLiteral("  ") + state(s);
  lines << QStringLiteral("lastPressed: ") + lastOutcome_;
  return lines.join(u'\n');
}

void ItemHotKeys::resetForTesting() {
  registered_.clear();
  problems_.clear();
  lastOutcome_ = QStringLiteral("nothing has been pressed");
}
