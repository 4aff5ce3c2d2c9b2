#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QThread>
#include <signal.h>

#include "support/ControlClient.h"
#include "support/TestEnvironment.h"

namespace {
// A fake tool in the run's own ~/.local/bin, where the program under the channel looks for it.
void installTool(const ControlClient& app, const QString& name, const QByteArray& body) {
  const QString path = TestEnvironment::writeFile(app.home() + "/.local/bin/" + name, "#!/bin/sh\n" + body);
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QString lineOf(const QString& snapshot, const QString& start) {
  for (const QString& line : snapshot.split(u'\n'))
    if (line.startsWith(start)) return line;
  return {};
}
}  // namespace

TEST(AssistantCommands, KeyAskThroughTheFakeAssistant) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  // No tool in the run's home: the runner never reaches for one elsewhere.
  EXPECT_EQ(app.send("key ask hi"), "answer: The Claude Code command line tool was not found.");
  EXPECT_EQ(app.send("fake-assistant on"), "testAssistant: on, mode: echo, delay: 40ms");
  EXPECT_EQ(app.send("key ask hi"), "answer: ECHO: hi");
  EXPECT_EQ(app.send("fake-assistant last"), "lastQuestion: hi");
  EXPECT_EQ(app.send("key ask   "), "usage: key ask <question>");
  EXPECT_EQ(app.send("fake-assistant reply"), "testAssistant: on, mode: fixed, delay: 40ms");
  EXPECT_EQ(app.send("key ask hi"), "answer: (empty)");
  EXPECT_EQ(app.send("fake-assistant mode upper"), "testAssistant: on, mode: upper, delay: 40ms");
  EXPECT_EQ(app.send("key ask \t what now? "), "answer: WHAT NOW?");
  // Other words after "key" are the panel's keys.
  EXPECT_EQ(app.send("key sideways"), "unknown key: sideways");
  EXPECT_EQ(app.send("fake-assistant"),
            "fake-assistant on | off | mode <echo|upper|fixed> | reply <text> | reply-file <path> | fail <sentence> | "
            "break <sentence> | delay <ms> | last | status");
}

TEST(AssistantCommands, KeyAskThroughAFakeClaudeTool) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  installTool(app, "claude",
              "echo '{\"type\":\"stream_event\",\"event\":{\"delta\":{\"text\":\"Hel\"}}}'\n"
              "echo '{\"type\":\"stream_event\",\"event\":{\"delta\":{\"text\":\"lo\"}}}'\n"
              "echo '{\"type\":\"assistant\",\"message\":{\"content\":[{\"text\":\"Hello\"}]}}'\n");
  EXPECT_EQ(app.send("assistant claude"), "assistant is now Claude through Claude Code");
  EXPECT_EQ(app.send("key ask hi"), "answer: Hello");
  // Hidden from the checks, the tool counts as missing; with no other tool to ask instead, the
  // answer names the chosen one.
  EXPECT_EQ(app.send("assistant hide-tool claude"), "hidden tools: claude");
  EXPECT_EQ(app.send("key ask hi"), "answer: The Claude Code command line tool was not found.");
  EXPECT_EQ(app.send("assistant hide-tool none"), "hidden tools: none");
  installTool(app, "claude", "printf 'something broke' >&2\nexit 1\n");
  EXPECT_EQ(app.send("key ask hi"), "answer: claude failed: something broke");
}

TEST(AssistantCommands, AQuestionInThePanelStreamsIntoTheConversation) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  app.send("fake-assistant on");
  app.send("fake-assistant delay 100");
  app.send("show");
  app.send("type ?what is DNS");
  const QStringList rows = app.rowsOnceShown("Ask ");
  ASSERT_FALSE(rows.isEmpty());
  EXPECT_TRUE(rows[0].startsWith("Ask Claude: what is DNS  |  Answered here with your Claude plan \u00b7 Default model"))
      << rows[0].toStdString();
  EXPECT_EQ(app.send("key return"), "ok");
  // The answer grows piece by piece while the assistant is thinking, then the turn is complete.
  const QString partial = app.waitFor("snapshot", [](const QString& s) {
    return s.contains("  [0] A: ") && !s.contains("  [0] A: (empty)") && s.contains("\nthinking: true\n");
  });
  EXPECT_TRUE(partial.startsWith("mode: conversation\n")) << partial.toStdString();
  const QString done = app.waitFor("snapshot", [](const QString& s) { return s.contains("\nthinking: false\n"); });
  EXPECT_EQ(lineOf(done, "  [0] Q: "), "  [0] Q: what is DNS");
  EXPECT_EQ(lineOf(done, "  [0] A: "), "  [0] A: ECHO: what is DNS");
  // A follow-up carries the first turn as its history.
  app.send("type and why?");
  app.send("key return");
  const QString second = app.waitFor("snapshot", [](const QString& s) {
    return s.contains("\nturns: 2\n") && s.contains("\nthinking: false\n");
  });
  EXPECT_TRUE(lineOf(second, "  [1] A: ").startsWith("  [1] A: ECHO: Earlier in this conversation:")) << second.toStdString();
  EXPECT_EQ(app.send("fake-assistant last"),
            "lastQuestion: Earlier in this conversation:\n\nQ: what is DNS\nA: ECHO: what is DNS\n\n"
            "Now answer this, using the exchange above as context:\n\nand why?");
}

TEST(AssistantCommands, AFileSearchSentenceIsTranslatedByTheFakeAssistant) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  app.send("fake-assistant on");
  app.send("fake-assistant delay 0");
  // A command is one line: the fenced answer comes from a file.
  const QString reply = TestEnvironment::writeFile(app.root() + "/tmp/fenced-reply.txt",
                                                   "```json\n{\"terms\":[\"tax\"],\"extensions\":[\"pdf\"],\"after\":null,"
                                                   "\"folders\":[],\"searchContents\":false}\n```");
  ASSERT_EQ(app.send("fake-assistant reply-file " + reply), "testAssistant: on, mode: fixed, delay: 0ms");
  app.send("show");
  app.send("type find the tax pdfs from last month");
  const QString snapshot = app.waitFor("snapshot", [](const QString& s) { return s.contains("for tax, pdf'"); });
  EXPECT_TRUE(snapshot.contains("status: 'No matches for tax, pdf'")) << snapshot.toStdString();
  EXPECT_EQ(app.send("fake-assistant last"), "lastQuestion: Current date: " +
                                                 QDate::currentDate().toString("yyyy-MM-dd") +
                                                 "\nRequest: find the tax pdfs from last month");
}

// A stand-in tool that answers and keeps, for every run, its argument list and its input: the
// user's words (a question, the earlier turns it carries, a file-search sentence, the text an AI
// command is run on) reach it on its input and are never among its arguments, which every user of
// the machine can read for as long as it runs.
TEST(AssistantCommands, TheUsersWordsReachTheToolOnItsInputNeverAsArguments) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  const QString arguments = app.home() + "/arguments";
  const QString input = app.home() + "/input";
  const QByteArray body = ("{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; echo '-- end of run'; } >> '" + arguments +
                           "'\n{ cat; echo; echo '-- end of run'; } >> '" + input +
                           "'\n"
                           "echo '{\"type\":\"assistant\",\"message\":{\"content\":[{\"text\":\"fine\"}]}}'\n"
                           "echo '{\"type\":\"item.completed\",\"item\":{\"type\":\"agent_message\",\"text\":\"fine\"}}'\n")
                              .toUtf8();
  installTool(app, "claude", body);
  installTool(app, "codex", body);
  const auto runs = [](const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).count(QStringLiteral("-- end of run\n")) : 0;
  };
  for (const char* tool : {"claude", "codex"}) {
    SCOPED_TRACE(tool);
    QFile::remove(arguments);
    QFile::remove(input);
    ASSERT_TRUE(app.send(QStringLiteral("assistant ") + tool).startsWith("assistant is now "));
    app.send("show");
    // A question, then one that carries it as an earlier turn.
    app.send("type ?first private question");
    ASSERT_FALSE(app.rowsOnceShown("Ask ").isEmpty());
    app.send("key return");
    app.waitFor("snapshot", [](const QString& s) { return s.contains("\nturns: 1\n") && s.contains("\nthinking: false\n"); });
    app.send("type second private question");
    app.send("key return");
    app.waitFor("snapshot", [](const QString& s) { return s.contains("\nturns: 2\n") && s.contains("\nthinking: false\n"); });
    app.send("key escape");
    app.send("hide");
    // An AI command on text selected in another program.
    app.send("host set Please fix this private sentence.");
    app.send("host select 7 16");
    app.send("aicommand press");
    app.send("aicommand choose Fix Spelling and Grammar");
    app.waitFor("aicommand snapshot", [](const QString& r) { return !r.startsWith("aiCommandState: working"); });
    app.send("aicommand key escape");
    // A file search said in words, which the tool translates.
    app.send("show");
    app.send("type find my private tax pdfs from last month");
    for (int i = 0; i < 200 && runs(input) < 4; ++i) QThread::msleep(50);
    app.send("key escape");

    ASSERT_EQ(runs(input), 4);
    ASSERT_EQ(runs(arguments), 4);
    QFile a(arguments), in(input);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && in.open(QIODevice::ReadOnly));
    const QString given = QString::fromUtf8(a.readAll());
    const QString read = QString::fromUtf8(in.readAll());
    EXPECT_FALSE(given.contains("private")) << given.toStdString();
    for (const char* words : {"first private question", "Q: first private question\nA: fine", "second private question",
                              "fix this private", "find my private tax pdfs from last month"})
      EXPECT_TRUE(read.contains(QString::fromUtf8(words))) << words;
  }
}

namespace {
// Whether the process has ended (a zombie waiting to be collected counts as ended).
bool hasEnded(const QByteArray& pid) {
  QFile stat("/proc/" + pid + "/stat");
  return !stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z ");
}

bool endsWithin(const QByteArray& pid, int timeoutMs) {
  for (int waited = 0; waited < timeoutMs; waited += 50) {
    if (hasEnded(pid)) return true;
    QThread::msleep(50);
  }
  return hasEnded(pid);
}

// The process numbers "tool <pid>" and "helper <pid>" the stand-in tool wrote for its run `run`.
QMap<QByteArray, QByteArray> processesOf(const QString& file, int run) {
  QMap<QByteArray, QByteArray> out;
  for (int waited = 0; waited < 15000 && out.size() < 2; waited += 50) {
    out.clear();
    QFile f(file);
    if (f.open(QIODevice::ReadOnly))
      for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 3 && parts[0].toInt() == run) out.insert(parts[1], parts[2]);
      }
    if (out.size() < 2) QThread::msleep(50);
  }
  return out;
}

// A stand-in Claude Code that writes "<run> tool <pid>" and "<run> helper <pid>" to `pids` and
// answers nothing; its helper does not heed a terminate request.
void installLingeringTool(const ControlClient& app, const QString& pids) {
  installTool(app, "claude",
              ("run=$(( $(cat '" + pids + "' 2>/dev/null | wc -l) / 2 + 1 ))\n"
               "echo \"$run tool $$\" >> '" + pids + "'\n"
               "sh -c 'trap \"\" TERM; echo \"'$run' helper $$\" >> \"$0\"; exec sleep 300' '" + pids + "' &\n"
               "sleep 300\n")
                  .toUtf8());
}

void killWhatIsLeft(const QList<QByteArray>& pids) {
  for (const auto& pid : pids)
    if (!hasEnded(pid)) ::kill(pid.toInt(), SIGKILL);
}

// The program with the lingering stand-in as its assistant, and the panel shown.
class LingeringToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(app.started());
    installLingeringTool(app, pids);
    ASSERT_EQ(app.send("assistant claude"), "assistant is now Claude through Claude Code");
    app.send("show");
  }
  void TearDown() override { killWhatIsLeft(started); }

  // Asks the panel a question, which starts the stand-in's run `run`: its running processes.
  QMap<QByteArray, QByteArray> ask(int run) {
    app.send("type ?question " + QString::number(run));
    if (app.rowsOnceShown("Ask ").isEmpty() || app.send("key return") != "ok") return {};
    const auto processes = processesOf(pids, run);
    started += processes.values();
    EXPECT_EQ(processes.size(), 2) << "the stand-in tool did not start";
    for (const auto& pid : processes) EXPECT_FALSE(hasEnded(pid));
    return processes;
  }

  ControlClient app;
  const QString pids = app.home() + "/pids";
  QList<QByteArray> started;  // whatever the test leaves behind is not left running
};
}  // namespace

// An answering tool, and a helper it started that does not heed a terminate request, end when the
// question is given up and when the program quits: neither is left running on its own.
TEST_F(LingeringToolTest, TheToolAndWhatItStartedEndWithACancelAndWithTheProgram) {
  const auto first = ask(1);
  ASSERT_EQ(first.size(), 2);
  // Escape gives up the conversation and its question.
  EXPECT_EQ(app.send("key escape"), "ok");
  EXPECT_TRUE(endsWithin(first["tool"], 10000));
  EXPECT_TRUE(endsWithin(first["helper"], 10000));
  EXPECT_FALSE(app.send("snapshot").isEmpty());

  const auto second = ask(2);
  ASSERT_EQ(second.size(), 2);
  ASSERT_TRUE(app.quit());
  EXPECT_TRUE(endsWithin(second["tool"], 10000));
  EXPECT_TRUE(endsWithin(second["helper"], 10000));
}

// A program killed mid-answer (or crashing) runs none of its own ending, yet neither the tool nor
// the helper it started is left running under init.
TEST_F(LingeringToolTest, TheToolAndWhatItStartedEndWhenTheProgramIsKilled) {
  const auto running = ask(1);
  ASSERT_EQ(running.size(), 2);
  ASSERT_EQ(::kill(pid_t(app.process().processId()), SIGKILL), 0);
  ASSERT_TRUE(app.ended());
  EXPECT_TRUE(endsWithin(running["tool"], 10000)) << "the tool outlived the program";
  EXPECT_TRUE(endsWithin(running["helper"], 10000)) << "the tool's helper outlived the program";
}

namespace {
// The group guards a program has started and that are still running: its children running a
// program of the guard's name, by the path they run.
QStringList guardsOf(qint64 program) {
  QStringList found;
  for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
    QFile stat("/proc/" + pid + "/stat");
    if (pid.toInt() <= 0 || !stat.open(QIODevice::ReadOnly)) continue;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 2 || fields[1].toLongLong() != program || fields[0] == "Z") continue;
    const QString exe = QFileInfo("/proc/" + pid + "/exe").symLinkTarget();
    if (exe.endsWith("/brevane-group-guard")) found << exe;
  }
  return found;
}
}  // namespace

// A copy of the program runs the guard beside it, or none where there is none beside it; never the
// one in the folder the program was built in, which the copy has nothing to do with.
TEST(AssistantCommands, ACopyOfTheProgramRunsTheGuardBesideItOrNone) {
  const QString built = QFileInfo(ControlClient::executable()).absolutePath() + "/brevane-group-guard";
  ASSERT_TRUE(QFileInfo(built).isExecutable());
  for (const bool withGuard : {false, true}) {
    SCOPED_TRACE(withGuard ? "a guard beside the copy" : "the copy alone");
    const QString folder = TestEnvironment::makeFolder(withGuard ? "copy-with-guard" : "copy-alone");
    QStringList copied{folder + "/brevane"};
    ASSERT_TRUE(QFile::copy(ControlClient::executable(), copied[0]));
    if (withGuard) {
      copied << folder + "/brevane-group-guard";
      ASSERT_TRUE(QFile::copy(built, copied[1]));
    }
    for (const QString& file : copied) QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ControlClient::Options options;
    options.program = copied[0];
    ControlClient app(options);
    ASSERT_TRUE(app.started());
    installTool(app, "claude", "echo '{\"type\":\"assistant\",\"message\":{\"content\":[{\"text\":\"fine\"}]}}'\n");
    app.send("assistant claude");
    ASSERT_EQ(app.send("key ask hi"), "answer: fine");
    EXPECT_EQ(guardsOf(app.process().processId()), withGuard ? QStringList{copied[1]} : QStringList{});
  }
}
