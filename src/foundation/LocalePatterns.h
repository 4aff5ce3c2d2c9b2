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

// A wall-clock date and time in the user's locale, by its pattern for a skeleton of fields
// ("jmm": hours in its 12- or 24-hour style with minutes; "EEEEdMMMM": weekday, day and month
// name). Nothing when ICU has none.
std::optional<QString> withSkeleton(const QDateTime& wallClock, std::u16string_view skeleton);

enum class DateStyle { Short, Medium, Long };
// A date alone in one of the user's locale's date styles ("1/5/24", "Jan 5, 2024",
// "January 5, 2024" in American English). Nothing when ICU cannot.
std::optional<QString> inStyle(const QDate& date, DateStyle style);
}  // namespace LocalePatterns
