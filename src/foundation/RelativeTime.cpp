#include "foundation/RelativeTime.h"

#include <QLocale>

namespace RelativeTime {
QString abbreviated(const QDateTime& date, const QDateTime& now) {
  const qint64 seconds = date.secsTo(now);
  const bool past = seconds > 0;
  const qint64 span = past ? seconds : -seconds;
  struct Unit {
    qint64 seconds;
    const char* one;
    const char* many;
  };
  // Months and years by their average length, as calendars differ from one to the next.
  static constexpr Unit kUnits[] = {
      {31556952, "yr.", "yr."}, {2629746, "mo.", "mo."}, {604800, "wk.", "wk."},
      {86400, "day", "days"},   {3600, "hr.", "hr."},    {60, "min.", "min."},
  };
  qint64 count = span;
  QString unit = QStringLiteral("sec.");
  for (const Unit& u : kUnits) {
    if (span < u.seconds) continue;
    count = span / u.seconds;
    unit = QString::fromLatin1(count == 1 ? u.one : u.many);
    break;
  }
  const QString amount = QLocale().toString(count) + u' ' + unit;
  return past ? amount + QStringLiteral(" ago") : QStringLiteral("in ") + amount;
}
}  // namespace RelativeTime
