#include <gtest/gtest.h>

#include <QLocale>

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
