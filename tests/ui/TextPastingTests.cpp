// The program's own text fields paste through its clipboard reader, never the toolkit's, which
// asks the clipboard's owner on the main thread: by the paste keys, by their menu (which reads
// nothing until Paste is chosen) and by a middle click (the selected text); an editable combo box
// too, which hands its line its keys and keyboard menu itself. A paste that got nothing from an
// owner that does not answer says so.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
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
#include "ui/ScreenNotice.h"
#include "ui/TextPasting.h"

namespace {
QString textOf(QWidget* field) {
  if (auto* box = qobject_cast<QComboBox*>(field)) return box->currentText();
  if (auto* line = qobject_cast<QLineEdit*>(field)) return line->text();
  if (auto* edit = qobject_cast<QTextEdit*>(field)) return edit->toPlainText();
  return qobject_cast<QPlainTextEdit*>(field)->toPlainText();
}

// The widget that receives a field's mouse: a text box's viewport, a combo box's line.
QWidget* mouseTarget(QWidget* field) {
  if (auto* area = qobject_cast<QAbstractScrollArea*>(field)) return area->viewport();
  if (auto* box = qobject_cast<QComboBox*>(field)) return box->lineEdit();
  return field;
}

QComboBox* editableBox() {
  auto* box = new QComboBox;
  box->setEditable(true);
  box->setInsertPolicy(QComboBox::NoInsert);
  box->setCompleter(nullptr);
  return box;
}

// A selection whose owner gives this text, or lets its answer pass when there is none.
class FakeSelection final : public PrimarySelection {
 public:
  explicit FakeSelection(std::optional<QString> text) : text_(std::move(text)) {}
  std::optional<QString> textOwnedBy(quint64, int) override { return std::nullopt; }
  void readText(int, std::function<void(const Selected&)> done) override { done({text_, !text_}); }

 private:
  std::optional<QString> text_;
};

class TextPastingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TextPasting::install();
    QGuiApplication::clipboard()->setText(QStringLiteral("toolkit"));
    Pasteboards::general().setString(QStringLiteral("ours"));
    fields = {new QLineEdit, new QPlainTextEdit, new QTextEdit, editableBox()};
  }
  void TearDown() override {
    qDeleteAll(fields);
    PrimarySelection::setSharedForTesting(nullptr);
  }
  QList<QWidget*> fields;
};
}  // namespace

// The field's menu, opened by the mouse or the keyboard, with Paste chosen: its items' titles.
QString pasteFromMenu(QWidget* receiver, QContextMenuEvent::Reason reason) {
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
  QContextMenuEvent open(reason, QPoint(5, 5), receiver->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(receiver, &open);
  return titles.join(u", ");
}

TEST_F(TextPastingTest, ThePasteKeysAndTheMenuPasteWhatTheProgramsReaderReads) {
  for (QWidget* field : fields) {
    SCOPED_TRACE(field->metaObject()->className());
    QKeyEvent control(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier);
    QApplication::sendEvent(field, &control);
    QKeyEvent shift(QEvent::KeyPress, Qt::Key_Insert, Qt::ShiftModifier);
    QApplication::sendEvent(field, &shift);
    EXPECT_EQ(textOf(field).toStdString(), "oursours");

    // The field's menu: the editing items, and Paste reads only when chosen; opened by the mouse
    // where it points, and by the menu key on the field that has the focus.
    EXPECT_EQ(pasteFromMenu(mouseTarget(field), QContextMenuEvent::Mouse).toStdString(),
              "Undo, Redo, Cut, Copy, Paste, Delete, Select All");
    EXPECT_EQ(textOf(field).toStdString(), "oursoursours");
    EXPECT_EQ(pasteFromMenu(field, QContextMenuEvent::Keyboard).toStdString(),
              "Undo, Redo, Cut, Copy, Paste, Delete, Select All");
    // And the Edit menu's Paste, which pastes into the field that has the focus.
    TextPasting::pasteClipboard(field);
    EXPECT_EQ(textOf(field).toStdString(), "oursoursoursoursours");
  }
}

TEST_F(TextPastingTest, AMiddleClickPastesTheSelectedTextAndAReadOnlyFieldTakesNothing) {
  PrimarySelection::setSharedForTesting(std::make_unique<FakeSelection>(QStringLiteral("selected")));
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

// The program holding the selection lets its answer pass: a middle click pastes nothing and says
// why, on the window's own line for it where it has one (the panel's status line), else in a
// notice under the field.
TEST_F(TextPastingTest, AMiddleClickThatGotNothingSaysWhy) {
  PrimarySelection::setSharedForTesting(std::make_unique<FakeSelection>(std::nullopt));
  QWidget window;
  auto* said = new QLineEdit(&window);
  QStringList sayings;
  TextPasting::sayNothingPastedIn(&window, [&sayings](const QString& sentence) { sayings << sentence; });
  const auto middleClick = [](QWidget* field) {
    field->resize(300, 100);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), field->mapToGlobal(QPointF(5, 5)), Qt::MiddleButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(mouseTarget(field), &release);
  };
  middleClick(said);
  EXPECT_EQ(said->text().toStdString(), "");
  EXPECT_EQ(sayings, QStringList{Pasteboard::kUnanswered});

  EXPECT_EQ(ScreenNotice::shown().toStdString(), "");
  for (QWidget* field : fields) {
    SCOPED_TRACE(field->metaObject()->className());
    middleClick(field);
    EXPECT_EQ(textOf(field).toStdString(), "");
    EXPECT_EQ(ScreenNotice::shown().toStdString(), Pasteboard::kUnanswered.toStdString());
  }
  EXPECT_EQ(sayings.size(), 1) << "only the window that asked for them hears of its fields";
}
