#include "foundation/DateStyles.h"

#include <QLocale>
#include <QRegularExpression>

namespace {
// The locale's long date pattern without its weekday ("dddd, MMMM d, yyyy" → "MMMM d, yyyy").
QString longPatternWithoutWeekday(const QLocale& locale) {
  static const QRegularExpression weekday(QStringLiteral("d{4}[,.]?\\s*"));
  QString format = locale.dateFormat(QLocale::LongFormat);
  format.remove(weekday);
  return format.trimmed();
}
}  // namespace

namespace DateStyles {
QString shortDate(const QDate& date) { return QLocale().toString(date, QLocale::ShortFormat); }

QString mediumDate(const QDate& date) {
  const QLocale locale;
  QString format = longPatternWithoutWeekday(locale);
  format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
  return locale.toString(date, format);
}

QString longDate(const QDate& date) {
  const QLocale locale;
  return locale.toString(date, longPatternWithoutWeekday(locale));
}

QString shortTime(const QTime& time) { return QLocale().toString(time, QLocale::ShortFormat); }

QString mediumDateShortTime(const QDateTime& moment) {
  return mediumDate(moment.date()) + QStringLiteral(", ") + shortTime(moment.time());
}
}  // namespace DateStyles
