/*
 * Hands iCalendar text to EdsCalendar::eventsOf and checks the events that come back for a time
 * window. The helpers build the input, and a callback supplies the zone definition when asked for
 * it by its id. Results are flattened to sorted text, so a missing, extra or shifted occurrence
 * shows as a string difference. A second test passes text that holds no component.
 */
#include <gtest/gtest.h>

#include "platform/dbus/CalendarStoreEds.h"

namespace {
// In January the STANDARD part applies, so 09:30 in Berlin becomes 08:30 UTC in the expectations
// below.
const QString kBerlin = QStringLiteral(
    "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\n"
    "BEGIN:DAYLIGHT\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nTZNAME:CEST\r\nDTSTART:19700329T020000\r\n"
    "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\nEND:DAYLIGHT\r\n"
    "BEGIN:STANDARD\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nTZNAME:CET\r\nDTSTART:19701025T030000\r\n"
    "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n");

// Each line passed in must bring its own CRLF, as END:VEVENT follows directly.
QString event(const QString& lines) {
  return QStringLiteral("BEGIN:VEVENT\r\nDTSTAMP:20260101T000000Z\r\n") + lines + QStringLiteral("END:VEVENT\r\n");
}

// The text needs its trailing Z; without it Qt reads local time and the result depends on the
// machine's zone.
QDateTime utc(const char* text) { return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate).toUTC(); }

TEST(EdsEvents, RepeatsZonesExceptionsAndAllDayEvents) {
  // Between 5 and 27 January the rule gives Mondays the 5th, 12th, 19th and 26th. EXDATE takes out
  // the 12th, RECURRENCE-ID moves the 19th to 11:00 local time, and the March event lies outside
  // the window.
  const QStringList components = {
      event("UID:standup\r\nSUMMARY:Standup\r\nLOCATION:https://zoom.us/j/1\r\n"
            "DTSTART;TZID=Europe/Berlin:20260105T093000\r\nDTEND;TZID=Europe/Berlin:20260105T094500\r\n"
            "RRULE:FREQ=WEEKLY;BYDAY=MO\r\nEXDATE;TZID=Europe/Berlin:20260112T093000\r\n"),
      event("UID:standup\r\nSUMMARY:Standup (moved)\r\nRECURRENCE-ID;TZID=Europe/Berlin:20260119T093000\r\n"
            "DTSTART;TZID=Europe/Berlin:20260119T110000\r\nDTEND;TZID=Europe/Berlin:20260119T111500\r\n"),
      event("UID:holiday\r\nSUMMARY:Holiday\r\nDTSTART;VALUE=DATE:20260110\r\nDTEND;VALUE=DATE:20260111\r\n"),
      event("UID:review\r\nSUMMARY:Review\r\nDESCRIPTION:Agenda\\, then notes\r\nURL:https://meet.google.com/abc\r\n"
            "DTSTART:20260120T150000Z\r\nDTEND:20260120T160000Z\r\n"),
      event("UID:later\r\nSUMMARY:Later\r\nDTSTART:20260301T100000Z\r\nDTEND:20260301T110000Z\r\n"),
  };
  QStringList asked;
  const QList<CalendarEvent> events =
      EdsCalendar::eventsOf(components, QStringLiteral("Work"), utc("2026-01-05T00:00:00Z"), utc("2026-01-27T00:00:00Z"),
                            [&](const QString& tzid) {
                              asked << tzid;
                              return tzid == u"Europe/Berlin" ? kBerlin : QString();
                            });
  EXPECT_EQ(asked, QStringList({"Europe/Berlin"}));  // each zone is asked for once

  QStringList seen;
  for (const CalendarEvent& e : events)
    seen << e.title + u'@' + e.start.toUTC().toString(Qt::ISODate) + (e.allDay ? QStringLiteral(" all-day") : QString());
  // Sorting keeps the check independent of the order returned; a space sorts before '@', so the
  // moved standup precedes the plain ones.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen.join(u'\n').toStdString(),
            "Holiday@2026-01-10T00:00:00Z all-day\nReview@2026-01-20T15:00:00Z\nStandup (moved)@2026-01-19T10:00:00Z\n"
            "Standup@2026-01-05T08:30:00Z\nStandup@2026-01-26T08:30:00Z");
  for (const CalendarEvent& e : events) {
    EXPECT_EQ(e.calendar, "Work");
    if (e.title == u"Review") {
      EXPECT_EQ(e.url, "https://meet.google.com/abc");
      EXPECT_EQ(e.notes, "Agenda, then notes");
    }
    if (e.title == u"Standup") {
      EXPECT_EQ(e.location, "https://zoom.us/j/1");
    }
  }
}

TEST(EdsEvents, TextThatIsNoCalendarGivesNothing) {
  EXPECT_TRUE(EdsCalendar::eventsOf({QStringLiteral("not a calendar"), QString()}, QString(), utc("2026-01-01T00:00:00Z"),
                                    utc("2026-02-01T00:00:00Z"), nullptr)
                  .isEmpty());
}
}  // namespace
