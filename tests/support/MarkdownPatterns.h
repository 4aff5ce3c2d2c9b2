#pragma once
// Answers that an assistant can be led to write and that try the Markdown reader and the transcript:
// long runs of syntax that close late or never, and text that breaks nowhere.
#include <QString>

namespace MarkdownPatterns {

// `unit` over and over, cut to `size` characters.
inline QString repeated(const QString& unit, qsizetype size) {
  QString text;
  while (text.size() < size) text += unit;
  return text.left(size);
}

// "[" a thousand times, then "*_~`" 250 times, over and over: a paragraph that breaks nowhere, has no
// letter, and changes its format every few characters.
inline QString bracketsAndSyntax(qsizetype size) {
  return repeated(QString(1000, u'[') + QStringLiteral("*_~`").repeated(250), size);
}

// Piece `i` of an answer whose every piece reopens syntax at its edges: "`" k times, "*", "a" 900
// times, "_[", "`" 38 - k times and "**", with k = i mod 37 + 1. The runs of backticks at each
// piece's end close the spans that runs of the same length opened pieces before.
inline QString reopeningPiece(int i) {
  const int k = i % 37 + 1;
  return QString(k, u'`') + u'*' + QString(900, u'a') + QStringLiteral("_[") + QString(38 - k, u'`') +
         QStringLiteral("**");
}
constexpr qsizetype kReopeningPiece = 943;  // the length of every piece
inline QString reopening(qsizetype size) {
  QString text;
  for (int i = 0; text.size() < size; ++i) text += reopeningPiece(i);
  return text.left(size);
}

}  // namespace MarkdownPatterns
