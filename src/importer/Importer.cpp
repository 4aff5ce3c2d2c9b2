// Making, resolving and applying a plan against the snippet and quicklink stores.
#include "importer/Importer.h"

#include <QFileInfo>
#include <algorithm>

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

void resolve(ImportPlan& plan, const Stores& stores) {
  const QList<Snippet> snippets = stores.snippets.items();
  const QList<Quicklink> links = stores.quicklinks.links();
  QSet<QString> storedTriggers, storedKeywords, seenTriggers, seenKeywords;
  for (const Snippet& s : snippets) storedTriggers.insert(s.trigger.toLower());
  for (const Quicklink& l : links) storedKeywords.insert(l.keyword.toLower());
  // Triggers as the expander compares them, with whose they are: the stored ones, then those this
  // plan adds, so that a trigger beginning another one is found wherever the other comes from.
  const QString prefix = TextActionSettings::current().expansionPrefix;
  QStringList typedTriggers, typedNames;
  for (const Snippet& s : snippets) {
    typedTriggers << s.trigger;
    typedNames << s.name + QStringLiteral(" already here");
  }

  for (ImportItem& item : plan.items) {
    if (item.outcome.which == ImportItem::Outcome::Case::cannot) continue;
    item.outcome = ImportItem::Outcome::add();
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
    if (item.keywordWasMade) item.keyword = unique(item.keyword, stored + seen);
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
    if (!quicklink && item.outcome.which == ImportItem::Outcome::Case::add) {
      if (const auto other = SnippetRules::overlapping(item.keyword, typedTriggers)) {
        item.outcome = ImportItem::Outcome::overlap(
            typedNames[*other] + QStringLiteral(", and is left out: ") +
            SnippetRules::overlapReason(item.keyword, typedTriggers[*other], prefix));
      } else {
        typedTriggers << item.keyword;
        typedNames << item.name + QStringLiteral(" earlier in this import");
      }
    }
    seen.insert(k);
    stored.insert(k);
  }
}

ImportSummary apply(const ImportPlan& plan, bool replacing) { return apply(plan, replacing, Stores::shared()); }

ImportSummary apply(const ImportPlan& shown, bool replacing, const Stores& stores) {
  // Checked again against the stores as they are now: the preview may be minutes old.
  ImportPlan now = shown;
  resolve(now, stores);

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
    if (which == Case::overlap || (which == Case::duplicate && !replacing)) {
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
