#pragma once
// Dates and times worded by the user's locale through ICU, which holds each locale's own patterns
// for any set of fields and its date styles: the locale's order, words and punctuation for just
// the fields asked for. Cutting fields out of a longer format instead leaves pieces of them behind
// ("16 декабряг.", "16 AralıkÇarşamba", "2024. május 20.,").
//
// Every formatter here words in the nearest locale ICU holds date words for: ICU knows far fewer
// languages than the C library, and for one it does not know it words dates with its root
// locale's placeholders ("2026 M12 16", "M12 17, Thu").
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

// Whether ICU holds date words of the locale's own language, rather than falling back to its
// root locale's placeholders or to whichever locale the process started in.
bool hasOwnData(const QByteArray& icuLocale);

// The nearest locale to the one named that ICU holds date words for, in the Gregorian calendar:
// the locale itself; its language in its usual script (Belarusian in Latin letters is read in
// Cyrillic); the language ICU's own data names for a variety of it (Mandarin is Chinese, Cusco
// Quechua is Quechua); the language its speakers read where that differs from their country's
// main one (Walloon is read in French, Tulu in Kannada); the main language of its country (Low
// German in Germany is read in German, in the Netherlands in Dutch; Hokkien in Taiwan in
// Traditional Chinese); the country's official languages (Papiamento on Curaçao: Dutch); and
// last the country's English. With `relativeWordsToo`, the nearest one with words for "3 days ago"
// as well.
QByteArray nearestWithData(const QByteArray& icuLocale, bool relativeWordsToo = false);
// Whether ICU also holds the locale's own words for a time before or after now ("3 days ago"),
// which some languages it knows lack: it then writes its root locale's "-3 d".
bool hasOwnRelativeWords(const QByteArray& icuLocale);

// Words every later date and time in the locale the environment names for times, as the C
// library does, instead of the language of the program's messages. Called once at start; until
// then (and where the environment names none) dates follow the default QLocale.
void followEnvironmentForTimes();
// Words every later date and time in the ICU locale given, or in the default QLocale's when none.
void useTimeLocale(const std::optional<QByteArray>& icuLocale);
// The ICU locale dates and times are worded in now, after the walk to one with data.
QByteArray wordingLocale();

// A wall-clock date and time in the user's locale, by its pattern for a skeleton of fields
// ("jmm": hours in its 12- or 24-hour style with minutes; "EEEEdMMMM": weekday, day and month
// name). Nothing when ICU has none.
std::optional<QString> withSkeleton(const QDateTime& wallClock, std::u16string_view skeleton);

// A wall-clock date and time by a fixed pattern in a fixed locale ("yyyy-MM-dd" in en_US_POSIX),
// for the few texts whose form does not follow the user.
std::optional<QString> withFixedPattern(const QDateTime& wallClock, std::u16string_view pattern,
                                        const QByteArray& icuLocale);

// The time of day with its hours and minutes as the locale writes them ("9:04 PM", "21:04",
// "下午9:04"), with a plain space where ICU puts a narrow one before the day period.
std::optional<QString> clockTime(const QDateTime& wallClock);

enum class DateStyle { Short, Medium, Long, Full };

// A date in one of the locale's styles and that time of day, joined as the locale joins a date
// and a time ("Dec 16, 2026, 9:04 PM", "2026/12/16 21:04").
std::optional<QString> dateAndClockTime(const QDateTime& wallClock, DateStyle style = DateStyle::Medium);

// The day before, of or after today in the locale's words ("Yesterday", "Today", "Tomorrow" in
// English; -1, 0 or 1), as it stands on its own, and that time of day joined as the locale joins a
// date and a time ("Today, 9:04 PM", "Heute, 21:04"). Nothing for another offset, or where the
// language has no words of its own for the day.
std::optional<QString> dayWordAndClockTime(const QDateTime& wallClock, int daysFromToday);

// A date alone in one of the user's locale's date styles ("1/5/24", "Jan 5, 2024",
// "January 5, 2024", "Friday, January 5, 2024" in American English). Nothing when ICU cannot.
std::optional<QString> inStyle(const QDate& date, DateStyle style);

enum class RelativeUnit { Second, Minute, Hour, Day, Week, Month, Year };
enum class RelativeWidth { Abbreviated, Full };
// A count of a unit before or after now as the locale says it: negative counts lie in the past
// ("3 days ago", "in 2 minutes"; abbreviated "2 hr. ago", "in 0 sec."). In a language without
// such words of its own, in the nearest locale that has them (Igbo in Nigeria: Nigerian English).
std::optional<QString> relative(qint64 count, RelativeUnit unit, RelativeWidth width);
}  // namespace LocalePatterns
