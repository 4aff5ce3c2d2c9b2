// The shortcut recorder field: starting, capturing, refusals and what ends recording.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "ui/HotKeyRecorderView.h"

namespace {
// Key presses and clicks delivered as the window system would deliver them to the field.
void press(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QKeyEvent event(QEvent::KeyPress, key, modifiers);
  QApplication::sendEvent(target, &event);
}

void click(QWidget* target) {
  const QPointF at(target->width() / 2.0, target->height() / 2.0);
  QMouseEvent event(QEvent::MouseButtonPress, at, target->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(target, &event);
}

class RecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto* layout = new QVBoxLayout(&window);
    recorder = new HotKeyRecorderView(HotKeySpec::optionSpace(), &window);
    other = new QLineEdit(&window);
    layout->addWidget(recorder);
    layout->addWidget(other);
    recorder->messageChanged = [this] { ++redraws; };
    window.show();
    QApplication::setActiveWindow(&window);
    recorder->setFocus();
  }
  QLabel* label() const { return recorder->findChild<QLabel*>(); }

  QWidget window;
  HotKeyRecorderView* recorder = nullptr;
  QLineEdit* other = nullptr;
  int redraws = 0;
};

TEST_F(RecorderTest, AClickStartsRecordingAndAnAcceptedShortcutIsShown) {
  EXPECT_EQ(label()->text(), QStringLiteral("Alt+Space"));
  click(recorder);
  EXPECT_TRUE(recorder->isRecording);
  EXPECT_EQ(label()->text(), QStringLiteral("Type a shortcut\u2026"));
  std::optional<HotKeySpec> offered;
  recorder->onCapture = [&offered](const HotKeySpec& spec) -> std::optional<QString> {
    offered = spec;
    return std::nullopt;
  };
  recorder->message = QStringLiteral("old refusal");
  press(recorder, Qt::Key_K, Qt::MetaModifier | Qt::ShiftModifier);
  ASSERT_TRUE(offered);
  EXPECT_EQ(offered->spec(), "shift+cmd+k");
  EXPECT_FALSE(recorder->isRecording);
  EXPECT_EQ(label()->text(), QStringLiteral("Shift+Super+K"));
  EXPECT_TRUE(recorder->message.isEmpty());
  EXPECT_GT(redraws, 0);
}

TEST_F(RecorderTest, ARefusalKeepsTheOldShortcutAndHoldsTheMessage) {
  recorder->onCapture = [](const HotKeySpec&) -> std::optional<QString> { return QStringLiteral("taken"); };
  press(recorder, Qt::Key_Space);
  ASSERT_TRUE(recorder->isRecording);
  press(recorder, Qt::Key_J, Qt::ControlModifier);
  EXPECT_EQ(recorder->message, "taken");
  EXPECT_EQ(recorder->currentSpec, HotKeySpec::optionSpace());
  EXPECT_EQ(label()->text(), QStringLiteral("Alt+Space"));
}

TEST_F(RecorderTest, KeysWithoutANameLeaveTheFieldRecording) {
  press(recorder, Qt::Key_Return);
  ASSERT_TRUE(recorder->isRecording);
  press(recorder, Qt::Key_5, Qt::KeypadModifier);
  press(recorder, Qt::Key_Control, Qt::ControlModifier);
  EXPECT_TRUE(recorder->isRecording);
  press(recorder, Qt::Key_Escape);
  EXPECT_FALSE(recorder->isRecording);
  EXPECT_EQ(recorder->currentSpec, HotKeySpec::optionSpace());
}

TEST_F(RecorderTest, TabMovesOnWhenIdleAndIsRecordedWhileRecording) {
  press(recorder, Qt::Key_Tab);
  EXPECT_TRUE(other->hasFocus());
  recorder->setFocus();
  press(recorder, Qt::Key_Space);
  ASSERT_TRUE(recorder->isRecording);
  press(recorder, Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_EQ(recorder->currentSpec.spec(), "ctrl+tab");
  EXPECT_TRUE(recorder->hasFocus());
}

TEST_F(RecorderTest, LosingTheFocusEndsRecordingWithoutAChange) {
  click(recorder);
  ASSERT_TRUE(recorder->isRecording);
  other->setFocus();
  EXPECT_FALSE(recorder->isRecording);
  EXPECT_EQ(recorder->currentSpec, HotKeySpec::optionSpace());
  recorder->unsetTitle = QStringLiteral("None");
  recorder->redraw();
  EXPECT_EQ(label()->text(), "None");
}
}  // namespace
