#pragma once
// Ranks menu commands and windows against the text typed in a navigation scope: every item is
// scored over a few weighted text fields with the shared fuzzy matcher, and the words of a query
// may match in different fields of one item (an application name and a window title).
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <functional>
#include <utility>

namespace NavigationMatch {
struct Field {
  QString text;
  double weight = 1.0;
};

// The score of folded query bytes in folded field bytes: 0 is no match, a match is at least 1.
double score(const QByteArray& query, const QByteArray& field);

namespace detail {
// The whole-query and per-word score of one item's fields.
double itemScore(const QByteArray& query, const QList<QByteArray>& words, const QList<Field>& fields);
QString trimmedBlanks(const QString& text);
QList<QByteArray> foldedWords(const QString& trimmed);
QByteArray fold(const QString& text);
}  // namespace detail

// The matching items with their scores, best first, ties by the smaller order key; an empty
// query keeps every item in its given order with score 0.
template <typename Item>
QList<std::pair<Item, double>> rank(const QList<Item>& items, const QString& query,
                                    const std::function<qint64(const Item&)>& order,
                                    const std::function<QList<Field>(const Item&)>& fields) {
  QList<std::pair<Item, double>> out;
  const QString trimmed = detail::trimmedBlanks(query);
  if (trimmed.isEmpty()) {
    for (const Item& item : items) out.append({item, 0.0});
    return out;
  }
  const QByteArray folded = detail::fold(trimmed);
  const QList<QByteArray> words = detail::foldedWords(trimmed);
  for (const Item& item : items) {
    const double s = detail::itemScore(folded, words, fields(item));
    if (s > 0) out.append({item, s});
  }
  std::stable_sort(out.begin(), out.end(), [&](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return order(a.first) < order(b.first);
  });
  return out;
}
}  // namespace NavigationMatch
