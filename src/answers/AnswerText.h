#pragma once
// Small text helpers shared by the calculator and the conversions.
#include <QString>
#include <optional>

namespace AnswerText {
// Removes blanks (tab and the Unicode space separators, not line breaks) at both ends.
QString trimBlanks(const QString& text);
// A decimal number (optional sign, digits, optional fraction and exponent) filling the whole
// text, finite. No blanks, hexadecimal, "inf" or "nan".
std::optional<double> strictDecimal(QStringView text);
// Every space-separated word with its first letter in upper case: "san francisco" -> "San Francisco".
QString capitaliseWords(const QString& text);
}  // namespace AnswerText
