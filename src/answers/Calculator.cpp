#include "answers/Calculator.h"

#include <cmath>
#include <cstring>

#include "answers/AnswerFormat.h"
#include "answers/AnswerText.h"
#include "answers/Expression.h"
#include "foundation/BrevaneLog.h"

namespace {
const char* const kPrefixes[] = {"what is ", "what's ", "whats ", "calculate ", "calc ", "compute ", "= ", "="};

bool isIn(QChar c, const char* set) { return c.unicode() < 128 && c.unicode() != 0 && std::strchr(set, c.toLatin1()); }
bool isOperator(QChar c) { return isIn(c, Calculator::operators); }
bool isDigit(QChar c) { return isIn(c, Calculator::digits); }

// The cheap syntactic test that turns away ordinary search text before any parsing.
bool isWellFormed(const QString& text) {
  if (text.isEmpty()) return false;
  bool anyDigit = false;
  for (QChar c : text) {
    if (!isIn(c, Calculator::allowed)) return false;
    anyDigit = anyDigit || isDigit(c);
  }
  // Every character is ASCII now, so UTF-16 units are user-perceived characters.
  if (text.size() > Calculator::kMaxLength || !anyDigit) return false;

  QString s = text;
  s.remove(u' ');
  if (s.size() < Calculator::kMinLength) return false;
  // A leading sign alone does not make an expression: -5 is a number, not a sum.
  bool operatorAfterFirst = false;
  for (qsizetype i = 1; i < s.size(); ++i) operatorAfterFirst = operatorAfterFirst || isOperator(s[i]);
  if (!operatorAfterFirst) return false;
  if (isOperator(s.back()) || s.back() == u'.') return false;
  if (s.front() == u'*' || s.front() == u'/' || s.front() == u'^' || s.front() == u'%') return false;

  int depth = 0;
  for (qsizetype i = 0; i < s.size(); ++i) {
    const QChar c = s[i];
    if (c == u'(') ++depth;
    if (c == u')' && --depth < 0) return false;
    if (i + 1 < s.size() && isOperator(c) && isOperator(s[i + 1]) && s[i + 1] != u'+' && s[i + 1] != u'-') {
      return false;
    }
  }
  return depth == 0;
}

struct Value {
  double value;
  double error;  // how far `value` may be from the exact value of the expression
};

std::optional<Value> expressionValue(const QString& text) {
  const QByteArray expression = text.toLatin1();
  const Expression::Result result =
      Expression::evaluate(std::string_view(expression.constData(), static_cast<size_t>(expression.size())));
  // A value the arithmetic cannot bound came from dividing by what may be zero (1/(0.3-0.1-0.2)):
  // it has no answer, as a division by zero has none.
  if (result.value && !std::isfinite(result.error)) return std::nullopt;
  if (result.value) return Value{*result.value, result.error};
  // Only a text the evaluator could not read is traced; a division by zero or an overflow is
  // an ordinary arithmetic outcome without an answer.
  if (result.notFinite) return std::nullopt;
  BrevaneLog::trace(QStringLiteral("calculator rejected"),
                    QStringLiteral("'") + text + QStringLiteral("': ") +
                        (result.failure.empty() ? QStringLiteral("unknown") : QString::fromStdString(result.failure)));
  return std::nullopt;
}

// Only the digits the arithmetic knows are shown: at most what a double holds, and none below the
// place its error bound reaches, so 1234567.89*100 is 123,456,789 and 0.1+0.2-0.3 is 0.
QString format(const Value& v) {
  const AnswerFormat::Known known{AnswerFormat::kDoubleDigits, AnswerFormat::knownPlace(v.error)};
  if (AnswerFormat::wantsScientific(v.value)) return AnswerFormat::scientific(v.value, 10, QLocale(), known);
  return AnswerFormat::decimal(v.value, 10, 0, QLocale(), known);
}
}  // namespace

namespace Calculator {
std::optional<QString> evaluate(const QString& query) {
  QString text = AnswerText::trimBlanks(query).toLower();
  for (const char* prefix : kPrefixes) {
    if (text.startsWith(QLatin1String(prefix))) {
      text.remove(0, static_cast<qsizetype>(std::strlen(prefix)));
      break;
    }
  }
  // Commas group thousands here (1,000+1 is 1001); a comma is never a decimal separator.
  text.remove(u'?');
  text.remove(u',');
  text = AnswerText::trimBlanks(text);
  if (!isWellFormed(text)) return std::nullopt;

  const std::optional<Value> value = expressionValue(text);
  if (!value) return std::nullopt;
  return format(*value);
}
}  // namespace Calculator
