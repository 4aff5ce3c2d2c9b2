#include "foundation/DateStyles.h"

#include "foundation/LocalePatterns.h"

namespace {
// The locale-free forms, for when ICU cannot word a date: plain digits in ISO order.
QString isoFallback(const QDate& date) { return date.toString(Qt::ISODate); }
QString isoFallback(const QTime& time) { return time.toString(u"HH:mm"); }
QString isoFallback(const QDateTime& moment) { return isoFallback(moment.date()) + u' ' + isoFallback(moment.time()); }

QString styled(const QDate& date, LocalePatterns::DateStyle style) {
  return LocalePatterns::inStyle(date, style).value_or(isoFallback(date));
}

QString withTime(const QDateTime& moment, LocalePatterns::DateStyle style) {
  return LocalePatterns::dateAndClockTime(moment, style).value_or(isoFallback(moment));
}
}  // namespace

namespace DateStyles {
QString shortDate(const QDate& date) { return styled(date, LocalePatterns::DateStyle::Short); }

QString mediumDate(const QDate& date) { return styled(date, LocalePatterns::DateStyle::Medium); }

QString longDate(const QDate& date) { return styled(date, LocalePatterns::DateStyle::Long); }

QString fullDate(const QDate& date) { return styled(date, LocalePatterns::DateStyle::Full); }

QString isoDay(const QDate& date) {
  return LocalePatterns::withFixedPattern(QDateTime(date, QTime(12, 0)), u"yyyy-MM-dd", "en_US_POSIX")
      .value_or(isoFallback(date));
}

QString englishDayMonthYear(const QDate& date) {
  return LocalePatterns::withFixedPattern(QDateTime(date, QTime(12, 0)), u"d MMMM yyyy", "en_US_POSIX")
      .value_or(isoFallback(date));
}

QString weekdayDayMonth(const QDate& date) {
  return LocalePatterns::withSkeleton(QDateTime(date, QTime(12, 0)), u"EEEEdMMMM").value_or(isoFallback(date));
}

QString shortTime(const QTime& time) {
  return LocalePatterns::clockTime(QDateTime(QDate(2000, 1, 1), time)).value_or(isoFallback(time));
}

QString mediumDateShortTime(const QDateTime& moment) { return withTime(moment, LocalePatterns::DateStyle::Medium); }

QString shortDateShortTime(const QDateTime& moment) { return withTime(moment, LocalePatterns::DateStyle::Short); }

QString dayInWordsShortTime(const QDateTime& moment, const QDate& today) {
  const qint64 offset = today.daysTo(moment.date());
  if (offset == 0 || offset == -1)
    if (std::optional<QString> text = LocalePatterns::dayWordAndClockTime(moment, int(offset))) return *text;
  return mediumDateShortTime(moment);
}
}  // namespace DateStyles
