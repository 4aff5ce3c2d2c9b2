/*
 * Works out which actions a clipboard entry offers, titles them, and carries a chosen one out. The
 * list builders turn the entry's pinned flag, kind and collections into plain kind-and-id values
 * that a menu can hold on to. run takes such a value with an entry id, looks the entry up afresh,
 * changes the shared history or collections, and reaches the panel through the engine's hooks,
 * testing each for presence first. Its returned string tells the user what came of it.
 */
#include "clipboard/ClipboardActions.h"

#include "clipboard/ClipboardCollections.h"
#include "foundation/BrevaneSettings.h"
#include "foundation/Notifications.h"

namespace {
using Item = ClipboardHistory::Item;
using Kind = ClipboardAction::Kind;

// Reads the shared collections on each call and gives nullopt for an unknown id, so the callers
// supply their own fallback.
std::optional<QString> collectionName(const QString& id) {
  if (const auto c = ClipboardCollections::shared().collection(id)) return c->name;
  return std::nullopt;
}

// Copies close the panel unless the user keeps it open after actions.
QString finish(const QString& text) {
  if (BrevaneSettings::shared().closeAfterAction()) {
    Notifications::shared().post(NotificationNames::dismiss);
    return text + QStringLiteral(", panel dismissed");
  }
  return text + QStringLiteral(", panel stayed open");
}

// Shows the same browse state again with the same row selected (not while a name is typed).
void redraw(const ClipboardBrowser::EngineHooks& engine) {
  if (!engine.browse || !engine.showBrowse) return;
  const auto browse = engine.browse();
  if (browse && !browse->namingFor) engine.showBrowse(*browse, true);
}
}  // namespace

// An addTo action is titled by the collection's bare name, because the menu lists it inside an
// "Add to Collection" submenu and titledActions puts that prefix on itself.
QString ClipboardAction::title() const {
  switch (kind) {
    case Kind::addTo: return collectionName(collectionID).value_or(QStringLiteral("Collection"));
    case Kind::removeFrom:
      return QStringLiteral("Remove from \u201C") + collectionName(collectionID).value_or(QStringLiteral("Collection")) +
             QStringLiteral("\u201D");
    case Kind::copy: return QStringLiteral("Copy");
    case Kind::copyPlainText: return QStringLiteral("Copy as Plain Text");
    case Kind::quickLook: return QStringLiteral("Preview");
    case Kind::pin: return QStringLiteral("Pin");
    case Kind::unpin: return QStringLiteral("Unpin");
    case Kind::newCollection: return QStringLiteral("New Collection\u2026");
    case Kind::remove: return QStringLiteral("Delete from History");
  }
  return QString();
}

namespace ClipboardActions {

QList<ClipboardAction> actions(const Item& item, const ClipboardScope& scope) {
  QList<ClipboardAction> out{ClipboardAction::make(Kind::copy)};
  if (item.kind != ClipboardHistory::Kind::image) out << ClipboardAction::make(Kind::copyPlainText);
  // The menu hangs its collection submenu right after pin or unpin, so exactly one of the two has
  // to be in the list.
  out << ClipboardAction::make(Kind::quickLook) << ClipboardAction::make(item.pinned ? Kind::unpin : Kind::pin);
  // Removal is offered only while that very collection is browsed and holds the entry; for All and
  // Pinned get_if gives null.
  if (const auto* c = std::get_if<ClipboardScope::Collection>(&scope.value); c && item.collectionIDs.contains(c->id))
    out << ClipboardAction::make(Kind::removeFrom, c->id);
  out << ClipboardAction::make(Kind::remove);
  return out;
}

QList<ClipboardAction> collectionActions(const Item& item) {
  QList<ClipboardAction> out;
  for (const ClipboardCollection& c : ClipboardCollections::shared().all())
    if (!item.collectionIDs.contains(c.id)) out << ClipboardAction::make(Kind::addTo, c.id);
  // Stays last, since the menu draws its separator just before this choice when collections
  // precede it.
  out << ClipboardAction::make(Kind::newCollection);
  return out;
}

QList<std::pair<QString, ClipboardAction>> titledActions(const Item& item, const ClipboardScope& scope) {
  QList<std::pair<QString, ClipboardAction>> out;
  for (const ClipboardAction& a : actions(item, scope)) out << std::pair{a.title(), a};
  // The prefix keeps a collection named Copy apart from the Copy action; the new-collection choice
  // gets it too.
  for (const ClipboardAction& a : collectionActions(item))
    out << std::pair{QStringLiteral("Add to Collection/") + a.title(), a};
  return out;
}

QString run(const ClipboardAction& action, const QString& itemID, const ClipboardBrowser::EngineHooks& engine) {
  ClipboardHistory& history = ClipboardHistory::shared();
  // The id can outlive its entry, for instance in a menu that is still open, so a missing entry
  // ends the run before anything is changed.
  const std::optional<Item> item = history.item(itemID);
  if (!item) return QStringLiteral("that entry is no longer in the history");
  switch (action.kind) {
    case Kind::copy:
      history.copyOut(*item);
      return finish(QStringLiteral("copied"));
    case Kind::copyPlainText:
      history.copyOutPlainText(*item);
      return finish(QStringLiteral("copied as plain text"));
    case Kind::quickLook: {
      const auto file = ClipboardBrowser::previewFile(*item);
      if (!file) return QStringLiteral("There is nothing to preview for this entry.");
      return engine.preview ? engine.preview(*file) : QString();
    }
    case Kind::pin:
    case Kind::unpin: {
      // The flag is set from the chosen kind rather than flipped, so pinning an already pinned
      // entry leaves it pinned.
      const bool pinned = action.kind == Kind::pin;
      history.update(itemID, [pinned](Item& i) { i.pinned = pinned; });
      redraw(engine);
      return pinned ? QStringLiteral("pinned") : QStringLiteral("unpinned");
    }
    case Kind::addTo:
      ClipboardCollections::shared().add(itemID, action.collectionID);
      redraw(engine);
      return QStringLiteral("added to ") + collectionName(action.collectionID).value_or(action.collectionID);
    case Kind::removeFrom:
      ClipboardCollections::shared().remove(itemID, action.collectionID);
      if (engine.refresh) engine.refresh(true);
      return QStringLiteral("removed from ") + collectionName(action.collectionID).value_or(action.collectionID);
    case Kind::newCollection:
      // This only starts the naming. The collection is created, and the entry added to it, when
      // the row with the typed name is activated in ClipboardBrowser.
      if (engine.startNaming) engine.startNaming(itemID);
      return QStringLiteral("naming a new collection");
    case Kind::remove:
      history.remove(itemID);
      if (engine.refresh) engine.refresh(true);
      return QStringLiteral("deleted");
  }
  return QString();
}

}  // namespace ClipboardActions
