/*
 * Checks how calendar events become rows for joining a meeting and what activating such a row
 * does. Meetings::results() reads the shared calendar, leaves out all-day and distant events,
 * sorts the rest by start and puts the chosen link in the row's payload; activate() later hands
 * that payload to the desktop. What is known at once comes back as the return value, while the
 * desktop's own answer arrives through a callback, so those tests have to wait for it. The shared
 * calendar and the environment belong to the whole process, and tests that change them put them
 * back.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <optional>

#include "AnswersTestSupport.h"
#include "answers/Meetings.h"
#include "foundation/DateStyles.h"
#include "platform/dbus/CalendarStore.h"
#include "support/TestEnvironment.h"
#include "support/TimeLocale.h"
#include "support/WaitFor.h"

namespace {
struct LinkCase {
  const char* text;
  const char* expected;  // empty: no link
  // GoogleTest finds this through the argument's type and uses it to name a failing case by its
  // text; without it the two pointers would be printed as raw bytes.
  friend void PrintTo(const LinkCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }
};

class MeetingLink : public ::testing::TestWithParam<LinkCase> {};

TEST_P(MeetingLink, FindsTheFirstAddressOfAMeetingService) {
  const std::optional<QUrl> link = Meetings::meetingLink(QString::fromUtf8(GetParam().text));
  // A missing link becomes an empty string, so the cases that expect none can share this one
  // comparison.
  EXPECT_EQ(link ? link->toString(QUrl::FullyEncoded) : QString(), QString::fromUtf8(GetParam().expected));
}

// The host must be a service's domain or lie beneath it: us02web.zoom.us counts, evilzoom.us and
// zoom.us.evil.example do not. Closing punctuation is cut off, so "pwd=ab." gives "pwd=ab"; an
// address without a scheme gets http; a mail address is no link.
INSTANTIATE_TEST_SUITE_P(
    Texts, MeetingLink,
    ::testing::Values(
        LinkCase{"Agenda https://example.org/agenda\nJoin: https://us02web.zoom.us/j/123?pwd=ab.",
                 "https://us02web.zoom.us/j/123?pwd=ab"},
        LinkCase{"https://evilzoom.us/j/1 then https://meet.google.com/abc-defg-hij",
                 "https://meet.google.com/abc-defg-hij"},
        LinkCase{"dial in at meet.jit.si/TeamRoom, thanks", "http://meet.jit.si/TeamRoom"},
        LinkCase{"(https://teams.microsoft.com/l/meetup-join/abc)", "https://teams.microsoft.com/l/meetup-join/abc"},
        LinkCase{"write to bob@zoom.us", ""},
        LinkCase{"https://zoom.us.evil.example/j/1", ""},
        LinkCase{"", ""}));

// A scripted calendar in place of the shared one while alive; access granted.
class ScriptedCalendar {
 public:
  ScriptedCalendar() {
    calendar_.setAccessForTesting(CalendarStore::Access::fullAccess);
    CalendarStore::setSharedForTesting(&calendar_);
  }
  // The shared pointer leads to the member calendar_, so it is withdrawn here, before the member
  // is destroyed.
  ~ScriptedCalendar() { CalendarStore::setSharedForTesting(nullptr); }
  // Minutes count from now and may be negative. Every event lasts 1800 seconds, so one added at
  // -10 is still running and ends in 20 minutes.
  void add(const QString& title, int minutes, const QString& location, const QString& notes,
           const std::optional<QString>& url = std::nullopt, bool allDay = false) {
    CalendarEvent e;
    e.title = title;
    e.start = QDateTime::currentDateTime().addSecs(minutes * 60);
    e.end = e.start.addSecs(1800);
    e.location = location;
    e.notes = notes;
    e.url = url;
    e.allDay = allDay;
    calendar_.addEventForTesting(e);
  }
  SimulatedCalendar calendar_;
};

QStringList titles(const QList<SearchResult>& rows) {
  QStringList out;
  for (const SearchResult& r : rows) out << r.title;
  return out;
}

TEST(MeetingRows, WithoutAccessOnlyThePermissionRowAndItKeepsThePanel) {
  // No access is set on this calendar, unlike in ScriptedCalendar, and that brings up the
  // permission row.
  SimulatedCalendar denied;
  CalendarStore::setSharedForTesting(&denied);
  const QList<SearchResult> rows = Meetings::results(QStringLiteral("ca"), 3);
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0].id, "meeting:permission");
  EXPECT_EQ(rows[0].title, "Join a meeting from your calendar");
  EXPECT_FALSE(Meetings::activate(rows[0]).done);
  EXPECT_EQ(Meetings::upcoming(12, 5).size(), 0);
  // The calendar is a local of this test, so the shared pointer must be cleared before it goes out
  // of scope.
  CalendarStore::setSharedForTesting(nullptr);
}

TEST(MeetingRows, TriggersLinksAndOrder) {
  AnswersTest::EnglishLocale english;
  ScriptedCalendar calendar;
  // Added out of order, so that the sorting shows: the starts are 200, 30, 10, 60, -10 and 1200
  // minutes from now.
  calendar.add("Later", 200, "", "", QStringLiteral("https://example.org/page"));
  calendar.add("Standup", 30, "https://example.org/room", "Zoom: https://zoom.us/j/42");
  calendar.add("Holiday", 10, "", "https://zoom.us/j/1", std::nullopt, true);
  calendar.add("Lunch", 60, "Canteen", "");
  calendar.add("Started", -10, "", "https://meet.google.com/aaa-bbbb-ccc");
  calendar.add("Tomorrow", 60 * 20, "", "https://zoom.us/j/2");

  // "ca" and "call" bring up the rows but "calc" does not, so sharing the first letters with a
  // trigger is not enough.
  EXPECT_TRUE(Meetings::results(QStringLiteral("calc"), 3).isEmpty());
  // Words after the trigger do not filter: "meeting tomorrow" gives the same rows as "meeting".
  EXPECT_EQ(titles(Meetings::results(QStringLiteral("meeting tomorrow"), 3)),
            titles(Meetings::results(QStringLiteral("meeting"), 3)));
  // One letter is enough to trigger the rows. The limit of 5 is above the four expected, so
  // Holiday and Tomorrow (20 hours away) are missing because they were filtered, not cut off.
  const QList<SearchResult> rows = Meetings::results(QStringLiteral("j"), 5);
  // All-day and out-of-window events never appear; the rest in order of start.
  EXPECT_EQ(titles(rows), QStringList({"Join Started", "Join Standup", "Lunch", "Join Later"}));
  // The service address in the notes wins over the ordinary web page given as the location.
  EXPECT_EQ(rows[1].payload, "https://zoom.us/j/42");
  EXPECT_TRUE(rows[1].subtitle.endsWith(QStringLiteral("  \u00b7  zoom.us")));
  EXPECT_EQ(rows[3].payload, "https://example.org/page");  // the event's own page, lacking a service address
  // The row is still listed without a link, but its payload is empty and its title has no "Join".
  EXPECT_FALSE(rows[2].payload);
  EXPECT_TRUE(rows[2].subtitle.endsWith(QStringLiteral("  \u00b7  no meeting link in this event")));
  EXPECT_TRUE(rows[2].id.startsWith(QStringLiteral("meeting:Lunch")));
  // The same four events, now cut to three by the limit.
  EXPECT_EQ(Meetings::results(QStringLiteral("call"), 3).size(), 3);
  EXPECT_EQ(Meetings::upcoming(12, 5).size(), 4);
}

// A meeting's start is worded as the locale the C library words times in writes its hours and
// minutes: Qt's short format wrote "B9:04" in Traditional Chinese and followed the messages'
// language rather than LC_TIME.
TEST(MeetingRows, TheStartIsWordedInTheTimeLocale) {
  AnswersTest::EnglishLocale english;
  ScriptedCalendar calendar;
  calendar.add("Standup", 30, "", "https://zoom.us/j/42");
  const QDateTime now = QDateTime::currentDateTime();
  // Read back from the calendar, so the expected time is the one the row words; a second look at
  // the clock could fall in the next minute.
  const QTime start = calendar.calendar_.events(now.addDays(-1), now.addDays(1)).value(0).start.toLocalTime().time();
  // The patterns are anchored at both ends, so nothing may stand around the time and the host.
  // Chinese expects a word before the hour, German two digits and no AM or PM, English the AM or
  // PM after the time.
  const struct {
    const char* glibc;
    const char* pattern;
  } table[] = {
      {"zh_TW.UTF-8", "^\\p{Han}+\\d{1,2}:\\d\\d  \u00b7  zoom\\.us$"},
      {"cmn_TW.UTF-8", "^\\p{Han}+\\d{1,2}:\\d\\d  \u00b7  zoom\\.us$"},
      {"de_DE.UTF-8", "^\\d\\d:\\d\\d  \u00b7  zoom\\.us$"},
      {"en_US.UTF-8", "^\\d{1,2}:\\d\\d [AP]M  \u00b7  zoom\\.us$"},
  };
  for (const auto& row : table) {
    // Has to stay alive for the whole iteration, since both results() and DateStyles::shortTime()
    // word the time under it.
    TimeLocale wordedIn(row.glibc);
    const QList<SearchResult> rows = Meetings::results(QStringLiteral("join"), 3);
    ASSERT_EQ(rows.size(), 1);
    // This ties the row to the program's own wording of times; the pattern below checks that
    // wording itself, which a comparison of the two could not.
    EXPECT_TRUE(rows[0].subtitle.startsWith(DateStyles::shortTime(start))) << row.glibc;
    EXPECT_TRUE(QRegularExpression(QString::fromUtf8(row.pattern)).match(rows[0].subtitle).hasMatch())
        << row.glibc << ": " << rows[0].subtitle.toStdString();
  }
}

// A meeting's link goes to the desktop's handler for its scheme, whatever the scheme; a program
// or desktop entry it names is only shown in its folder.
TEST(MeetingRows, EveryLinkGoesToItsHandlerAndProgramsAreOnlyShown) {
  // With this set, activate() records what it would have done instead of opening anything, and
  // takeRecordedForTesting() hands the record over.
  qputenv("BREVANE_CONTROL", "1");
  const QString folder = TestEnvironment::makeFolder(QStringLiteral("invites"));
  const QString entry = TestEnvironment::writeFile(folder + "/join.desktop", "[Desktop Entry]\n");
  const QString entryAddress = QUrl::fromLocalFile(entry).toString();
  const QString agenda = QUrl::fromLocalFile(TestEnvironment::writeFile(folder + "/agenda.txt", "1. hello")).toString();
  const std::pair<QString, QString> cases[] = {
      {"https://zoom.us/j/42", "would open https://zoom.us/j/42"},
      {"zoommtg://zoom.us/join?confno=1", "would open zoommtg://zoom.us/join?confno=1"},
      {"tel:+441234567890", "would open tel:+441234567890"},
      {agenda, "would open " + agenda},
      {entryAddress, "would show " + entry + " in its folder"},
  };
  for (const auto& [payload, recorded] : cases) {
    SearchResult row;
    row.id = QStringLiteral("meeting:x");
    row.payload = payload;
    EXPECT_EQ(Meetings::activate(row), Meetings::Activation{}) << payload.toStdString();
    // Taking the record also empties it, so each case sees its own.
    EXPECT_EQ(Meetings::takeRecordedForTesting().value_or(QString()), recorded) << payload.toStdString();
  }
  // A row without a payload, such as the one for Lunch: activating it is accepted and leaves no
  // record.
  SearchResult bare;
  bare.id = QStringLiteral("meeting:y");
  EXPECT_EQ(Meetings::activate(bare), Meetings::Activation{});
  EXPECT_FALSE(Meetings::takeRecordedForTesting());
  qunsetenv("BREVANE_CONTROL");
}

// A link nothing can open is not dropped in silence: the status line says so and the panel stays.
TEST(MeetingRows, ALinkNothingOpensIsSaidInTheStatusLine) {
  // The process id makes the scheme one that no installed application can be expected to handle.
  const QString scheme = QStringLiteral("brevane-meeting-") + QString::number(QCoreApplication::applicationPid());
  SearchResult row;
  row.id = QStringLiteral("meeting:x");
  row.payload = scheme + QStringLiteral("://join/42");
  // The desktop is asked about the scheme off the main thread; its no follows as the answer.
  std::optional<std::optional<QString>> answer;
  // The immediate result is the same as for a link that opens; the refusal comes through the
  // callback. The outer optional says whether the callback has run, the inner one holds the
  // failure text and is empty on success.
  EXPECT_EQ(Meetings::activate(row, [&answer](const std::optional<QString>& failed) { answer = failed; }), Meetings::Activation{});
  ASSERT_TRUE(waitFor([&] { return answer.has_value(); }, 20000));
  EXPECT_EQ(*answer, "No application on this computer opens " + scheme + ": addresses.");
  // A scheme without a host is refused at once, with done false and the message in the return
  // value.
  row.payload = QStringLiteral("https://");
  EXPECT_EQ(Meetings::activate(row), (Meetings::Activation{false, "This meeting's link is not an address that can be opened."}));
  EXPECT_FALSE(Meetings::takeRecordedForTesting());
}

// A web link goes to the desktop, whose answer follows: a desktop with no browser says so.
TEST(MeetingRows, AJoinTheDesktopCannotOpenSaysSo) {
  SearchResult row;
  row.id = QStringLiteral("meeting:x");
  row.payload = QStringLiteral("https://meet.google.com/abc-defg-hij");
  // The scripts take the place of xdg-open: exit status 3 has to become the failure text, and
  // status 0 an answer with no failure. What the script prints does not appear in the message.
  for (const auto& [script, failure] :
       {std::pair{QByteArray("echo \"xdg-open: no method available for opening '$1'\" >&2\nexit 3"),
                  std::optional<QString>("The desktop could not open the address.")},
        std::pair{QByteArray("exit 0"), std::optional<QString>()}}) {
    SCOPED_TRACE(script.constData());
    TestEnvironment::StandInOpener opener(script);
    std::optional<std::optional<QString>> answer;
    EXPECT_EQ(Meetings::activate(row, [&answer](const std::optional<QString>& failed) { answer = failed; }),
              Meetings::Activation{});
    ASSERT_TRUE(waitFor([&] { return answer.has_value(); }, 20000));
    EXPECT_EQ(*answer, failure);
    // One call, with the address passed on unchanged.
    EXPECT_EQ(opener.calls(), QStringList{*row.payload});
  }
  {
    // No opener at all: said at once.
    TestEnvironment::StandInOpener opener("exit 0");
    QFile::remove(opener.folder() + "/bin/xdg-open");
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(opener.folder() + "/bin"));
    // The refusal is already in the return value, so the callback must stay silent or the failure
    // would be reported twice.
    EXPECT_EQ(Meetings::activate(row, [](const std::optional<QString>&) { ADD_FAILURE() << "no answer follows a refusal"; }),
              (Meetings::Activation{false, "The desktop could not open the address."}));
    qputenv("PATH", path);
  }
}
}  // namespace
