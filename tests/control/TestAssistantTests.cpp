#include <gtest/gtest.h>

#include <QSemaphore>
#include <mutex>

#include "control/TestAssistant.h"
#include "foundation/SerialQueue.h"
#include "platform/PlatformWords.h"
#include "support/TestEnvironment.h"

namespace {
// All tests use the one shared assistant, so it is reset on both sides of each: a mode or failure
// left behind would change the next answers.
class FakeAssistantTest : public ::testing::Test {
 protected:
  void SetUp() override { fake().resetForTesting(); }
  void TearDown() override { fake().resetForTesting(); }
  static TestAssistant& fake() { return TestAssistant::shared(); }
};
}  // namespace

TEST_F(FakeAssistantTest, SplitsIntoAtMostThreePieces) {
  // Ten characters come as 4, 4 and 2, but three stay in one piece, and empty text still gives one
  // empty piece. The last case is eight code units but four characters: cutting by units, 3, 3 and
  // 2, would part a letter from its accent.
  const std::pair<QString, QStringList> cases[] = {
      {"ECHO: hi", {"ECH", "O: ", "hi"}},
      {"abcdefghij", {"abcd", "efgh", "ij"}},
      {"abcd", {"ab", "cd"}},
      {"abc", {"abc"}},
      {"", {""}},
      {"e\u0301e\u0301e\u0301e\u0301", {"e\u0301e\u0301", "e\u0301e\u0301"}},
  };
  for (const auto& [text, pieces] : cases) EXPECT_EQ(TestAssistant::split(text, 3), pieces) << text.toStdString();
}

TEST_F(FakeAssistantTest, FamilyCommands) {
  const QString shared = PlatformWords::sharedFolder();
  const QString fixture = TestEnvironment::writeFile(shared + "reply.txt", "from a file\n");
  const QString outside = TestEnvironment::writeFile(TestEnvironment::makeFolder("private") + "/secret.txt", "no");
  // These two bytes are not valid UTF-8, so the file is refused although it lies in the shared
  // folder.
  const QString notText = TestEnvironment::writeFile(shared + "bad.txt", QByteArray("\xff\xfe", 2));
  const QString help =
      "fake-assistant on | off | mode <echo|upper|fixed> | reply <text> | reply-file <path> | fail <sentence> | "
      "break <sentence> | delay <ms> | last | status";
  const QString fileUsage = "usage: fake-assistant reply-file <" + shared + "\u2026>";
  // The rows run in order on one assistant, each reply showing what the earlier ones left: a
  // refused delay keeps the 0 ms before it, and a bare "reply" switches to fixed. The path with
  // ".." begins with the shared folder but steps out of it, so comparing beginnings would not be
  // enough.
  const std::pair<QString, QString> cases[] = {
      {"status", "testAssistant: off, mode: echo, delay: 40ms"},
      {"on", "testAssistant: on, mode: echo, delay: 40ms"},
      {"mode Echo", "modes: echo, upper, fixed"},
      {"mode", "modes: echo, upper, fixed"},
      {"mode upper", "testAssistant: on, mode: upper, delay: 40ms"},
      {"delay -5", "testAssistant: on, mode: upper, delay: 0ms"},
      {"delay 1.5", "usage: fake-assistant delay <milliseconds>"},
      {"delay", "usage: fake-assistant delay <milliseconds>"},
      {"delay +7", "testAssistant: on, mode: upper, delay: 7ms"},
      {"reply", "testAssistant: on, mode: fixed, delay: 7ms"},
      {"reply-file " + outside, fileUsage},
      {"reply-file " + shared + "../" + QFileInfo(outside).dir().dirName() + "/secret.txt", fileUsage},
      {"reply-file " + notText, fileUsage},
      {"reply-file " + shared + "missing.txt", fileUsage},
      {"off", "testAssistant: off, mode: fixed, delay: 7ms"},
      {"", help},
      {"On", help},
  };
  for (const auto& [command, reply] : cases) EXPECT_EQ(fake().command(command), reply) << command.toStdString();
  // The bare "reply" left an empty text, and the refused files did not replace it. Being off does
  // not stop answer().
  EXPECT_EQ(fake().answer("anything"), "");
  EXPECT_EQ(fake().command("reply-file " + fixture), "testAssistant: off, mode: fixed, delay: 7ms");
  EXPECT_EQ(fake().answer("anything"), "from a file\n");
  // One space ends the verb; the second already belongs to the reply.
  EXPECT_EQ(fake().command("reply  two  spaces "), "testAssistant: off, mode: fixed, delay: 7ms");
  EXPECT_EQ(fake().answer("x"), " two  spaces ");
}

TEST_F(FakeAssistantTest, AnswersByMode) {
  EXPECT_EQ(fake().answer("hi"), "ECHO: hi");
  fake().command("mode upper");
  // What follows the last blank line is the question, so the earlier exchange is left out; a
  // single line feed, as below, cuts nothing. Upper case turns ß into two letters.
  EXPECT_EQ(fake().answer("Earlier:\n\nQ: a\nA: b\n\nwhat is ß?"), "WHAT IS SS?");
  EXPECT_EQ(fake().answer("no blank line\nhere"), "NO BLANK LINE\nHERE");
}

TEST_F(FakeAssistantTest, DeliversPiecesOrAFailureThenOneFinishOnTheGivenQueue) {
  fake().command("delay 0");
  SerialQueue queue("test.fake");
  // Asks once and returns the events in the order they came. The semaphore is released by the
  // finish, so the list is read after it.
  const auto run = [&](const QString& prompt) {
    std::mutex lock;
    QStringList events;
    QSemaphore done;
    // A callback that arrives anywhere but on the given queue is noted under another text, which
    // makes the comparison of the whole list fail.
    const auto note = [&](const QString& event) {
      std::lock_guard guard(lock);
      events << (queue.isCurrent() ? event : QStringLiteral("off the queue"));
    };
    fake().ask(
        prompt, DeliveryQueues::serial(queue), [&](const QString& piece) { note(piece); },
        [&](const AIFailure& failure) {
          note((failure.setupMayHelp ? "failed, set up: " : "failed: ") + failure.sentence);
        },
        [&] {
          note("finish");
          done.release();
        });
    EXPECT_TRUE(done.tryAcquire(1, 30000));
    std::lock_guard guard(lock);
    return events;
  };
  EXPECT_EQ(run("hi"), QStringList({"ECH", "O: ", "hi", "finish"}));
  EXPECT_EQ(fake().command("last"), "lastQuestion: hi");
  // A tool that refuses: nothing of the answer, the failure, the finish.
  EXPECT_EQ(fake().command("fail claude failed: not signed in"),
            "testAssistant: off, mode: echo, delay: 0ms, fails: claude failed: not signed in");
  // The failure set by "fail" says that setting up may help; the one set by "break" below does
  // not.
  EXPECT_EQ(run("hi"), QStringList({"failed, set up: claude failed: not signed in", "finish"}));
  // A connection lost after the first piece.
  EXPECT_EQ(fake().command("break Could not reach OpenRouter: gone"),
            "testAssistant: off, mode: echo, delay: 0ms, breaks: Could not reach OpenRouter: gone");
  EXPECT_EQ(run("hi"), QStringList({"ECH", "failed: Could not reach OpenRouter: gone", "finish"}));
  // Without a sentence, "fail" also lifts the break set before it, and the full answer comes
  // again.
  EXPECT_EQ(fake().command("fail"), "testAssistant: off, mode: echo, delay: 0ms");
  EXPECT_EQ(run("hi"), QStringList({"ECH", "O: ", "hi", "finish"}));
}
