/*
 * Trims blanks, reads strict decimal numbers and capitalises words, in functions that keep no
 * state and return new values. The number reader walks the text by hand and lets Qt convert it
 * only when the whole text fits the grammar.
 */
#include "answers/AnswerText.h"

#include <cmath>

namespace {
bool isBlank(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }
}  // namespace

namespace AnswerText {
QString trimBlanks(const QString& text) {
  qsizetype start = 0;
  qsizetype end = text.size();
  while (start < end && isBlank(text[start])) ++start;
  while (end > start && isBlank(text[end - 1])) --end;
  return text.mid(start, end - start);
}

std::optional<double> strictDecimal(QStringView text) {
  const auto digitsAt = [&](qsizetype& i) {
    qsizetype count = 0;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') ++i, ++count;
    return count;
  };
  qsizetype i = 0;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) ++i;
  qsizetype digits = digitsAt(i);
  if (i < text.size() && text[i] == u'.') {
    ++i;
    digits += digitsAt(i);
  }
  // Digits on both sides of the point count together, so "5." and ".5" pass here while "." or a
  // lone sign does not.
  if (digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
    ++i;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) ++i;
    if (digitsAt(i) == 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  bool ok = false;
  const double value = text.toString().toDouble(&ok);
  // A well-formed text can still be out of range, as 1e999 is.
  if (!ok || !std::isfinite(value)) return std::nullopt;
  return value;
}

QString capitaliseWords(const QString& text) {
  QString out = text;
  bool atStart = true;
  for (qsizetype i = 0; i < out.size(); ++i) {
    if (out[i] == u' ') {
      atStart = true;
    } else if (atStart) {
      out[i] = out[i].toUpper();
      atStart = false;
    }
  }
  return out;
}
}  // namespace AnswerText
