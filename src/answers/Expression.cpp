#include "answers/Expression.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace {
// A value and a bound on its distance from the exact value of the text that gave it.
struct Number {
  double value = 0;
  double error = 0;
};

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// A bound computed in doubles is itself rounded; this lifts it past that rounding.
double widened(double bound) { return bound + bound * 0x1p-50; }

// The spacing of doubles at `v`: what one step of a library function may be off by.
double spacing(double v) { return std::nextafter(std::fabs(v), kInfinity) - std::fabs(v); }

// How far the double read from a decimal literal is from the decimal itself. Read again in the
// wider type the difference is exact, up to that type's own rounding of the literal.
double literalError(const std::string& literal, double value) {
  if constexpr (std::numeric_limits<long double>::digits >= 64) {
    long double wider = 0;
    const auto [end, error] =
        std::from_chars(literal.data(), literal.data() + literal.size(), wider, std::chars_format::fixed);
    if (error == std::errc() && end == literal.data() + literal.size()) {
      const long double halfStep = std::fabs(wider) * 0x1p-64L;
      return widened(static_cast<double>(std::fabs(wider - static_cast<long double>(value)) + halfStep));
    }
  }
  return std::fabs(value) * 0x1p-53;  // a correctly rounded read is off by at most half a step
}

Number negated(Number a) { return {-a.value, a.error}; }

Number sum(Number a, Number b) {
  const double c = a.value + b.value;
  // The two-sum steps give the rounding of the addition exactly.
  const double z = c - a.value;
  const double rounding = std::fabs((a.value - (c - z)) + (b.value - z));
  return {c, widened(a.error + b.error + rounding)};
}

Number product(Number a, Number b) {
  const double c = a.value * b.value;
  const double rounding = std::fabs(std::fma(a.value, b.value, -c)) + std::numeric_limits<double>::denorm_min();
  return {c, widened(std::fabs(a.value) * b.error + std::fabs(b.value) * a.error + a.error * b.error + rounding)};
}

// `b` is not zero.
Number quotient(Number a, Number b) {
  const double q = a.value / b.value;
  const double rounding = std::fabs(std::fma(-q, b.value, a.value) / b.value) + std::numeric_limits<double>::denorm_min();
  const double divisor = std::fabs(b.value) - b.error;
  // A divisor that may be zero leaves the quotient unknown.
  if (!(divisor > 0)) return {q, kInfinity};
  const double spread = (std::fabs(a.value) * b.error + std::fabs(b.value) * a.error) / (std::fabs(b.value) * divisor);
  return {q, widened(spread + rounding)};
}

// `b` is not zero. The remainder itself is exact; what its operands did not know moves it, and
// near a multiple of the divisor it may jump by a whole divisor.
Number remainder(Number a, Number b) {
  const double c = std::fmod(a.value, b.value);
  const double multiples = std::fabs(std::trunc(a.value / b.value));
  double spread = a.error + multiples * b.error;
  if (spread > 0 && spread >= std::min(std::fabs(c), std::fabs(b.value) - std::fabs(c))) spread += std::fabs(b.value);
  return {c, widened(spread)};
}

Number power(Number base, Number exponent) {
  const double c = std::pow(base.value, exponent.value);
  const double rounding = spacing(c);
  if (base.error == 0 && exponent.error == 0) return {c, rounding};
  const double magnitude = std::fabs(base.value);
  if (magnitude == 0) return {c, widened(std::pow(base.error, exponent.value) + rounding)};
  if (!(magnitude > base.error)) return {c, kInfinity};
  // c = e^(b ln a): the exponent moves by at most this much, the power by e^that - 1 of itself.
  const double lnShift = base.error / (magnitude - base.error);
  const double shift =
      std::fabs(exponent.value) * lnShift + (std::fabs(std::log(magnitude)) + lnShift) * exponent.error;
  return {c, widened(std::fabs(c) * std::expm1(shift) + rounding)};
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Expression::Result run() {
    std::optional<Number> value = sum(0);
    if (value && !atEnd()) value = fail("unexpected '" + std::string(1, text_[pos_]) + "' at " + std::to_string(pos_));
    if (!value) return {std::nullopt, 0, failure_.empty() ? std::string("malformed expression") : failure_, false};
    if (!notFinite_.empty()) return {std::nullopt, 0, notFinite_, true};
    // A negative zero is shown as 0.
    if (value->value == 0) value->value = 0.0;
    return {value->value, std::isnan(value->error) ? kInfinity : value->error, {}, false};
  }

 private:
  std::optional<Number> fail(std::string why) {
    if (failure_.empty()) failure_ = std::move(why);
    return std::nullopt;
  }

  void skipBlanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }
  bool atEnd() {
    skipBlanks();
    return pos_ >= text_.size();
  }
  // The next character after blanks, or 0 at the end.
  char peek() { return atEnd() ? '\0' : text_[pos_]; }

  // Notes the first step that left the finite numbers and carries its value on, so that the
  // rest of the text is still read.
  Number notFinite(Number v, std::string why) {
    if (notFinite_.empty()) notFinite_ = std::move(why);
    return v;
  }
  Number finite(Number v, const char* what) {
    if (!std::isfinite(v.value)) return notFinite(v, std::string(what) + " is not a finite number");
    return v;
  }

  std::optional<Number> sum(int depth) {
    std::optional<Number> left = product(depth);
    while (left) {
      const char op = peek();
      if (op != '+' && op != '-') break;
      ++pos_;
      const std::optional<Number> right = product(depth);
      if (!right) return std::nullopt;
      left = finite(op == '+' ? ::sum(*left, *right) : ::sum(*left, negated(*right)), op == '+' ? "a sum" : "a difference");
    }
    return left;
  }

  std::optional<Number> product(int depth) {
    std::optional<Number> left = signedOperand(depth);
    while (left) {
      const char op = peek();
      if (op != '*' && op != '/' && op != '%') break;
      ++pos_;
      const std::optional<Number> right = signedOperand(depth);
      if (!right) return std::nullopt;
      if (op == '*') {
        left = finite(::product(*left, *right), "a product");
      } else if (right->value == 0) {
        left = notFinite({std::nan(""), 0}, op == '/' ? "division by zero" : "remainder of a division by zero");
      } else if (op == '/') {
        left = finite(quotient(*left, *right), "a quotient");
      } else {
        left = finite(remainder(*left, *right), "a remainder");
      }
    }
    return left;
  }

  std::optional<Number> signedOperand(int depth) {
    if (depth > Expression::kMaxDepth) return fail("nested too deeply");
    const char c = peek();
    if (c == '+' || c == '-') {
      ++pos_;
      const std::optional<Number> inner = signedOperand(depth + 1);
      if (!inner) return std::nullopt;
      return c == '-' ? negated(*inner) : *inner;
    }
    return power(depth);
  }

  // True when the "%" under the cursor ends its operand (a percent sign) rather than joining two
  // operands (a remainder): nothing that starts an operand follows it.
  bool percentSignAhead() {
    if (peek() != '%') return false;
    size_t next = pos_ + 1;
    while (next < text_.size() && (text_[next] == ' ' || text_[next] == '\t')) ++next;
    if (next >= text_.size()) return true;
    const char c = text_[next];
    return !((c >= '0' && c <= '9') || c == '.' || c == '(');
  }

  std::optional<Number> power(int depth) {
    std::optional<Number> base = operand(depth);
    if (base && percentSignAhead()) {
      ++pos_;
      base = quotient(*base, {100, 0});
    }
    if (!base || peek() != '^') return base;
    ++pos_;
    const std::optional<Number> exponent = signedOperand(depth + 1);
    if (!exponent) return std::nullopt;
    return finite(::power(*base, *exponent), "a power");
  }

  std::optional<Number> operand(int depth) {
    const char c = peek();
    if (c == '(') {
      if (depth >= Expression::kMaxDepth) return fail("nested too deeply");
      ++pos_;
      const std::optional<Number> inner = sum(depth + 1);
      if (!inner) return std::nullopt;
      if (peek() != ')') return fail("missing ')'");
      ++pos_;
      return inner;
    }
    if ((c >= '0' && c <= '9') || c == '.') return number();
    if (c == '\0') return fail("unexpected end of expression");
    return fail("unexpected '" + std::string(1, c) + "' at " + std::to_string(pos_));
  }

  std::optional<Number> number() {
    const size_t start = pos_;
    size_t intDigits = 0;
    size_t fracDigits = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_, ++intDigits;
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_, ++fracDigits;
    }
    if (intDigits + fracDigits == 0) return fail("a lone '.' at " + std::to_string(start));
    // from_chars reads neither a leading nor a trailing point.
    std::string literal(text_.substr(start, pos_ - start));
    if (literal.front() == '.') literal.insert(literal.begin(), '0');
    if (literal.back() == '.') literal.pop_back();
    double value = 0;
    const auto [end, error] = std::from_chars(literal.data(), literal.data() + literal.size(), value,
                                              std::chars_format::fixed);
    if (error != std::errc() || end != literal.data() + literal.size()) {
      return notFinite({HUGE_VAL, 0}, "the number at " + std::to_string(start) + " is out of range");
    }
    return finite({value, literalError(literal, value)}, "a number");
  }

  std::string_view text_;
  size_t pos_ = 0;
  std::string failure_;
  std::string notFinite_;  // the first step that left the finite numbers
};
}  // namespace

namespace Expression {
Result evaluate(std::string_view text) { return Parser(text).run(); }
}  // namespace Expression
