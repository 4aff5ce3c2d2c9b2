/*
 * Turns a typed query into at most one result row. The text is normalised, checked for length and
 * offered to the unit, currency, time-zone and date converters in that order; the first that
 * returns something ends the search, and a currency request still waiting for rates counts as
 * something. The row is then filled from either kind of outcome. Two file-level variables, the
 * pinned clock and the rates handler, are the state kept here, and neither has a lock.
 */
#include "answers/Conversions.h"

#include <cmath>
#include <cstring>

#include "answers/AnswerFormat.h"
#include "answers/AnswerText.h"
#include "answers/ConversionKinds.h"
#include "answers/ExchangeRates.h"
#include "foundation/Characters.h"
#include "foundation/Testing.h"

namespace {
std::optional<QDateTime> gNowForTesting;
// Empty until a handler is installed, which ratesArrived checks because calling an empty
// std::function throws.
std::function<void()> gRatesArrived;

const QString kCopyHint = QStringLiteral("  \u00b7  Enter to copy");
// Both bounds are inclusive and apply after normalising: "What is 5 m?" is measured as "5 m",
// three characters, and just passes.
constexpr int kMinLength = 3;
constexpr int kMaxLength = 80;

QString normalise(const QString& query) {
  static const QRegularExpression whitespace(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
  QString text = query.toLower();
  // A question mark goes before the blanks are trimmed, so "5 km in miles ?" leaves no blank at
  // its end. Whitespace is collapsed before the prefixes are tried because each of them ends in
  // exactly one blank.
  text.remove(u'?');
  text.replace(whitespace, QStringLiteral(" "));
  text = AnswerText::trimBlanks(text);
  // Each prefix is tried once, in this order, on what the earlier ones left.
  for (const char* prefix : {"convert ", "what is ", "what's ", "whats "}) {
    if (text.startsWith(QLatin1String(prefix))) text.remove(0, qsizetype(std::strlen(prefix)));
  }
  return text;
}
}  // namespace

namespace Conversions {
QDateTime now() { return gNowForTesting ? *gNowForTesting : QDateTime::currentDateTime(); }

void setNowForTesting(std::optional<QDateTime> value) { gNowForTesting = std::move(value); }

void setRatesArrivedHandler(std::function<void()> handler) { gRatesArrived = std::move(handler); }

std::optional<QStringList> match(const QRegularExpression& pattern, const QString& text) {
  if (!pattern.isValid()) return std::nullopt;
  const QRegularExpressionMatch m = pattern.match(text);
  // A match that covers only part of the text is refused, not retried for a longer one. In the
  // returned list index 0 is the pattern's first group, not the whole match.
  if (!m.hasMatch() || m.capturedStart(0) != 0 || m.capturedLength(0) != text.size()) return std::nullopt;
  QStringList groups;
  for (int i = 1; i <= pattern.captureCount(); ++i) groups << m.captured(i);
  return groups;
}

std::optional<Amount> amountPattern(const QString& normalised) {
  // The source is matched lazily, so the first separator that fits splits the text: "3 in in cm"
  // gives 3, "in" and "cm".
  static const QRegularExpression pattern(
      QStringLiteral("^(-?(?:\\d[\\d,]*(?:\\.\\d+)?|\\.\\d+))\\s*(.+?)\\s+(?:in|to|into|as)\\s+(.+)$"));
  const auto groups = match(pattern, normalised);
  if (!groups) return std::nullopt;
  return amountFrom(groups->at(0), groups->at(1), groups->at(2));
}

std::optional<Amount> amountFrom(const QString& number, const QString& source, const QString& target) {
  QString digits = number;
  digits.remove(u',');
  const auto amount = AnswerText::strictDecimal(digits);
  if (!amount) return std::nullopt;
  return Amount{*amount, AnswerText::trimBlanks(source), AnswerText::trimBlanks(target)};
}

QString format(double value, std::optional<int> maximumFractionDigits, int minimumFractionDigits) {
  if (!maximumFractionDigits && AnswerFormat::wantsScientific(value)) return AnswerFormat::scientific(value, 10);
  const double magnitude = std::fabs(value);
  // Without a given maximum, 1234.5678 keeps at most 2 fraction digits, 12.34567 at most 4 and
  // 0.0123456789 at most 6.
  const int maximum = maximumFractionDigits.value_or(magnitude >= 100 ? 2 : magnitude >= 1 ? 4 : 6);
  return AnswerFormat::decimal(value, maximum, minimumFractionDigits);
}

std::optional<Outcome> evaluate(const QString& query) {
  const QString text = normalise(query);
  const qsizetype length = Characters::count(text);
  if (length < kMinLength || length > kMaxLength) return std::nullopt;

  if (auto answer = units(text)) return *answer;
  if (auto outcome = currency(text)) return *outcome;
  if (auto answer = timeZone(text)) {
    answer->icon = ResultIcon::app(QStringLiteral("org.gnome.clocks"), QStringLiteral("clock"));
    return *answer;
  }
  if (auto answer = date(text)) {
    answer->icon = ResultIcon::app(QStringLiteral("org.gnome.Calendar"), QStringLiteral("calendar"));
    return *answer;
  }
  return std::nullopt;
}

QString pendingStatus() {
  if (ExchangeRates::shared().fetching()) return QStringLiteral("Getting today's rates from the European Central Bank");
  if (Testing::controlEnabled() && !ExchangeRates::fixture()) {
    return QStringLiteral("Exchange rates are not fetched under the test channel");
  }
  return QStringLiteral("Exchange rates are not available yet. They are fetched once a day when online");
}

std::optional<SearchResult> row(const QString& query) {
  const std::optional<Outcome> outcome = evaluate(query);
  if (!outcome) return std::nullopt;
  SearchResult result;
  result.score = 0;
  if (const auto* answer = std::get_if<Answer>(&*outcome)) {
    result.id = QStringLiteral("calc");
    result.title = answer->title;
    result.subtitle = answer->detail + kCopyHint;
    result.kind = ResultKind::answer;
    result.payload = answer->value;
    result.icon = answer->icon;
  } else {
    result.id = QStringLiteral("qc:fx:pending");
    result.title = std::get<Pending>(*outcome).text;
    // An outcome has two alternatives, so std::get cannot throw in this branch.
    result.subtitle = pendingStatus();
    result.kind = ResultKind::command;
  }
  return result;
}

void ratesArrived() {
  if (gRatesArrived) gRatesArrived();
}
}  // namespace Conversions
