// Unit conversion: the unit table with exact standard factors, and the units kind of
// `Conversions::evaluate`.
#include <QHash>
#include <cmath>

#include "answers/AnswerText.h"
#include "answers/ConversionKinds.h"

namespace {
using Conversions::Dimension;
using Conversions::Unit;

// Base units: metre, kilogram, degree Celsius, byte, litre, metre per second, second, square
// metre, joule. US customary volumes (the gallon of 231 cubic inches and its fractions); the
// tonne; the food calorie (kilocalorie).
constexpr double kGallon = 3.785411784;
// Kilograms in a pound. Ounces and stones are built from it, which keeps 16 ounces to the pound
// and 14 pounds to the stone.
constexpr double kPound = 0.45359237;

// The two numbers are a fraction: how many base units one unit holds, as numerator over
// denominator. A centimetre is 1 over 100 because 0.01 has no exact binary form, while both whole
// numbers do.
const Unit kMeters{Dimension::length, "m", 1, 1};
const Unit kKilometers{Dimension::length, "km", 1000, 1};
const Unit kCentimeters{Dimension::length, "cm", 1, 100};
const Unit kMillimeters{Dimension::length, "mm", 1, 1000};
const Unit kMiles{Dimension::length, "mi", 1609.344, 1};
const Unit kFeet{Dimension::length, "ft", 0.3048, 1};
const Unit kInches{Dimension::length, "in", 0.0254, 1};
const Unit kYards{Dimension::length, "yd", 0.9144, 1};
const Unit kNauticalMiles{Dimension::length, "nmi", 1852, 1};

// The base unit of mass is the kilogram, so the gram is the one with a denominator.
const Unit kGrams{Dimension::mass, "g", 1, 1000};
const Unit kKilograms{Dimension::mass, "kg", 1, 1};
const Unit kMilligrams{Dimension::mass, "mg", 1, 1e6};
const Unit kPoundsMass{Dimension::mass, "lb", kPound, 1};
const Unit kOunces{Dimension::mass, "oz", kPound, 16};
const Unit kStones{Dimension::mass, "st", kPound * 14, 1};
const Unit kMetricTons{Dimension::mass, "t", 1000, 1};

// Celsius = (value + offset) * numerator / denominator.
const Unit kCelsius{Dimension::temperature, "\u00b0C", 1, 1, 0};
// The offset is added before scaling: 212 degrees gives (212 - 32) * 5 / 9 = 100 Celsius.
const Unit kFahrenheit{Dimension::temperature, "\u00b0F", 5, 9, -32};
const Unit kKelvin{Dimension::temperature, "K", 1, 1, -273.15};

const Unit kBytes{Dimension::storage, "B", 1, 1};
// These prefixes are powers of 1000; the powers of 1024 have their own units below.
const Unit kKilobytes{Dimension::storage, "kB", 1e3, 1};
const Unit kMegabytes{Dimension::storage, "MB", 1e6, 1};
const Unit kGigabytes{Dimension::storage, "GB", 1e9, 1};
const Unit kTerabytes{Dimension::storage, "TB", 1e12, 1};
const Unit kPetabytes{Dimension::storage, "PB", 1e15, 1};
// A bit is an eighth of a byte, so 100 Mbit come to 100 * 1e6 / 8 bytes, or 12.5 MB.
const Unit kBits{Dimension::storage, "bit", 1, 8};
const Unit kKilobits{Dimension::storage, "kbit", 1e3, 8};
const Unit kMegabits{Dimension::storage, "Mbit", 1e6, 8};
const Unit kGigabits{Dimension::storage, "Gbit", 1e9, 8};
// The 1024.0 makes each product a floating-point one. In plain int the tebibyte's 2 to the 40th
// would overflow.
const Unit kKibibytes{Dimension::storage, "KiB", 1024.0, 1};
const Unit kMebibytes{Dimension::storage, "MiB", 1024.0 * 1024, 1};
const Unit kGibibytes{Dimension::storage, "GiB", 1024.0 * 1024 * 1024, 1};
const Unit kTebibytes{Dimension::storage, "TiB", 1024.0 * 1024 * 1024 * 1024, 1};

const Unit kLiters{Dimension::volume, "L", 1, 1};
const Unit kMilliliters{Dimension::volume, "mL", 1, 1000};
// The smaller US measures are whole fractions of one gallon, so the gallon cancels out between
// them: a cup in tablespoons is 256 / 16 = 16.
const Unit kGallons{Dimension::volume, "gal", kGallon, 1};
const Unit kQuarts{Dimension::volume, "qt", kGallon, 4};
const Unit kPints{Dimension::volume, "pt", kGallon, 8};
const Unit kCups{Dimension::volume, "cup", kGallon, 16};
const Unit kFluidOunces{Dimension::volume, "fl oz", kGallon, 128};
const Unit kTablespoons{Dimension::volume, "tbsp", kGallon, 256};
const Unit kTeaspoons{Dimension::volume, "tsp", kGallon, 768};

// Metres in an hour over the seconds of an hour: 60 mph is 60 * 1609.344 / 3600 = 26.8224 metres
// per second.
const Unit kMilesPerHour{Dimension::speed, "mph", 1609.344, 3600};
const Unit kKilometersPerHour{Dimension::speed, "km/h", 1000, 3600};
const Unit kMetersPerSecond{Dimension::speed, "m/s", 1, 1};
const Unit kKnots{Dimension::speed, "kn", 1852, 3600};

const Unit kMilliseconds{Dimension::duration, "ms", 1, 1000};
const Unit kSeconds{Dimension::duration, "s", 1, 1};
const Unit kMinutes{Dimension::duration, "min", 60, 1};
const Unit kHours{Dimension::duration, "h", 3600, 1};

const Unit kSquareMeters{Dimension::area, "m\u00b2", 1, 1};
const Unit kSquareKilometers{Dimension::area, "km\u00b2", 1e6, 1};
// The square of the foot's 0.3048. The square mile is likewise 1609.344 squared, and 640 acres
// make one, so a change to one of these has to keep the others in step.
const Unit kSquareFeet{Dimension::area, "ft\u00b2", 0.09290304, 1};
const Unit kSquareMiles{Dimension::area, "mi\u00b2", 2589988.110336, 1};
const Unit kAcres{Dimension::area, "ac", 4046.8564224, 1};
const Unit kHectares{Dimension::area, "ha", 10000, 1};

// In joules. The names "cal" and "calorie" lead here too, not to a unit a thousand times smaller.
const Unit kKilocalories{Dimension::energy, "kcal", 4184, 1};
const Unit kKilojoules{Dimension::energy, "kJ", 1000, 1};
const Unit kJoules{Dimension::energy, "J", 1, 1};

// Points at the constants above, which live as long as the program, so the table can hand the
// pointers on.
struct Names {
  const Unit* unit;
  std::initializer_list<const char*> names;
};

const QHash<QString, const Unit*>& unitNames() {
  static const QHash<QString, const Unit*> table = [] {
    // These are the words accepted as input, while a unit's symbol is for display. The two need
    // not agree: "t" and "ac" are shown but not read. Short words have one meaning each, so "m" is
    // metres, "oz" is mass and "mb" is megabytes, with "mbit" for megabits.
    const Names rows[] = {
        {&kMeters, {"m", "meter", "meters", "metre", "metres"}},
        {&kKilometers, {"km", "kms", "kilometer", "kilometers", "kilometre", "kilometres"}},
        {&kCentimeters, {"cm", "centimeter", "centimeters", "centimetre", "centimetres"}},
        {&kMillimeters, {"mm", "millimeter", "millimeters", "millimetre", "millimetres"}},
        {&kMiles, {"mi", "mile", "miles"}},
        {&kFeet, {"ft", "foot", "feet"}},
        {&kInches, {"in", "inch", "inches"}},
        {&kYards, {"yd", "yds", "yard", "yards"}},
        {&kNauticalMiles, {"nmi", "nautical mile", "nautical miles"}},
        {&kGrams, {"g", "gram", "grams"}},
        {&kKilograms, {"kg", "kgs", "kilo", "kilos", "kilogram", "kilograms"}},
        {&kMilligrams, {"mg", "milligram", "milligrams"}},
        {&kPoundsMass, {"lb", "lbs", "pound", "pounds"}},
        {&kOunces, {"oz", "ounce", "ounces"}},
        {&kStones, {"st", "stone", "stones"}},
        {&kMetricTons, {"tonne", "tonnes", "metric ton", "metric tons"}},
        {&kCelsius, {"c", "celsius", "centigrade"}},
        {&kFahrenheit, {"f", "fahrenheit"}},
        {&kKelvin, {"k", "kelvin"}},
        {&kBytes, {"b", "byte", "bytes"}},
        {&kKilobytes, {"kb", "kilobyte", "kilobytes"}},
        {&kMegabytes, {"mb", "megabyte", "megabytes"}},
        {&kGigabytes, {"gb", "gigabyte", "gigabytes"}},
        {&kTerabytes, {"tb", "terabyte", "terabytes"}},
        {&kPetabytes, {"pb", "petabyte", "petabytes"}},
        {&kBits, {"bit", "bits"}},
        {&kKilobits, {"kbit", "kbits", "kilobit", "kilobits"}},
        {&kMegabits, {"mbit", "mbits", "megabit", "megabits"}},
        {&kGigabits, {"gbit", "gbits", "gigabit", "gigabits"}},
        {&kKibibytes, {"kib", "kibibyte", "kibibytes"}},
        {&kMebibytes, {"mib", "mebibyte", "mebibytes"}},
        {&kGibibytes, {"gib", "gibibyte", "gibibytes"}},
        {&kTebibytes, {"tib", "tebibyte", "tebibytes"}},
        {&kLiters, {"l", "liter", "liters", "litre", "litres"}},
        {&kMilliliters, {"ml", "milliliter", "milliliters", "millilitre", "millilitres"}},
        {&kGallons, {"gal", "gallon", "gallons"}},
        {&kQuarts, {"qt", "quart", "quarts"}},
        {&kPints, {"pt", "pint", "pints"}},
        {&kCups, {"cup", "cups"}},
        {&kFluidOunces, {"fl oz", "floz", "fluid ounce", "fluid ounces"}},
        {&kTablespoons, {"tbsp", "tablespoon", "tablespoons"}},
        {&kTeaspoons, {"tsp", "teaspoon", "teaspoons"}},
        {&kMilesPerHour, {"mph", "miles per hour"}},
        {&kKilometersPerHour, {"kph", "kmh", "km/h", "kilometers per hour", "kilometres per hour"}},
        {&kMetersPerSecond, {"m/s", "mps", "meters per second", "metres per second"}},
        {&kKnots, {"kn", "kt", "knot", "knots"}},
        {&kMilliseconds, {"ms", "millisecond", "milliseconds"}},
        {&kSeconds, {"s", "sec", "secs", "second", "seconds"}},
        {&kMinutes, {"min", "mins", "minute", "minutes"}},
        {&kHours, {"h", "hr", "hrs", "hour", "hours"}},
        {&kSquareMeters, {"m2", "sq m", "square meter", "square meters", "square metre", "square metres"}},
        {&kSquareKilometers,
         {"km2", "sq km", "square kilometer", "square kilometers", "square kilometre", "square kilometres"}},
        {&kSquareFeet, {"ft2", "sq ft", "square foot", "square feet"}},
        {&kSquareMiles, {"sq mi", "square mile", "square miles"}},
        {&kAcres, {"acre", "acres"}},
        {&kHectares, {"ha", "hectare", "hectares"}},
        {&kKilocalories, {"kcal", "cal", "calorie", "calories"}},
        {&kKilojoules, {"kj", "kilojoule", "kilojoules"}},
        {&kJoules, {"j", "joule", "joules"}},
    };
    QHash<QString, const Unit*> names;
    for (const Names& row : rows) {
      // A name given to two units silently goes to the later row, so check new names against the
      // whole table.
      for (const char* name : row.names) names.insert(QString::fromUtf8(name), row.unit);
    }
    return names;
  }();
  return table;
}
}  // namespace

namespace Conversions {
// Returns a pointer to one of the constants, never to be deleted, or null for an unknown name.
// Keys are lower case and matched exactly.
const Unit* unit(const QString& name) {
  QString cleaned = name;
  // The trailing blank limits this to the word before a unit: "degrees celsius" becomes "celsius",
  // but "degrees" alone stays and finds nothing.
  cleaned.remove(QStringLiteral("degrees "));
  cleaned.remove(QStringLiteral("degree "));
  cleaned.remove(QStringLiteral("\u00b0"));
  return unitNames().value(AnswerText::trimBlanks(cleaned), nullptr);
}

// The keys come in the hash's arbitrary order, and a name listed twice appears once.
QStringList unitNamesForTesting() { return unitNames().keys(); }

// Gives nothing when the units measure different things or the result is too large for a double.
std::optional<double> convert(double amount, const Unit& from, const Unit& to) {
  if (from.dimension != to.dimension) return std::nullopt;
  double result = 0;
  // Temperatures need their offsets, which a single factor cannot express, so they pass through
  // Celsius: 98.6 Fahrenheit becomes 37, then 37 + 273.15 = 310.15 kelvin.
  if (from.dimension == Dimension::temperature) {
    const double celsius = (amount + from.offset) * from.numerator / from.denominator;
    // Undoes the Celsius formula in reverse order, scaling first and taking off the offset last.
    result = celsius * to.denominator / to.numerator - to.offset;
  } else if (&from == &to) {
    result = amount;
  } else {
    // One rounding for the factor, one for the product.
    result = amount * ((from.numerator * to.denominator) / (from.denominator * to.numerator));
  }
  // A huge amount can overflow to infinity, as 1e308 km in millimetres does; that yields no
  // answer.
  if (!std::isfinite(result)) return std::nullopt;
  return result;
}

// Splits the text into an amount and two unit names, looks both up and converts. Each step that
// fails ends in nothing, so "5 kg in miles" passes the lookups and is stopped by convert.
std::optional<Answer> units(const QString& normalised) {
  const auto amount = amountPattern(normalised);
  if (!amount) return std::nullopt;
  const Unit* from = unit(amount->source);
  const Unit* to = unit(amount->target);
  // Must come before the call to convert, which takes references and so needs both pointers to be
  // set.
  if (!from || !to) return std::nullopt;
  const auto result = convert(amount->amount, *from, *to);
  if (!result) return std::nullopt;
  const QString title = format(*result, std::nullopt, 0) + u' ' + QString::fromUtf8(to->symbol);
  // Repeats the question with the units' symbols in place of the typed words: "5 kilometers in
  // miles" reads "5 km in mi".
  const QString detail = format(amount->amount, std::nullopt, 0) + u' ' + QString::fromUtf8(from->symbol) +
                         QStringLiteral(" in ") + QString::fromUtf8(to->symbol);
  return Answer{title, title, detail, std::nullopt};
}
}  // namespace Conversions
