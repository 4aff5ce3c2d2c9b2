#pragma once
// The one place that words a date or a time for the user. Every date and time the program shows
// is worded here, through ICU, in the locale the C library words times in once the program
// follows it (see LocalePatterns), or the nearest one ICU holds date words for. In American
// English: short "1/5/24", medium "Jan 5, 2024", long "January 5, 2024", full "Friday, January
// 5, 2024"; the long and medium dates carry no weekday; times "3:04 PM".
//
// Callers hand over the wall clock they mean (a local time, or the time in a zone they chose).
// Should ICU fail, the forms fall back to the locale-free ISO ones ("2024-01-05", "15:04"), never
// to another library's wording.
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

namespace DateStyles {
QString shortDate(const QDate& date);
QString mediumDate(const QDate& date);
QString longDate(const QDate& date);
QString fullDate(const QDate& date);
// The calendar day as "2024-01-05" whatever the locale, for the texts whose form is fixed.
QString isoDay(const QDate& date);
// The day, the full month name in English and the year ("4 March 2026") whatever the locale.
QString englishDayMonthYear(const QDate& date);
// The weekday, the day and the month's name, as the locale writes just those ("Friday, January 5").
QString weekdayDayMonth(const QDate& date);

// The hours and minutes in the locale's 12- or 24-hour style.
QString shortTime(const QTime& time);

// A date and its time, joined as the locale joins a date and a time.
QString mediumDateShortTime(const QDateTime& moment);
QString shortDateShortTime(const QDateTime& moment);
// As mediumDateShortTime, but a moment of today or yesterday names its day in words ("Today,
// 3:04 PM", "Yesterday, 3:04 PM").
QString dayInWordsShortTime(const QDateTime& moment, const QDate& today);
}  // namespace DateStyles
