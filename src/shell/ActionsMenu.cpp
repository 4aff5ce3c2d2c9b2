#include "shell/ActionsMenu.h"
#include "foundation/Text.h"
#include "platform/PlatformWords.h"

#include <QMenu>

QString ActionsMenuReport::describe() const {
  return QStringList{
      QStringLiteral("actions: ") + titles.join(QStringLiteral(", ")),
      QStringLiteral("actionsOrigin: %1, %2").arg(qint64(origin.x())).arg(qint64(origin.y())),
      QStringLiteral("actionsBesideRow: ") + Text::boolean(besideSelectedRow),
      QStringLiteral("actionsOnRightHalf: ") + Text::boolean(onRightHalf),
      QStringLiteral("actionsRow: ") + QString::number(rowIndex),
  }.join(u'\n');
}

namespace ActionsMenu {
// Command is the Control key on these desktops.
QKeySequence keyEquivalent(ResultAction action) {
  switch (action) {
    case ResultAction::open: return QKeySequence(Qt::Key_Return);
    case ResultAction::revealInFinder: return QKeySequence(Qt::CTRL | Qt::Key_Return);
    case ResultAction::openContainingFolder: return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Return);
    case ResultAction::copyFile:
    case ResultAction::copyText:
    case ResultAction::copyAddress: return QKeySequence(Qt::CTRL | Qt::Key_C);
    case ResultAction::copyPath: return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C);
    case ResultAction::copyName: return QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_C);
    case ResultAction::askAboutFile: return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A);
    case ResultAction::attachToQuestion: return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O);
    case ResultAction::preview: return QKeySequence(Qt::CTRL | Qt::Key_Y);
    case ResultAction::assignShortcut: return {};
  }
  return {};
}

namespace {
QString footerGlyphs(ResultAction action) {
  switch (action) {
    case ResultAction::open: return QStringLiteral("↩");
    case ResultAction::revealInFinder: return QStringLiteral("⌘↩");
    case ResultAction::openContainingFolder: return QStringLiteral("⌘⇧↩");
    case ResultAction::copyFile:
    case ResultAction::copyText:
    case ResultAction::copyAddress: return QStringLiteral("⌘C");
    case ResultAction::copyPath: return QStringLiteral("⌘⇧C");
    case ResultAction::copyName: return QStringLiteral("⌘⌥C");
    case ResultAction::askAboutFile: return QStringLiteral("⌘⇧A");
    case ResultAction::attachToQuestion: return QStringLiteral("⌘⇧O");
    case ResultAction::preview: return QStringLiteral("⌘Y");
    case ResultAction::assignShortcut: return {};
  }
  return {};
}
}  // namespace

QString footerKey(ResultAction action) { return PlatformWords::keys(footerGlyphs(action)); }

QString itemText(ResultAction action, const QString& title) {
  const QString key = footerKey(action);
  // With a tab in its text the menu draws what follows it instead of Qt's own key names
  // ("Return"), so the footer's "Ctrl+Enter" is the menu's too.
  return key.isEmpty() ? title : title + u'\t' + key;
}

QStringList titles(const QMenu& menu) {
  QStringList out;
  for (const QAction* action : menu.actions())
    if (!action->isSeparator()) out << action->text().section(u'\t', 0, 0);
  return out;
}
}  // namespace ActionsMenu
