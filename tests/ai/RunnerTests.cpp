// The runner with fake "claude" and "codex" scripts in the test's own ~/.local/bin. The control
// switch is on in these tests, so only tools inside the test's home are ever found.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QThread>
#include <mutex>

#include "ai/AI.h"
#include "ai/AnswerLimit.h"
#include "foundation/Defaults.h"
#include "foundation/SerialQueue.h"
#include "support/TestEnvironment.h"

namespace {
// Collects one answer delivered on a serial queue of the test's. A failure is kept among the
// pieces as "[failed] " and its sentence ("[failed, set up] " when setting up may mend it).
struct Answer {
  std::mutex lock;
  QStringList pieces;
  int finishes = 0;
  bool allOnQueue = true;
  QSemaphore done;
};

class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("BREVANE_CONTROL", "1");
    defaults().resetForTesting();
    QDir(bin()).removeRecursively();
    AI::shared().setHiddenForCheck({});
  }
  void TearDown() override {
    AI::shared().stopRunning();
    defaults().resetForTesting();
    qunsetenv("BREVANE_CONTROL");
  }
  static Defaults& defaults() { return AssistantSettings::shared().defaults(); }
  static QString bin() { return QDir::homePath() + "/.local/bin"; }
  static QString tool(const QString& name, const QByteArray& body) {
    const QString path = TestEnvironment::writeFile(bin() + "/" + name, "#!/bin/sh\n" + body);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
  }

  std::shared_ptr<Answer> ask(const QString& question, std::optional<AIRoute> route, ChatHistory history = {}) {
    auto answer = std::make_shared<Answer>();
    SerialQueue* q = &queue_;
    AI::shared().ask(
        question, history, {}, route, DeliveryQueues::serial(queue_),
        [answer, q](const QString& piece) {
          std::lock_guard guard(answer->lock);
          answer->pieces << piece;
          answer->allOnQueue = answer->allOnQueue && q->isCurrent();
        },
        [answer, q](const AIFailure& failure) {
          std::lock_guard guard(answer->lock);
          answer->pieces << (failure.setupMayHelp ? "[failed, set up] " : "[failed] ") + failure.sentence;
          answer->allOnQueue = answer->allOnQueue && q->isCurrent();
        },
        [answer, q] {
          {
            std::lock_guard guard(answer->lock);
            ++answer->finishes;
            answer->allOnQueue = answer->allOnQueue && q->isCurrent();
          }
          answer->done.release();
        });
    return answer;
  }
  // The answer's pieces once it has finished (a generous safety bound, not a measure of speed).
  QStringList finished(const std::shared_ptr<Answer>& answer) {
    EXPECT_TRUE(answer->done.tryAcquire(1, 60000));
    queue_.flush();
    std::lock_guard guard(answer->lock);
    EXPECT_EQ(answer->finishes, 1);
    EXPECT_TRUE(answer->allOnQueue);
    return answer->pieces;
  }

  SerialQueue queue_{"test.delivery"};
};

const QByteArray kClaudeDeltas =
    "echo '{\"type\":\"system\"}'\n"
    "echo '{\"type\":\"stream_event\",\"event\":{\"delta\":{\"type\":\"text_delta\",\"text\":\"Hel\"}}}'\n"
    "echo '{\"type\":\"stream_event\",\"event\":{\"delta\":{\"type\":\"text_delta\",\"text\":\"lo\"}}}'\n"
    "echo '{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":\"Hello\"}]}}'\n"
    "echo '{\"type\":\"result\",\"result\":\"Hello\"}'\n";
}  // namespace

TEST_F(RunnerTest, FakeToolsGiveTheirAnswersOrSentences) {
  struct Case {
    const char* name;
    AIBackend tool;
    QByteArray script;
    QStringList pieces;
  };
  const QByteArray thousand(1000, 'e');
  const Case cases[] = {
      {"claude deltas, then the whole message", AIBackend::claude, kClaudeDeltas, {"Hel", "lo"}},
      {"claude whole message only", AIBackend::claude,
       "echo '{\"type\":\"assistant\",\"message\":{\"content\":[{\"text\":\"Hello\"}]}}'\n", {"Hello"}},
      {"codex two messages", AIBackend::codex,
       "echo '{\"type\":\"item.completed\",\"item\":{\"type\":\"agent_message\",\"text\":\"One\"}}'\n"
       "echo '{\"type\":\"item.completed\",\"item\":{\"type\":\"agent_message\",\"text\":\"Two\"}}'\n",
       {"One", "\n\nTwo"}},
      {"codex error line", AIBackend::codex, "echo '{\"type\":\"error\",\"message\":\"quota\"}'\nexit 1\n",
       {"[failed, set up] Codex error: quota"}},
      {"codex error line, then an answer after all", AIBackend::codex,
       "echo '{\"type\":\"error\",\"message\":\"reconnecting\"}'\n"
       "echo '{\"type\":\"item.completed\",\"item\":{\"type\":\"agent_message\",\"text\":\"Fine\"}}'\n",
       {"Fine"}},
      {"codex 1000 bytes of errors", AIBackend::codex, "printf '" + thousand + "' >&2\nexit 1\n",
       {"[failed, set up] codex failed: " + QString(300, u'e')}},
      {"only white space on errors", AIBackend::codex, "printf '  \\n\\t ' >&2\nexit 3\n",
       {"[failed] No answer came back from codex."}},
      {"last line without a line feed", AIBackend::claude,
       "printf '{\"event\":{\"delta\":{\"text\":\"tail\"}}}'\n", {"tail"}},
      {"a flood of errors cannot block the tool", AIBackend::claude,
       "head -c 300000 /dev/zero | tr '\\0' 'x' >&2\n"
       "echo '{\"event\":{\"delta\":{\"text\":\"done\"}}}'\n",
       {"done"}},
      {"standard input is empty", AIBackend::claude,
       "read line && echo '{\"event\":{\"delta\":{\"text\":\"read\"}}}' || "
       "echo '{\"event\":{\"delta\":{\"text\":\"nothing to read\"}}}'\n",
       {"nothing to read"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(bin()).removeRecursively();
    tool(AIBackends::rawValue(c.tool), c.script);
    const Assistant assistant = c.tool == AIBackend::claude ? Assistant::claude : Assistant::codex;
    EXPECT_EQ(finished(ask("hi", AIRoute{assistant, ""})), c.pieces);
  }
}

// A tool that never stops answering is stopped once its answer passes the limit; the answer
// ends with the sentence that says it was cut.
TEST_F(RunnerTest, AnAnswerPastItsLimitEndsTheTool) {
  defaults().set("assistantTimeLimit", 30);
  const QByteArray piece(1000, 'w');
  tool("claude", "while :; do echo '{\"event\":{\"delta\":{\"text\":\"" + piece + "\"}}}'; done\n");
  const QString answer = finished(ask("q", AIRoute{Assistant::claude, ""})).join(QString());
  EXPECT_EQ(answer, QString(AnswerLimit::kCharacters, u'w') + AnswerLimit::cutSentence);
}

// A tool that writes output that is no answer, without end, is stopped once the whole run has
// written more than its budget, answer or not, and the answer ends with the sentence that says so
// after whatever came before it.
TEST_F(RunnerTest, OutputThatIsNoAnswerEndsTheToolAtItsBudget) {
  defaults().set("assistantTimeLimit", 30);
  const QByteArray pad(60000, 'p');
  const QByteArray event = "{\"type\":\"system\",\"subtype\":\"progress\",\"pad\":\"" + pad + "\"}";
  const QByteArray hello = "echo '{\"event\":{\"delta\":{\"text\":\"Hello\"}}}'\n";
  const struct {
    const char* name;
    AIBackend tool;
    QByteArray script;
    QStringList before;  // the answer's pieces before the sentence
  } cases[] = {
      {"events that carry no text", AIBackend::claude, "exec yes '" + event + "'\n", {}},
      {"an answer, then events without end", AIBackend::claude, hello + "exec yes '" + event + "'\n", {"Hello"}},
      {"one line that never ends", AIBackend::claude, "exec cat /dev/zero\n", {}},
      {"error output without end", AIBackend::codex, "exec yes 'working' >&2\n", {}},
      {"codex events of another kind", AIBackend::codex,
       "exec yes '{\"type\":\"item.started\",\"item\":{\"type\":\"reasoning\",\"text\":\"" + pad + "\"}}'\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(bin()).removeRecursively();
    tool(AIBackends::rawValue(c.tool), c.script);
    const Assistant assistant = c.tool == AIBackend::claude ? Assistant::claude : Assistant::codex;
    QStringList expected = c.before;
    expected << QStringLiteral("[failed] ") + AnswerLimit::outputSentence(AIBackends::rawValue(c.tool));
    EXPECT_EQ(finished(ask("q", AIRoute{assistant, ""})), expected);
  }
}

TEST_F(RunnerTest, TheQuestionReachesTheToolAsAQuestion) {
  // The script answers with what it reads; the question is none of its arguments, so a leading
  // "-" cannot make it an option.
  tool("claude",
       "question=$(cat)\n"
       "printf '{\"event\":{\"delta\":{\"text\":\"%s\"}}}\\n' \"$question\"\n"
       "for a; do [ \"$a\" = \"$question\" ] && echo '{\"event\":{\"delta\":{\"text\":\" (an argument)\"}}}'; done\n");
  EXPECT_EQ(finished(ask("-5+3?", AIRoute{Assistant::claude, ""})), QStringList({"-5+3?"}));
  // The working folder is the home folder and the tools' own places are on PATH.
  tool("codex",
       "printf '{\"item\":{\"type\":\"agent_message\",\"text\":\"%s|%s\"}}\\n' \"$(pwd)\" \"$MAX_THINKING_TOKENS\"\n");
  EXPECT_EQ(finished(ask("q", AIRoute{Assistant::codex, ""})), QStringList({QDir::homePath() + "|0"}));
}

// The limit is one of silence: an answer that keeps coming may take longer than it, one that
// stops coming is ended, and the answer then says so in one sentence after what it had.
TEST_F(RunnerTest, OnlyASilentToolIsEndedAndTheAnswerSaysWhy) {
  // Both tools keep writing for longer than the limit, with pauses far shorter than it.
  defaults().set("assistantTimeLimit", 2);
  const QByteArray delta = "echo '{\"event\":{\"delta\":{\"text\":\"x\"}}}'\n";
  QByteArray steady;
  for (int i = 0; i < 8; ++i) steady += delta + "sleep 0.3\n";
  tool("claude", steady);
  EXPECT_EQ(finished(ask("q", AIRoute{Assistant::claude, ""})), QStringList(8, QStringLiteral("x")));
  // Progress on standard error counts as a sign of life too.
  tool("claude", "for i in 1 2 3 4 5 6 7 8; do echo working >&2; sleep 0.3; done\n" + delta);
  EXPECT_EQ(finished(ask("q", AIRoute{Assistant::claude, ""})), QStringList({"x"}));

  defaults().set("assistantTimeLimit", 1);
  const QString stopped = QStringLiteral("The answer was stopped because claude sent nothing for 1 second.");
  tool("claude", delta + "sleep 30\n");
  EXPECT_EQ(finished(ask("q", AIRoute{Assistant::claude, ""})), QStringList({"x", "[failed] " + stopped}));
  tool("claude", "echo 'partial' >&2\nsleep 30\n");
  EXPECT_EQ(finished(ask("q", AIRoute{Assistant::claude, ""})), QStringList({"[failed] " + stopped}));
  defaults().set("assistantTimeLimit", 2);
  tool("codex", "exec sleep 30\n");
  EXPECT_EQ(finished(ask("q", AIRoute{Assistant::codex, ""})),
            QStringList({"[failed] The answer was stopped because codex sent nothing for 2 seconds."}));
}

TEST_F(RunnerTest, AStopEndsTheChildAndItsAnswerStillFinishes) {
  const QString marker = TestEnvironment::makeFolder("started") + "/started";
  // The tool leaves a helper in its group that holds the output open; the stop ends both.
  tool("claude", ("touch " + marker + "\nsleep 30 &\nsleep 30\n").toUtf8());
  auto answer = ask("q", AIRoute{Assistant::claude, ""});
  EXPECT_TRUE(AI::shared().isAnswering());
  for (int i = 0; i < 600 && !QFile::exists(marker); ++i) QThread::msleep(50);
  ASSERT_TRUE(QFile::exists(marker));
  AI::shared().stopRunning();
  EXPECT_FALSE(AI::shared().isAnswering());
  EXPECT_EQ(finished(answer), QStringList({"[failed] No answer came back from claude."}));
}

TEST_F(RunnerTest, ANewQuestionStopsTheOneBefore) {
  const QString folder = TestEnvironment::makeFolder("turns");
  tool("claude", ("cd " + folder + "\n"
                  "if [ \"$(cat)\" = first ]; then touch started; sleep 30; fi\n"
                  "echo '{\"event\":{\"delta\":{\"text\":\"second\"}}}'\n"
                  "while [ ! -f release ]; do sleep 0.05; done\n")
                     .toUtf8());
  auto first = ask("first", AIRoute{Assistant::claude, ""});
  for (int i = 0; i < 600 && !QFile::exists(folder + "/started"); ++i) QThread::msleep(50);
  auto second = ask("second", AIRoute{Assistant::claude, ""});
  EXPECT_EQ(finished(first), QStringList({"[failed] No answer came back from claude."}));
  // The first answer's end leaves the second one in progress.
  EXPECT_TRUE(AI::shared().isAnswering());
  TestEnvironment::writeFile(folder + "/release", "");
  EXPECT_EQ(finished(second), QStringList({"second"}));
  EXPECT_FALSE(AI::shared().isAnswering());
}

TEST_F(RunnerTest, AMissingToolIsASentenceOnTheCallersQueue) {
  EXPECT_EQ(finished(ask("q", AIRoute{Assistant::claude, ""})),
            QStringList({"[failed, set up] The Claude Code command line tool was not found."}));
  EXPECT_EQ(finished(ask("q", AIRoute{Assistant::codex, "m"})),
            QStringList({"[failed, set up] The Codex command line tool was not found."}));
  // Neither tool and no key: the default route is Claude with its default model.
  EXPECT_FALSE(AI::shared().isAvailable());
  EXPECT_EQ(AI::shared().defaultRoute(), (AIRoute{Assistant::claude, ""}));
  EXPECT_EQ(finished(ask("q", std::nullopt)), QStringList({"[failed, set up] The Claude Code command line tool was not found."}));
  // With neither installed, the failure names the tool the user chose, not the other one.
  for (const auto& [stored, sentence] : {std::pair{"claude", "The Claude Code command line tool was not found."},
                                         std::pair{"codex", "The Codex command line tool was not found."}}) {
    SCOPED_TRACE(stored);
    defaults().set("assistant", stored);
    EXPECT_EQ(finished(ask("q", std::nullopt)), QStringList({QString("[failed, set up] ") + sentence}));
  }
}

TEST_F(RunnerTest, WhoAnswersByDefault) {
  struct Case {
    const char* stored;  // nullptr: nothing stored
    bool claude, codex;
    AIRoute route;
    std::optional<QString> note;
  };
  const Case cases[] = {
      {"codex", true, false, {Assistant::claude, ""}, QString("Codex is not installed")},
      {nullptr, true, false, {Assistant::claude, ""}, QString("Codex is not installed")},
      {"claude", false, true, {Assistant::codex, "gpt-5.6-luna"}, QString("Claude Code is not installed")},
      {"claude", true, true, {Assistant::claude, ""}, std::nullopt},
      {"Claude", true, true, {Assistant::codex, "gpt-5.6-luna"}, std::nullopt},
      {"apiKey", true, true, {Assistant::apiKey, "openai/gpt-5.6-luna"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "(none)");
    defaults().resetForTesting();
    QDir(bin()).removeRecursively();
    if (c.stored) defaults().set("assistant", c.stored);
    if (c.claude) tool("claude", "true\n");
    if (c.codex) tool("codex", "true\n");
    EXPECT_EQ(AI::shared().defaultRoute(), c.route);
    EXPECT_EQ(AI::shared().fallbackNote(), c.note);
    EXPECT_EQ(AI::shared().isAvailable(), c.stored != QString("apiKey"));
  }
}

TEST_F(RunnerTest, UnderTheChannelOnlyTheRunsOwnHomeCounts) {
  tool("claude", "true\n");
  EXPECT_EQ(AI::shared().executable(AIBackend::claude), bin() + "/claude");
  AI::shared().setHiddenForCheck({AIBackend::claude});
  EXPECT_FALSE(AI::shared().executable(AIBackend::claude));
  EXPECT_FALSE(AI::shared().isConfigured(Assistant::claude));
  // Off the channel the hidden set has no effect.
  qunsetenv("BREVANE_CONTROL");
  EXPECT_EQ(AI::shared().executable(AIBackend::claude), bin() + "/claude");
  qputenv("BREVANE_CONTROL", "1");
  // A tool on the system's PATH is never found under the channel.
  const QString elsewhere = TestEnvironment::makeFolder("system-bin");
  TestEnvironment::writeFile(elsewhere + "/codex", "#!/bin/sh\n");
  QFile::setPermissions(elsewhere + "/codex", QFile::ReadOwner | QFile::ExeOwner);
  const QByteArray path = qgetenv("PATH");
  qputenv("PATH", elsewhere.toUtf8() + ":" + path);
  EXPECT_FALSE(AI::shared().executable(AIBackend::codex));
  qunsetenv("BREVANE_CONTROL");
  EXPECT_EQ(AI::shared().executable(AIBackend::codex), elsewhere + "/codex");
  qputenv("PATH", path);
  qputenv("BREVANE_CONTROL", "1");
}

TEST_F(RunnerTest, TheLeanEnvironment) {
  qputenv("CLAUDECODE", "1");
  QStringList env;
  for (const QByteArray& e : AI::shared().leanEnvironment()) env << QString::fromLocal8Bit(e);
  EXPECT_TRUE(env.contains("MAX_THINKING_TOKENS=0"));
  EXPECT_FALSE(std::any_of(env.begin(), env.end(), [](const QString& e) {
    return e.startsWith("CLAUDECODE=") || e.startsWith("CLAUDE_CODE_ENTRYPOINT=");
  }));
  const auto pathEntry = std::find_if(env.begin(), env.end(), [](const QString& e) { return e.startsWith("PATH="); });
  ASSERT_NE(pathEntry, env.end());
  EXPECT_TRUE(pathEntry->startsWith("PATH=/home/linuxbrew/.linuxbrew/bin:/usr/local/bin:/usr/bin:/bin:" +
                                    QDir::homePath() + "/.local/bin:"));
}
