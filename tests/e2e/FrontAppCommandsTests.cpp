// The text host, the working application and the window layouts driven through the control
// channel: everything acts on this process's own test windows and nothing leaves it.
#include <gtest/gtest.h>

#include "support/ControlClient.h"

// Replies compared as text, so that a failure prints them.
#define EXPECT_REPLY(reply, expected) EXPECT_EQ(QString(reply).toStdString(), QString(expected).toStdString())

namespace {
const QString kPermission = QStringLiteral(
    "Brevane needs access to the window system to move and resize windows. Linux lets one application change "
    "another application's windows only in an X11 session (or through XWayland) with a window manager. Brevane "
    "uses this access for nothing else.");

QString hostReport(const QString& text, const QString& selection, const QString& selected, int keystrokes = 0) {
  return QStringLiteral("hostText: %1\nhostSelection: %2\nhostSelected: %3\nhostKeystrokesReceived: %4\n"
                        "hostIsKey: false\nhostAlpha: 0.0")
      .arg(text, selection, selected)
      .arg(keystrokes);
}

// The working application's report with the lines a test cares about.
QString workReport(qint64 pid, const QString& name, bool own, int ownCalls, const QString& problem, int refusals,
                   const QString& refusal, const QString& delivery, const QString& replacement) {
  return QStringLiteral(
             "target: %1 (pid %2, %3)\naccessibilityPermission: false\naccessibilityCallsToOwnProcess: %4\n"
             "accessibilityCallsToOtherProcesses: 0\nlastAccessibilityProblem: %5\nrefusals: %6\nlastRefusal: %7\n"
             "lastRead: none\nlastDelivery: %8\nlastReplacement: %9")
      .arg(name)
      .arg(pid)
      .arg(own ? QStringLiteral("this process") : QStringLiteral("another process"))
      .arg(ownCalls)
      .arg(problem)
      .arg(refusals)
      .arg(refusal, delivery, replacement);
}
}  // namespace

TEST(FrontAppCommands, HelpAndUsageLines) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  EXPECT_REPLY(app.send("host"), "host create | set <text> | select <location> <length> | read");
  EXPECT_REPLY(app.send("workapp"),
            "workapp status | target <pid> | target-host | ax-read | replace <text> | type <text> | delete <count> | "
            "return | paste-rehearsal <text>");
  EXPECT_REPLY(app.send("host select 2"), "usage: host select <location> <length>");
  EXPECT_REPLY(app.send("host select 0 50"), "that range is outside the text");
  EXPECT_REPLY(app.send("workapp target 70000000000"), "usage: workapp target <pid>");
  EXPECT_REPLY(app.send("workapp target 12ab"), "usage: workapp target <pid>");
  EXPECT_REPLY(app.send("workapp delete lots"), "usage: workapp delete <count>");
  EXPECT_REPLY(app.send("window"),
            "window commands: permission, frame, apply <command>, displays, commands, host-frame, outcome, "
            "simulate-no-permission on|off");
}

TEST(FrontAppCommands, TheWorkingApplicationReadsReplacesTypesAndPastesInTheHost) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  const qint64 pid = app.process().processId();
  const QString problem = QStringLiteral("no focused element in Test host (Accessibility permission not granted)");

  EXPECT_REPLY(app.send("host set hello world"), hostReport("hello world", "11,0", ""));
  EXPECT_REPLY(app.send("host select 0 5"), hostReport("hello world", "0,5", "hello"));
  EXPECT_REPLY(app.send("workapp target-host"), workReport(pid, "Test host", true, 0, "none", 0, "none", "none", "nothing replaced yet"));

  // Without the desktop's accessibility the read says why; the caller then reads the host itself.
  EXPECT_REPLY(app.send("workapp ax-read"),
            "accessibility unavailable: " + problem + "\n" +
                workReport(pid, "Test host", true, 1, problem, 0, "none", "none", "nothing replaced yet"));
  EXPECT_REPLY(app.send("workapp replace howdy"),
            "replaced directly in the test host\n" +
                workReport(pid, "Test host", true, 2, problem, 0, "none", "none", "replaced directly in the test host"));
  EXPECT_REPLY(app.send("workapp type , all\\nof you"),
            "type: direct\n" +
                workReport(pid, "Test host", true, 2, problem, 0, "none", "direct", "replaced directly in the test host"));
  EXPECT_REPLY(app.send("workapp delete 3"),
            "delete: direct\n" +
                workReport(pid, "Test host", true, 2, problem, 0, "none", "direct", "replaced directly in the test host"));
  EXPECT_REPLY(app.send("workapp return").section(u'\n', 0, 0), "return: direct");
  EXPECT_REPLY(app.send("workapp delete 0").section(u'\n', 0, 0), "delete: posted");
  EXPECT_REPLY(app.send("host read"), hostReport("howdy, all\u23CEof \u23CE world", "15,0", ""));

  EXPECT_REPLY(app.send("host select 7 3"), hostReport("howdy, all\u23CEof \u23CE world", "7,3", "all"));
  EXPECT_REPLY(app.send("workapp paste-rehearsal every one"), "replaced by pasting, and the clipboard was put back");
  EXPECT_REPLY(app.send("host read"), hostReport("howdy, every one\u23CEof \u23CE world", "16,0", ""));
}

TEST(FrontAppCommands, AnotherProcessIsRefusedByTheGuard) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  app.send("host set hello world");
  EXPECT_REPLY(app.send("workapp target 4242"),
            workReport(4242, "process 4242", false, 0, "none", 0, "none", "none", "nothing replaced yet"));
  const QString refusal = QStringLiteral(
      "refused reading the selection aimed at process 4242: the test channel only acts on this process");
  EXPECT_REPLY(app.send("workapp ax-read"),
            refusal + "\n" + workReport(4242, "process 4242", false, 0, "none", 1, refusal, "none", "nothing replaced yet"));
  const QString typing = QStringLiteral("refused typing aimed at process 4242: the test channel only acts on this process");
  EXPECT_REPLY(app.send("workapp type hi").section(u'\n', 0, 0), "type: refused(\"" + typing + "\")");
  EXPECT_REPLY(app.send("workapp replace x").section(u'\n', 0, 0),
            "refused replacing the selection aimed at process 4242: the test channel only acts on this process");
  EXPECT_REPLY(app.send("workapp status").section(u'\n', 5, 5), "refusals: 3");
  // The host was never touched.
  EXPECT_REPLY(app.send("host read"), hostReport("hello world", "11,0", ""));
}

TEST(FrontAppCommands, WindowLayoutsActOnlyOnTheNavigationHost) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  EXPECT_REPLY(app.send("window apply middle"), "unknown window command: middle");
  EXPECT_REPLY(app.send("window apply"), "unknown window command: ");
  EXPECT_REPLY(app.send("window host-frame"), "no test host window: run nav host first");
  EXPECT_REPLY(app.send("window apply left-half"), "error: this process has no window to move");
  EXPECT_REPLY(app.send("window permission"), "permission: not granted\nrequested: no");
  EXPECT_REPLY(app.send("window frame"), "permission needed: " + kPermission);
  EXPECT_REPLY(app.send("window displays"), "display: 0 0 800 800");
  const QStringList commands = app.send("window commands").split(u'\n');
  ASSERT_EQ(commands.size(), 18);
  EXPECT_EQ(commands.first(), "left-half  Left Half");
  EXPECT_EQ(commands.last(), "previous-display  Move to Previous Display");

  ASSERT_TRUE(app.send("nav host").contains("hostFrontWindow: Navcheck Travel Notes"));
  EXPECT_REPLY(app.send("window host-frame"), "window: Navcheck Travel Notes\nframe: 190 190 410 290\nscreen: 0 0 800 800");
  EXPECT_REPLY(app.send("window apply Left Half"), "applied: left-half\nframe: 0 0 400 800");
  EXPECT_REPLY(app.send("window apply maximise"), "applied: maximize\nframe: 0 0 800 800");
  EXPECT_REPLY(app.send("window apply restore"), "applied: restore\nframe: 0 0 400 800");
  EXPECT_REPLY(app.send("window apply centre"), "applied: centre\nframe: 200 0 400 800");
  EXPECT_REPLY(app.send("window apply next display"), "error: only one display is connected");
  // The control channel's own applications record nothing.
  EXPECT_REPLY(app.send("window outcome"), "lastOutcome: nothing applied yet");

  EXPECT_REPLY(app.send("window simulate-no-permission on"), "permissionMissingForTesting: true");
  EXPECT_REPLY(app.send("window simulate-no-permission yes"), "permissionMissingForTesting: false");
  EXPECT_REPLY(app.send("window simulate-no-permission"), "permissionMissingForTesting: false");
}

TEST(FrontAppCommands, ALayoutRowActsOnTheHostAndClosesThePanel) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  app.send("nav host");
  app.send("show");
  app.send("type right half");
  const QStringList rows = app.rowsOnceShown("Right Half");
  ASSERT_FALSE(rows.isEmpty());
  EXPECT_REPLY(app.send("key return"), "ok");
  EXPECT_REPLY(app.send("window host-frame"), "window: Navcheck Travel Notes\nframe: 400 0 400 800\nscreen: 0 0 800 800");
  EXPECT_REPLY(app.send("window outcome"), QStringLiteral("lastOutcome: right-half put the window of process %1 at 400 0 400 800")
                                            .arg(app.process().processId()));
  app.send("window simulate-no-permission on");
  app.send("show");
  app.send("type left half");
  app.rowsOnceShown("Left Half");
  app.send("key return");
  const QStringList after = ControlClient::rowsOf(app.send("snapshot"));
  ASSERT_FALSE(after.isEmpty());
  EXPECT_TRUE(after.first().contains("Allow Brevane to move and resize windows")) << after.first().toStdString();
}
