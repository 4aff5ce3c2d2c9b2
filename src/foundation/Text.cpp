#include "foundation/Text.h"

#include <algorithm>

namespace {
bool isLineBreak(QChar c) {
  switch (c.unicode()) {
    case u'\n':
    case u'\r':
    case u'\v':
    case u'\f':
    case 0x85:
    case 0x2028:
    case 0x2029: return true;
    default: return false;
  }
}
}  // namespace

namespace Text {
QString trimBlanks(const QString& text) {
  qsizetype start = 0, end = text.size();
  while (start < end && (text[start] == u' ' || text[start] == u'\t')) ++start;
  while (end > start && (text[end - 1] == u' ' || text[end - 1] == u'\t')) --end;
  return text.mid(start, end - start);
}

QString oneLine(const QString& text) {
  if (std::none_of(text.begin(), text.end(), isLineBreak)) return text;
  QString out;
  out.reserve(text.size() + 8);
  for (const QChar c : text) {
    switch (c.unicode()) {
      case u'\n': out += QStringLiteral("\\n"); break;
      case u'\r': out += QStringLiteral("\\r"); break;
      case u'\v': out += QStringLiteral("\\v"); break;
      case u'\f': out += QStringLiteral("\\f"); break;
      default:
        if (isLineBreak(c)) out += QStringLiteral("\\u%1").arg(int(c.unicode()), 4, 16, QLatin1Char('0'));
        else out += c;
    }
  }
  return out;
}
}  // namespace Text

QString Text::listed(const QStringList& items) {
  if (items.size() < 2) return items.join(QString());
  return items.mid(0, items.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + items.last();
}
