/*
 * Converts a search description to and from JSON, and reads its day texts as dates. Decoding is
 * all or nothing: a required key that is missing or of the wrong type discards the whole object,
 * while unknown keys are ignored. Days stay plain text through both conversions; their form is
 * checked only when dateOnly() is called on them.
 */
#include "search/SmartQuery.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace {
// An array whose every element is a string; nothing for anything else.
std::optional<QStringList> strings(const QJsonValue& value) {
  // A missing key arrives as an undefined value and fails here too, while an empty array gives an
  // empty list and is accepted.
  if (!value.isArray()) return std::nullopt;
  QStringList out;
  for (const QJsonValue& v : value.toArray()) {
    if (!v.isString()) return std::nullopt;
    out << v.toString();
  }
  return out;
}

// Absent or null gives no day; a string gives it; any other type spoils the object.
bool day(const QJsonObject& o, const QString& key, std::optional<QString>& out) {
  // The result tells whether the object is still acceptable, not whether a day was found; with no
  // day, `out` is left untouched.
  const QJsonValue v = o.value(key);
  if (v.isUndefined() || v.isNull()) return true;
  if (!v.isString()) return false;
  out = v.toString();
  return true;
}
}  // namespace

std::optional<SmartQuery> SmartQuery::fromJson(const QByteArray& json) {
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  const QJsonObject o = doc.object();
  const auto terms = strings(o.value(QStringLiteral("terms")));
  const auto extensions = strings(o.value(QStringLiteral("extensions")));
  const auto folders = strings(o.value(QStringLiteral("folders")));
  const QJsonValue contents = o.value(QStringLiteral("searchContents"));
  // isBool() is strict: the number 1 or the text "true" is refused, not converted.
  if (!terms || !extensions || !folders || !contents.isBool()) return std::nullopt;
  SmartQuery q;
  q.terms = *terms;
  q.extensions = *extensions;
  q.folders = *folders;
  q.searchContents = contents.toBool();
  if (!day(o, QStringLiteral("after"), q.after) || !day(o, QStringLiteral("before"), q.before)) return std::nullopt;
  return q;
}

QByteArray SmartQuery::toJson() const {
  QJsonObject o;
  o.insert(QStringLiteral("terms"), QJsonArray::fromStringList(terms));
  o.insert(QStringLiteral("extensions"), QJsonArray::fromStringList(extensions));
  // An unset day is left out instead of written as null; fromJson() reads both as no day.
  if (after) o.insert(QStringLiteral("after"), *after);
  if (before) o.insert(QStringLiteral("before"), *before);
  o.insert(QStringLiteral("folders"), QJsonArray::fromStringList(folders));
  o.insert(QStringLiteral("searchContents"), searchContents);
  return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

namespace SmartQueryDates {
std::optional<QDateTime> dateOnly(const QString& text) {
  // One-digit months and days pass as well, so "2024-3-5" is accepted.
  static const QRegularExpression shape(QStringLiteral("^\\d{4}-\\d{1,2}-\\d{1,2}$"));
  if (!shape.match(text).hasMatch()) return std::nullopt;
  const QDate date = QDate::fromString(text, QStringLiteral("yyyy-M-d"));
  // The pattern checks only the shape: "2024-02-30" matches it but is no real date and ends here.
  if (!date.isValid()) return std::nullopt;
  // Where a clock change skips midnight, this is the first moment that exists on that day.
  return date.startOfDay();
}
}  // namespace SmartQueryDates
