#pragma once
// Number text for the inline answers, in the user's locale with grouping on.
//
// Rounding works on the shortest decimal text that reads back as the same double (what a person
// typed), half to even, so 0.1+0.2 shows as 0.3 and 1e14+0.1 keeps its ".1".
//
// A computed value may also say which of its digits are known (`Known`): digits of a double
// beyond those are the arithmetic's noise (1234567.89*100 is 123456788.99999999 in doubles) and
// are rounded away like any other digit past the limit.
#include <QLocale>
#include <QString>

namespace AnswerFormat {
struct Known {
  // At most this many significant digits: a double holds 15 decimal digits whatever its value.
  int significant = 17;
  // No digit below 10^lowestPlace.
  int lowestPlace = -kExact;
  static constexpr int kExact = 100000;  // below any place a double has
};
// The digits a double holds.
inline constexpr int kDoubleDigits = 15;

// The lowest decimal place whose digit a value within `error` of the truth shows rightly (up to
// the rounding of that digit): the lowest `place` with 10^place > 2 * error. An exact value
// (error 0) has every place; a finite error is required.
int knownPlace(double error);

// Fixed-point text with at most `maxFraction` and at least `minFraction` fraction digits.
// A value that rounds to zero is shown without a sign.
QString decimal(double value, int maxFraction, int minFraction, const QLocale& locale = QLocale(), Known known = {});
// Scientific text with at most `maxSignificant` significant digits: "1E20", "3.333333333E-7".
QString scientific(double value, int maxSignificant, const QLocale& locale = QLocale(), Known known = {});
// True for magnitudes shown in scientific form: at least 1e15, or not zero and below 1e-6.
bool wantsScientific(double value);
}  // namespace AnswerFormat
