#include "answers/Expression.h"

#include <charconv>
#include <cmath>
#include <string>

namespace {
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Expression::Result run() {
    std::optional<double> value = sum(0);
    if (value && !atEnd()) value = fail("unexpected '" + std::string(1, text_[pos_]) + "' at " + std::to_string(pos_));
    if (!value) return {std::nullopt, failure_.empty() ? std::string("malformed expression") : failure_, false};
    if (!notFinite_.empty()) return {std::nullopt, notFinite_, true};
    // A negative zero is shown as 0.
    if (*value == 0) value = 0.0;
    return {value, {}, false};
  }

 private:
  std::optional<double> fail(std::string why) {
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
  double notFinite(double v, std::string why) {
    if (notFinite_.empty()) notFinite_ = std::move(why);
    return v;
  }
  double finite(double v, const char* what) {
    if (!std::isfinite(v)) return notFinite(v, std::string(what) + " is not a finite number");
    return v;
  }

  std::optional<double> sum(int depth) {
    std::optional<double> left = product(depth);
    while (left) {
      const char op = peek();
      if (op != '+' && op != '-') break;
      ++pos_;
      const std::optional<double> right = product(depth);
      if (!right) return std::nullopt;
      left = finite(op == '+' ? *left + *right : *left - *right, op == '+' ? "a sum" : "a difference");
    }
    return left;
  }

  std::optional<double> product(int depth) {
    std::optional<double> left = signedOperand(depth);
    while (left) {
      const char op = peek();
      if (op != '*' && op != '/' && op != '%') break;
      ++pos_;
      const std::optional<double> right = signedOperand(depth);
      if (!right) return std::nullopt;
      if (op == '*') {
        left = finite(*left * *right, "a product");
      } else if (*right == 0) {
        left = notFinite(std::nan(""), op == '/' ? "division by zero" : "remainder of a division by zero");
      } else if (op == '/') {
        left = finite(*left / *right, "a quotient");
      } else {
        left = finite(std::fmod(*left, *right), "a remainder");
      }
    }
    return left;
  }

  std::optional<double> signedOperand(int depth) {
    if (depth > Expression::kMaxDepth) return fail("nested too deeply");
    const char c = peek();
    if (c == '+' || c == '-') {
      ++pos_;
      const std::optional<double> inner = signedOperand(depth + 1);
      if (!inner) return std::nullopt;
      return c == '-' ? -*inner : *inner;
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

  std::optional<double> power(int depth) {
    std::optional<double> base = operand(depth);
    if (base && percentSignAhead()) {
      ++pos_;
      base = *base / 100;
    }
    if (!base || peek() != '^') return base;
    ++pos_;
    const std::optional<double> exponent = signedOperand(depth + 1);
    if (!exponent) return std::nullopt;
    return finite(std::pow(*base, *exponent), "a power");
  }

  std::optional<double> operand(int depth) {
    const char c = peek();
    if (c == '(') {
      if (depth >= Expression::kMaxDepth) return fail("nested too deeply");
      ++pos_;
      const std::optional<double> inner = sum(depth + 1);
      if (!inner) return std::nullopt;
      if (peek() != ')') return fail("missing ')'");
      ++pos_;
      return inner;
    }
    if ((c >= '0' && c <= '9') || c == '.') return number();
    if (c == '\0') return fail("unexpected end of expression");
    return fail("unexpected '" + std::string(1, c) + "' at " + std::to_string(pos_));
  }

  std::optional<double> number() {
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
      return notFinite(HUGE_VAL, "the number at " + std::to_string(start) + " is out of range");
    }
    return finite(value, "a number");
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
