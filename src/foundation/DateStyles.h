#pragma once
// The locale's short, medium and long date styles and its hours and minutes, as every feature
// that writes a date for the user shows them ("1/5/24", "Jan 5, 2024", "January 5, 2024",
// "3:04 PM" in American English), worded in the locale the C library words times in once the
// program follows it. The long and medium dates carry no weekday.
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

namespace DateStyles {
QString shortDate(const QDate& date);
QString mediumDate(const QDate& date);
QString longDate(const QDate& date);
QString shortTime(const QTime& time);
// The medium date and the time, joined as the locale joins a date and a time.
QString mediumDateShortTime(const QDateTime& moment);
}  // namespace DateStyles
