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
QString shortDate(const QDate& date) { return QLocale().toString(date, QLocale::ShortFormat); }

QString mediumDate(const QDate& date) { return styled(date, LocalePatterns::DateStyle::Medium); }

QString longDate(const QDate& date) { return styled(date, LocalePatterns::DateStyle::Long); }

QString shortTime(const QTime& time) { return QLocale().toString(time, QLocale::ShortFormat); }

QString mediumDateShortTime(const QDateTime& moment) {
  return mediumDate(moment.date()) + QStringLiteral(", ") + shortTime(moment.time());
}
}  // namespace DateStyles
