#pragma once
// Small text rules shared by the reports and the command readers.
#include <QString>

namespace Text {
// Report lines write truth values as "true" or "false".
inline QString boolean(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }
// Spaces and tabs removed at both ends; line breaks and other white space stay.
QString trimBlanks(const QString& text);
}  // namespace Text
