#pragma once
// The four kinds of conversion behind `Conversions::evaluate` (units, currency, time zones,
// dates) and the operations they share. Internal to the answers folder and its tests.
#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QRegularExpression>
#include <QStringList>
#include <QTimeZone>
#include <optional>

#include "answers/Conversions.h"

namespace Conversions {
// "Now", pinned in tests.
QDateTime now();
// Runs the handler the engine installed (main thread, after new exchange rates arrived).
void ratesArrived();

// The capture groups of a whole-text match (empty text for a group that took no part), or
// nothing when the pattern does not match the whole text.
std::optional<QStringList> match(const QRegularExpression& pattern, const QString& text);

struct Amount {
  double amount = 0;
  QString source;
  QString target;
};
// "<amount> <source> in|to|into|as <target>" over the normalised query.
std::optional<Amount> amountPattern(const QString& normalised);
// The amount, source and target groups of a matched request: commas in the amount group
// thousands; the amount must read whole.
std::optional<Amount> amountFrom(const QString& number, const QString& source, const QString& target);

// ---- units
enum class Dimension { length, mass, temperature, storage, volume, speed, duration, area, energy };
struct Unit {
  Dimension dimension;
  const char* symbol;
  // Size in the dimension's base unit as a ratio, so that factors such as 1000/3600 stay exact
  // until the one division of a conversion. Temperatures use `offset` as well (see convert).
  double numerator;
  double denominator;
  double offset = 0;
};
const Unit* unit(const QString& name);
std::optional<double> convert(double amount, const Unit& from, const Unit& to);
// Every name the unit table knows, for the tests.
QStringList unitNamesForTesting();
std::optional<Answer> units(const QString& normalised);

// ---- currency
std::optional<QString> currencyCode(const QString& word, const QHash<QString, double>& known);
std::optional<Outcome> currency(const QString& normalised);

// ---- time zones
struct ResolvedZone {
  // A zone of the zone database; none for the user's own local time, which is what the C library
  // says it is: TZ may hold a POSIX rule ("UTC+3" is three hours behind UTC, where the zone
  // database reads it as ahead) or a name the database does not know.
  std::optional<QTimeZone> zone;
  QString label;

  // The instant's date and time of day there.
  QDateTime wallClock(const QDateTime& instant) const;
  // The instant of a date and time of day there.
  QDateTime at(QDate day, QTime time) const;
  // The zone's name in the zone database, or its offset from UTC ("UTC-03:00") when the local
  // time follows no zone of the database.
  QString identifier(const QDateTime& instant) const;
};
std::optional<ResolvedZone> zone(const QString& word);
// The time of day, the weekday with day and month, and the calendar day ("yyyy-MM-dd") of an
// instant in a zone; the first two in the user's locale.
QString timeText(const QDateTime& instant, const ResolvedZone& zone);
QString longDay(const QDateTime& instant, const ResolvedZone& zone);
QString dayKey(const QDateTime& instant, const ResolvedZone& zone);
std::optional<Answer> timeZone(const QString& normalised);

// ---- dates
std::optional<QDate> parseDate(const QString& text, QDate today, bool preferFuture);
std::optional<Answer> shifted(QDate date, qint64 count, const QString& unitWord);
QString iso(QDate date);
QString fullDate(QDate date);
std::optional<Answer> date(const QString& normalised);
}  // namespace Conversions
