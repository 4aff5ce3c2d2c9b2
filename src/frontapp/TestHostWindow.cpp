/*
 * Keeps one invisible text window for the process and lets callers edit it directly or through
 * marked key presses. The constructor shows the window at zero opacity and installs a filter on
 * the whole application; the filter copies each marked key press into the text view and counts it.
 * Edits, selection and reports all work on the text view's own cursor, so a change made by one is
 * what the next one sees.
 */
#include "frontapp/TestHostWindow.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>

#include "platform/x11/SyntheticKeys.h"

TestHostWindow& TestHostWindow::ensure() {
  if (TestHostWindow* host = existing()) return *host;
  // Never deleted: the host lives as long as the process.
  return *new TestHostWindow;
}

// The base class holds the pointer. The cast gives null when there is no host and also when the
// registered host is of another type; ensure() then makes a new one.
TestHostWindow* TestHostWindow::existing() { return dynamic_cast<TestHostWindow*>(TextTestHost::existing()); }

TestHostWindow::TestHostWindow()
    // A tooltip-type window is shown without ever becoming the active window, on every platform
    // plugin; the keys it gets are fed to its text view directly.
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setGeometry(0, 0, 420, 160);
  textView_ = new QPlainTextEdit(this);
  textView_->setGeometry(0, 0, 420, 160);
  setWindowOpacity(0.0);
  show();
  textView_->setFocus(Qt::OtherFocusReason);
  // The key monitor: marked keystrokes anywhere in the program are fed into the text view.
  qApp->installEventFilter(this);
}

bool TestHostWindow::eventFilter(QObject* watched, QEvent* event) {
  // The copy sent below passes through this application-wide filter again; feeding_ lets it go on
  // to the text view instead of being taken and counted twice.
  if (event->type() != QEvent::KeyPress || feeding_) return QWidget::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  if (!OwnProcessKeys::isMarked(key)) return QWidget::eventFilter(watched, event);
  ++keystrokesReceived_;
  feeding_ = true;
  QKeyEvent copy(key->type(), key->key(), key->modifiers(), key->nativeScanCode(), key->nativeVirtualKey(),
                 key->nativeModifiers(), key->text(), key->isAutoRepeat(), key->count(), key->device());
  QCoreApplication::sendEvent(textView_, &copy);
  feeding_ = false;
  // Stops the original event from reaching the widget it was sent to, so a marked key edits the
  // host alone.
  return true;
}

void TestHostWindow::setText(const QString& text) {
  textView_->setPlainText(text);
  QTextCursor cursor = textView_->textCursor();
  cursor.movePosition(QTextCursor::End);
  textView_->setTextCursor(cursor);
}

bool TestHostWindow::select(qint64 location, qint64 length) {
  const qint64 size = textView_->toPlainText().size();
  // Subtracting instead of adding keeps very large values from overflowing. In a text of 10 units,
  // location 8 with length 3 fails because 3 > 2, while location 10 with length 0 is a valid empty
  // selection.
  if (location < 0 || length < 0 || location > size || length > size - location) return false;
  QTextCursor cursor = textView_->textCursor();
  cursor.setPosition(int(location));
  cursor.setPosition(int(location + length), QTextCursor::KeepAnchor);
  textView_->setTextCursor(cursor);
  return true;
}

QString TestHostWindow::selectedText() const {
  const QTextCursor cursor = textView_->textCursor();
  // Cut from the plain text because QTextCursor::selectedText() returns paragraph breaks as U+2029
  // instead of line feeds.
  const QString text = textView_->toPlainText();
  if (cursor.selectionEnd() > text.size()) return QString();
  return text.mid(cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart());
}

QString TestHostWindow::describe() const {
  const QTextCursor cursor = textView_->textCursor();
  QString shown = textView_->toPlainText();
  shown.replace(u'\n', QChar(0x23CE));
  QString alpha = QString::number(windowOpacity());
  // QString::number turns 0.0 into "0"; the suffix makes the report read "0.0".
  if (!alpha.contains(u'.') && !alpha.contains(u'e')) alpha += QStringLiteral(".0");
  QStringList lines;
  lines << QStringLiteral("hostText: ") + shown;
  lines << QStringLiteral("hostSelection: %1,%2")
               .arg(cursor.selectionStart())
               .arg(cursor.selectionEnd() - cursor.selectionStart());
  lines << QStringLiteral("hostSelected: ") + selectedText();
  lines << QStringLiteral("hostKeystrokesReceived: ") + QString::number(keystrokesReceived_);
  lines << QStringLiteral("hostIsKey: ") + (isActiveWindow() ? QStringLiteral("true") : QStringLiteral("false"));
  lines << QStringLiteral("hostAlpha: ") + alpha;
  return lines.join(u'\n');
}

void TestHostWindow::insertText(const QString& text) { textView_->insertPlainText(text); }

void TestHostWindow::deleteBackward() {
  QTextCursor cursor = textView_->textCursor();
  // With a selection this deletes the selection; at the start of the text it does nothing.
  cursor.deletePreviousChar();
  textView_->setTextCursor(cursor);
}

void TestHostWindow::moveLeft() {
  QTextCursor cursor = textView_->textCursor();
  // With a selection the cursor goes to its start, as the Left arrow does.
  if (cursor.hasSelection()) cursor.setPosition(cursor.selectionStart());
  else cursor.movePosition(QTextCursor::Left);
  textView_->setTextCursor(cursor);
}
