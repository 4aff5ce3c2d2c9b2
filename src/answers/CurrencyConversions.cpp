// Currency conversion over the euro reference rates of the exchange-rate feed.
#include <QSet>
#include <cmath>

#include "answers/ConversionKinds.h"
#include "answers/ExchangeRates.h"

namespace {
// Understood before any rates are loaded.
const QSet<QString>& currencyCodes() {
  // These codes let "100 usd in gbp" be recognised, and shown as pending, while the rates are
  // still empty. Other codes count only once the loaded rates list them.
  static const QSet<QString> codes = {
      QStringLiteral("EUR"), QStringLiteral("USD"), QStringLiteral("JPY"), QStringLiteral("BGN"),
      QStringLiteral("CZK"), QStringLiteral("DKK"), QStringLiteral("GBP"), QStringLiteral("HUF"),
      QStringLiteral("PLN"), QStringLiteral("RON"), QStringLiteral("SEK"), QStringLiteral("CHF"),
      QStringLiteral("ISK"), QStringLiteral("NOK"), QStringLiteral("TRY"), QStringLiteral("AUD"),
      QStringLiteral("BRL"), QStringLiteral("CAD"), QStringLiteral("CNY"), QStringLiteral("HKD"),
      QStringLiteral("IDR"), QStringLiteral("ILS"), QStringLiteral("INR"), QStringLiteral("KRW"),
      QStringLiteral("MXN"), QStringLiteral("MYR"), QStringLiteral("NZD"), QStringLiteral("PHP"),
      QStringLiteral("SGD"), QStringLiteral("THB"), QStringLiteral("ZAR"),
  };
  return codes;
}

const QHash<QString, QString>& currencyNames() {
  // Keys are lower case because they are looked up with words of the normalised query.
  static const QHash<QString, QString> names = {
      {QStringLiteral("$"), QStringLiteral("USD")},       {QStringLiteral("dollar"), QStringLiteral("USD")},
      {QStringLiteral("dollars"), QStringLiteral("USD")}, {QStringLiteral("\u20ac"), QStringLiteral("EUR")},
      {QStringLiteral("euro"), QStringLiteral("EUR")},    {QStringLiteral("euros"), QStringLiteral("EUR")},
      {QStringLiteral("\u00a3"), QStringLiteral("GBP")},  {QStringLiteral("pound"), QStringLiteral("GBP")},
      {QStringLiteral("pounds"), QStringLiteral("GBP")},  {QStringLiteral("quid"), QStringLiteral("GBP")},
      {QStringLiteral("\u00a5"), QStringLiteral("JPY")},  {QStringLiteral("yen"), QStringLiteral("JPY")},
      {QStringLiteral("rupee"), QStringLiteral("INR")},   {QStringLiteral("rupees"), QStringLiteral("INR")},
      {QStringLiteral("yuan"), QStringLiteral("CNY")},    {QStringLiteral("rmb"), QStringLiteral("CNY")},
  };
  return names;
}
}  // namespace

namespace Conversions {
// Names and symbols are tried first, then the word in upper case as a three-letter code. Nothing
// is returned for other words, which lets a query such as "5 apples in boxes" pass on to the later
// converters.
std::optional<QString> currencyCode(const QString& word, const QHash<QString, double>& known) {
  if (const auto it = currencyNames().constFind(word); it != currencyNames().constEnd()) return *it;
  const QString code = word.toUpper();
  if (code.size() == 3 && (currencyCodes().contains(code) || known.contains(code))) return code;
  return std::nullopt;
}

std::optional<Outcome> currency(const QString& normalised) {
  std::optional<Amount> request = amountPattern(normalised);
  if (!request) {
    // Needed for a symbol in front of the amount, as in "$100 in eur"; "100 $ in eur" already fits
    // the general pattern.
    static const QRegularExpression symbolForm(
        QStringLiteral("^([$\u20ac\u00a3\u00a5])\\s*(\\d[\\d,]*(?:\\.\\d+)?)\\s+(?:in|to|into|as)\\s+(.+)$"));
    const auto groups = match(symbolForm, normalised);
    if (!groups) return std::nullopt;
    // The symbol is the first group here and the number the second, hence the swapped indexes.
    request = amountFrom(groups->at(1), groups->at(0), groups->at(2));
    if (!request) return std::nullopt;
  }

  // Asked before the words are resolved: any amount-shaped query may start the daily download.
  const ExchangeRates::Rates rates = ExchangeRates::shared().current([] { ratesArrived(); });
  const auto from = currencyCode(request->source, rates);
  if (!from) return std::nullopt;
  const auto to = currencyCode(request->target, rates);
  if (!to) return std::nullopt;

  // Rounded for display only; the conversion below uses the full amount.
  const QString amountText = format(request->amount, 2, 0);
  const auto fromRate = rates.constFind(*from);
  const auto toRate = rates.constFind(*to);
  // The euro has no special case: it needs an entry in the rates like the other currencies.
  if (fromRate == rates.constEnd() || toRate == rates.constEnd()) {
    return Pending{amountText + u' ' + *from + QStringLiteral(" in ") + *to};
  }
  // Rates are units per euro, so dividing gives euros and multiplying gives the target. With rates
  // of 1.25 for USD and 0.85 for GBP, 100 USD is 80 euros and then 68.00 GBP.
  const double result = request->amount / *fromRate * *toRate;
  // Catches an overflow as well as a division by a zero rate; the query then goes on to the
  // time-zone and date converters.
  if (!std::isfinite(result)) return std::nullopt;
  // Always two fraction digits. The same text serves as title and copied value, so the currency
  // code is copied too.
  const QString title = format(result, 2, 2) + u' ' + *to;
  const QString detail = amountText + u' ' + *from + QStringLiteral(" in ") + *to +
                         QStringLiteral(" at the European Central Bank rate of ") +
                         ExchangeRates::shared().rateDate();
  return Answer{title, title, detail, std::nullopt};
}
}  // namespace Conversions
