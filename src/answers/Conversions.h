#pragma once
// The inline conversions: a quantity in units, an amount of money, a time in another zone or a
// date question, answered in one result row. Asked on every keystroke (main thread) when the
// calculator has no answer.
#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>
#include <variant>

#include "foundation/SearchResult.h"

namespace Conversions {
// One answer. `value` is what Return copies.
struct Answer {
  QString title;
  QString value;
  QString detail;
  std::optional<ResultIcon> icon;
  bool operator==(const Answer&) const = default;
};

// A currency conversion whose rates are not loaded yet; `text` restates the request
// ("100 USD in GBP").
struct Pending {
  QString text;
  bool operator==(const Pending&) const = default;
};

using Outcome = std::variant<Answer, Pending>;

// The row for the query, or nothing: identifier "calc" (kind answer, payload the value) for an
// answer, "qc:fx:pending" (kind command, no payload) while rates are missing.
std::optional<SearchResult> row(const QString& query);
std::optional<Outcome> evaluate(const QString& query);

// Why a currency conversion is still waiting: the pending row's subtitle and the explanation
// its activation gives.
QString pendingStatus();

// Display text for a converted number: with no maximum, scientific outside [1e-6, 1e15) and
// otherwise 2, 4 or 6 fraction digits by magnitude.
QString format(double value, std::optional<int> maximumFractionDigits, int minimumFractionDigits);

// Called on the main thread after a download brought new exchange rates, so that an open
// currency query can be answered again without a keystroke. The search engine installs it.
void setRatesArrivedHandler(std::function<void()> handler);

// Pins "now" for time-zone and date answers (nothing: the real clock).
void setNowForTesting(std::optional<QDateTime> now);
}  // namespace Conversions
