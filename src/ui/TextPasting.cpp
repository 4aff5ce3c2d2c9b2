#include "ui/TextPasting.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>

#include "platform/x11/Pasteboard.h"
#include "platform/x11/PrimarySelection.h"

namespace {
// A field holds at most this much pasted text; a larger copy pastes nothing.
constexpr qint64 kMostBytes = 16 * 1024 * 1024;
// The wait for the selection's owner at a middle click: a person waits that long for a paste.
constexpr int kSelectionWaitMs = 1000;

// The editable field an event's receiver is or stands for (a text box receives its mouse on its
// viewport); nothing for anything else and a read-only field.
QWidget* editableField(QObject* receiver) {
  QWidget* widget = qobject_cast<QWidget*>(receiver);
  if (!widget) return nullptr;
  if (auto* line = qobject_cast<QLineEdit*>(widget)) return line->isReadOnly() ? nullptr : line;
  for (QWidget* w : {widget, widget->parentWidget()}) {
    if (auto* edit = qobject_cast<QTextEdit*>(w)) return edit->isReadOnly() ? nullptr : edit;
    if (auto* edit = qobject_cast<QPlainTextEdit*>(w)) return edit->isReadOnly() ? nullptr : edit;
  }
  return nullptr;
}

void insert(QWidget* field, const QString& text) {
  if (text.isEmpty() || !editableField(field)) return;
  if (auto* line = qobject_cast<QLineEdit*>(field)) line->insert(text);
  else if (auto* edit = qobject_cast<QTextEdit*>(field)) edit->insertPlainText(text);
  else if (auto* edit = qobject_cast<QPlainTextEdit*>(field)) edit->insertPlainText(text);
}

bool hasSelection(QWidget* field) {
  if (auto* line = qobject_cast<QLineEdit*>(field))
    return line->hasSelectedText() && line->echoMode() == QLineEdit::Normal;
  if (auto* edit = qobject_cast<QTextEdit*>(field)) return edit->textCursor().hasSelection();
  if (auto* edit = qobject_cast<QPlainTextEdit*>(field)) return edit->textCursor().hasSelection();
  return false;
}

// The field's editing menu, as the toolkit's own but for its Paste, which reads the clipboard
// only when chosen.
void showMenu(QWidget* field, const QPoint& at) {
  auto* line = qobject_cast<QLineEdit*>(field);
  auto* edit = qobject_cast<QTextEdit*>(field);
  auto* plain = qobject_cast<QPlainTextEdit*>(field);
  QTextDocument* document = edit ? edit->document() : plain ? plain->document() : nullptr;
  const bool selected = hasSelection(field);
  const bool empty = line ? line->text().isEmpty() : document->isEmpty();
  QMenu menu(field);
  const auto add = [&](const QString& title, const QKeySequence& keys, bool enabled, const std::function<void()>& act) {
    QAction* action = menu.addAction(title, act);
    action->setShortcut(keys);
    action->setEnabled(enabled);
  };
  QPointer<QWidget> target(field);
  // Each kind of field has a slot of this name for the edit.
  const auto slot = [target](const char* name) {
    return [target, name] {
      if (target) QMetaObject::invokeMethod(target, name);
    };
  };
  add(QStringLiteral("Undo"), QKeySequence::Undo, line ? line->isUndoAvailable() : document->isUndoAvailable(),
      slot("undo"));
  add(QStringLiteral("Redo"), QKeySequence::Redo, line ? line->isRedoAvailable() : document->isRedoAvailable(),
      slot("redo"));
  menu.addSeparator();
  add(QStringLiteral("Cut"), QKeySequence::Cut, selected, slot("cut"));
  add(QStringLiteral("Copy"), QKeySequence::Copy, selected, slot("copy"));
  add(QStringLiteral("Paste"), QKeySequence::Paste, true, [target] {
    if (target) TextPasting::pasteClipboard(target);
  });
  add(QStringLiteral("Delete"), {}, selected, [=] {
    if (line) line->del();
    else if (edit) edit->textCursor().removeSelectedText();
    else plain->textCursor().removeSelectedText();
  });
  menu.addSeparator();
  add(QStringLiteral("Select All"), QKeySequence::SelectAll, !empty, slot("selectAll"));
  menu.exec(at);
}

// A middle click pastes the selected text where it was made, as X11 does, once read.
void pasteSelectionAt(QWidget* field, const QPoint& where) {
  if (auto* line = qobject_cast<QLineEdit*>(field)) {
    line->deselect();
    line->setCursorPosition(line->cursorPositionAt(where));
  } else if (auto* edit = qobject_cast<QTextEdit*>(field)) {
    edit->setTextCursor(edit->cursorForPosition(where));
  } else if (auto* edit = qobject_cast<QPlainTextEdit*>(field)) {
    edit->setTextCursor(edit->cursorForPosition(where));
  }
  QPointer<QWidget> target(field);
  PrimarySelection::shared().readText(kSelectionWaitMs, [target](const std::optional<QString>& text) {
    if (target && text) insert(target, *text);
  });
}

class PasteFilter final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* receiver, QEvent* event) override {
    switch (event->type()) {
      case QEvent::KeyPress:
      case QEvent::ShortcutOverride: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (!key->matches(QKeySequence::Paste)) return false;
        QWidget* field = editableField(receiver);
        if (!field) return false;
        if (event->type() == QEvent::ShortcutOverride) {
          // The field takes its paste key before any shortcut of its window does.
          event->accept();
          return true;
        }
        TextPasting::pasteClipboard(field);
        return true;
      }
      case QEvent::ContextMenu: {
        QWidget* field = editableField(receiver);
        // A field that has a menu of its own, or none, keeps it.
        if (!field || field->contextMenuPolicy() != Qt::DefaultContextMenu) return false;
        showMenu(field, static_cast<QContextMenuEvent*>(event)->globalPos());
        return true;
      }
      case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::MiddleButton) return false;
        QWidget* field = editableField(receiver);
        if (!field) return false;
        pasteSelectionAt(field, mouse->position().toPoint());
        return true;
      }
      default:
        return false;
    }
  }
};
}  // namespace

namespace TextPasting {
void install() {
  static PasteFilter* filter = nullptr;
  if (filter || !qApp) return;
  filter = new PasteFilter(qApp);
  qApp->installEventFilter(filter);
}

void pasteClipboard(QWidget* field) {
  QPointer<QWidget> target(field);
  Pasteboards::general().readText(kMostBytes, [target](const Pasteboard::Text& clipboard) {
    if (target) insert(target, clipboard.text);
  });
}
}  // namespace TextPasting
