/*
 * Writes doubles as text in a locale's digits and signs, plainly or with an exponent, showing no
 * more digits than are known to hold. A value is first split into its shortest decimal digits and
 * a point position, then cut to the allowed digits, and only then laid out. Rounding thus works on
 * the decimal digits a reader would see, not on the binary value.
 */
#include "answers/AnswerFormat.h"

#include <QByteArray>
#include <algorithm>
#include <cmath>
#include <string>

namespace {
// A non-negative value as 0.<digits> x 10^point, digits without trailing zeros (empty for zero).
struct Digits {
  // 0.00123 is held as "123" with point -2, and 1500 as "15" with point 4.
  std::string digits;
  int point = 0;
};

Digits shortestDigits(double magnitude) {
  Digits x;
  if (magnitude == 0) return x;
  // "d.ddde+XX": the shortest text that reads back as the same double.
  const QByteArray text = QByteArray::number(magnitude, 'e', QLocale::FloatingPointShortest);
  const qsizetype e = text.indexOf('e');
  for (qsizetype i = 0; i < e; ++i) {
    if (text[i] >= '0' && text[i] <= '9') x.digits.push_back(text[i]);
  }
  // The exponent counts from d.ddd while `point` counts from 0.ddd, hence one more.
  x.point = text.mid(e + 1).toInt() + 1;
  while (!x.digits.empty() && x.digits.back() == '0') x.digits.pop_back();
  return x;
}

// Keeps the first `keep` digits, rounding half to even.
void roundDigits(Digits& x, int keep) {
  if (keep >= static_cast<int>(x.digits.size())) return;
  if (keep < 0) {  // less than half of the last kept place
    x.digits.clear();
    return;
  }
  const char next = x.digits[keep];
  bool up = next > '5';
  if (next == '5') {
    const bool restNonZero = x.digits.find_first_not_of('0', keep + 1) != std::string::npos;
    // An exact tie goes to the even digit: 2.5 becomes 2 and 3.5 becomes 4. With no digit kept, a
    // tie falls to zero, so 0.5 becomes 0.
    up = restNonZero || (keep > 0 && (x.digits[keep - 1] - '0') % 2 == 1);
  }
  x.digits.resize(keep);
  if (up) {
    int i = keep - 1;
    while (i >= 0 && x.digits[i] == '9') x.digits[i--] = '0';
    if (i >= 0) {
      ++x.digits[i];
    } else {
      // All kept digits were nines, or none was kept. 9.96 cut to two digits becomes "100" with
      // point 2, which is 10.
      x.digits.insert(x.digits.begin(), '1');
      ++x.point;
    }
  }
  while (!x.digits.empty() && x.digits.back() == '0') x.digits.pop_back();
}

// How many of the leading digits of `x` to keep: `wanted`, fewer where `known` says so.
int digitsToKeep(const Digits& x, int wanted, const AnswerFormat::Known& known) {
  // The last term counts the digits down to the place 10^lowestPlace: 123.45 has point 3, so a
  // lowest place of -1 allows 4 digits. It can be negative, which `roundDigits` accepts.
  return std::min({wanted, known.significant, x.point - known.lowestPlace});
}

QLocale grouping(QLocale locale) {
  locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
  return locale;
}

QString localDigits(const std::string& ascii, const QLocale& locale) {
  QString out;
  // Converted one at a time, so that leading zeros, as in the fraction "05", survive.
  for (char c : ascii) out += locale.toString(c - '0');
  return out;
}

QString localInteger(const std::string& ascii, const QLocale& locale) {
  // QLocale knows the locale's group sizes (1,00,000 in India); beyond 64 bits group by three.
  if (ascii.size() <= 18) return locale.toString(std::stoull(ascii));
  QString out;
  // The first group takes what is left over: 19 digits give a group of 1 and then six of 3.
  const size_t lead = ascii.size() % 3 == 0 ? 3 : ascii.size() % 3;
  out += localDigits(ascii.substr(0, lead), locale);
  for (size_t i = lead; i < ascii.size(); i += 3) {
    out += locale.groupSeparator();
    out += localDigits(ascii.substr(i, 3), locale);
  }
  return out;
}
}  // namespace

namespace AnswerFormat {
int knownPlace(double error) {
  if (!(error > 0)) return -Known::kExact;
  const double twice = 2 * error;
  int place = static_cast<int>(std::floor(std::log10(twice)));
  // log10 may be a step off near a power of ten.
  while (std::pow(10.0, place) > twice && place > -Known::kExact) --place;
  while (std::pow(10.0, place) <= twice && place < Known::kExact) ++place;
  return place;
}

bool wantsScientific(double value) {
  const double m = std::fabs(value);
  return m >= 1e15 || (value != 0 && m < 1e-6);
}

QString decimal(double value, int maxFraction, int minFraction, const QLocale& base, Known known) {
  if (!std::isfinite(value)) return QString::number(value);
  const QLocale locale = grouping(base);
  Digits x = shortestDigits(std::fabs(value));
  // Digits before the point plus those wanted after it: 123.456 with two decimals keeps 3 + 2
  // digits and becomes 123.46.
  roundDigits(x, digitsToKeep(x, x.point + std::max(0, maxFraction), known));

  std::string whole;
  std::string fraction;
  if (!x.digits.empty()) {
    if (x.point <= 0) {
      whole = "0";
      fraction = std::string(-x.point, '0') + x.digits;
    } else if (x.point >= static_cast<int>(x.digits.size())) {
      whole = x.digits + std::string(x.point - x.digits.size(), '0');
    } else {
      whole = x.digits.substr(0, x.point);
      fraction = x.digits.substr(x.point);
    }
  } else {
    whole = "0";
  }
  // Padding comes after rounding and ignores `known`, so 2.5 with a minimum of two becomes 2.50.
  if (static_cast<int>(fraction.size()) < minFraction) fraction.append(minFraction - fraction.size(), '0');

  QString text;
  // A negative value that rounded away to zero gets no sign: -0.001 with two decimals is 0.
  if (!x.digits.empty() && value < 0) text += locale.negativeSign();
  text += localInteger(whole, locale);
  if (!fraction.empty()) text += locale.decimalPoint() + localDigits(fraction, locale);
  return text;
}

QString scientific(double value, int maxSignificant, const QLocale& base, Known known) {
  if (!std::isfinite(value)) return QString::number(value);
  const QLocale locale = grouping(base);
  Digits x = shortestDigits(std::fabs(value));
  roundDigits(x, digitsToKeep(x, std::max(1, maxSignificant), known));
  if (x.digits.empty()) return locale.toString(0);
  // Taken after rounding, because a carry can move the point: 9.96 with two digits has exponent 1,
  // not 0.
  const int exponent = x.point - 1;
  QString text;
  if (value < 0) text += locale.negativeSign();
  text += localDigits(x.digits.substr(0, 1), locale);
  if (x.digits.size() > 1) text += locale.decimalPoint() + localDigits(x.digits.substr(1), locale);
  text += locale.exponential().toUpper();
  if (exponent < 0) text += locale.negativeSign();
  text += localDigits(std::to_string(std::abs(exponent)), locale);
  return text;
}
}  // namespace AnswerFormat
