#include "ui/TextPasting.h"

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QHash>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>

#include "platform/x11/Pasteboard.h"
#include "platform/x11/PrimarySelection.h"
#include "ui/ScreenNotice.h"

namespace {
// A field holds at most this much pasted text; a larger copy pastes nothing.
constexpr qint64 kMostBytes = 16 * 1024 * 1024;
// The wait for the selection's owner at a middle click: a person waits that long for a paste.
constexpr int kSelectionWaitMs = 1000;

// The editable field an event's receiver is or stands for (a text box receives its mouse on its
// viewport, and an editable combo box its line's keys and keyboard menu, which it hands to the
// line by calling it directly, past this filter); nothing for anything else and a read-only field.
QWidget* editableField(QObject* receiver) {
  QWidget* widget = qobject_cast<QWidget*>(receiver);
  if (!widget) return nullptr;
  if (auto* box = qobject_cast<QComboBox*>(widget)) widget = box->isEditable() ? box->lineEdit() : nullptr;
  if (!widget) return nullptr;
  if (auto* line = qobject_cast<QLineEdit*>(widget)) return line->isReadOnly() ? nullptr : line;
  for (QWidget* w : {widget, widget->parentWidget()}) {
    if (auto* edit = qobject_cast<QTextEdit*>(w)) return edit->isReadOnly() ? nullptr : edit;
    if (auto* edit = qobject_cast<QPlainTextEdit*>(w)) return edit->isReadOnly() ? nullptr : edit;
  }
  return nullptr;
}

// Who says, for a window, why a paste into one of its fields got nothing.
QHash<const QWidget*, std::function<void(const QString&)>>& sayers() {
  static QHash<const QWidget*, std::function<void(const QString&)>> made;
  return made;
}

// Says why nothing was pasted where the user looks: in the field's window's own place for it, or
// else in a notice just under the field, for a few seconds.
void sayNothingPasted(QWidget* field, const QString& sentence) {
  if (!field) return;
  if (const auto said = sayers().constFind(field->window()); said != sayers().constEnd()) {
    (*said)(sentence);
    return;
  }
  ScreenNotice::show(sentence, field);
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
  PrimarySelection::shared().readText(kSelectionWaitMs, [target](const PrimarySelection::Selected& selected) {
    if (!target) return;
    if (selected.text) insert(target, *selected.text);
    else if (selected.unanswered) sayNothingPasted(target, Pasteboard::kUnanswered);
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
        // A field that has a menu of its own, or none, keeps it. A combo box's line has none of
        // its own: the box shows the line's menu, as its own policy says.
        auto* box = field ? qobject_cast<QComboBox*>(field->parentWidget()) : nullptr;
        QWidget* owner = box && box->lineEdit() == field ? box : field;
        if (!field || owner->contextMenuPolicy() != Qt::DefaultContextMenu) return false;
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
  QPointer<QWidget> target(editableField(field));
  if (!target) return;
  Pasteboards::general().readText(kMostBytes, [target](const Pasteboard::Text& clipboard) {
    if (!target) return;
    if (clipboard.unanswered) sayNothingPasted(target, Pasteboard::kUnanswered);
    else insert(target, clipboard.text);
  });
}

void sayNothingPastedIn(QWidget* window, std::function<void(const QString& sentence)> say) {
  if (!window) return;
  if (!say) {
    sayers().remove(window);
    return;
  }
  if (!sayers().contains(window))
    QObject::connect(window, &QObject::destroyed, [window] { sayers().remove(window); });
  sayers().insert(window, std::move(say));
}
}  // namespace TextPasting
