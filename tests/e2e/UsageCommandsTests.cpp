/*
 * Drives the running program through its text "usage" commands and checks the replies word for
 * word. Each test starts its own ControlClient and expects it to begin with nothing counted,
 * sealed or sent. The path followed is: recorded events add up in today's counts, a day change
 * seals them into an unsent report, and a send empties that queue. Because replies depend on the
 * commands before them, the order of sends within a test matters. Days are read from the program's
 * own state rather than this machine's clock.
 */
#include <gtest/gtest.h>

#include <QDate>
#include <QJsonDocument>
#include <QJsonObject>

#include "support/ControlClient.h"
#include "support/LocalHttpServer.h"
#include "support/TestEnvironment.h"

namespace {
// The whole reply to a bare, unknown or wrongly cased sub-command. The notice, forget-notice,
// notice-text and stored-text sub-commands also answer but are not listed here.
const QString kHelp = QStringLiteral(
    "usage payload | next | unsent | on | off | status | state | stored | events | record <event> [times] | "
    "advance <days> | endpoint <url>|none | retry-base <seconds> | send | log");
// Ends with the report's opening brace, so a startsWith check also proves that the JSON follows
// the title directly.
const QString kTodayTitle = QStringLiteral(
    "next: today so far\ntitle: Today so far. This is sent after the day ends, in UTC, exactly as shown\n{");
const QString kWaitingTitle = QStringLiteral("next: waiting to be sent\ntitle: This is exactly what will be sent next\n{");

// The value of one "name: value" line of a report.
QString line(const QString& report, const QString& name) {
  for (const QString& l : report.split(u'\n'))
    if (l.startsWith(name + QStringLiteral(": "))) return l.mid(name.size() + 2);
  // A marker rather than an empty string, because a line may be present with an empty value:
  // "active" is expected to be just that once counting is off.
  return QStringLiteral("(missing)");
}

// Calendar arithmetic, so month ends work: 2024-02-28 plus 1 is 2024-02-29. A stamp that does not
// parse, such as "(missing)", gives an empty string and the comparison using it fails.
QString nextStamp(const QString& stamp, int days = 1) {
  return QDate::fromString(stamp, QStringLiteral("yyyy-MM-dd")).addDays(days).toString(QStringLiteral("yyyy-MM-dd"));
}

// Asks until the reply satisfies the condition, turning this process's event loop in between
// so that a local server can answer the program.
QString askUntil(ControlClient& app, const QString& command, const std::function<bool(const QString&)>& condition) {
  // Kept outside the lambda so the last reply comes back even when the condition was never met;
  // the caller's own expectation then fails and shows that reply.
  QString reply;
  pumpUntil([&] {
    reply = app.send(command);
    return condition(reply);
  });
  return reply;
}

TEST(UsageCommands, HelpLineAndSubcommandSplitting) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  EXPECT_EQ(app.send("usage"), kHelp);
  EXPECT_EQ(app.send("usage   "), kHelp);
  EXPECT_EQ(app.send("usage Status"), kHelp);
  // Words after a sub-command that takes no argument are ignored.
  EXPECT_EQ(app.send("usage notice-text extra words"), app.send("usage notice-text"));
  EXPECT_EQ(app.send("usage  status"), "on");  // blanks before the sub-command are skipped
  EXPECT_NE(app.send("Usage status"), "on");   // the verb is compared exactly
  EXPECT_EQ(app.send("usage log"), "nothing sent");
  EXPECT_EQ(app.send("usage unsent"), "");
}

TEST(UsageCommands, NoticeIsMarkedAtLaunchUnderTheChannel) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  // Must come before forget-notice: it shows that the launch alone marked the notice as seen.
  EXPECT_EQ(app.send("usage notice"), "notice seen");
  EXPECT_EQ(app.send("usage forget-notice"), "forgotten");
  EXPECT_EQ(app.send("usage notice"), "notice not seen");
  EXPECT_EQ(app.send("usage notice-text"),
            "Brevane counts how it is used, so its rough edges can be found and fixed.\n\n"
            "Once a day it sends: which features were used and roughly how often (counted, never what was in them), "
            "how many days in the last week and the last month Brevane was used, how long ago it was installed as a "
            "range, the versions of Brevane and of the Linux distribution, the kind of computer and its processor "
            "family, how fast searches were, how many files are "
            "indexed as a range, and which assistant is set up.\n\n"
            "It never sends anything typed or found: no search text, file or folder names, paths, clipboard contents, "
            "window titles, questions or answers.\n\n"
            "Settings, under Privacy, shows the exact text of what is sent, and can turn this off, now or later.");
}

TEST(UsageCommands, RecordingEventsAndTheirCounts) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  const QStringList events = app.send("usage events").split(u'\n');
  // The size, both ends and one name in the middle pin the list's order as well as its length.
  ASSERT_EQ(events.size(), 32);
  EXPECT_EQ(events.first(), "panelOpened");
  EXPECT_EQ(events[16], "calculatorAnswered");
  EXPECT_EQ(events.last(), "settingsOpened");

  // A count that is zero, negative or not a number is taken as 1. All cases run against one
  // program, so they add up: search gets 3 + 1 + 1 + 1 + 12 = 18, reported as "10-49", and
  // panelOpened gets 1, reported as "1-9".
  const std::pair<const char*, const char*> cases[] = {
      {"usage record search 3", "recorded search 3"},
      {"usage record search 0", "recorded search 1"},
      {"usage record search -7", "recorded search 1"},
      {"usage record search many", "recorded search 1"},
      {"usage record   search   12", "recorded search 12"},
      {"usage record panelOpened", "recorded panelOpened 1"},
      {"usage record Search", "not an event in the list"},
      {"usage record", "not an event in the list"},
  };
  for (const auto& [command, reply] : cases) EXPECT_EQ(app.send(command), reply) << command;

  const QString payload = app.send("usage payload");
  const QJsonObject report = QJsonDocument::fromJson(payload.toUtf8()).object();
  // Compares the complete object, so a refused name that still left an entry would fail here.
  EXPECT_EQ(report.value("events").toObject(),
            (QJsonObject{{"search", "10-49"}, {"panelOpened", "1-9"}}));
  EXPECT_EQ(report.value("schema").toInt(), 1);
  EXPECT_EQ(report.value("activeDays7").toInt(), 1);
  EXPECT_EQ(report.value("daysSinceInstall").toString(), "0");
  EXPECT_EQ(report.value("day").toString(), line(app.send("usage state"), "today"));
  EXPECT_TRUE(payload.endsWith("\n  \"schema\" : 1\n}")) << payload.toStdString();
  EXPECT_TRUE(app.send("usage next").startsWith(kTodayTitle));
  EXPECT_TRUE(app.send("usage next").endsWith(payload));
}

TEST(UsageCommands, PayloadCountsTheFileIndexInRanges) {
  const QString root = TestEnvironment::makeFolder(QStringLiteral("indexed"));
  // The files must exist before the program starts and indexes the folder.
  for (const char* name : {"a.txt", "b.txt", "sub/c.txt"}) TestEnvironment::writeFile(root + "/" + name, "x");
  ControlClient::Options options;
  options.extraEnvironment.insert(QStringLiteral("BREVANE_INDEX_ROOT"), root);
  ControlClient app(options);
  ASSERT_TRUE(app.started());
  // Indexing runs on after the launch, so early payloads may still say "0". A reply without the
  // field would also end the wait, hence the exact check of the range afterwards.
  const QString payload =
      app.waitFor("usage payload", [](const QString& r) { return !r.contains("\"indexSize\" : \"0\""); });
  EXPECT_TRUE(payload.contains("\"indexSize\" : \"1-9999\"")) << payload.toStdString();
}

TEST(UsageCommands, SwitchingOffForgetsTheCounts) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  app.send("usage record search");
  EXPECT_EQ(app.send("usage off"), "off");
  EXPECT_EQ(app.send("usage status"), "off");
  EXPECT_EQ(app.send("usage stored"), "stored: none");
  EXPECT_EQ(app.send("usage stored-text"), "");
  // While off, the command still answers as if it had counted; the empty "active" line and the
  // empty events object show that nothing was kept.
  EXPECT_EQ(app.send("usage record panelOpened"), "recorded panelOpened 1");
  EXPECT_EQ(line(app.send("usage state"), "active"), "");
  EXPECT_TRUE(app.send("usage payload").contains("\"events\" : {\n\n  }"));

  EXPECT_EQ(app.send("usage on"), "on");
  EXPECT_EQ(app.send("usage status"), "on");
  app.send("usage record appOpened");
  const QString today = line(app.send("usage state"), "today");
  // Polled because the stored copy may lag behind the recording. Only appOpened appears, so the
  // search counted before switching off did not come back.
  EXPECT_EQ(askUntil(app, "usage stored", [](const QString& r) { return r.contains("appOpened"); }),
            "stored: day " + today + ", counts appOpened=1, unsent 0, active 0");
  EXPECT_TRUE(app.send("usage stored-text").startsWith("{"));
}

TEST(UsageCommands, AdvancingTheClockSealsTheDay) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  const QString first = line(app.send("usage state"), "today");
  app.send("usage record search");
  app.send("usage record panelOpened");
  // Taken before the clock moves, to show below that the sealed report is the same text the user
  // could read during the day.
  const QString today = app.send("usage payload");

  EXPECT_EQ(app.send("usage advance 1"), "today: " + nextStamp(first));
  // Its reply is not checked because it depends on the hour: half a day back from 06:00 UTC is the
  // previous day, from 18:00 the same one. The two half steps cancel out, so the day after them is
  // certain.
  app.send("usage advance -0.5");
  EXPECT_EQ(app.send("usage advance 0.5"), "today: " + nextStamp(first));
  // Covers a missing number, a word, trailing text, a value too large for a double (1e400), one
  // that fits a double but no calendar (1e300), and a doubled blank, which "record" accepts. None
  // may move the clock, as later checks count from the same day.
  for (const char* bad : {"usage advance", "usage advance one", "usage advance 1 day", "usage advance 1e400",
                          "usage advance 1e300", "usage advance  1"})
    EXPECT_EQ(app.send(bad), "usage: usage advance <days>") << bad;

  EXPECT_EQ(app.send("usage record search"), "recorded search 1");
  const QString unsent = app.send("usage unsent");
  EXPECT_EQ(unsent, today);
  // The title constant already ends in the brace that opens the report, so one of the two is
  // dropped.
  EXPECT_EQ(app.send("usage next"), kWaitingTitle.chopped(1) + unsent);
  // search=1 belongs to the new day alone; the first day's search has moved into the one unsent
  // report.
  EXPECT_EQ(app.send("usage stored"), "stored: day " + nextStamp(first) + ", counts search=1, unsent 1, active 1");
  const QString state = app.send("usage state");
  EXPECT_EQ(line(state, "counting"), nextStamp(first));
  EXPECT_EQ(line(state, "installed"), first);
  EXPECT_EQ(line(state, "unsent"), "1 " + first);
  EXPECT_EQ(line(state, "endpoint"), "none");
  // The seal tried to send, with nowhere to send to.
  EXPECT_EQ(app.send("usage log"), "not sent " + first + ": no endpoint under the test channel");

  EXPECT_EQ(app.send("usage advance 1"), "today: " + nextStamp(first, 2));
  app.send("usage record search");
  // With no endpoint the first report is still waiting, so the second seal adds to it; one
  // separator between them splits into two parts.
  EXPECT_EQ(app.send("usage unsent").split("\n----\n").size(), 2);
}

TEST(UsageCommands, EndpointAndRetryBaseArguments) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  // Plain http to this machine is accepted, while https, another host and a missing address are
  // refused. Retry replies show whole seconds, so 2.5 reads as 2.
  const std::pair<const char*, const char*> cases[] = {
      {"usage endpoint none", "endpoint: none"},
      {"usage endpoint http://localhost:9/api/usage", "endpoint: http://localhost:9/api/usage"},
      {"usage endpoint https://127.0.0.1:9/api/usage", "refused"},
      {"usage endpoint http://example.com/api/usage", "refused"},
      {"usage endpoint", "refused"},
      {"usage retry-base 2.5", "retry base: 2 seconds"},
      {"usage retry-base 1e3", "retry base: 1000 seconds"},
      {"usage retry-base -0.5", "retry base: 0 seconds"},
      {"usage retry-base soon", "usage: usage retry-base <seconds>"},
      {"usage retry-base", "usage: usage retry-base <seconds>"},
  };
  for (const auto& [command, reply] : cases) EXPECT_EQ(app.send(command), reply) << command;
  // A refused address leaves the one before it.
  EXPECT_EQ(line(app.send("usage state"), "endpoint"), "http://localhost:9/api/usage");
}

TEST(UsageCommands, SendsWaitingDaysToTheTestEndpointWithBackOff) {
  LocalHttpServer server;
  ASSERT_TRUE(server.listening());
  // Only the first request is answered with 503; the retry gets 200.
  server.script({503});
  ControlClient app;
  ASSERT_TRUE(app.started());
  const QString first = line(app.send("usage state"), "today");
  app.send("usage record search 2");
  app.send("usage advance 1");
  app.send("usage record appOpened");
  // Saved before sending, since a delivered report leaves the unsent list.
  const QString report = app.send("usage unsent");
  ASSERT_TRUE(report.startsWith("{"));

  EXPECT_EQ(app.send("usage endpoint " + server.url("/api/usage")), "endpoint: " + server.url("/api/usage"));
  EXPECT_EQ(app.send("usage retry-base 0.2"), "retry base: 0 seconds");
  EXPECT_EQ(app.send("usage send"), "sending");
  // The first answer fails; the retry timer sends again after the short back-off.
  const QString log = askUntil(app, "usage log", [](const QString& r) { return r.contains(": 200"); });
  // The first log line is skipped: it comes from the day change, which tried to send before an
  // endpoint was set.
  EXPECT_EQ(log.split(u'\n').mid(1),
            (QStringList{"failed " + first + ": 503, next try in 0 seconds", "sent " + first + ": 200"}));
  // Exactly the failed try and its retry, so index 1 is the delivery that succeeded.
  ASSERT_EQ(server.requests().size(), 2);
  EXPECT_EQ(server.requests()[1].method, "POST");
  EXPECT_EQ(server.requests()[1].path, "/api/usage");
  EXPECT_EQ(server.requests()[1].headers.value("content-type"), "application/json");
  EXPECT_EQ(QString::fromUtf8(server.requests()[1].body), report);

  const QString state = app.send("usage state");
  // The count is followed by a blank and the waiting days; with none waiting, the blank remains.
  EXPECT_EQ(line(state, "unsent"), "0 ");
  EXPECT_EQ(line(state, "failures"), "0");
  EXPECT_EQ(line(state, "retryIn"), "none");
  EXPECT_EQ(line(state, "sending"), "false");
  EXPECT_EQ(app.send("usage unsent"), "");
  EXPECT_TRUE(app.send("usage next").startsWith(kTodayTitle));
}
}  // namespace
