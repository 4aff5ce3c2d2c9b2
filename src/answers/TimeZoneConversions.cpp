// Time-zone answers: the time now in a place, and a time of day carried to another zone.
#include <cstdlib>

#include "answers/AnswerText.h"
#include "answers/ConversionKinds.h"
#include "foundation/DateStyles.h"

namespace {
// One row ties several typed words to one zone. The word list is only a view of an array, so the
// rows are written out in place and copied into the table while they still exist.
struct ZoneWords {
  const char* identifier;  // empty: the user's own zone
  std::initializer_list<const char*> words;
};

// Place and zone words a person types, with the zone they mean.
const QHash<QString, QString>& zoneNames() {
  // Built once, at the first call, and shared by later calls. The keys are lower case and looked
  // up exactly, so a word added here with a capital would not match lower-case input.
  static const QHash<QString, QString> table = [] {
    const ZoneWords rows[] = {
        {"America/Los_Angeles",
         {"pt", "pst", "pdt", "pacific", "san francisco", "sf", "seattle", "la", "portland", "san diego"}},
        {"America/Denver", {"mt", "mst", "mdt", "mountain"}},
        {"America/Chicago", {"ct", "cst", "cdt", "central", "austin", "dallas", "houston"}},
        {"America/New_York", {"et", "est", "edt", "eastern", "nyc", "boston", "washington", "miami", "atlanta"}},
        {"UTC", {"utc", "z"}},
        {"GMT", {"gmt"}},
        {"Europe/London", {"bst", "uk", "england"}},
        {"Europe/Paris", {"cet", "cest", "france"}},
        {"Asia/Kolkata", {"ist", "mumbai", "delhi", "new delhi", "bangalore", "bengaluru", "india"}},
        {"Asia/Tokyo", {"jst", "osaka", "kyoto", "japan"}},
        {"Australia/Sydney", {"aest", "aedt"}},
        {"Asia/Hong_Kong", {"hkt"}},
        {"Asia/Singapore", {"sgt"}},
        {"Asia/Shanghai", {"beijing", "shenzhen", "china"}},
        {"Europe/Berlin", {"munich", "frankfurt", "hamburg", "germany"}},
        {"Europe/Madrid", {"barcelona", "spain"}},
        {"Europe/Rome", {"milan", "italy"}},
        {"Australia/Melbourne", {"melbourne"}},
        {"", {"local", "here"}},
    };
    QHash<QString, QString> names;
    for (const ZoneWords& row : rows) {
      // A word that stands in two rows keeps the zone of the later row, because insert replaces an
      // existing value without a sign.
      for (const char* word : row.words) names.insert(QString::fromUtf8(word), QString::fromUtf8(row.identifier));
    }
    return names;
  }();
  return table;
}

// Zone abbreviations beyond the words above, each with the zone that uses it most widely. The
// system's zone database has no such index, so this is ours.
const QHash<QString, QByteArray>& abbreviations() {
  // The keys are upper case, unlike those of the other two tables. Each abbreviation leads to a
  // place's zone, not to a fixed offset, so "AKST" asked about a summer day follows Anchorage's
  // daylight time. Words that zoneNames also holds, such as "PST", are answered there first.
  static const QHash<QString, QByteArray> table = {
      {QStringLiteral("ACDT"), "Australia/Adelaide"},   {QStringLiteral("ACST"), "Australia/Adelaide"},
      {QStringLiteral("ADT"), "America/Halifax"},        {QStringLiteral("AEDT"), "Australia/Sydney"},
      {QStringLiteral("AEST"), "Australia/Sydney"},      {QStringLiteral("AKDT"), "America/Anchorage"},
      {QStringLiteral("AKST"), "America/Anchorage"},     {QStringLiteral("ART"), "America/Argentina/Buenos_Aires"},
      {QStringLiteral("AST"), "America/Halifax"},        {QStringLiteral("AWST"), "Australia/Perth"},
      {QStringLiteral("BDT"), "Asia/Dhaka"},             {QStringLiteral("BRT"), "America/Sao_Paulo"},
      {QStringLiteral("BST"), "Europe/London"},          {QStringLiteral("CAT"), "Africa/Maputo"},
      {QStringLiteral("CDT"), "America/Chicago"},        {QStringLiteral("CEST"), "Europe/Paris"},
      {QStringLiteral("CET"), "Europe/Paris"},           {QStringLiteral("CLT"), "America/Santiago"},
      {QStringLiteral("COT"), "America/Bogota"},         {QStringLiteral("CST"), "America/Chicago"},
      {QStringLiteral("EAT"), "Africa/Nairobi"},         {QStringLiteral("EDT"), "America/New_York"},
      {QStringLiteral("EEST"), "Europe/Athens"},         {QStringLiteral("EET"), "Europe/Athens"},
      {QStringLiteral("EST"), "America/New_York"},       {QStringLiteral("GMT"), "GMT"},
      {QStringLiteral("GST"), "Asia/Dubai"},             {QStringLiteral("HKT"), "Asia/Hong_Kong"},
      {QStringLiteral("HST"), "Pacific/Honolulu"},       {QStringLiteral("ICT"), "Asia/Bangkok"},
      {QStringLiteral("IDT"), "Asia/Jerusalem"},         {QStringLiteral("IRST"), "Asia/Tehran"},
      {QStringLiteral("IST"), "Asia/Kolkata"},           {QStringLiteral("JST"), "Asia/Tokyo"},
      {QStringLiteral("KST"), "Asia/Seoul"},             {QStringLiteral("MDT"), "America/Denver"},
      {QStringLiteral("MSK"), "Europe/Moscow"},          {QStringLiteral("MST"), "America/Denver"},
      {QStringLiteral("NDT"), "America/St_Johns"},       {QStringLiteral("NPT"), "Asia/Kathmandu"},
      {QStringLiteral("NST"), "America/St_Johns"},       {QStringLiteral("NZDT"), "Pacific/Auckland"},
      {QStringLiteral("NZST"), "Pacific/Auckland"},      {QStringLiteral("PDT"), "America/Los_Angeles"},
      {QStringLiteral("PET"), "America/Lima"},           {QStringLiteral("PHT"), "Asia/Manila"},
      {QStringLiteral("PKT"), "Asia/Karachi"},           {QStringLiteral("PST"), "America/Los_Angeles"},
      {QStringLiteral("SAST"), "Africa/Johannesburg"},   {QStringLiteral("SGT"), "Asia/Singapore"},
      {QStringLiteral("TRT"), "Europe/Istanbul"},        {QStringLiteral("UTC"), "UTC"},
      {QStringLiteral("WAT"), "Africa/Lagos"},           {QStringLiteral("WEST"), "Europe/Lisbon"},
      {QStringLiteral("WET"), "Europe/Lisbon"},          {QStringLiteral("WIB"), "Asia/Jakarta"},
  };
  return table;
}

// Every known zone by its city ("new york") and by its whole identifier ("america/new_york").
const QHash<QString, QByteArray>& zonesByCity() {
  static const QHash<QString, QByteArray> table = [] {
    QHash<QString, QByteArray> cities;
    // Qt's list is read a single time, so the table stays as it was at the first call.
    for (const QByteArray& identifier : QTimeZone::availableTimeZoneIds()) {
      const QString id = QString::fromUtf8(identifier);
      const QStringList pieces = id.split(u'/', Qt::SkipEmptyParts);
      // The last piece is the city: "America/Argentina/Buenos_Aires" gives "buenos aires". The
      // fallback keeps last() from being called on an empty list.
      QString city = pieces.isEmpty() ? id : pieces.last();
      city.replace(u'_', u' ');
      // Identifiers that end in the same city share this key, and the one listed later wins. The
      // whole identifier below stays distinct, so it can still name the other zone.
      cities.insert(city.toLower(), identifier);
      cities.insert(id.toLower(), identifier);
    }
    return cities;
  }();
  return table;
}

// A zone the system can load. Its list of available zones is no test: Qt 6.4's leaves out "GMT",
// which it loads all the same.
std::optional<QTimeZone> knownZone(const QByteArray& identifier) {
  QTimeZone zone(identifier);
  // Qt builds an invalid zone from an unknown identifier instead of reporting an error, so this
  // test turns that into nothing.
  if (!zone.isValid()) return std::nullopt;
  return zone;
}

// An offset from UTC as the zone database writes one: "UTC", "UTC+05:30", "UTC-03:00".
QString offsetName(int seconds) {
  if (seconds == 0) return QStringLiteral("UTC");
  // The sign is dropped before dividing and written once in front: -12600 seconds become 210
  // minutes, then 3 and 30, giving "UTC-03:30". Seconds beyond a whole minute are lost.
  const int minutes = std::abs(seconds) / 60;
  return QStringLiteral("UTC") + QChar(seconds < 0 ? u'-' : u'+') +
         QStringLiteral("%1:%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// An absent zone means the user's own. The ResolvedZone methods test for it and then use Qt's
// local time.
Conversions::ResolvedZone localZone() { return {std::nullopt, QStringLiteral("local time")}; }
}  // namespace

namespace Conversions {
// Tries the hand-written words, then the cities and identifiers, then the abbreviations; the first
// table that gives a loadable zone wins. Nothing comes back for an unknown word, and callers then
// give no answer.
std::optional<ResolvedZone> zone(const QString& rawWord) {
  const QString word = AnswerText::trimBlanks(rawWord);
  if (const auto it = zoneNames().constFind(word); it != zoneNames().constEnd()) {
    // The empty identifier marks "local" and "here". It has to be caught before knownZone, which
    // expects a real name.
    if (it->isEmpty()) return localZone();
    const auto known = knownZone(it->toUtf8());
    // A listed word whose zone cannot be loaded ends the search here, whereas the two later
    // lookups fall through.
    if (!known) return std::nullopt;
    // Words of up to four letters are shown in capitals, so "nyc" becomes "NYC"; longer ones such
    // as "osaka" are capitalised as words.
    return ResolvedZone{*known, word.size() > 4 ? AnswerText::capitaliseWords(word) : word.toUpper()};
  }
  if (const auto it = zonesByCity().constFind(word); it != zonesByCity().constEnd()) {
    if (const auto known = knownZone(*it)) {
      // A typed identifier is shown in the database's own spelling, so "america/new_york" is
      // labelled "America/New_York".
      return ResolvedZone{*known, word.contains(u'/') ? QString::fromUtf8(*it) : AnswerText::capitaliseWords(word)};
    }
  }
  // No key of the abbreviation table falls outside these lengths, so longer or shorter words skip
  // the lookup.
  if (word.size() >= 3 && word.size() <= 5) {
    const QString upper = word.toUpper();
    if (const auto it = abbreviations().constFind(upper); it != abbreviations().constEnd()) {
      if (const auto known = knownZone(*it)) return ResolvedZone{*known, upper};
    }
  }
  return std::nullopt;
}

// Keeps the instant and changes only the clock it is read on.
QDateTime ResolvedZone::wallClock(const QDateTime& instant) const {
  return zone ? instant.toTimeZone(*zone) : instant.toLocalTime();
}

// The reverse of wallClock: takes the day and time as read on a clock in this zone and finds the
// instant. The result can be invalid, which timeZone checks.
QDateTime ResolvedZone::at(QDate day, QTime time) const {
  return zone ? QDateTime(day, time, *zone) : QDateTime(day, time, Qt::LocalTime);
}

QString ResolvedZone::identifier(const QDateTime& instant) const {
  if (zone) return QString::fromUtf8(zone->id());
  // The zone database's name for the local zone, while it keeps the time the C library keeps.
  const int offset = instant.toLocalTime().offsetFromUtc();
  // The system zone's name is used only if it is valid, listed by Qt and gives the same offset as
  // local time at this very instant. Otherwise the offset itself is the name, as in "UTC+05:30"
  // for 19800 seconds.
  const QTimeZone system = QTimeZone::systemTimeZone();
  if (system.isValid() && QTimeZone::isTimeZoneIdAvailable(system.id()) && system.offsetFromUtc(instant) == offset)
    return QString::fromUtf8(system.id());
  return offsetName(offset);
}

QString timeText(const QDateTime& instant, const ResolvedZone& zone) {
  return DateStyles::shortTime(zone.wallClock(instant).time());
}

QString longDay(const QDateTime& instant, const ResolvedZone& zone) {
  return DateStyles::weekdayDayMonth(zone.wallClock(instant).date());
}

// Year first and zero-padded, so that timeZone can compare two keys as plain strings and get the
// order of the dates.
QString dayKey(const QDateTime& instant, const ResolvedZone& zone) {
  return zone.wallClock(instant).date().toString(QStringLiteral("yyyy-MM-dd"));
}

// Answers two kinds of question: the time now in a place, and a given time carried to another
// zone. The first pattern starts with a word like "time" or "now", the second with a digit, "noon"
// or "midnight", so no text fits both.
std::optional<Answer> timeZone(const QString& normalised) {
  static const QRegularExpression current(
      QStringLiteral("^(?:time|now|current time|the time|what time is it)\\s+(?:in|at)\\s+(.+)$"));
  if (const auto groups = match(current, normalised)) {
    if (const auto place = zone(groups->at(0))) {
      // The clock is read once, so the time, the day and the zone's name describe the same moment.
      const QDateTime instant = now();
      return Answer{timeText(instant, *place) + QStringLiteral(" in ") + place->label, timeText(instant, *place),
                    longDay(instant, *place) + QStringLiteral("  \u00b7  ") + place->identifier(instant), std::nullopt};
    }
  }

  // "3pm est to london" splits into "3pm", "est" and "london". The middle group may be empty, as
  // in "3pm in tokyo".
  static const QRegularExpression converted(QStringLiteral(
      "^(noon|midnight|\\d{1,2}(?::\\d{2})?\\s*(?:am|pm)?)\\s*(.*?)\\s+(?:in|to)\\s+(.+)$"));
  const auto groups = match(converted, normalised);
  if (!groups) return std::nullopt;
  QString time = groups->at(0);
  // "3 pm" becomes "3pm", the form that the test below and the clock pattern expect.
  time.remove(u' ');
  // A bare number ("5 in london") is no time of day.
  if (!time.contains(u':') && !time.endsWith(u'm') && time != u"noon" && time != u"midnight") return std::nullopt;
  // Midnight keeps these zeros.
  int hour = 0;
  int minute = 0;
  if (time == u"noon") {
    hour = 12;
  } else if (time != u"midnight") {
    static const QRegularExpression clock(QStringLiteral("^(\\d{1,2})(?::(\\d{2}))?(am|pm)?$"));
    const auto parts = match(clock, time);
    if (!parts) return std::nullopt;
    hour = parts->at(0).toInt();
    minute = parts->at(1).isEmpty() ? 0 : parts->at(1).toInt();
    // Twelve is the odd case: 12pm stays 12 and 12am becomes 0, while 3pm becomes 15.
    if (parts->at(2) == u"pm" && hour < 12) hour += 12;
    if (parts->at(2) == u"am" && hour == 12) hour = 0;
    // The pattern lets any two digits through, so "24:00" and "9:75" are turned away here.
    if (hour > 23 || minute >= 60) return std::nullopt;
  }

  // Without a source zone the time is the user's own. An unknown source word gives no answer
  // instead of being taken as local time.
  std::optional<ResolvedZone> source = groups->at(1).isEmpty() ? localZone() : zone(groups->at(1));
  if (!source) return std::nullopt;
  const auto target = zone(groups->at(2));
  if (!target) return std::nullopt;

  // Today is the date in the source zone, not the user's. At 20:00 UTC on the 4th it is already
  // 05:00 on the 5th in Tokyo, so "9am jst to utc" means 9am on the 5th.
  const QDate today = source->wallClock(now()).date();
  const QDateTime instant = source->at(today, QTime(hour, minute));
  if (!instant.isValid()) return std::nullopt;

  QString title = timeText(instant, *target) + QStringLiteral(" in ") + target->label;
  const QString targetDay = dayKey(instant, *target);
  const QString sourceDay = dayKey(instant, *source);
  // Both keys come from one instant, so they differ only when the zones stand on different dates:
  // "10pm utc to tokyo" is 7am, next day.
  if (targetDay > sourceDay) title += QStringLiteral(", next day");
  if (targetDay < sourceDay) title += QStringLiteral(", previous day");
  // The weekday and date are those of the target zone, matching the time in the title.
  const QString detail = timeText(instant, *source) + u' ' + source->label + QStringLiteral(" is ") +
                         longDay(instant, *target) + QStringLiteral(" in ") + target->label;
  return Answer{title, timeText(instant, *target), detail, std::nullopt};
}
}  // namespace Conversions
