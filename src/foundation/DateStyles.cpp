#include "foundation/DateStyles.h"

#include <QLocale>

#include "foundation/LocalePatterns.h"

namespace {
QString styled(const QDate& date, LocalePatterns::DateStyle style) {
  if (std::optional<QString> text = LocalePatterns::inStyle(date, style)) return *text;
  return QLocale().toString(date, QLocale::ShortFormat);
}
}  // namespace

namespace DateStyles {
QString shortDate(const QDate& date) { return styled(date, LocalePatterns::DateStyle::Short); }

QString mediumDate(const QDate& date) { return styled(date, LocalePatterns::DateStyle::Medium); }

QString longDate(const QDate& date) { return styled(date, LocalePatterns::DateStyle::Long); }

QString shortTime(const QTime& time) {
  if (std::optional<QString> text = LocalePatterns::clockTime(QDateTime(QDate(2000, 1, 1), time))) return *text;
  return QLocale().toString(time, QLocale::ShortFormat);
}

QString mediumDateShortTime(const QDateTime& moment) {
  if (std::optional<QString> text = LocalePatterns::dateAndClockTime(moment)) return *text;
  return mediumDate(moment.date()) + QStringLiteral(", ") + shortTime(moment.time());
}
}  // namespace DateStyles
