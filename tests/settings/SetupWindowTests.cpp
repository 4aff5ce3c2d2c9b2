// The setup window in the test process: its views' sizes and sentences, the key check guarded
// against a second press, what closing records on each step, and its key equivalents.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include "foundation/BrevaneSettings.h"
#include "foundation/Defaults.h"
#include "foundation/PrivateStore.h"
#include "platform/x11/Pasteboard.h"
#include "settings/FirstRunSetup.h"
#include "settings/SetupViews.h"
#include "settings/SetupWindow.h"
#include "ui/HotKeyRecorderView.h"
#include "ui/SettingsLabel.h"
#include "updates/UsageData.h"

namespace {
using Step = SetupWindowController::Step;

class SetupWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("BREVANE_HEADLESS", "1");
    qputenv("BREVANE_CONTROL", "1");
    qputenv("BREVANE_SPOTLIGHT_SHORTCUT", "on");
    PrivateStore::remove(PrivateStore::url(QStringLiteral("setup.json")));
    controller = std::make_unique<SetupWindowController>();
    controller->currentHotKey = [this] { return inForce; };
    controller->applyHotKey = [](const HotKeySpec&) -> std::optional<QString> { return std::nullopt; };
  }
  void TearDown() override {
    controller.reset();
    PrivateStore::remove(PrivateStore::url(QStringLiteral("setup.json")));
    qunsetenv("BREVANE_HEADLESS");
    qunsetenv("BREVANE_CONTROL");
    qunsetenv("BREVANE_SPOTLIGHT_SHORTCUT");
  }
  QStringList texts() const {
    QStringList lines = controller->snapshot().split(u'\n');
    lines = lines.mid(4, lines.size() - 5);
    for (QString& line : lines)
      if (line.startsWith(QStringLiteral("  "))) line.remove(0, 2);
    return lines;
  }

  std::unique_ptr<SetupWindowController> controller;
  HotKeySpec inForce = HotKeySpec::optionSpace();
};

TEST_F(SetupWindowTest, DotsKeycapsAndThePicturesPlace) {
  StepDots dots(4);
  EXPECT_EQ(dots.sizeHint(), QSize(52, 7));
  dots.setCurrent(2);
  EXPECT_EQ(dots.accessibleName(), "Step 3 of 4");

  // A picture wider than the window: 1.31 times the window's height, shifted up.
  const QRectF wide = BackdropView::pictureRect(QSizeF(2400, 1000), QSizeF(640, 520));
  EXPECT_NEAR(wide.height(), 681.2, 0.01);
  EXPECT_NEAR(wide.y(), 140 - 0.44 * 681.2, 0.01);
  EXPECT_NEAR(wide.x(), (640 - wide.width()) / 2, 0.01);
  // A tall picture is as wide as the window and never leaves a gap at the bottom.
  const QRectF tall = BackdropView::pictureRect(QSizeF(500, 1000), QSizeF(640, 520));
  EXPECT_EQ(tall.width(), 640);
  EXPECT_GE(tall.bottom(), 520);

  const struct {
    HotKeySpec spec;
    int caps;
    const char* sentence;
  } cases[] = {
      {{40, HotKeySpec::control | HotKeySpec::option | HotKeySpec::shift}, 4, "Press Ctrl+Alt+Shift+K from any app."},
      {{96, 0}, 1, "Press F5 from any app."},
      {HotKeySpec::optionSpace(), 2, "Press Alt+Space from any app."},
  };
  for (const auto& c : cases) {
    inForce = c.spec;
    controller->present(Step::done);
    QWidget* sentence = controller->window()->findChild<QWidget*>(QStringLiteral("sentence"));
    ASSERT_TRUE(sentence);
    EXPECT_EQ(sentence->findChildren<Keycap*>().size(), c.caps) << c.sentence;
    EXPECT_EQ(sentence->accessibleName(), c.sentence);
  }
}

TEST_F(SetupWindowTest, SuperSpaceInForceIsExplainedEvenWhileTheDesktopHoldsIt) {
  inForce = {49, HotKeySpec::command};
  controller->present(Step::welcome);
  const QString snapshot = controller->snapshot();
  EXPECT_TRUE(snapshot.contains("\n  The desktop's shortcut is off, so Super+Space opens Brevane. Click the shortcut to "
                                "record a different one.\n"))
      << snapshot.toStdString();
  EXPECT_TRUE(snapshot.endsWith("buttons: [Open Keyboard Settings] [Continue]"));
}

TEST_F(SetupWindowTest, AKeyIsTrimmedCheckedOnceAndMakesOpenRouterTheAssistant) {
  int checks = 0;
  std::function<void(bool, const QString&)> pending;
  controller->checkThenSave = [&](const QString& key, std::function<void(bool, const QString&)> done) {
    ++checks;
    EXPECT_EQ(key, "sk-or-v1-abc");
    pending = std::move(done);
  };
  controller->present(Step::ai);
  controller->fillKeyField(QStringLiteral("  sk-or-v1-abc \n"));
  controller->saveKey();
  // The field is made again by the rebuild; a second press while the check runs starts nothing.
  controller->fillKeyField(QStringLiteral("sk-or-v1-abc"));
  controller->saveKey();
  EXPECT_EQ(checks, 1);
  EXPECT_TRUE(texts().contains("Checking the key with OpenRouter\u2026"));
  EXPECT_TRUE(controller->snapshot().contains("[Save Key, disabled]"));
  ASSERT_TRUE(pending);
  pending(true, QStringLiteral("Saved in your secret store. Key works."));
  EXPECT_TRUE(texts().contains("Saved in your secret store. Key works. OpenRouter is now the assistant."))
      << texts().join(u'\n').toStdString();
  EXPECT_EQ(AssistantSettings::shared().storedAssistant(), QStringLiteral("apiKey"));
  BrevaneSettings::shared().defaults().remove(QStringLiteral("assistant"));

  // Empty text does nothing; a refused key shows the service's sentence alone.
  controller->fillKeyField(QStringLiteral("   "));
  controller->saveKey();
  EXPECT_EQ(checks, 1);
  controller->fillKeyField(QStringLiteral("sk-or-v1-abc"));
  controller->saveKey();
  pending(false, QStringLiteral("OpenRouter did not accept this key."));
  EXPECT_TRUE(texts().contains("OpenRouter did not accept this key."));
}

// The window's paste key puts the program's clipboard into the focused field, read by the
// program's own reader, never by the toolkit's, which would ask another program's copy on the
// main thread.
TEST_F(SetupWindowTest, ThePasteKeyPastesWhatTheProgramsReaderReads) {
  QGuiApplication::clipboard()->setText(QStringLiteral("toolkit"));
  Pasteboards::general().setString(QStringLiteral("sk-or-ours"));
  controller->present(Step::ai);
  ASSERT_TRUE(controller->keyField);
  controller->keyField->setFocus();
  ASSERT_EQ(controller->window()->focusWidget(), controller->keyField.data());
  QKeyEvent paste(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier);
  QApplication::sendEvent(controller->window(), &paste);
  EXPECT_EQ(controller->keyField->text().toStdString(), "sk-or-ours");
}

TEST_F(SetupWindowTest, ClosingRecordsCompletionAndAppliesChoicesOnlyOnTheLastStep) {
  UsageData& usage = UsageData::shared();
  usage.setEnabled(true);
  controller->present(Step::files);
  controller->window()->close();
  EXPECT_TRUE(FirstRunSetup::isCompleted());
  EXPECT_TRUE(usage.isEnabled());

  controller->present(Step::done);
  ASSERT_TRUE(controller->usageCheckbox);
  EXPECT_EQ(controller->press(QStringLiteral("send anonymous usage counts")), "pressed Send anonymous usage counts");
  EXPECT_TRUE(texts().contains("[ ] Send anonymous usage counts"));
  // Command-W closes as the close button would; Command-Q is not the window's.
  EXPECT_FALSE(controller->window()->performKeyEquivalent(HotKeySpec::command, QStringLiteral("q")));
  EXPECT_TRUE(controller->window()->performKeyEquivalent(HotKeySpec::command, QStringLiteral("w")));
  EXPECT_FALSE(controller->isUp());
  EXPECT_FALSE(usage.isEnabled());
  usage.setEnabled(true);
}

TEST_F(SetupWindowTest, StepsHaveTheirDotsAndPanelTops) {
  const struct {
    const char* raw;
    int dot;
    int top;
  } cases[] = {{"welcome", 1, 226}, {"files", 2, 44}, {"folders", 2, 44}, {"ai", 3, 44}, {"done", 4, 186}};
  for (const auto& c : cases) {
    const auto step = SetupWindowController::stepFromRaw(c.raw);
    ASSERT_TRUE(step) << c.raw;
    EXPECT_EQ(SetupWindowController::rawValue(*step), c.raw);
    EXPECT_EQ(SetupWindowController::dot(*step), c.dot);
    EXPECT_EQ(SetupWindowController::panelTop(*step), c.top);
  }
  EXPECT_FALSE(SetupWindowController::stepFromRaw(QStringLiteral("Welcome")));
}

// A refusal of the recorded shortcut appears under it: the panel makes room for the line, and no
// text of the step is squeezed, cut or drawn under the footer, with the short explanation or the
// long one (while the desktop holds Super+Space).
TEST_F(SetupWindowTest, ARefusalUnderTheShortcutGetsRoomAndCutsNoLine) {
  // A few turns of the event loop: the layouts' requests, then the panel's new place.
  const auto settle = [] {
    for (int turn = 0; turn < 3; ++turn) {
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
    }
  };
  for (const char* desktopHolds : {"off", "on"}) {
    SCOPED_TRACE(desktopHolds);
    qputenv("BREVANE_SPOTLIGHT_SHORTCUT", desktopHolds);
    controller->present(Step::welcome);
    // The step as its first tick leaves it, then the refusal.
    settle();
    ASSERT_TRUE(controller->recorder);
    controller->recorder->message = HotKeySpec{0, 0}.refusalReason().value_or(QStringLiteral("refused"));
    controller->recorder->redraw();
    settle();
    SetupWindow* window = controller->window();
    QWidget* host = window->findChild<QWidget*>(QStringLiteral("stepHost"));
    QWidget* footer = window->findChild<QWidget*>(QStringLiteral("primary"));
    GlassPanel* panel = window->findChild<GlassPanel*>();
    ASSERT_TRUE(host && footer && panel);
    const QRect panelRect(panel->mapTo(window, QPoint()), panel->size());
    const int footerTop = footer->mapTo(window, QPoint()).y();
    QStringList shownTexts;
    for (SettingsLabel* line : host->findChildren<SettingsLabel*>()) {
      if (!line->isVisibleTo(window) || line->text().isEmpty()) continue;
      shownTexts << line->text();
      const QRect drawn(line->mapTo(window, QPoint()), line->size());
      const std::string which = line->text().toStdString();
      EXPECT_GE(drawn.height(), line->sizeHint().height()) << "squeezed: " << which;
      EXPECT_GE(drawn.top(), panelRect.top()) << "above the panel: " << which;
      EXPECT_LE(drawn.bottom(), footerTop) << "under the footer: " << which;
    }
    // The title, the text, the shortcut's label, the refusal and the explanation.
    EXPECT_EQ(shownTexts.size(), 5) << shownTexts.join(u'|').toStdString();
    EXPECT_LE(panelRect.top(), SetupWindowController::panelTop(Step::welcome));
    // Without the refusal the panel goes back down, to the step's own place where the short
    // explanation leaves room.
    controller->recorder->message.clear();
    controller->recorder->redraw();
    settle();
    if (QByteArray(desktopHolds) == "off") {
      EXPECT_EQ(panel->mapTo(window, QPoint()).y(), SetupWindowController::panelTop(Step::welcome));
    }
  }
}
}  // namespace
