/*
 * A frameless, see-through line edit that takes its colours from Glass and reports the user's
 * edits through a callback. Pasting goes through TextPasting, and events that may alter the
 * appearance lead back to applyColours().
 */
#include "ui/BrevaneTextField.h"

#include <QEvent>
#include <QKeyEvent>

#include "ui/Glass.h"
#include "ui/TextPasting.h"

BrevaneTextField::BrevaneTextField(QWidget* parent) : QLineEdit(parent) {
  setFrame(false);
  setAttribute(Qt::WA_MacShowFocusRect, false);
  setAttribute(Qt::WA_TranslucentBackground);
  setAutoFillBackground(false);
  setFont(Glass::systemFont(22));
  setTextMargins(0, 0, 0, 0);
  applyColours();
  // Only the user's edits: programmatic changes of the text are not reported.
  connect(this, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (onTextChange) onTextChange(text);
  });
}

bool BrevaneTextField::isEditing() const { return hasFocus(); }

void BrevaneTextField::setPlaceholder(const QString& text) {
  if (placeholderText() != text) setPlaceholderText(text);
}

// Hides QLineEdit's slot, which is not virtual, so the base class's own key handling would not
// call this one. keyPressEvent() therefore catches the paste keys first.
void BrevaneTextField::paste() {
  if (!isReadOnly()) TextPasting::pasteClipboard(this);
}

void BrevaneTextField::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Paste)) {
    paste();
    event->accept();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

void BrevaneTextField::changeEvent(QEvent* event) {
  QLineEdit::changeEvent(event);
  if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange ||
      event->type() == QEvent::ParentChange) {
    // Setting the palette sends another PaletteChange before applyColours() returns; without this
    // guard the two would call each other without end.
    static thread_local bool applying = false;
    if (applying) return;
    applying = true;
    applyColours();
    applying = false;
  }
}

void BrevaneTextField::applyColours() {
  QPalette p = palette();
  p.setColor(QPalette::Base, Qt::transparent);
  p.setColor(QPalette::Window, Qt::transparent);
  // Resolved against this widget, so an appearance chosen on a parent or the window counts. That
  // is why a change of parent also applies the colours again.
  p.setColor(QPalette::Text, Glass::labelColor().in(this));
  p.setColor(QPalette::PlaceholderText, Glass::tertiaryLabelColor().in(this));
  QColor selection = Glass::accentColor();
  selection.setAlphaF(0.35);
  p.setColor(QPalette::Highlight, selection);
  p.setColor(QPalette::HighlightedText, Glass::labelColor().in(this));
  setPalette(p);
}
