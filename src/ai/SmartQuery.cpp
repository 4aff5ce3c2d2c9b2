/*
 * Reads a search query from JSON, writes it back, and turns a day's text into a point in time.
 * Reading refuses a text that is not a JSON object but is lenient about its fields: a missing or
 * mistyped one takes its empty value. The two days stay plain text in the query; `dateOnly` is a
 * separate step that checks them.
 */
#include "ai/SmartQuery.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace {
// Anything but an array gives an empty list, and items that are not strings are dropped: ["a", 1,
// "b"] becomes a, b.
QStringList strings(const QJsonValue& value) {
  QStringList out;
  for (const QJsonValue& v : value.toArray())
    if (v.isString()) out << v.toString();
  return out;
}

std::optional<QString> day(const QJsonValue& value) {
  if (!value.isString()) return std::nullopt;
  return value.toString();
}
}  // namespace

std::optional<SmartQuery> SmartQuery::fromJson(const QByteArray& json) {
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  const QJsonObject o = doc.object();
  SmartQuery q;
  q.terms = strings(o.value(QStringLiteral("terms")));
  q.extensions = strings(o.value(QStringLiteral("extensions")));
  q.after = day(o.value(QStringLiteral("after")));
  q.before = day(o.value(QStringLiteral("before")));
  q.folders = strings(o.value(QStringLiteral("folders")));
  q.searchContents = o.value(QStringLiteral("searchContents")).toBool(false);
  return q;
}

QByteArray SmartQuery::toJson() const {
  QJsonObject o;
  o.insert(QStringLiteral("terms"), QJsonArray::fromStringList(terms));
  o.insert(QStringLiteral("extensions"), QJsonArray::fromStringList(extensions));
  // An absent day is left out, so it reads back as absent.
  if (after) o.insert(QStringLiteral("after"), *after);
  if (before) o.insert(QStringLiteral("before"), *before);
  o.insert(QStringLiteral("folders"), QJsonArray::fromStringList(folders));
  o.insert(QStringLiteral("searchContents"), searchContents);
  return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

namespace SmartQueryDates {
// The pattern checks the shape, the parsed date the calendar: "2024-2-30" passes the first and
// fails the second. The result is the day's first moment in local time.
std::optional<QDateTime> dateOnly(const QString& text) {
  static const QRegularExpression shape(QStringLiteral("^\\d{4}-\\d{1,2}-\\d{1,2}$"));
  if (!shape.match(text).hasMatch()) return std::nullopt;
  const QDate date = QDate::fromString(text, QStringLiteral("yyyy-M-d"));
  if (!date.isValid()) return std::nullopt;
  return date.startOfDay();
}
}  // namespace SmartQueryDates
