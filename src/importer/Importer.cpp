// Making, resolving and applying a plan against the snippet and quicklink stores.
#include "importer/Importer.h"

#include <QFileInfo>
#include <algorithm>
#include <functional>
#include <map>

#include "answers/QuicklinkStore.h"
#include "foundation/PrivateStore.h"
#include "snippets/SnippetStore.h"
#include "snippets/TextActionSettings.h"

namespace Importer {
namespace {
QString lastComponent(QString path) {
  while (path.size() > 1 && path.endsWith(u'/')) path.chop(1);
  return QFileInfo(path).fileName();
}

// "3 snippets were" / "1 quicklink was".
QString counted(int n, ImportItem::Kind kind) {
  const bool snippet = kind == ImportItem::Kind::snippet;
  return QString::number(n) + (snippet ? QStringLiteral(" snippet") : QStringLiteral(" quicklink")) +
         (n == 1 ? QStringLiteral(" was") : QStringLiteral("s were"));
}

QString storeName(ImportItem::Kind kind) {
  return kind == ImportItem::Kind::snippet ? QStringLiteral("snippets") : QStringLiteral("quicklinks");
}

// The sentence for items a store would not take because its own file could not be read.
QString notSaved(int n, ImportItem::Kind kind) {
  return counted(n, kind) + QStringLiteral(" not imported, because Brevane could not read its ") + storeName(kind) +
         QStringLiteral(" file and will not write over it. Quit Brevane, move that file away and try again.");
}

// The sentence for items that would have carried a store past its bound.
QString beyondBound(int n, ImportItem::Kind kind, qint64 bound) {
  return counted(n, kind) + QStringLiteral(" not imported, because Brevane keeps at most %1 of ").arg(PrivateStore::sizeText(bound)) +
         storeName(kind) + QStringLiteral(". Delete ") + storeName(kind) +
         QStringLiteral(" you no longer need, or import a smaller file, and try again.");
}
}  // namespace

Stores Stores::shared() { return {SnippetStore::shared(), QuicklinkStore::shared()}; }

ImportPlan plan(ImportSource source, const QStringList& files) { return plan(source, files, Stores::shared()); }

ImportPlan plan(ImportSource source, const QStringList& files, const Stores& stores) {
  ImportPlan made;
  made.source = source;
  for (const QString& file : files) made.fileNames << lastComponent(file);
  for (const QString& file : files) {
    if (source == ImportSource::raycast) readRaycast(file, made);
    else readAlfred(file, made);
  }
  resolve(made, stores);
  return made;
}

namespace {
// Snippet triggers as the expander compares them (as typed, letter case counting), each with the
// name of the first snippet that has it, in order, so that one beginning another is found
// without a walk over them all. A trigger of the import also keeps its item's place in the plan.
class Triggers {
 public:
  struct Entry {
    QString name;
    std::optional<qsizetype> item;  // none for a snippet already here
  };
  void insert(const QString& trigger, const QString& name, std::optional<qsizetype> item = std::nullopt) {
    if (!trigger.isEmpty()) entries_.emplace(trigger, Entry{name, item});
  }
  // A trigger that begins this one, the shortest, or else one that this one begins, with its
  // snippet's name; nothing when none does.
  std::optional<std::pair<QString, QString>> overlapping(const QString& trigger) const {
    if (const auto shorter = beginning(trigger)) return shorter;
    const auto it = entries_.lower_bound(trigger);
    if (!trigger.isEmpty() && it != entries_.end() && it->first.startsWith(trigger))
      return std::make_pair(it->first, it->second.name);
    return std::nullopt;
  }
  // A trigger that this one begins with, or that is this one: the shortest.
  std::optional<std::pair<QString, QString>> beginning(const QString& trigger) const {
    for (qsizetype n = 1; n <= trigger.size(); ++n)
      if (const auto it = entries_.find(trigger.left(n)); it != entries_.end())
        return std::make_pair(it->first, it->second.name);
    return std::nullopt;
  }
  // Calls `each` with every longer trigger that begins with this one and still expands as it is
  // typed, since no shorter one begins it: those this one, once in, stops.
  template <typename Each>
  void stoppedBy(const QString& trigger, Each each) const {
    if (trigger.isEmpty()) return;
    for (auto it = entries_.upper_bound(trigger); it != entries_.end() && it->first.startsWith(trigger); ++it)
      if (beginning(it->first)->first == it->first) each(it->first, it->second);
  }

 private:
  std::map<QString, Entry> entries_;
};

// Whether a lower-cased keyword is taken.
using Taken = std::function<bool(const QString& lowerCased)>;

// How many numbers after a made trigger are tried before another is: each trigger that begins
// with it rules out only a few.
constexpr int kMostNumbered = 100;

struct MadeTrigger {
  QString trigger;
  bool fromInitials = false;
};

// The trigger of a snippet whose export had none. Of the name's letters, the initials of its
// words, and either with 2, 3 … after it, the first that no snippet has (letter case aside) and
// that overlaps no trigger, so that it expands as it is typed; when none does, the name's letters
// made unique, which then overlap, as the item's row says.
MadeTrigger madeTrigger(const QString& made, const QString& name, const Taken& taken, const Triggers& triggers) {
  const auto free = [&](const QString& trigger) { return !taken(trigger.toLower()) && !triggers.overlapping(trigger); };
  QStringList bases{made};
  if (const QString firsts = initials(name); firsts.size() >= 2 && firsts != made) bases << firsts;
  for (qsizetype b = 0; b < bases.size(); ++b) {
    const QString& base = bases[b];
    if (free(base)) return {base, b > 0};
    // A number put after a trigger that another begins with still begins with that one.
    if (triggers.beginning(base)) continue;
    for (int n = 2; n < kMostNumbered; ++n)
      if (const QString numbered = base + QString::number(n); free(numbered)) return {numbered, b > 0};
  }
  return {unique(made, taken), false};
}

QString noRoom(ImportItem::Kind kind, qint64 bound) {
  return QStringLiteral("there is no room for it, as Brevane keeps at most %1 of ").arg(PrivateStore::sizeText(bound)) +
         storeName(kind);
}

// `foreseeRoom`: items beyond a store's bound cannot be brought across. Applying leaves that to
// the stores, which know best what they can take after the replacements it makes.
void resolveItems(ImportPlan& plan, const Stores& stores, bool foreseeRoom) {
  const QList<Snippet> snippets = stores.snippets.items();
  const QList<Quicklink> links = stores.quicklinks.links();
  QSet<QString> storedTriggers, storedKeywords, seenTriggers, seenKeywords;
  for (const Snippet& s : snippets) storedTriggers.insert(s.trigger.toLower());
  for (const Quicklink& l : links) storedKeywords.insert(l.keyword.toLower());
  // The triggers there will be: the stored ones, then those this plan adds.
  const QString prefix = TextActionSettings::current().expansionPrefix;
  Triggers triggers;
  for (const Snippet& s : snippets) triggers.insert(s.trigger, s.name);
  std::optional<SnippetStore::Room> snippetRoom;
  std::optional<QuicklinkStore::Room> linkRoom;
  if (foreseeRoom) {
    snippetRoom = stores.snippets.room();
    linkRoom = stores.quicklinks.room();
  }

  for (qsizetype index = 0; index < plan.items.size(); ++index) {
    ImportItem& item = plan.items[index];
    if (item.outcome.which == ImportItem::Outcome::Case::cannot) continue;
    item.outcome = ImportItem::Outcome::add();
    item.overlap.clear();
    item.stops.clear();
    item.expandsWhenTyped = true;
    const bool quicklink = item.kind == ImportItem::Kind::quicklink;
    QSet<QString>& stored = quicklink ? storedKeywords : storedTriggers;
    QSet<QString>& seen = quicklink ? seenKeywords : seenTriggers;

    if (quicklink) {
      const auto same = std::find_if(links.begin(), links.end(), [&](const Quicklink& l) { return l.url == item.content; });
      if (same != links.end()) {
        item.keyword = same->keyword;
        item.outcome = ImportItem::Outcome::alreadyHere(same->name);
        continue;
      }
    } else {
      const auto same = std::find_if(snippets.begin(), snippets.end(), [&](const Snippet& s) {
        return s.body == item.content && s.name == item.name;
      });
      if (same != snippets.end()) {
        item.keyword = same->trigger;
        item.outcome = ImportItem::Outcome::alreadyHere(same->name);
        continue;
      }
    }
    if (item.keywordWasMade) {
      const Taken taken = [&](const QString& k) { return stored.contains(k) || seen.contains(k); };
      if (quicklink) {
        item.keyword = unique(item.keyword, taken);
      } else {
        const MadeTrigger made = madeTrigger(item.keyword, item.name, taken, triggers);
        if (made.fromInitials) {
          const auto other = triggers.overlapping(item.keyword);
          const qsizetype note = item.notes.indexOf(madeTriggerNote);
          const QString said = QStringLiteral("trigger made from the initials of the name, because it had no keyword "
                                              "and ") +
                               prefix + item.keyword + QStringLiteral(" could never expand beside ") + prefix +
                               (other ? other->first : QString());
          if (note >= 0) item.notes[note] = said;
          else item.notes << said;
        }
        item.keyword = made.trigger;
      }
    }
    const QString k = item.keyword.toLower();
    if (seen.contains(k)) {
      item.outcome = ImportItem::Outcome::cannot(
          quicklink ? QStringLiteral("it has the same keyword as an earlier item in this import")
                    : QStringLiteral("it has the same trigger as an earlier item in this import"));
    } else if (stored.contains(k)) {
      if (quicklink) {
        const auto first = std::find_if(links.begin(), links.end(), [&](const Quicklink& l) { return l.keyword.toLower() == k; });
        item.outcome = ImportItem::Outcome::duplicate(first->name);
      } else {
        const auto first = std::find_if(snippets.begin(), snippets.end(), [&](const Snippet& s) { return s.trigger.toLower() == k; });
        item.outcome = ImportItem::Outcome::duplicate(first->name);
      }
    }
    seen.insert(k);
    stored.insert(k);
    if (item.outcome.which != ImportItem::Outcome::Case::add) continue;
    if (foreseeRoom) {
      const bool fits = quicklink ? linkRoom->take(stores.quicklinks.sizeOfNew(item.name, item.keyword, item.content))
                                  : snippetRoom->take(stores.snippets.sizeOfNew(item.name, item.keyword, item.content));
      if (!fits) {
        item.outcome = ImportItem::Outcome::noRoom(
            noRoom(item.kind, quicklink ? stores.quicklinks.bound() : stores.snippets.bound()));
        continue;
      }
    }
    if (!quicklink) {
      if (const auto other = triggers.overlapping(item.keyword))
        item.overlap = SnippetRules::overlapSentence(item.name, other->second, item.keyword, other->first, prefix);
      // What typing will do once this one is in: a shorter trigger keeps it from expanding, and it
      // keeps every longer one that begins with it from expanding, here or in the import.
      item.expandsWhenTyped = !triggers.beginning(item.keyword);
      triggers.stoppedBy(item.keyword, [&](const QString& longer, const Triggers::Entry& entry) {
        if (entry.item) plan.items[*entry.item].expandsWhenTyped = false;
        else item.stops << ImportItem::Stopped{entry.name, prefix + longer, {}};
      });
      triggers.insert(item.keyword, item.name, index);
    }
  }
  // What expands first once the whole import is in: the shortest trigger that begins the stopped one.
  for (ImportItem& item : plan.items)
    for (ImportItem::Stopped& stopped : item.stops)
      stopped.by = prefix + triggers.beginning(stopped.typed.mid(prefix.size()))->first;
}
}  // namespace

void resolve(ImportPlan& plan, const Stores& stores) { resolveItems(plan, stores, true); }

ImportSummary apply(const ImportPlan& plan, bool replacing) { return apply(plan, replacing, Stores::shared()); }

ImportSummary apply(const ImportPlan& shown, bool replacing, const Stores& stores) {
  // Checked again against the stores as they are now: the preview may be minutes old.
  ImportPlan now = shown;
  resolveItems(now, stores, false);

  ImportSummary summary;
  int snippetsRefused = 0, quicklinksRefused = 0, snippetsBeyond = 0, quicklinksBeyond = 0;
  const bool snippetsWritable = !stores.snippets.loadFailed();
  const bool quicklinksWritable = !stores.quicklinks.loadFailed();
  using Case = ImportItem::Outcome::Case;

  for (const ImportItem& item : now.items) {
    const bool quicklink = item.kind == ImportItem::Kind::quicklink;
    const Case which = item.outcome.which;
    if (which == Case::cannot) {
      ++summary.unconvertible;
      continue;
    }
    if (which == Case::alreadyHere) {
      ++summary.alreadyHere;
      continue;
    }
    if (which == Case::duplicate && !replacing) {
      ++summary.keptExisting;
      continue;
    }
    // What is left writes: a store that could not read its own file takes nothing, so nothing
    // the user has there is lost and nothing is counted as imported that would vanish.
    if (quicklink ? !quicklinksWritable : !snippetsWritable) {
      ++(quicklink ? quicklinksRefused : snippetsRefused);
      continue;
    }
    if (quicklink) {
      const std::optional<Quicklink> existing = stores.quicklinks.link(item.keyword);
      if (existing) {
        // The stored link keeps its keyword and takes the name and address.
        if (!replacing) {
          ++summary.keptExisting;
        } else {
          const StoreChange change = stores.quicklinks.update(existing->id, item.name, std::nullopt, item.content);
          if (change == StoreChange::changed) ++summary.replaced;
          else if (change == StoreChange::tooLarge) ++quicklinksBeyond;
        }
      } else if (stores.quicklinks.add(item.name, item.keyword, item.content)) {
        ++summary.quicklinksAdded;
      } else {
        ++quicklinksBeyond;
      }
      continue;
    }
    // One step under the store's lock: a trigger taken meanwhile is found, never doubled.
    const SnippetStore::AddOutcome added =
        which == Case::add ? stores.snippets.addUnlessTriggerTaken(item.name, item.keyword, item.content)
                           : SnippetStore::AddOutcome{std::nullopt, stores.snippets.snippetWithTrigger(item.keyword)};
    if (added.added) {
      ++summary.snippetsAdded;
      summary.notExpanding += !item.expandsWhenTyped;
      summary.stopped << item.stops;
    } else if (added.tooLarge) {
      ++snippetsBeyond;
    } else if (added.clash) {
      if (!replacing) {
        ++summary.keptExisting;
      } else {
        const StoreChange change = stores.snippets.update(added.clash->id, [&](Snippet& s) {
          s.name = item.name;
          s.body = item.content;
        });
        if (change == StoreChange::changed) ++summary.replaced;
        else if (change == StoreChange::tooLarge) ++snippetsBeyond;
      }
    } else if (const auto made = stores.snippets.addUnlessTriggerTaken(item.name, item.keyword, item.content); made.added) {
      // The clashing snippet went away since the check: the item is simply added.
      ++summary.snippetsAdded;
      summary.notExpanding += !item.expandsWhenTyped;
      summary.stopped << item.stops;
    } else if (made.tooLarge) {
      ++snippetsBeyond;
    }
  }
  if (snippetsRefused > 0) summary.problems << notSaved(snippetsRefused, ImportItem::Kind::snippet);
  if (quicklinksRefused > 0) summary.problems << notSaved(quicklinksRefused, ImportItem::Kind::quicklink);
  if (snippetsBeyond > 0)
    summary.problems << beyondBound(snippetsBeyond, ImportItem::Kind::snippet, stores.snippets.bound());
  if (quicklinksBeyond > 0)
    summary.problems << beyondBound(quicklinksBeyond, ImportItem::Kind::quicklink, stores.quicklinks.bound());
  stores.quicklinks.flush();
  stores.snippets.flush();
  return summary;
}
}  // namespace Importer
