#include "foundation/RelativeTime.h"

#include "foundation/LocalePatterns.h"

namespace {
using LocalePatterns::RelativeUnit;
using LocalePatterns::RelativeWidth;

QString worded(const QDateTime& date, const QDateTime& now, RelativeWidth width) {
  const qint64 seconds = date.secsTo(now);
  const bool past = seconds > 0;
  const qint64 span = past ? seconds : -seconds;
  struct Unit {
    qint64 seconds;
    RelativeUnit unit;
  };
  // Months and years by their average length, as calendars differ from one to the next.
  static constexpr Unit kUnits[] = {
      {31556952, RelativeUnit::Year}, {2629746, RelativeUnit::Month}, {604800, RelativeUnit::Week},
      {86400, RelativeUnit::Day},     {3600, RelativeUnit::Hour},     {60, RelativeUnit::Minute},
  };
  qint64 count = span;
  RelativeUnit unit = RelativeUnit::Second;
  for (const Unit& u : kUnits) {
    if (span < u.seconds) continue;
    count = span / u.seconds;
    unit = u.unit;
    break;
  }
  if (std::optional<QString> text = LocalePatterns::relative(past ? -count : count, unit, width)) return *text;
  // ICU could not word it: the plain count of seconds says the same.
  return past ? QString::number(span) + QStringLiteral(" s ago") : QStringLiteral("in ") + QString::number(span) + QStringLiteral(" s");
}
}  // namespace

namespace RelativeTime {
QString abbreviated(const QDateTime& date, const QDateTime& now) { return worded(date, now, RelativeWidth::Abbreviated); }

QString full(const QDateTime& date, const QDateTime& now) { return worded(date, now, RelativeWidth::Full); }
}  // namespace RelativeTime
