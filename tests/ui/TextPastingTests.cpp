// The program's own text fields paste through its clipboard reader, never the toolkit's, which
// asks the clipboard's owner on the main thread: by the paste keys, by their menu (which reads
// nothing until Paste is chosen) and by a middle click (the selected text).
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>

#include "platform/x11/Pasteboard.h"
#include "platform/x11/PrimarySelection.h"
#include "ui/TextPasting.h"

namespace {
QString textOf(QWidget* field) {
  if (auto* line = qobject_cast<QLineEdit*>(field)) return line->text();
  if (auto* edit = qobject_cast<QTextEdit*>(field)) return edit->toPlainText();
  return qobject_cast<QPlainTextEdit*>(field)->toPlainText();
}

// The widget that receives a field's mouse: a text box's viewport.
QWidget* mouseTarget(QWidget* field) {
  if (auto* area = qobject_cast<QAbstractScrollArea*>(field)) return area->viewport();
  return field;
}

class FakeSelection final : public PrimarySelection {
 public:
  std::optional<QString> textOwnedBy(quint64, int) override { return std::nullopt; }
  void readText(int, std::function<void(std::optional<QString>)> done) override { done(QStringLiteral("selected")); }
};

class TextPastingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TextPasting::install();
    QGuiApplication::clipboard()->setText(QStringLiteral("toolkit"));
    Pasteboards::general().setString(QStringLiteral("ours"));
    fields = {new QLineEdit, new QPlainTextEdit, new QTextEdit};
  }
  void TearDown() override {
    qDeleteAll(fields);
    PrimarySelection::setSharedForTesting(nullptr);
  }
  QList<QWidget*> fields;
};
}  // namespace

TEST_F(TextPastingTest, ThePasteKeysAndTheMenuPasteWhatTheProgramsReaderReads) {
  for (QWidget* field : fields) {
    SCOPED_TRACE(field->metaObject()->className());
    QKeyEvent control(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier);
    QApplication::sendEvent(field, &control);
    QKeyEvent shift(QEvent::KeyPress, Qt::Key_Insert, Qt::ShiftModifier);
    QApplication::sendEvent(field, &shift);
    EXPECT_EQ(textOf(field).toStdString(), "oursours");

    // The field's menu: the editing items, and Paste reads only when chosen.
    QStringList titles;
    QTimer::singleShot(0, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu) return;
      for (QAction* action : menu->actions())
        if (!action->isSeparator()) titles << action->text();
      for (QAction* action : menu->actions())
        if (action->text() == u"Paste") action->trigger();
      menu->close();
    });
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(5, 5), field->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(mouseTarget(field), &click);
    EXPECT_EQ(titles.join(u", ").toStdString(), "Undo, Redo, Cut, Copy, Paste, Delete, Select All");
    EXPECT_EQ(textOf(field).toStdString(), "oursoursours");
  }
}

TEST_F(TextPastingTest, AMiddleClickPastesTheSelectedTextAndAReadOnlyFieldTakesNothing) {
  PrimarySelection::setSharedForTesting(std::make_unique<FakeSelection>());
  for (QWidget* field : fields) {
    SCOPED_TRACE(field->metaObject()->className());
    field->resize(300, 100);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), field->mapToGlobal(QPointF(5, 5)), Qt::MiddleButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(mouseTarget(field), &release);
    EXPECT_EQ(textOf(field).toStdString(), "selected");
  }
  auto* line = qobject_cast<QLineEdit*>(fields[0]);
  line->setReadOnly(true);
  QKeyEvent control(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier);
  QApplication::sendEvent(line, &control);
  TextPasting::pasteClipboard(line);
  EXPECT_EQ(line->text().toStdString(), "selected");
}
