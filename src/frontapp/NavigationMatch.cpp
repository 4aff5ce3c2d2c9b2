/*
 * Scores one item's fields against a folded query in two ways, as a whole and word by word, and
 * keeps the better result. The ranking template trims, folds and splits the query once, then calls
 * itemScore for each item. Folding both sides the same way lets the matcher compare plain bytes.
 */
#include "frontapp/NavigationMatch.h"

#include "foundation/TextFolding.h"
#include "search/Matcher.h"

namespace NavigationMatch {
double score(const QByteArray& query, const QByteArray& field) {
  if (query.isEmpty()) return 0;
  const auto m = size_t(query.size());
  const auto n = size_t(field.size());
  if (Matcher::hasSeveralWords(query.constData(), m)) return Matcher::scoreWords(query.constData(), m, field.constData(), 0, n);
  return Matcher::scoreWord(query.constData(), m, field.constData(), 0, n);
}

namespace detail {
QByteArray fold(const QString& text) { return TextFolding::foldedBytes(text); }

QString trimmedBlanks(const QString& text) {
  // Horizontal blanks only: a line break is part of the query.
  const auto blank = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
  qsizetype start = 0, end = text.size();
  while (start < end && blank(text[start])) ++start;
  while (end > start && blank(text[end - 1])) --end;
  return text.mid(start, end - start);
}

QList<QByteArray> foldedWords(const QString& trimmed) {
  QList<QByteArray> out;
  for (const QString& piece : trimmed.split(u' ', Qt::SkipEmptyParts)) out << fold(piece);
  return out;
}

double itemScore(const QByteArray& query, const QList<QByteArray>& words, const QList<Field>& fields) {
  QList<std::pair<QByteArray, double>> folded;
  for (const Field& f : fields) folded.append({fold(f.text), f.weight});
  double whole = 0;
  for (const auto& [bytes, weight] : folded) whole = std::max(whole, weight * score(query, bytes));
  if (words.size() < 2 || folded.isEmpty()) return whole;
  double sum = 0;
  for (const QByteArray& word : words) {
    double best = 0;
    for (const auto& [bytes, weight] : folded) best = std::max(best, weight * score(word, bytes));
    // One word found in no field rules out the per-word score and leaves the whole-query one.
    if (best == 0) return whole;
    sum += best;
  }
  // The mean is cut by a tenth: words scoring 100 and 80 average 90 and give 81, so a whole-query
  // score of 85 would win.
  return std::max(whole, 0.9 * (sum / double(words.size())));
}
}  // namespace detail
}  // namespace NavigationMatch
