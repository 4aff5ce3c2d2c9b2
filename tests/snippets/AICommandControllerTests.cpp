// The AI command panel's controller against a working application of the test's: what Return
// does with a result when the application is a terminal, and the sentence for an empty selection.
#include <gtest/gtest.h>

#include "foundation/MainThread.h"
#include "frontapp/WorkingApplication.h"
#include "platform/x11/RunningApplications.h"
#include "snippets/AICommandController.h"
#include "snippets/AICommandPanel.h"
#include "support/DesktopDoubles.h"

namespace {
constexpr qint64 kOther = 4242;

class AICommandControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qunsetenv("BREVANE_CONTROL");
    RunningApplications::setSharedForTesting(RunningApplications::makeSimulated());
    working().resetForTesting();
    working().isTrusted = [] { return false; };
    working().canPostKeys = [] { return true; };
    working().frontWindowNames = [this] { return QStringList{frontClass}; };
    working().primaryText = [](auto done) { done(std::nullopt); };
    working().toolkitCopies = [] { return true; };
    working().pasteboard = &board;
    working().pasteRestoreDelayMs = 0;
    auto recording = std::make_unique<RecordingKeys>();
    keys = recording.get();
    keys->front = [] { return kOther; };
    SyntheticKeys::setSharedForTesting(std::move(recording));
    controller().replaceDelayMs = 0;
  }
  void TearDown() override {
    controller().cancel();
    SyntheticKeys::setSharedForTesting(nullptr);
    working().resetForTesting();
    RunningApplications::setSharedForTesting(nullptr);
  }
  static WorkingApplication& working() { return WorkingApplication::shared(); }
  static AICommandController& controller() { return AICommandController::shared(); }
  static void target(const char* name) {
    RunningApplication app;
    app.processIdentifier = kOther;
    app.localizedName = QString::fromUtf8(name);
    working().remember(app);
  }
  // A result on show, as after an answer came.
  static void showResult(const QString& answer) {
    controller().state = AICommandController::State::result;
    controller().answerOrMessage = answer;
  }

  QString frontClass = QStringLiteral("Gedit");
  RecordingKeys* keys = nullptr;
  MemoryPasteboard board;
};

TEST_F(AICommandControllerTest, ReturnOnAResultForATerminalCopiesItAndSaysSo) {
  target("XTerm");
  frontClass = QStringLiteral("XTerm");
  showResult(QStringLiteral("ls -la /\n"));
  // The footer says what Return does there.
  controller().view()->refresh();
  EXPECT_EQ(controller().view()->footerText(), "Enter  Copy result     Ctrl+C  Copy     Esc  Cancel");
  controller().acceptResult();
  MainThread::pump(300);
  // No paste key reaches the terminal, which would run the text as a command.
  EXPECT_TRUE(keys->log.isEmpty()) << keys->log.join(u',').toStdString();
  EXPECT_EQ(board.string(), "ls -la /\n");
  EXPECT_EQ(controller().state, AICommandController::State::message);
  EXPECT_EQ(controller().answerOrMessage,
            "The result is on the clipboard: Brevane puts no text into a terminal, where it could run as a command.");
  EXPECT_EQ(controller().lastOutcome, "copied to the clipboard instead, since the window is a terminal");

  // In an editor the result still takes the selection's place, by a paste.
  target("Gedit");
  frontClass = QStringLiteral("Gedit");
  showResult(QStringLiteral("better text"));
  controller().view()->refresh();
  EXPECT_EQ(controller().view()->footerText(), "Enter  Replace selection     Ctrl+C  Copy     Esc  Cancel");
  controller().acceptResult();
  MainThread::pump(300);
  EXPECT_EQ(controller().state, AICommandController::State::closed);
  EXPECT_EQ(keys->log.size(), 1);
}

TEST_F(AICommandControllerTest, AnEmptySelectionNamesTheApplicationOnlyWhenItHasAName) {
  for (const auto& [name, sentence] :
       {std::pair{"Gedit", "No text is selected in Gedit. Select some text first, then try again."},
        std::pair{"", "No text is selected. Select some text first, then try again."}}) {
    // An application nobody has named yet: the panel opened with none remembered.
    working().name = QString::fromUtf8(name);
    controller().open(QString(), std::nullopt);
    EXPECT_EQ(controller().state, AICommandController::State::message);
    EXPECT_EQ(controller().answerOrMessage, sentence);
  }
}
}  // namespace
