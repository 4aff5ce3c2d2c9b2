#pragma once
// What can be done with one clipboard entry in the browser (copy, copy as plain text, preview,
// pin, collections, delete): which actions an entry offers, their titles, and the runner that
// carries one out and says in a few lower-case words what it did. The menu built from them is
// in ClipboardActionsMenu. Main thread.
#include <QList>
#include <QString>
#include <utility>
#include <variant>

#include "clipboard/ClipboardBrowser.h"

struct ClipboardAction {
  enum class Kind { addTo, removeFrom, copy, copyPlainText, quickLook, pin, unpin, newCollection, remove };
  Kind kind = Kind::copy;
  QString collectionID;  // addTo and removeFrom only

  static ClipboardAction make(Kind kind, QString collectionID = {}) { return {kind, std::move(collectionID)}; }
  QString title() const;
  bool operator==(const ClipboardAction&) const = default;
};

namespace ClipboardActions {
// The entry's own actions, in menu order.
QList<ClipboardAction> actions(const ClipboardHistory::Item& item, const ClipboardScope& scope);
// One "add to" per collection that does not hold the entry yet, then the new collection.
QList<ClipboardAction> collectionActions(const ClipboardHistory::Item& item);
// Every action with the title the control channel names it by.
QList<std::pair<QString, ClipboardAction>> titledActions(const ClipboardHistory::Item& item,
                                                         const ClipboardScope& scope);
QString run(const ClipboardAction& action, const QString& itemID, const ClipboardBrowser::EngineHooks& engine);
}  // namespace ClipboardActions
