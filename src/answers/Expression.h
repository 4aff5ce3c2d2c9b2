#pragma once
// The calculator's arithmetic: a small recursive-descent evaluator over plain text.
//
// Grammar, loosest binding first:
//   sum     := product (("+" | "-") product)*
//   product := signed (("*" | "/" | "%") signed)*
//   signed  := ("+" | "-") signed | power
//   power   := operand ["%"] ("^" signed)?     right-associative: 2^3^2 is 2^9
//   operand := number | "(" sum ")"
//   number  := digits ["." digits] | "." digits   ("3." reads as 3)
// Blanks between tokens are ignored. A sign binds looser than "^", so -2^2 is -(2^2) = -4, as
// on paper, while 2^-2 is 0.25.
// "%" between two operands is the remainder of a division, with the sign of the dividend
// (10%3 is 1, -7%3 is -1). Where no operand follows it (an operator, ")" or the end comes
// next) it is a percent sign on its own operand: 200*15%+5 is 35, 200/50%+0 is 400.
// Each value carries a bound on how far it may lie from the exact value of the text's arithmetic:
// a literal such as 0.1 has no exact double, and every step rounds. The bound grows with each
// step from the rounding that step really did (found exactly: a sum's by the two-sum steps, a
// product's and a quotient's with a fused multiply-add), so digits below it are noise of the
// arithmetic, never the answer: 1234567.89*100 is 123456788.99999999 in doubles, within 2e-8 of
// 123456789.
// Every step must stay finite: an overflow, a division by zero or a root of a negative number
// gives no value, marked `notFinite`. The whole text is still read first, so a malformed text
// is reported as malformed even where a step before the fault would have left the numbers.
//
// Plain standard C++ on purpose, so that the fuzz target can build it alone.
#include <optional>
#include <string>
#include <string_view>

namespace Expression {
struct Result {
  std::optional<double> value;
  // How far `value` may be from the exact value of the text (zero: it is exact); infinite where
  // a step amplified what was unknown past any bound.
  double error = 0;
  std::string failure;  // why there is no value; empty when there is one
  // The text is a sound expression but a step left the finite numbers (an overflow, a division
  // by zero): an arithmetic outcome, not a text the evaluator could not read.
  bool notFinite = false;
};

// Nesting deeper than this is refused rather than recursed into.
inline constexpr int kMaxDepth = 200;

Result evaluate(std::string_view text);
}  // namespace Expression
