#include "foundation/Characters.h"

#include <QTextBoundaryFinder>

namespace {
// Below U+0300 nothing combines and no pair of code units forms one character, except CR LF.
bool isPlain(QStringView text) {
  for (QChar c : text)
    if (c.unicode() >= 0x300 || c == u'\r') return false;
  return true;
}
}  // namespace

namespace Characters {
qsizetype count(QStringView text) {
  if (isPlain(text)) return text.size();
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
  qsizetype n = 0;
  while (finder.toNextBoundary() != -1)
    if (finder.position() > 0) ++n;
  return n;
}

std::optional<qsizetype> endOfFirst(QStringView text, qsizetype n) {
  if (text.size() <= n) return std::nullopt;  // never more characters than code units
  if (isPlain(text)) return n;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
  qsizetype seen = 0;
  while (finder.toNextBoundary() != -1) {
    if (finder.position() == 0) continue;
    if (++seen == n) return finder.position() < text.size() ? std::optional(finder.position()) : std::nullopt;
  }
  return std::nullopt;
}

QString first(const QString& text, qsizetype n) {
  if (const auto end = endOfFirst(text, n)) return text.left(*end);
  return text;
}
}  // namespace Characters
