#include <gtest/gtest.h>
#include <signal.h>

#include <QFile>
#include <QProcess>
#include <QThread>
#include <thread>

#include "platform/processes/ChildProcess.h"
#include "support/TestEnvironment.h"
#include "support/TestPrograms.h"

namespace {
struct Ran {
  ChildProcess::Outcome outcome;
  QList<QByteArray> lines;
  QByteArray errors;
};

Ran runShell(const QByteArray& script, std::optional<QByteArray> input = std::nullopt,
             std::chrono::milliseconds limit = std::chrono::milliseconds(0),
             const std::shared_ptr<ChildProcess::Stop>& stop = nullptr, int wantedLines = -1) {
  ChildProcess::Spec spec;
  spec.program = "/bin/sh";
  spec.arguments = {"-c", QString::fromUtf8(script)};
  spec.input = std::move(input);
  spec.timeLimit = limit;
  spec.maxLineBytes = 1000;
  Ran ran;
  ChildProcess::Handlers handlers;
  handlers.line = [&](QByteArrayView line) {
    ran.lines << line.toByteArray();
    return wantedLines < 0 || ran.lines.size() < wantedLines;
  };
  handlers.error = [&](QByteArrayView bytes) { ran.errors += bytes.toByteArray(); };
  ran.outcome = ChildProcess::run(spec, handlers, stop);
  return ran;
}

// Whether the process ends within five seconds (ended but not yet collected counts as ended).
bool endsSoon(const QByteArray& pid) {
  const auto ended = [&pid] {
    QFile stat("/proc/" + pid + "/stat");
    return !stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z ");
  };
  for (int i = 0; i < 100 && !ended(); ++i) QThread::msleep(50);
  return ended();
}
}  // namespace

TEST(ChildProcessTest, LinesAsTheyComeAndTheLastOneWithoutALineFeed) {
  const struct {
    const char* script;
    QList<QByteArray> lines;
  } cases[] = {
      {"printf 'a\\nb\\n'", {"a", "b"}},
      {"printf 'a\\nb'", {"a", "b"}},
      {"printf 'x'; sleep 0.2; printf 'y\\nz'", {"xy", "z"}},
      {"printf '\\n\\n'", {"", ""}},
      {"printf 'crlf\\r\\n'", {"crlf\r"}},
      {"head -c 1500 /dev/zero | tr '\\0' 'l'; printf '\\nshort\\n'", {"short"}},  // over-long lines are dropped
  };
  for (const auto& c : cases) EXPECT_EQ(runShell(c.script).lines, c.lines) << c.script;
}

TEST(ChildProcessTest, StatusErrorsAndInput) {
  const Ran failed = runShell("echo oops >&2; exit 3");
  EXPECT_TRUE(failed.outcome.started);
  EXPECT_EQ(failed.outcome.exitStatus, 3);
  EXPECT_EQ(failed.errors, "oops\n");

  // Much more input than a pipe holds, while the child also writes much: neither side blocks.
  const QByteArray big(300000, 'i');
  const Ran echoed = runShell("cat; head -c 200000 /dev/zero >&2", big + "\n");
  ASSERT_EQ(echoed.lines.size(), 0);  // the echoed line is longer than the line limit
  EXPECT_EQ(echoed.outcome.outputBytes, big.size() + 1);
  EXPECT_EQ(echoed.errors.size(), 200000);

  // A child that never reads its input does not end the program when the pipe closes.
  const Ran ignoring = runShell("exec true", QByteArray(1 << 20, 'x'));
  EXPECT_EQ(ignoring.outcome.exitStatus, 0);

  const Ran noInput = runShell("cat; echo end");
  EXPECT_EQ(noInput.lines, QList<QByteArray>({"end"}));

  ChildProcess::Spec missing;
  missing.program = "/nonexistent/tool";
  const auto outcome = ChildProcess::run(missing, {});
  EXPECT_FALSE(outcome.started);
  EXPECT_EQ(outcome.startError, "No such file or directory");
}

TEST(ChildProcessTest, TheTimeLimitAndAStopEndTheWholeGroup) {
  const QString pidFile = TestEnvironment::makeFolder("group") + "/helper.pid";
  // A helper left behind holds the pipes open; the run still ends and the helper goes too.
  const QByteArray script = ("sleep 60 & echo $! > '" + pidFile + "'; echo started; sleep 60").toUtf8();
  const Ran timed = runShell(script, std::nullopt, std::chrono::milliseconds(500));
  EXPECT_TRUE(timed.outcome.timedOut);
  EXPECT_TRUE(timed.outcome.signalled);
  EXPECT_EQ(timed.lines, QList<QByteArray>({"started"}));
  QFile pid(pidFile);
  ASSERT_TRUE(pid.open(QIODevice::ReadOnly));
  EXPECT_TRUE(endsSoon(pid.readAll().trimmed()));

  auto stop = std::make_shared<ChildProcess::Stop>();
  std::thread stopper([stop] {
    QThread::msleep(200);
    stop->request();
  });
  const Ran stopped = runShell("sleep 60", std::nullopt, std::chrono::milliseconds(0), stop);
  stopper.join();
  EXPECT_TRUE(stopped.outcome.stopped);
  EXPECT_FALSE(stopped.outcome.timedOut);

  // A caller that needs no more lines ends the child at once.
  const Ran enough = runShell("echo one; echo two; sleep 60", std::nullopt, std::chrono::milliseconds(0), nullptr, 1);
  EXPECT_EQ(enough.lines, QList<QByteArray>({"one"}));
}

// A tool that finishes but leaves a helper behind in its group: the helper ends with the run
// rather than running on with nobody to end it.
TEST(ChildProcessTest, WhatAFinishedToolLeftInItsGroupEndsWithTheRun) {
  // The second helper leaves the group for a session of its own before the tool finishes: it is
  // no part of the run.
  const QString apartFile = TestEnvironment::makeFolder("apart") + "/helper.pid";
  const Ran finished = runShell(("sleep 60 >/dev/null 2>&1 & echo $!; "
                                 "setsid sh -c 'echo $$ > \"$0\"; exec sleep 60' '" + apartFile + "' >/dev/null 2>&1 & "
                                 "while [ ! -s '" + apartFile + "' ]; do sleep 0.01; done")
                                    .toUtf8());
  EXPECT_EQ(finished.outcome.exitStatus, 0);
  EXPECT_FALSE(finished.outcome.signalled);
  ASSERT_EQ(finished.lines.size(), 1);
  EXPECT_TRUE(endsSoon(finished.lines[0]));
  QFile pid(apartFile);
  ASSERT_TRUE(pid.open(QIODevice::ReadOnly));
  const QByteArray apart = pid.readAll().trimmed();
  QFile stat("/proc/" + apart + "/stat");
  EXPECT_TRUE(stat.open(QIODevice::ReadOnly) && !stat.readAll().contains(") Z ")) << "a process outside the group ended";
  ::kill(apart.toInt(), SIGKILL);
}

// The idle limit counts from the last output on either stream, so a steady writer outlives it.
TEST(ChildProcessTest, TheIdleLimitEndsOnlyASilentChild) {
  const auto idle = [](const QByteArray& script) {
    ChildProcess::Spec spec;
    spec.program = "/bin/sh";
    spec.arguments = {"-c", QString::fromUtf8(script)};
    spec.idleLimit = std::chrono::milliseconds(1000);
    int lines = 0;
    ChildProcess::Handlers handlers;
    handlers.line = [&](QByteArrayView) { return ++lines > 0; };
    const ChildProcess::Outcome outcome = ChildProcess::run(spec, handlers);
    return std::pair{outcome, lines};
  };
  const auto [steady, steadyLines] = idle("for i in 1 2 3 4 5 6 7 8; do echo $i; sleep 0.2; done");
  EXPECT_FALSE(steady.idledOut);
  EXPECT_EQ(steady.exitStatus, 0);
  EXPECT_EQ(steadyLines, 8);
  const auto [chatty, chattyLines] = idle("for i in 1 2 3 4 5 6 7 8; do echo $i >&2; sleep 0.2; done; echo done");
  EXPECT_FALSE(chatty.idledOut);
  EXPECT_EQ(chattyLines, 1);
  const auto [silent, silentLines] = idle("echo one; sleep 30");
  EXPECT_TRUE(silent.idledOut);
  EXPECT_FALSE(silent.timedOut);
  EXPECT_TRUE(silent.signalled);
  EXPECT_EQ(silentLines, 1);
}

// A child that writes without end, in any shape, is ended once both streams together pass the
// output limit: exactly the bytes within it are handed on, whatever the limit, and a child that
// stays within it runs to its end.
TEST(ChildProcessTest, TheOutputLimitEndsAChildThatWritesWithoutEnd) {
  const struct {
    const char* name;
    const char* script;
  } floods[] = {
      {"short lines", "yes '{\"type\":\"ping\"}'"},
      {"one line without end", "yes | tr -d '\\n'"},
      {"error output", "yes 'progress' >&2"},
      {"both streams", "yes out & yes err >&2; wait"},
      {"blank lines", "yes ''"},
  };
  for (const auto& flood : floods) {
    for (const qint64 limit : {qint64(1) << 16, qint64(1) << 20, qint64(1) << 23}) {
      SCOPED_TRACE(std::string(flood.name) + ", limit " + std::to_string(limit));
      ChildProcess::Spec spec;
      spec.program = "/bin/sh";
      spec.arguments = {"-c", QString::fromUtf8(flood.script)};
      spec.maxLineBytes = 1 << 20;
      spec.outputLimit = limit;
      qint64 handedOn = 0;
      ChildProcess::Handlers handlers;
      handlers.line = [&](QByteArrayView line) {
        handedOn += line.size() + 1;
        return true;
      };
      handlers.error = [&](QByteArrayView bytes) { handedOn += bytes.size(); };
      const ChildProcess::Outcome outcome = ChildProcess::run(spec, handlers);
      EXPECT_TRUE(outcome.overOutputLimit);
      // Lines count their line feed; a line cut at the limit or dropped as too long is not handed on.
      EXPECT_LE(handedOn, limit);
      EXPECT_LE(outcome.outputBytes, limit);
    }
  }
  ChildProcess::Spec within;
  within.program = "/bin/sh";
  within.arguments = {"-c", "head -c 60000 /dev/zero | tr '\\0' x; echo; echo done"};
  within.outputLimit = 1 << 16;
  QList<QByteArray> lines;
  ChildProcess::Handlers keep;
  keep.line = [&](QByteArrayView line) {
    lines << line.toByteArray();
    return true;
  };
  const ChildProcess::Outcome whole = ChildProcess::run(within, keep);
  EXPECT_FALSE(whole.overOutputLimit);
  EXPECT_EQ(whole.exitStatus, 0);
  EXPECT_EQ(lines.value(1), "done");
}

TEST(ChildProcessTest, TheHeadOfErrorOutput) {
  ChildProcess::Head head(5);
  head.append("ab");
  head.append("c\xc3\xa9");  // "cé": the é ends at byte 5
  EXPECT_EQ(head.text(), QString::fromUtf8("abc\xc3\xa9"));
  head.append("more");
  EXPECT_TRUE(head.truncated());
  ChildProcess::Head cut(4);
  cut.append("abc\xc3\xa9");  // the é is cut in half at the cap and left out
  EXPECT_EQ(cut.text(), "abc");
  ChildProcess::Head invalid(10);
  invalid.append("a\xff");
  EXPECT_EQ(invalid.text(), "");
}

// A group is named by its leader's number, and the system gives the number out again once nothing
// of the group is left. The guard that ends the tools' groups after the program never signals the
// unrelated group that took the number of one it held: neither when the message that the group
// ended was lost, nor when the guard took no messages for a while as tools came and went. Each
// case runs in a process namespace of its own, where the test hands out the numbers.
TEST(ChildProcessTest, TheGuardNeverSignalsAGroupThatTookTheNumberOfOneThatEnded) {
  const struct {
    const char* stage;
    QStringList facts;
  } cases[] = {
      {"lost", {"number given out again: yes", "unrelated group signalled: no", "group going on ended: yes"}},
      {"full", {"tools run: 301", "numbers given out again: 301", "unrelated groups signalled: 0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stage);
    QProcess stage;
    stage.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    stage.start(QStringLiteral(BREVANE_GROUP_REUSE), {QString::fromLatin1(c.stage)});
    ASSERT_TRUE(stage.waitForFinished(100000));
    EXPECT_EQ(stage.exitCode(), 0);
    const QString said = QString::fromUtf8(stage.readAllStandardOutput()).trimmed();
    if (said.startsWith(QStringLiteral("skip: "))) GTEST_SKIP() << said.toStdString();
    EXPECT_EQ(said.split(u'\n'), c.facts);
  }
}
