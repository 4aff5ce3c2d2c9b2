#include <gtest/gtest.h>

#include <QLocale>
#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "answers/AnswerFormat.h"
#include "answers/Calculator.h"
#include "answers/Expression.h"
#include "foundation/BrevaneLog.h"
#include "foundation/BrevaneSettings.h"
#include "AnswersTestSupport.h"

namespace {
using AnswersTest::EnglishLocale;

struct CalcCase {
  const char* query;
  const char* answer;  // nullptr: no answer
};

// Test names show the query; control characters and other bytes are escaped.
void PrintTo(const CalcCase& c, std::ostream* os) {
  *os << '"';
  for (const char* p = c.query; *p; ++p) {
    const auto byte = static_cast<unsigned char>(*p);
    if (byte >= 0x20 && byte < 0x7f) *os << *p;
    else *os << "\\x" << std::hex << int(byte) << std::dec;
  }
  *os << '"';
}

class CalculatorTable : public ::testing::TestWithParam<CalcCase> {
 protected:
  EnglishLocale english_;
};

TEST_P(CalculatorTable, Answers) {
  const CalcCase c = GetParam();
  const std::optional<QString> answer = Calculator::evaluate(QString::fromUtf8(c.query));
  if (c.answer) {
    ASSERT_TRUE(answer.has_value()) << c.query;
    EXPECT_EQ(answer->toStdString(), c.answer) << c.query;
  } else {
    EXPECT_FALSE(answer.has_value()) << c.query << " gave " << answer->toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(Arithmetic, CalculatorTable, ::testing::Values(
    CalcCase{"2+3", "5"}, CalcCase{"7/2", "3.5"}, CalcCase{"2^10", "1,024"}, CalcCase{"12*7+3", "87"},
    CalcCase{"0.1+0.2", "0.3"}, CalcCase{"0-0", "0"}, CalcCase{"1,000+1", "1,001"},
    CalcCase{"(1+2)*3", "9"}, CalcCase{"1+2*3", "7"}, CalcCase{"10-4-3", "3"}, CalcCase{"100/10/5", "2"},
    CalcCase{"12.5*2", "25"}, CalcCase{".5+.25", "0.75"}, CalcCase{"3.+1", "4"},
    CalcCase{"2*-3", "-6"}, CalcCase{"2--2", "4"}, CalcCase{"2-+3", "-1"}, CalcCase{"+2+3", "5"},
    CalcCase{"-2+5", "3"}, CalcCase{" 2 + 3 ", "5"}, CalcCase{"2 +\t3", nullptr},
    CalcCase{"1/3", "0.3333333333"}, CalcCase{"2/3", "0.6666666667"}, CalcCase{"-0*1", "0"},
    CalcCase{"123456789*1000", "123,456,789,000"}, CalcCase{"99999999999999+0.5", "99,999,999,999,999.5"}));

// Powers bind tighter than a sign and group from the right, as on paper: -2^2 is -(2^2).
INSTANTIATE_TEST_SUITE_P(Powers, CalculatorTable, ::testing::Values(
    CalcCase{"-2^2", "-4"}, CalcCase{"(-2)^2", "4"}, CalcCase{"2^3^2", "512"}, CalcCase{"(2^3)^2", "64"},
    CalcCase{"2^-2", "0.25"}, CalcCase{"2^-1^2", "0.5"}, CalcCase{"3*2^2", "12"}, CalcCase{"0^0", "1"},
    CalcCase{"4^0.5", "2"}, CalcCase{"(-8)^(1/3)", nullptr}, CalcCase{"0^-1", nullptr}));

// "%" between two operands is a remainder with the sign of the dividend; where no operand follows
// it is a percent sign on its own operand. A trailing "%" never reaches the evaluator (an
// expression may not end with an operator).
INSTANTIATE_TEST_SUITE_P(Percent, CalculatorTable, ::testing::Values(
    CalcCase{"10%3", "1"}, CalcCase{"-7%3", "-1"}, CalcCase{"5.5%2", "1.5"}, CalcCase{"2+10%4", "4"},
    CalcCase{"10 % (2+1)", "1"}, CalcCase{"10%0", nullptr}, CalcCase{"200*15%+5", "35"},
    CalcCase{"200/50%+0", "400"}, CalcCase{"50%-1", "-0.5"}, CalcCase{"7%-3", "-2.93"}, CalcCase{"(50%)*2", "1"},
    CalcCase{"(50 %)^2", "0.25"}, CalcCase{"50%", nullptr}, CalcCase{"50%*2", nullptr}));

INSTANTIATE_TEST_SUITE_P(Prefixes, CalculatorTable, ::testing::Values(
    CalcCase{"what is 2+2?", "4"}, CalcCase{"calc 2+2", "4"}, CalcCase{"=2+2", "4"}, CalcCase{"= 2+2", "4"},
    CalcCase{"What Is 2+2", "4"}, CalcCase{"what's 6*7", "42"}, CalcCase{"whats 6*7", "42"},
    CalcCase{"calculate 1+1", "2"}, CalcCase{"compute 1+1", "2"},
    // Only the first matching prefix is removed.
    CalcCase{"calc = 2+2", nullptr}, CalcCase{"what is calc 2+2", nullptr}));

INSTANTIATE_TEST_SUITE_P(Scientific, CalculatorTable, ::testing::Values(
    CalcCase{"10^20", "1E20"}, CalcCase{"1/3000000", "3.333333333E-7"}, CalcCase{"10^15", "1E15"},
    CalcCase{"10^15-1", "999,999,999,999,999"}, CalcCase{"-10^16", "-1E16"}, CalcCase{"1/10^6", "0.000001"},
    CalcCase{"2^70", "1.180591621E21"}, CalcCase{"9999999999.5*10^10", "1E20"}));

INSTANTIATE_TEST_SUITE_P(Rejected, CalculatorTable, ::testing::Values(
    CalcCase{"3.5.2", nullptr}, CalcCase{"12", nullptr}, CalcCase{"-5", nullptr}, CalcCase{"1/0", nullptr},
    CalcCase{"0/0", nullptr}, CalcCase{"(1+2", nullptr}, CalcCase{"1+2)", nullptr}, CalcCase{")1+2(", nullptr},
    CalcCase{"*2+3", nullptr}, CalcCase{"2+3*", nullptr}, CalcCase{"2+3.", nullptr}, CalcCase{"2*/3", nullptr},
    CalcCase{"2+*3", nullptr}, CalcCase{"2**3", nullptr}, CalcCase{"1e3+1", nullptr}, CalcCase{"1+1=", nullptr},
    CalcCase{"safari", nullptr}, CalcCase{"", nullptr}, CalcCase{"   ", nullptr}, CalcCase{"1+", nullptr},
    CalcCase{"1 2+3", nullptr}, CalcCase{"2(3)", nullptr}, CalcCase{"()+1", nullptr}, CalcCase{"1.2.3+1", nullptr},
    CalcCase{"10^400", nullptr}, CalcCase{"10^400-10^400", nullptr}, CalcCase{"1/10^400", nullptr},
    CalcCase{"2+3\n", nullptr}, CalcCase{"\xef\xbc\x92+3", nullptr}));

TEST(Calculator, LengthLimitCountsCharactersOfTheCleanedText) {
  EnglishLocale english;
  QString at120 = QStringLiteral("1");
  while (at120.size() < 120) at120 += QStringLiteral("+1");
  at120.chop(at120.size() - 119);
  at120 += QStringLiteral("1");  // "1+1+...+11", 120 characters
  ASSERT_EQ(at120.size(), 120);
  EXPECT_TRUE(Calculator::evaluate(at120).has_value());
  EXPECT_FALSE(Calculator::evaluate(at120 + QStringLiteral("1")).has_value());
  // Prefixes and thousands commas are removed before counting.
  EXPECT_TRUE(Calculator::evaluate(QStringLiteral("what is ") + at120).has_value());
}

TEST(Calculator, DeepNestingIsRefusedNotRecursed) {
  const auto nested = [](size_t depth) {
    std::string text(depth, '(');
    text.push_back('2');
    text.append(depth, ')');
    return text;
  };
  const Expression::Result deep = Expression::evaluate(nested(100000));
  EXPECT_FALSE(deep.value.has_value());
  EXPECT_EQ(deep.failure, "nested too deeply");
  std::string signs(100000, '-');
  signs.push_back('1');
  EXPECT_FALSE(Expression::evaluate(signs).value.has_value());
  EXPECT_EQ(Expression::evaluate(nested(Expression::kMaxDepth - 1)).value, 2.0);
}

// Only a text the evaluator cannot read leaves a trace line; text turned away before parsing
// and arithmetic without a finite result (division by zero, overflow) leave none.
TEST(Calculator, OnlyUnreadableExpressionsAreTraced) {
  BrevaneSettings::shared().setDiagnosticLogging(true);
  QStringList lines;
  BrevaneLog::setSinkForTesting([&](const QString& line) { lines << line; });
  const struct {
    const char* query;
    bool traced;
  } table[] = {
      {"1+2 3", true}, {"1/0 2", true}, {"safari", false}, {"1/0", false},
      {"10^400", false}, {"(-8)^(1/3)", false}, {"10%0", false},
  };
  for (const auto& row : table) {
    lines.clear();
    EXPECT_FALSE(Calculator::evaluate(QString::fromUtf8(row.query)).has_value()) << row.query;
    EXPECT_EQ(lines.size(), row.traced ? 1 : 0) << row.query;
    if (row.traced && !lines.isEmpty()) {
      EXPECT_TRUE(lines[0].startsWith(QStringLiteral("calculator rejected"))) << lines[0].toStdString();
    }
  }
  BrevaneLog::setSinkForTesting(nullptr);
  BrevaneSettings::shared().setDiagnosticLogging(false);
}

TEST(AnswerFormat, RoundsHalfToEvenOnTheTypedDigits) {
  const QLocale en(QStringLiteral("en_US"));
  EXPECT_EQ(AnswerFormat::decimal(0.125, 2, 2, en), QStringLiteral("0.12"));
  EXPECT_EQ(AnswerFormat::decimal(0.135, 2, 2, en), QStringLiteral("0.14"));
  EXPECT_EQ(AnswerFormat::decimal(2.5, 0, 0, en), QStringLiteral("2"));
  EXPECT_EQ(AnswerFormat::decimal(0.005, 2, 0, en), QStringLiteral("0"));
  EXPECT_EQ(AnswerFormat::decimal(0.0051, 2, 0, en), QStringLiteral("0.01"));
  EXPECT_EQ(AnswerFormat::decimal(-0.001, 2, 0, en), QStringLiteral("0"));
  EXPECT_EQ(AnswerFormat::decimal(999.995, 2, 2, en), QStringLiteral("1,000.00"));
  EXPECT_EQ(AnswerFormat::decimal(1e14 + 0.1, 10, 0, en), QStringLiteral("100,000,000,000,000.1"));
  EXPECT_EQ(AnswerFormat::decimal(1e21, 2, 2, en), QStringLiteral("1,000,000,000,000,000,000,000.00"));
  EXPECT_EQ(AnswerFormat::scientific(9.9999999999e20, 10, en), QStringLiteral("1E21"));
}

TEST(AnswerFormat, FollowsTheLocale) {
  EXPECT_EQ(AnswerFormat::decimal(1234567.25, 2, 0, QLocale(QStringLiteral("de_DE"))), QStringLiteral("1.234.567,25"));
  EXPECT_EQ(AnswerFormat::decimal(1234567.25, 2, 0, QLocale(QStringLiteral("hi_IN"))), QStringLiteral("12,34,567.25"));
  EXPECT_EQ(AnswerFormat::scientific(-3.5e-9, 10, QLocale(QStringLiteral("de_DE"))), QStringLiteral("-3,5E-9"));
  // The C locale leaves grouping off by default; answers always group.
  EXPECT_EQ(AnswerFormat::decimal(1024, 10, 0, QLocale::c()), QStringLiteral("1,024"));
}
}  // namespace

namespace {
// Exact decimal arithmetic for generated expressions: `units` x 10^-scale, kept short.
struct Decimal {
  __int128 units = 0;
  int scale = 0;
};

__int128 powerOfTen(int n) {
  __int128 p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

int digitCount(__int128 v) {
  if (v < 0) v = -v;
  int n = 0;
  for (; v > 0; v /= 10) ++n;
  return n;
}

Decimal shortened(Decimal d) {
  while (d.scale > 0 && d.units % 10 == 0) d.units /= 10, --d.scale;
  return d;
}

Decimal added(Decimal a, Decimal b, int sign) {
  const int scale = std::max(a.scale, b.scale);
  return shortened({a.units * powerOfTen(scale - a.scale) + sign * b.units * powerOfTen(scale - b.scale), scale});
}

Decimal multiplied(Decimal a, Decimal b) { return shortened({a.units * b.units, a.scale + b.scale}); }

// Division by 2^i 5^j is exact in decimals: multiply by 10^k / divisor.
Decimal divided(Decimal a, long long divisor) {
  int k = 0;
  while (powerOfTen(k) % divisor != 0) ++k;
  return shortened({a.units * (powerOfTen(k) / divisor), a.scale + k});
}

double magnitudeOf(Decimal d) { return std::fabs(static_cast<double>(d.units)) / std::pow(10.0, d.scale); }

std::string plainText(Decimal d) {
  const bool negative = d.units < 0;
  __int128 u = negative ? -d.units : d.units;
  std::string digits;
  for (; u > 0; u /= 10) digits.insert(digits.begin(), char('0' + int(u % 10)));
  while (static_cast<int>(digits.size()) <= d.scale) digits.insert(digits.begin(), '0');
  std::string text = digits.substr(0, digits.size() - d.scale);
  if (d.scale > 0) text += "." + digits.substr(digits.size() - d.scale);
  return (negative && text != "0" ? "-" : "") + text;
}

// The answer text read back: grouping commas dropped.
Decimal readBack(const QString& answer) {
  Decimal d;
  bool fraction = false;
  for (QChar c : answer) {
    if (c == u'.') fraction = true;
    if (!c.isDigit()) continue;
    d.units = d.units * 10 + (c.unicode() - u'0');
    if (fraction) ++d.scale;
  }
  if (answer.startsWith(u'-')) d.units = -d.units;
  return d;
}

// A generated expression: its text, its exact value and the largest magnitude along the way
// (what a difference may cancel down from).
struct Generated {
  std::string text;
  Decimal exact;
  double largest = 0;
  bool usable = true;
};

class ExpressionMaker {
 public:
  explicit ExpressionMaker(unsigned seed) : random_(seed) {}

  // A literal with `wholeDigits` digits before the point and up to four after it.
  Generated literal(int wholeDigits) {
    std::string text = std::to_string(1 + pick(9));
    for (int i = 1; i < wholeDigits; ++i) text += char('0' + pick(10));
    const int fraction = pick(5);
    if (fraction > 0) text += '.';
    for (int i = 0; i < fraction; ++i) text += char('0' + pick(10));
    Decimal d;
    for (char c : text) {
      if (c == '.') continue;
      d.units = d.units * 10 + (c - '0');
    }
    d.scale = fraction;
    d = shortened(d);
    return {text, d, magnitudeOf(d), true};
  }

  // A tree of the given depth over every operator the calculator knows.
  Generated tree(int depth, int wholeDigits) {
    if (depth == 0) return literal(1 + pick(wholeDigits));
    Generated left = tree(depth - 1, wholeDigits);
    switch (pick(6)) {
      case 0:
      case 1: {
        Generated right = tree(depth - 1, wholeDigits);
        const int sign = pick(2) == 0 ? 1 : -1;
        return joined(left, right, sign > 0 ? "+" : "-", added(left.exact, right.exact, sign));
      }
      case 2:
      case 3: {
        // A factor of a few digits, as a price times a count.
        Generated right = pick(2) == 0 ? literal(1 + pick(3)) : tree(depth - 1, 3);
        if (digitCount(left.exact.units) + digitCount(right.exact.units) > 34) left.usable = false;
        return joined(left, right, "*", multiplied(left.exact, right.exact));
      }
      case 4: {
        static const long long divisors[] = {2, 4, 5, 8, 16, 20, 25, 40, 125, 250, 1000};
        const long long divisor = divisors[pick(std::size(divisors))];
        return joined(left, {std::to_string(divisor), {divisor, 0}, double(divisor), true}, "/",
                      divided(left.exact, divisor));
      }
      default: {
        // A percent sign: "x*p%" is x times p hundredths.
        Generated rate = literal(1 + pick(2));
        Generated g = joined(left, rate, "*", divided(multiplied(left.exact, rate.exact), 100));
        g.text = "(" + g.text.substr(1, g.text.size() - 2) + "%)";
        return g;
      }
    }
  }

 private:
  int pick(size_t n) { return static_cast<int>(random_() % n); }

  static Generated joined(const Generated& a, const Generated& b, const char* op, Decimal exact) {
    Generated g{"(" + a.text + op + b.text + ")", exact, std::max({a.largest, b.largest, magnitudeOf(exact)}),
                a.usable && b.usable};
    if (digitCount(exact.units) > 34) g.usable = false;
    return g;
  }

  std::mt19937_64 random_;
};

struct NoiseCount {
  int answers = 0;
  int noisy = 0;  // a shown digit the exact value does not have
  std::string firstNoisy;
};

// Each answer is checked against the exact value of its expression: it is within one unit of
// its own last digit (so no digit of noise), and it is the exact value whenever that has no
// more digits than the double keeps, after what a difference cancelled.
NoiseCount countNoise(unsigned seed, int answers, double atLeast, int wholeDigits, int depth) {
  ExpressionMaker maker(seed);
  NoiseCount count;
  for (int tries = 0; count.answers < answers && tries < answers * 200; ++tries) {
    const Generated g = maker.tree(depth, wholeDigits);
    const double magnitude = magnitudeOf(g.exact);
    if (!g.usable || g.text.size() > 120 || magnitude < atLeast || magnitude >= 1e15) continue;
    if (magnitude != 0 && magnitude < 1e-6) continue;  // shown in scientific form
    const std::optional<QString> answer = Calculator::evaluate(QString::fromStdString(g.text));
    if (!answer) continue;
    ++count.answers;
    const Decimal shown = readBack(*answer);
    const Decimal difference = added(shown, g.exact, -1);
    // The last digit shown; zeros at the end of a whole number may stand for digits rounded away.
    int lastPlace = -shown.scale;
    for (__int128 u = shown.units; shown.scale == 0 && u != 0 && u % 10 == 0; u /= 10) ++lastPlace;
    const bool withinLastDigit = (difference.units < 0 ? -difference.units : difference.units) <
                                 powerOfTen(difference.scale + lastPlace);
    const int lost = g.largest > magnitude ? static_cast<int>(std::ceil(std::log10(g.largest / magnitude))) : 0;
    const bool fits = digitCount(g.exact.units) <= AnswerFormat::kDoubleDigits - 1 - lost && g.exact.scale <= 10;
    if (!withinLastDigit || (fits && difference.units != 0 && shown.scale > g.exact.scale)) {
      if (count.noisy++ == 0) count.firstNoisy = g.text + " = " + plainText(g.exact) + ", shown " + answer->toStdString();
    } else if (fits && difference.units != 0) {
      // Every digit shown is right, but fewer than the double holds.
      ADD_FAILURE() << g.text << " = " << plainText(g.exact) << ", shown " << answer->toStdString();
    }
  }
  EXPECT_EQ(count.answers, answers);
  return count;
}
}  // namespace

TEST(Calculator, ShowsNoDigitOfFloatingPointNoise) {
  EnglishLocale english;
  const CalcCase named[] = {
      {"1234567.89*100", "123,456,789"}, {"8765432.1+0.2", "8,765,432.3"},
      {"269.744*760*220", "45,101,196.8"}, {"0.1+0.2", "0.3"}, {"0.1+0.2-0.3", "0"},
      {"12345678.91-12345678.9", "0.01"}, {"1/(0.3-0.1-0.2)", nullptr},
      {"123456789.123456789*1", "123,456,789.123457"}, {"99999999999999+0.5", "99,999,999,999,999.5"},
  };
  for (const CalcCase& c : named) {
    const std::optional<QString> answer = Calculator::evaluate(QString::fromUtf8(c.query));
    EXPECT_EQ(answer ? std::optional<std::string>(answer->toStdString()) : std::nullopt,
              c.answer ? std::optional<std::string>(c.answer) : std::nullopt)
        << c.query;
  }
  // Random expressions of growing size and depth: results of a million and more as in the named
  // cases, then any size, with differences that cancel most of their digits.
  const struct {
    double atLeast;
    int wholeDigits;
    int depth;
  } shapes[] = {{1e6, 7, 1}, {1e6, 9, 2}, {1e6, 11, 3}, {0, 4, 2}, {0, 9, 3}, {1e9, 12, 2}};
  for (unsigned seed = 1; seed <= 5; ++seed) {
    for (const auto& shape : shapes) {
      const NoiseCount count = countNoise(seed, 400, shape.atLeast, shape.wholeDigits, shape.depth);
      EXPECT_EQ(count.noisy, 0) << "seed " << seed << ", depth " << shape.depth << ", first: " << count.firstNoisy;
    }
  }
}
