#pragma once
// Dates and times worded by the user's locale through ICU, which holds each locale's own patterns
// for any set of fields and its date styles: the locale's order, words and punctuation for just
// the fields asked for. Cutting fields out of a longer format instead leaves pieces of them behind
// ("16 декабряг.", "16 AralıkÇarşamba", "2024. május 20.,").
#include <QByteArray>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <optional>
#include <string_view>

namespace LocalePatterns {
// ICU's name for a locale, counting in the Gregorian calendar as the program's dates do (ar_SA or
// fa_IR would otherwise name the day in another calendar).
QByteArray icuLocale(const QLocale& locale);

// ICU's name for the locale the C library words times in, from its variables in its order of
// precedence (LC_ALL, then LC_TIME, then LANG), a glibc script modifier choosing the script
// ("sr_RS@latin" is Serbian in Latin letters). Nothing for the C or POSIX locale or none named.
std::optional<QByteArray> icuTimeLocale(const QByteArray& lcAll, const QByteArray& lcTime, const QByteArray& lang);

// Words every later date and time in the locale the environment names for times, as the C
// library does, instead of the language of the program's messages. Called once at start; until
// then (and where the environment names none) dates follow the default QLocale.
void followEnvironmentForTimes();
// Words every later date and time in the ICU locale given, or in the default QLocale's when none.
void useTimeLocale(const std::optional<QByteArray>& icuLocale);

// A wall-clock date and time in the user's locale, by its pattern for a skeleton of fields
// ("jmm": hours in its 12- or 24-hour style with minutes; "EEEEdMMMM": weekday, day and month
// name). Nothing when ICU has none.
std::optional<QString> withSkeleton(const QDateTime& wallClock, std::u16string_view skeleton);

// The time of day with its hours and minutes as the locale writes them ("9:04 PM", "21:04",
// "下午9:04"), with a plain space where ICU puts a narrow one before the day period.
std::optional<QString> clockTime(const QDateTime& wallClock);

// The medium date and that time of day, joined as the locale joins a date and a time
// ("Dec 16, 2026, 9:04 PM", "2026/12/16 21:04").
std::optional<QString> dateAndClockTime(const QDateTime& wallClock);

enum class DateStyle { Short, Medium, Long };
// A date alone in one of the user's locale's date styles ("1/5/24", "Jan 5, 2024",
// "January 5, 2024" in American English). Nothing when ICU cannot.
std::optional<QString> inStyle(const QDate& date, DateStyle style);
}  // namespace LocalePatterns
