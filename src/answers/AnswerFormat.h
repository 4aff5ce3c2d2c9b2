#pragma once
// Number text for the inline answers, in the user's locale with grouping on.
//
// Rounding works on the shortest decimal text that reads back as the same double (what a person
// typed), half to even, so 0.1+0.2 shows as 0.3 and 1e14+0.1 keeps its ".1".
#include <QLocale>
#include <QString>

namespace AnswerFormat {
// Fixed-point text with at most `maxFraction` and at least `minFraction` fraction digits.
// A value that rounds to zero is shown without a sign.
QString decimal(double value, int maxFraction, int minFraction, const QLocale& locale = QLocale());
// Scientific text with at most `maxSignificant` significant digits: "1E20", "3.333333333E-7".
QString scientific(double value, int maxSignificant, const QLocale& locale = QLocale());
// True for magnitudes shown in scientific form: at least 1e15, or not zero and below 1e-6.
bool wantsScientific(double value);
}  // namespace AnswerFormat
