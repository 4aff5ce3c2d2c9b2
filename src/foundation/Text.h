#pragma once
// Small text rules shared by the reports and the command readers.
#include <QString>
#include <QStringList>

namespace Text {
// Report lines write truth values as "true" or "false".
inline QString boolean(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }
// Spaces and tabs removed at both ends; line breaks and other white space stay.
QString trimBlanks(const QString& text);
// Outside text (a file name, a title, a typed query) as it goes into one report line: each line
// break (line feed, carriage return, vertical tab, form feed, U+0085, U+2028, U+2029) is written
// as an escape ("\\n", "\\r", "\\u2028" and so on), so such text never starts a line of its own.
QString oneLine(const QString& text);
// Items of a list as a sentence names them: "a", "a and b", "a, b and c".
QString listed(const QStringList& items);
}  // namespace Text
