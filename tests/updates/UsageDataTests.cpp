/*
 * Tests the daily usage counter: how events are grouped by day, sealed into report texts, stored
 * in a JSON file and posted to an HTTP endpoint. Most tests build a UsageData around a settable
 * clock and a fresh preferences suite, drive it by recording events and moving that clock, and
 * read the result back as state copies, texts or log lines. A day is sealed by the first event
 * after it, so moving the clock alone changes nothing in the unsent list. The sending tests add a
 * local server whose scripted answers decide whether a day is retried, dropped or done.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QUuid>
#include <memory>

#include "foundation/Defaults.h"
#include "support/LocalHttpServer.h"
#include "support/TestEnvironment.h"
#include "updates/UsageData.h"

namespace {
using Event = UsageData::Event;
// Days are counted from 1970-01-01, so 20000 is 2024-10-04, 277 days after day 19723, which the
// stamp test gives as 2024-01-01.
constexpr qint64 kDay0 = 20000;
constexpr double kSecondsPerDay = 86400;

std::map<QString, qint64> counts(std::initializer_list<std::pair<const char*, qint64>> list) {
  std::map<QString, qint64> out;
  for (const auto& [name, n] : list) out[QString::fromLatin1(name)] = n;
  return out;
}

// Three rounds, because a handled event may post another one. Timers that are not yet due are not
// waited for.
void drainMain() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// A counter of its own: its own preferences suite, data file and clock, under the control
// channel so that nothing can ever reach the real report address.
class UsageDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A null array means the variable was not set; TearDown needs that to tell unsetting from
    // restoring an empty value.
    previousControl_ = qgetenv("BREVANE_CONTROL");
    qputenv("BREVANE_CONTROL", "1");
    folder_ = TestEnvironment::makeFolder(QStringLiteral("usage"));
    defaults_ = &Defaults::suite(QStringLiteral("usage-test-") + QUuid::createUuid().toString(QUuid::Id128));
  }

  void TearDown() override {
    // The counter goes first, while the control variable is still set, because its destructor
    // writes outstanding changes.
    usage_.reset();
    drainMain();
    if (previousControl_.isNull())
      qunsetenv("BREVANE_CONTROL");
    else
      qputenv("BREVANE_CONTROL", previousControl_);
  }

  // Simulates a restart on the same preferences and data file. The old counter is reset first so
  // that its last write lands before the new one reads; a plain assignment would construct the new
  // counter before destroying the old. References from an earlier make() dangle afterwards.
  UsageData& make() {
    usage_.reset();
    // The clock is read through the fixture at each call, so a test that changes it moves time for
    // the running counter.
    usage_ = std::make_unique<UsageData>(UsageData::Options{defaults_, path(), [this] { return clock; }});
    return *usage_;
  }

  QString path() const { return folder_ + QStringLiteral("/usage-data.json"); }
  void advanceDays(double days) { clock += days * kSecondsPerDay; }
  UsageData::Stored state() const { return usage_->stateForTesting(); }
  QString stamp(qint64 day) const { return UsageData::dayStamp(day); }

  // Seals the given days (each with one search and a panel opening) and leaves the clock on the
  // day after the last of them.
  void sealDays(UsageData& usage, std::initializer_list<qint64> days) {
    // Days must be given in ascending order: an event behind the counted day discards the counts
    // instead of sealing them.
    for (const qint64 day : days) {
      clock = day * kSecondsPerDay + 3600;
      usage.record(Event::search);
      // The panel opening is what makes the day an active one; a search or an opened result alone
      // does not.
      usage.record(Event::panelOpened);
    }
    advanceDays(1);
    // This event seals the last given day and leaves the new day with resultOpened=1, not yet
    // active. For {kDay0, kDay0 + 1} that gives two unsent days and two active ones.
    usage.record(Event::resultOpened);
    drainMain();
  }

  // Noon, so that half a day in either direction reaches exactly a day boundary.
  double clock = kDay0 * kSecondsPerDay + 12 * 3600;
  Defaults* defaults_ = nullptr;
  QString folder_;
  QByteArray previousControl_;
  std::unique_ptr<UsageData> usage_;
};

TEST_F(UsageDataTest, FirstStartBeginsTodayAndRemembersTheInstallDay) {
  // Values under these two keys must be removed at start and not taken over: the day comes from
  // the clock, not from the 5, and the identifier is new.
  defaults_->set(QStringLiteral("usageDataDay"), 5);
  defaults_->set(QStringLiteral("usageDataIdentifier"), QStringLiteral("old"));
  UsageData& usage = make();
  const auto s = state();
  EXPECT_EQ(s.day, kDay0);
  EXPECT_TRUE(s.counts.empty());
  EXPECT_TRUE(s.unsent.isEmpty());
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                  .match(s.identifier)
                  .hasMatch())
      << s.identifier.toStdString();
  EXPECT_EQ(usage.installDay(), kDay0);
  EXPECT_TRUE(usage.isEnabled());
  EXPECT_FALSE(defaults_->contains(QStringLiteral("usageDataDay")));
  EXPECT_FALSE(defaults_->contains(QStringLiteral("usageDataIdentifier")));
  // Without the wait, a missing file could just mean a write still under way.
  usage.waitForWrites();
  EXPECT_FALSE(QFile::exists(path()));  // nothing is written at start

  advanceDays(3);
  // The install day comes from the preferences suite both counters share, so the first start wins
  // although the clock is three days on.
  EXPECT_EQ(make().installDay(), kDay0);  // a later start keeps it
}

TEST_F(UsageDataTest, CountsEventsAndActiveDaysOfOneDay) {
  UsageData& usage = make();
  usage.record(Event::search);
  usage.record(Event::search);
  usage.record(Event::panelOpened);
  usage.record(Event::panelOpened);
  const auto s = state();
  EXPECT_EQ(s.counts, counts({{"search", 2}, {"panelOpened", 2}}));
  // Two panel openings on one day still list the day once.
  EXPECT_EQ(s.activeDays, QList<qint64>{kDay0});

  usage.record(Event::menuCommand, 5);
  EXPECT_EQ(state().counts.at(QStringLiteral("menuCommand")), 5);
}

TEST_F(UsageDataTest, FirstEventOfTheNextDaySealsThePreviousDay) {
  UsageData& usage = make();
  usage.record(Event::search);
  usage.record(Event::panelOpened);
  usage.recordSearchLatency(250);
  const QString firstIdentifier = state().identifier;

  advanceDays(1);
  usage.record(Event::appOpened);
  drainMain();

  const auto s = state();
  EXPECT_EQ(s.day, kDay0 + 1);
  // Each day gets its own identifier; the sealed text below keeps the one that was valid while the
  // day was counted.
  EXPECT_NE(s.identifier, firstIdentifier);
  EXPECT_EQ(s.counts, counts({{"appOpened", 1}}));
  EXPECT_TRUE(s.latencies.isEmpty());
  ASSERT_EQ(s.unsent.size(), 1);
  EXPECT_EQ(s.unsent[0].day, kDay0);
  const QString& text = s.unsent[0].text;
  EXPECT_TRUE(text.contains(QStringLiteral("\"installOfTheDay\" : \"") + firstIdentifier + u'"')) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("\"day\" : \"") + stamp(kDay0) + u'"'));
  EXPECT_TRUE(text.contains(QStringLiteral("\"activeDays7\" : 1,")));
  EXPECT_TRUE(text.contains(QStringLiteral("\"p50\" : 250")));

  // While a sealed day waits, the next payload is its stored text, not one built for today.
  const auto next = usage.nextPayload();
  EXPECT_FALSE(next.isToday);
  EXPECT_EQ(next.text, text);
  EXPECT_EQ(usage.unsentTexts(), QStringList{text});
}

TEST_F(UsageDataTest, DaysWithoutEventsOrBehindTheClockAreNotSealed) {
  UsageData& usage = make();
  usage.recordSearchLatency(100);  // latencies alone are no usage
  advanceDays(1);
  usage.record(Event::search);
  drainMain();
  EXPECT_TRUE(state().unsent.isEmpty());
  EXPECT_EQ(state().counts, counts({{"search", 1}}));

  // Going back abandons the later day: its one search is neither sealed nor carried into the
  // earlier day's counts.
  advanceDays(-1);  // the clock went back
  usage.record(Event::fileOpened);
  drainMain();
  const auto s = state();
  EXPECT_EQ(s.day, kDay0);
  EXPECT_EQ(s.counts, counts({{"fileOpened", 1}}));
  EXPECT_TRUE(s.unsent.isEmpty());
}

TEST_F(UsageDataTest, ListsKeepTheirBounds) {
  UsageData& usage = make();
  // Twenty-nine days, kDay0 to kDay0 + 28. The last one is still being counted, so 28 are sealed,
  // and the active list has already lost kDay0.
  for (qint64 day = kDay0; day < kDay0 + 29; ++day) {
    clock = day * kSecondsPerDay + 60;
    usage.record(Event::panelOpened);
    drainMain();
  }
  auto s = state();
  ASSERT_EQ(s.activeDays.size(), 28);
  EXPECT_EQ(s.activeDays.first(), kDay0 + 1);
  EXPECT_EQ(s.activeDays.last(), kDay0 + 28);
  // 28 days were sealed; the last 7 wait.
  ASSERT_EQ(s.unsent.size(), 7);
  EXPECT_EQ(s.unsent.first().day, kDay0 + 21);
  EXPECT_EQ(s.unsent.last().day, kDay0 + 27);
  // The text for kDay0 + 27 must be built before the new day enters the active list. Otherwise
  // kDay0 would already be trimmed and the count would be 27.
  EXPECT_TRUE(s.unsent.last().text.contains(QStringLiteral("\"activeDays28\" : 28,")));
  EXPECT_TRUE(s.unsent.last().text.contains(QStringLiteral("\"activeDays7\" : 7,")));

  // 2001 samples go in and the newest 1001 stay, 1000 to 2000.
  for (qint64 i = 0; i <= 2000; ++i) usage.recordSearchLatency(i);
  s = state();
  ASSERT_EQ(s.latencies.size(), 1001);
  EXPECT_EQ(s.latencies.first(), 1000);
  EXPECT_EQ(s.latencies.last(), 2000);
}

TEST_F(UsageDataTest, SwitchingOffForgetsEverythingAndDeletesTheFile) {
  UsageData& usage = make();
  sealDays(usage, {kDay0});
  usage.setNoticeShown(true);
  usage.waitForWrites();
  // The file has to exist here, or its absence after switching off would prove nothing.
  ASSERT_TRUE(QFile::exists(path()));

  usage.setEnabled(false);
  usage.waitForWrites();
  EXPECT_FALSE(QFile::exists(path()));
  EXPECT_FALSE(usage.isEnabled());
  EXPECT_FALSE(defaults_->boolValue(QStringLiteral("usageDataEnabled")));
  auto s = state();
  // Switching off starts an empty record for today instead of leaving no day at all.
  EXPECT_EQ(s.day, kDay0 + 1);
  EXPECT_TRUE(s.counts.empty());
  EXPECT_TRUE(s.unsent.isEmpty());
  EXPECT_TRUE(s.activeDays.isEmpty());
  // The two other keys stay.
  EXPECT_EQ(usage.installDay(), kDay0);
  EXPECT_TRUE(usage.noticeShown());

  usage.record(Event::search);
  usage.recordSearchLatency(10);
  EXPECT_TRUE(state().counts.empty());
  EXPECT_TRUE(state().latencies.isEmpty());
  EXPECT_FALSE(make().isEnabled());  // the switch outlives the run

  // make() above destroyed the counter behind the first reference, so the rest goes through a new
  // one.
  UsageData& again = *usage_;
  again.setEnabled(true);
  again.record(Event::search);
  EXPECT_EQ(state().counts, counts({{"search", 1}}));
  // The search alone would still wait for its delayed save, as in the burst test; the file is
  // there because switching on saves at once.
  again.waitForWrites();
  EXPECT_TRUE(QFile::exists(path()));
}

TEST_F(UsageDataTest, BurstOfEventsIsWrittenByOneDelayedSave) {
  UsageData& usage = make();
  for (int i = 0; i < 10; ++i) usage.record(Event::search);
  // This waits for writes already started and does not bring the delayed save forward, so there is
  // still no file.
  usage.waitForWrites();
  EXPECT_FALSE(QFile::exists(path()));
  ASSERT_TRUE(pumpUntil([&] { return QFile::exists(path()); }, 10000));
  // All ten events are in the first file seen, and the active list is empty because searches do
  // not mark a day as active.
  EXPECT_EQ(usage.storedSummary(), QStringLiteral("stored: day %1, counts search=10, unsent 0, active 0").arg(stamp(kDay0)));
}

TEST_F(UsageDataTest, WritesOutstandingChangesWhenItEnds) {
  make().record(Event::quicklinkOpened);
  // Destruction writes at once instead of waiting for the delayed save; the next counter then
  // reads the count back from the file.
  usage_.reset();
  ASSERT_TRUE(QFile::exists(path()));
  EXPECT_EQ(make().stateForTesting().counts, counts({{"quicklinkOpened", 1}}));
}

TEST_F(UsageDataTest, StoredFileRoundTripsAndMalformedFilesStartFresh) {
  UsageData::Stored s;
  s.day = kDay0;
  s.identifier = QStringLiteral("ABC");
  s.counts = counts({{"search", 3}, {"notAnEvent", 2}});
  s.latencies = {5, 6};
  s.activeDays = {kDay0 - 1, kDay0};
  // Quotes and line breaks in the text check that a payload survives as a string inside the JSON.
  s.unsent = {{kDay0 - 1, QStringLiteral("{\n  \"a\" : 1\n}")}};
  s.failures = 2;
  s.nextAttempt = 1700000000.5;
  const QByteArray json = UsageData::encode(s);
  // The file counts seconds from 2001-01-01, the state from 1970-01-01. The two differ by
  // 978307200: 1700000000.5 becomes 721692800.5, and decode adds it back.
  EXPECT_TRUE(json.contains("\"nextAttempt\":721692800.5")) << json.toStdString();
  const auto back = UsageData::decode(json);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->day, s.day);
  EXPECT_EQ(back->identifier, s.identifier);
  EXPECT_EQ(back->counts, s.counts);
  EXPECT_EQ(back->latencies, s.latencies);
  EXPECT_EQ(back->activeDays, s.activeDays);
  EXPECT_EQ(back->unsent, s.unsent);
  EXPECT_EQ(back->failures, 2);
  EXPECT_EQ(back->nextAttempt, s.nextAttempt);

  // Leaves out the braces and the unsent list, so that each case below can complete the object in
  // its own way.
  const QByteArray base = R"("day":1,"identifier":"X","counts":{},"latencies":[],"activeDays":[],"failures":0)";
  const struct {
    QByteArray json;
    // Only nextAttempt may be missing or null, and unknown keys are ignored. A missing list, a
    // number given as a string, a fractional day or one bad list entry makes the whole file
    // unreadable.
    bool readable;
  } cases[] = {
      {"{" + base + R"(,"unsent":[]})", true},
      {"{" + base + R"(,"unsent":[],"nextAttempt":null,"extra":true})", true},
      {"{" + base + R"(,"unsent":[{"day":1}]})", false},  // an entry without its text
      {"{" + base + R"(,"unsent":[{"text":"t"}]})", false},
      {"{" + base + R"(,"unsent":[],"nextAttempt":"soon"})", false},
      {"{" + base + "}", false},
      {R"({"day":"1","identifier":"X","counts":{},"latencies":[],"activeDays":[],"failures":0,"unsent":[]})", false},
      {R"({"day":1.5,"identifier":"X","counts":{},"latencies":[],"activeDays":[],"failures":0,"unsent":[]})", false},
      {R"({"day":1,"identifier":"X","counts":{"search":"2"},"latencies":[],"activeDays":[],"failures":0,"unsent":[]})", false},
      {R"({"day":1,"identifier":"X","counts":{},"latencies":[1,"2"],"activeDays":[],"failures":0,"unsent":[]})", false},
      {"[]", false},
      {"not json", false},
  };
  for (const auto& c : cases) EXPECT_EQ(UsageData::decode(c.json).has_value(), c.readable) << c.json.toStdString();

  TestEnvironment::writeFile(path(), "{" + base + R"(,"unsent":[{"day":1}]})");
  // Nothing is salvaged from an unreadable file: neither day 1 nor identifier X is kept.
  const auto fresh = make().stateForTesting();
  EXPECT_EQ(fresh.day, kDay0);
  EXPECT_NE(fresh.identifier, QStringLiteral("X"));
}

TEST_F(UsageDataTest, DayStampsAndActiveDayWindows) {
  EXPECT_EQ(UsageData::dayStamp(0), QStringLiteral("1970-01-01"));
  EXPECT_EQ(UsageData::dayStamp(19723), QStringLiteral("2024-01-01"));
  EXPECT_EQ(UsageData::dayStamp(-1), QStringLiteral("1969-12-31"));
  // This day lies far beyond any calendar date; the stamp only has to be some text.
  EXPECT_FALSE(UsageData::dayStamp(std::numeric_limits<qint64>::max()).isEmpty());

  const QList<qint64> days = {1, 3, 4, 9, 10, 11};
  EXPECT_EQ(UsageData::activeDays(days, 10, 7), 3);  // 4 < d <= 10
  // The window is -18 < d <= 10, so all but 11 count; days after the end day are left out.
  EXPECT_EQ(UsageData::activeDays(days, 10, 28), 5);
  EXPECT_EQ(UsageData::activeDays(days, 0, 7), 0);
  // The distance between these two values does not fit in a qint64, so the window check must not
  // wrap around and count the day.
  EXPECT_EQ(UsageData::activeDays({std::numeric_limits<qint64>::min()}, std::numeric_limits<qint64>::max(), 7), 0);
}

TEST_F(UsageDataTest, ClockAdvancesWithinTheShowableRange) {
  UsageData& usage = make();
  // The fixture's clock stays put; the counter adds a shift of its own. Day 20000.5 plus 2.5 is
  // 20003.0, and half a day back is 20002.5, which is still day 20002.
  EXPECT_TRUE(usage.advanceClock(2.5));
  EXPECT_EQ(usage.today(), kDay0 + 3);  // noon plus two and a half days
  EXPECT_TRUE(usage.advanceClock(-0.5));
  EXPECT_EQ(usage.today(), kDay0 + 2);
  // A refused shift must leave the earlier one in place. 2e11 would fit a qint64 as a day number
  // and is refused all the same.
  for (const double days : {1e300, -1e300, 2e11}) {
    EXPECT_FALSE(usage.advanceClock(days));
    EXPECT_EQ(usage.today(), kDay0 + 2);
  }
  usage.record(Event::search);  // counts on the moved day
  EXPECT_EQ(state().day, kDay0 + 2);
}

TEST_F(UsageDataTest, TestEndpointOnlyOnTheLoopbackUnderTheChannel) {
  UsageData& usage = make();
  const struct {
    const char* text;
    bool accepted;
  } cases[] = {
      {"http://127.0.0.1:8080/api/usage", true}, {"http://localhost/x", true}, {"http://localhost", true},
      {"https://127.0.0.1/api/usage", false},    {"https://localhost/", false}, {"http://example.com/", false},
      {"http://127.0.0.2/", false},             {"ftp://localhost/", false},  {"", false},
      {"localhost", false},
  };
  // Gives the refused cases a previous endpoint that they must leave unchanged.
  ASSERT_TRUE(usage.setTestEndpoint(QStringLiteral("http://127.0.0.1:1/first")));
  for (const auto& c : cases) {
    const QString before = usage.testEndpointText();
    const bool accepted = usage.setTestEndpoint(QString::fromLatin1(c.text));
    EXPECT_EQ(accepted, c.accepted) << c.text;
    EXPECT_EQ(usage.testEndpointText(), accepted ? QString::fromLatin1(c.text) : before) << c.text;
  }
  EXPECT_TRUE(usage.setTestEndpoint(QStringLiteral("none")));
  EXPECT_EQ(usage.testEndpointText(), QStringLiteral("none"));

  // The variable is checked at each call, not once at construction, so the same counter now
  // refuses even to clear its endpoint.
  qunsetenv("BREVANE_CONTROL");
  EXPECT_FALSE(usage.setTestEndpoint(QStringLiteral("http://127.0.0.1:8080/api/usage")));
  EXPECT_FALSE(usage.setTestEndpoint(QStringLiteral("none")));
  EXPECT_EQ(usage.testEndpointText(), QStringLiteral("none"));
}

TEST_F(UsageDataTest, DescribeAndStoredSummary) {
  UsageData& usage = make();
  // make() has just stored the install day; removing it shows that describe() copes without one.
  defaults_->remove(QStringLiteral("usageDataInstallDay"));
  EXPECT_EQ(usage.describe(), QStringLiteral("enabled: true\ntoday: %1\ncounting: %1\ninstalled: unknown\nactive: \n"
                                             "unsent: 0 \nfailures: 0\nretryIn: none\nendpoint: none\nsending: false")
                                  .arg(stamp(kDay0)));
  EXPECT_EQ(usage.storedSummary(), QStringLiteral("stored: none"));
  EXPECT_EQ(usage.storedText(), QString());

  defaults_->set(QStringLiteral("usageDataInstallDay"), kDay0 - 2);
  sealDays(usage, {kDay0, kDay0 + 1});
  usage.record(Event::search, 2);
  usage.record(Event::appOpened);
  usage.setEnabled(true);  // saves at once
  EXPECT_EQ(usage.describe(),
            QStringLiteral("enabled: true\ntoday: %3\ncounting: %3\ninstalled: %4\nactive: %1 %2\n"
                           "unsent: 2 %1 %2\nfailures: 0\nretryIn: none\nendpoint: none\nsending: false")
                .arg(stamp(kDay0), stamp(kDay0 + 1), stamp(kDay0 + 2), stamp(kDay0 - 2)));
  // Counts are listed by name. The resultOpened=1 comes from sealDays, and the third day is not
  // active since no panel was opened on it.
  EXPECT_EQ(usage.storedSummary(),
            QStringLiteral("stored: day %1, counts appOpened=1,resultOpened=1,search=2, unsent 2, active 2").arg(stamp(kDay0 + 2)));
  EXPECT_TRUE(usage.storedText().startsWith(u'{'));

  // The byte 0xff cannot occur in UTF-8. Both calls read the file anew, so they report nothing
  // although the counter still holds its state.
  TestEnvironment::writeFile(path(), QByteArray("{\"day\":\xff}"));
  EXPECT_EQ(usage.storedText(), QString());
  EXPECT_EQ(usage.storedSummary(), QStringLiteral("stored: none"));
}

TEST_F(UsageDataTest, WaitingDaysOutsideTheLastNineAreDroppedAtASendAttempt) {
  UsageData::Stored stored;
  stored.day = kDay0 + 10;
  stored.identifier = QStringLiteral("X");
  // Today is kDay0 + 10, so the nine days kept are kDay0 + 2 to kDay0 + 10: the first entry is too
  // old and the last lies in the future.
  for (const qint64 day : {kDay0 + 1, kDay0 + 2, kDay0 + 10, kDay0 + 11})
    stored.unsent.append({day, QStringLiteral("day %1").arg(day)});
  TestEnvironment::writeFile(path(), UsageData::encode(stored));
  clock = (kDay0 + 10) * kSecondsPerDay;
  UsageData& usage = make();
  // Loading keeps all four; only the send attempt drops any.
  ASSERT_EQ(state().unsent.size(), 4);
  usage.sendIfDue();
  const auto s = state();
  ASSERT_EQ(s.unsent.size(), 2);
  EXPECT_EQ(s.unsent[0].day, kDay0 + 2);
  EXPECT_EQ(s.unsent[1].day, kDay0 + 10);
  EXPECT_EQ(usage.sendLog().last(), QStringLiteral("not sent %1: no endpoint under the test channel").arg(stamp(kDay0 + 2)));
}

TEST_F(UsageDataTest, WithoutATestEndpointOnlyTheLogChanges) {
  UsageData& usage = make();
  sealDays(usage, {kDay0});
  const auto before = state();
  const qsizetype lines = usage.sendLog().size();
  usage.sendIfDue();
  ASSERT_EQ(usage.sendLog().size(), lines + 1);
  EXPECT_EQ(usage.sendLog().last(), QStringLiteral("not sent %1: no endpoint under the test channel").arg(stamp(kDay0)));
  const auto after = state();
  EXPECT_EQ(after.unsent, before.unsent);
  // A missing endpoint is no failure: the day keeps waiting and no back-off starts.
  EXPECT_EQ(after.failures, 0);
  EXPECT_FALSE(after.nextAttempt);
}

// Adds a local server. TearDown destroys the counter before the fixture's members go, so the
// server outlives it.
class UsageSendingTest : public UsageDataTest {
 protected:
  // Waits for the outcome of the send under way.
  QString outcome(UsageData& usage, qsizetype logLines) {
    // Take the log size before starting the send, or its line may be missed. This returns at the
    // first new line, so a chain of sends needs its own wait; on a timeout the marker text shows
    // up in the failed comparison.
    if (!pumpUntil([&] { return usage.sendLog().size() > logLines; })) return QStringLiteral("(no outcome)");
    return usage.sendLog().last();
  }
  LocalHttpServer server;
};

TEST_F(UsageSendingTest, FailuresBackOffUntilASuccessSendsEveryWaitingDay) {
  ASSERT_TRUE(server.listening());
  UsageData& usage = make();
  sealDays(usage, {kDay0, kDay0 + 1});
  ASSERT_TRUE(usage.setTestEndpoint(server.url(QStringLiteral("/api/usage"))));
  server.script({500, 503});
  const QStringList texts = usage.unsentTexts();
  ASSERT_EQ(texts.size(), 2);

  const struct {
    QString outcome;
    // The delay doubles with each failure in a row: 300, 600, 1200. An unreachable server counts
    // like an error status.
    double delay;
  } failures[] = {
      {QStringLiteral("failed %1: 500, next try in 300 seconds"), 300},
      {QStringLiteral("failed %1: 503, next try in 600 seconds"), 600},
      {QStringLiteral("failed %1: no answer, next try in 1200 seconds"), 1200},
  };
  qint64 failureCount = 0;
  for (const auto& f : failures) {
    if (f.delay == 1200) {  // nobody listening
      ASSERT_TRUE(usage.setTestEndpoint(LocalHttpServer::deadUrl(QStringLiteral("/api/usage"))));
    }
    const qsizetype lines = usage.sendLog().size();
    usage.sendIfDue();
    EXPECT_EQ(outcome(usage, lines), f.outcome.arg(stamp(kDay0)));
    EXPECT_EQ(state().failures, ++failureCount);
    ASSERT_TRUE(state().nextAttempt);
    EXPECT_DOUBLE_EQ(*state().nextAttempt, clock + f.delay);
    EXPECT_TRUE(usage.describe().contains(QStringLiteral("\nretryIn: %1\n").arg(f.delay)));

    // Before the next attempt is due nothing goes out, whatever asks.
    const qsizetype requests = server.requests().size();
    usage.sendIfDue();
    usage.record(Event::panelOpened);
    drainMain();
    EXPECT_TRUE(usage.describe().endsWith(QStringLiteral("sending: false")));
    EXPECT_EQ(server.requests().size(), requests);
    // Moves exactly to the due time, which is already enough for the next attempt. The three
    // delays add up to 2100 seconds from 01:00, so the day does not change.
    clock += f.delay;
  }
  ASSERT_TRUE(usage.setTestEndpoint(server.url(QStringLiteral("/api/usage"))));

  const qsizetype lines = usage.sendLog().size();
  usage.sendIfDue();
  // One call sends both days: a success with no failure left on record goes on to the next waiting
  // day.
  ASSERT_TRUE(pumpUntil([&] { return usage.sendLog().size() >= lines + 2; }));
  EXPECT_EQ(usage.sendLog().mid(lines), (QStringList{QStringLiteral("sent %1: 200").arg(stamp(kDay0)),
                                                     QStringLiteral("sent %1: 200").arg(stamp(kDay0 + 1))}));
  const auto s = state();
  EXPECT_TRUE(s.unsent.isEmpty());
  EXPECT_EQ(s.failures, 0);
  EXPECT_FALSE(s.nextAttempt);

  // The 500, the 503 and the two successes; the third failure went to the dead address. Hence the
  // bodies at 2 and 3 belong to the successes, oldest day first.
  ASSERT_EQ(server.requests().size(), 4);
  for (const auto& request : server.requests()) {
    EXPECT_EQ(request.method, QStringLiteral("POST"));
    EXPECT_EQ(request.path, QStringLiteral("/api/usage"));
    EXPECT_EQ(request.headers.value("content-type"), QByteArray("application/json"));
    EXPECT_FALSE(request.headers.contains("cookie"));
  }
  EXPECT_EQ(QString::fromUtf8(server.requests()[2].body), texts[0]);
  EXPECT_EQ(QString::fromUtf8(server.requests()[3].body), texts[1]);

  // The back-off is stored with the rest.
  usage.waitForWrites();
  // The panel openings recorded during the back-off made the current day the third active one.
  EXPECT_TRUE(usage.storedSummary().endsWith(QStringLiteral(", unsent 0, active 3"))) << usage.storedSummary().toStdString();
}

TEST_F(UsageSendingTest, RejectedDayIsDroppedWithoutTouchingTheBackOff) {
  UsageData& usage = make();
  sealDays(usage, {kDay0, kDay0 + 1});
  ASSERT_TRUE(usage.setTestEndpoint(server.url(QStringLiteral("/api/usage"))));
  usage.setRetryBase(2.5);
  server.script({502, 413});

  qsizetype lines = usage.sendLog().size();
  usage.sendIfDue();
  // The log shows whole seconds, while the stored time keeps the full 2.5.
  EXPECT_EQ(outcome(usage, lines), QStringLiteral("failed %1: 502, next try in 2 seconds").arg(stamp(kDay0)));
  const double nextAttempt = *state().nextAttempt;
  EXPECT_DOUBLE_EQ(nextAttempt, clock + 2.5);

  clock += 3;
  lines = usage.sendLog().size();
  usage.sendIfDue();
  EXPECT_EQ(outcome(usage, lines), QStringLiteral("dropped %1: 413").arg(stamp(kDay0)));
  const auto s = state();
  ASSERT_EQ(s.unsent.size(), 1);
  EXPECT_EQ(s.unsent[0].day, kDay0 + 1);
  // The 413 removes the day but neither adds a failure nor clears the earlier one, and the retry
  // time stays although it has passed.
  EXPECT_EQ(s.failures, 1);
  EXPECT_EQ(s.nextAttempt, nextAttempt);
  drainMain();
  EXPECT_EQ(server.requests().size(), 2);  // a failure is still on record: no follow-up
}

TEST_F(UsageSendingTest, AZeroRetryBaseRetriesAtOnceWithoutRunningAway) {
  UsageData& usage = make();
  sealDays(usage, {kDay0});
  ASSERT_TRUE(usage.setTestEndpoint(server.url(QStringLiteral("/api/usage"))));
  usage.setRetryBase(0);
  server.script({500, 500, 500});
  usage.sendIfDue();
  // Each failure schedules the next try at once; the fourth try succeeds.
  ASSERT_TRUE(pumpUntil([&] { return usage.sendLog().contains(QStringLiteral("sent %1: 200").arg(stamp(kDay0))); }));
  EXPECT_EQ(usage.sendLog().filter(QStringLiteral("next try in 0 seconds")).size(), 3);
  // Exactly four requests: the immediate retries follow one another and none is doubled.
  EXPECT_EQ(server.requests().size(), 4);
}
}  // namespace
