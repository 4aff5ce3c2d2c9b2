#pragma once
// The assistant's translation of a file-search sentence: keywords, extensions, a date range,
// folders and whether the sentence is about what is inside documents. Nothing in it is trusted:
// the search that runs it filters, trims and limits every field itself.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

struct SmartQuery {
  QStringList terms;
  QStringList extensions;
  std::optional<QString> after;   // a day, "yyyy-MM-dd"
  std::optional<QString> before;  // a day, "yyyy-MM-dd"
  QStringList folders;            // absolute or "~"-relative; empty when the sentence names none
  bool searchContents = false;

  bool operator==(const SmartQuery&) const = default;

  // The JSON form under the same keys. Decoding needs "terms", "extensions", "folders" (arrays of
  // strings) and "searchContents" (a truth value); "after" and "before" may be absent or null. A
  // key of another type, or a missing required key, gives nothing.
  static std::optional<SmartQuery> fromJson(const QByteArray& json);
  QByteArray toJson() const;
};

namespace SmartQueryDates {
// The start of that day in local time, for a text of the form "yyyy-MM-dd"; nothing otherwise.
std::optional<QDateTime> dateOnly(const QString& day);
}
