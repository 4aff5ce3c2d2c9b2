#pragma once
// The actions menu of a row: every action the engine offers for it, each with its key, and the
// record of the last menu shown that the control channel reads back.
#include <QKeySequence>
#include <QPointF>
#include <QStringList>

#include "foundation/SearchResult.h"

class QMenu;

struct ActionsMenuReport {
  QStringList titles;
  QPointF origin;  // in the content view, y upwards
  bool besideSelectedRow = false;
  int rowIndex = 0;
  bool onRightHalf = false;
  // Five lines joined with line feeds.
  QString describe() const;
};

namespace ActionsMenu {
// The key equivalent of an action in the menu (empty for actions without one).
QKeySequence keyEquivalent(ResultAction action);
// The key of an action in the footer hints in this desktop's words ("Enter", "Ctrl+Shift+C"), or
// nothing.
QString footerKey(ResultAction action);
// A menu item's text: the action's title on its row and, after a tab, its key in the footer's
// words, so the menu and the footer name the same keys ("Copy Path\tCtrl+Shift+C").
QString itemText(ResultAction action, const QString& title);
// The menu items' titles, in order, without their keys (separators left out).
QStringList titles(const QMenu& menu);
}  // namespace ActionsMenu
