#pragma once
// The actions menu of a clipboard row: the entry's actions with their keys, the "Add to
// Collection" submenu, and "Delete from History" last. Main thread.
#include "clipboard/ClipboardActions.h"

class QMenu;
class QWidget;

namespace ClipboardActionsMenu {
// Nothing when the row is not a clipboard row or its entry is gone. The hooks reach the engine
// weakly, so a menu that outlives it does nothing when picked.
QMenu* make(const SearchResult& row, const ClipboardScope& scope, const ClipboardBrowser::EngineHooks& engine,
            QWidget* parent = nullptr);
}  // namespace ClipboardActionsMenu
