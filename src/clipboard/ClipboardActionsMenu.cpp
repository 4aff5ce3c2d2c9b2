#include "clipboard/ClipboardActionsMenu.h"

#include <QMenu>

#include "foundation/MainThread.h"
#include "platform/PlatformWords.h"

namespace ClipboardActionsMenu {
namespace {
using Kind = ClipboardAction::Kind;

// The keys as the footer writes them, in glyphs that the one mapping turns into this desktop's words.
QString glyphsFor(Kind kind) {
  switch (kind) {
    case Kind::copy: return QStringLiteral("\u21a9");
    case Kind::quickLook: return QStringLiteral("\u2318Y");
    case Kind::pin:
    case Kind::unpin: return QStringLiteral("\u2318P");
    case Kind::remove: return QStringLiteral("\u2318\u232b");
    default: return {};
  }
}

// Command in the panel is the Control key on these desktops.
QKeySequence keyFor(Kind kind) {
  switch (kind) {
    case Kind::copy: return QKeySequence(Qt::Key_Return);
    case Kind::quickLook: return QKeySequence(Qt::CTRL | Qt::Key_Y);
    case Kind::pin:
    case Kind::unpin: return QKeySequence(Qt::CTRL | Qt::Key_P);
    case Kind::remove: return QKeySequence(Qt::CTRL | Qt::Key_Backspace);
    default: return QKeySequence();
  }
}

// The title as written, its key after a tab (the menu then draws those words instead of Qt's own
// key names, so menu and footer say "Enter" alike).
void add(QMenu* menu, const QString& title, const ClipboardAction& action, const QString& itemID,
         const ClipboardBrowser::EngineHooks& engine) {
  const QString glyphs = glyphsFor(action.kind);
  QString text = title;
  if (!glyphs.isEmpty()) text += u'\t' + PlatformWords::keys(glyphs);
  QAction* item = menu->addAction(text);
  if (const QKeySequence key = keyFor(action.kind); !key.isEmpty()) {
    item->setShortcut(key);
    item->setShortcutVisibleInContextMenu(true);
  }
  QObject::connect(item, &QAction::triggered, item, [action, itemID, engine] {
    Q_ASSERT(MainThread::isCurrent());
    ClipboardActions::run(action, itemID, engine);
  });
}
}  // namespace

QMenu* make(const SearchResult& row, const ClipboardScope& scope, const ClipboardBrowser::EngineHooks& engine,
            QWidget* parent) {
  if (!row.id.startsWith(QStringLiteral("clip:"))) return nullptr;
  const QString itemID = row.id.mid(5);
  const auto item = ClipboardHistory::shared().item(itemID);
  if (!item) return nullptr;
  auto* menu = new QMenu(parent);
  for (const ClipboardAction& action : ClipboardActions::actions(*item, scope)) {
    if (action.kind == Kind::remove) continue;
    add(menu, action.title(), action, itemID, engine);
    if (action.kind != Kind::pin && action.kind != Kind::unpin) continue;
    QMenu* collections = menu->addMenu(QStringLiteral("Add to Collection"));
    const QList<ClipboardAction> choices = ClipboardActions::collectionActions(*item);
    for (const ClipboardAction& choice : choices) {
      if (choice.kind == Kind::newCollection && !collections->actions().isEmpty()) collections->addSeparator();
      add(collections, choice.title(), choice, itemID, engine);
    }
  }
  menu->addSeparator();
  add(menu, ClipboardAction::make(Kind::remove).title(), ClipboardAction::make(Kind::remove), itemID, engine);
  return menu;
}
}  // namespace ClipboardActionsMenu
