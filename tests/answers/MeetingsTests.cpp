#include <gtest/gtest.h>

#include "AnswersTestSupport.h"
#include "answers/Meetings.h"
#include "platform/CalendarStore.h"

namespace {
struct LinkCase {
  const char* text;
  const char* expected;  // empty: no link
  friend void PrintTo(const LinkCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }
};

class MeetingLink : public ::testing::TestWithParam<LinkCase> {};

TEST_P(MeetingLink, FindsTheFirstAddressOfAMeetingService) {
  const std::optional<QUrl> link = Meetings::meetingLink(QString::fromUtf8(GetParam().text));
  EXPECT_EQ(link ? link->toString(QUrl::FullyEncoded) : QString(), QString::fromUtf8(GetParam().expected));
}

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
  ~ScriptedCalendar() { CalendarStore::setSharedForTesting(nullptr); }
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
  SimulatedCalendar denied;
  CalendarStore::setSharedForTesting(&denied);
  const QList<SearchResult> rows = Meetings::results(QStringLiteral("ca"), 3);
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0].id, "meeting:permission");
  EXPECT_EQ(rows[0].title, "Join a meeting from your calendar");
  EXPECT_FALSE(Meetings::activate(rows[0]));
  EXPECT_EQ(Meetings::upcoming(12, 5).size(), 0);
  CalendarStore::setSharedForTesting(nullptr);
}

TEST(MeetingRows, TriggersLinksAndOrder) {
  AnswersTest::EnglishLocale english;
  ScriptedCalendar calendar;
  calendar.add("Later", 200, "", "", QStringLiteral("https://example.org/page"));
  calendar.add("Standup", 30, "https://example.org/room", "Zoom: https://zoom.us/j/42");
  calendar.add("Holiday", 10, "", "https://zoom.us/j/1", std::nullopt, true);
  calendar.add("Lunch", 60, "Canteen", "");
  calendar.add("Started", -10, "", "https://meet.google.com/aaa-bbbb-ccc");
  calendar.add("Tomorrow", 60 * 20, "", "https://zoom.us/j/2");

  EXPECT_TRUE(Meetings::results(QStringLiteral("calc"), 3).isEmpty());
  EXPECT_EQ(titles(Meetings::results(QStringLiteral("meeting tomorrow"), 3)),
            titles(Meetings::results(QStringLiteral("meeting"), 3)));
  const QList<SearchResult> rows = Meetings::results(QStringLiteral("j"), 5);
  // All-day and out-of-window events never appear; the rest in order of start.
  EXPECT_EQ(titles(rows), QStringList({"Join Started", "Join Standup", "Lunch", "Join Later"}));
  EXPECT_EQ(rows[1].payload, "https://zoom.us/j/42");
  EXPECT_TRUE(rows[1].subtitle.endsWith(QStringLiteral("  \u00b7  zoom.us")));
  EXPECT_EQ(rows[3].payload, "https://example.org/page");  // the event's own page, lacking a service address
  EXPECT_FALSE(rows[2].payload);
  EXPECT_TRUE(rows[2].subtitle.endsWith(QStringLiteral("  \u00b7  no meeting link in this event")));
  EXPECT_TRUE(rows[2].id.startsWith(QStringLiteral("meeting:Lunch")));
  EXPECT_EQ(Meetings::results(QStringLiteral("call"), 3).size(), 3);
  EXPECT_EQ(Meetings::upcoming(12, 5).size(), 4);
}

TEST(MeetingRows, OnlyWebAddressesAreJoined) {
  qputenv("BREVANE_CONTROL", "1");
  for (const auto& [payload, recorded] :
       {std::pair{"https://zoom.us/j/42", "would open https://zoom.us/j/42"}, std::pair{"zoommtg://zoom.us/join?confno=1", ""},
        std::pair{"javascript:alert(1)", ""}, std::pair{"file:///etc/passwd", ""}}) {
    SearchResult row;
    row.id = QStringLiteral("meeting:x");
    row.payload = QString::fromUtf8(payload);
    EXPECT_TRUE(Meetings::activate(row));
    EXPECT_EQ(Meetings::takeRecordedForTesting().value_or(QString()), QString::fromUtf8(recorded)) << payload;
  }
  SearchResult bare;
  bare.id = QStringLiteral("meeting:y");
  EXPECT_TRUE(Meetings::activate(bare));
  qunsetenv("BREVANE_CONTROL");
}
}  // namespace
