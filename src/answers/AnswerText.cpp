#include "answers/AnswerText.h"

#include <QTextBoundaryFinder>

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

qsizetype characterCount(const QString& text) {
  bool plain = true;
  for (QChar c : text) {
    if (c.unicode() >= 0x300 || c == u'\r') {  // combining marks, surrogates, CR LF
      plain = false;
      break;
    }
  }
  if (plain) return text.size();
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype count = 0;
  while (finder.toNextBoundary() != -1) ++count;
  return count;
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
