/*
 * Checks how a typed question becomes an answer, over units, currencies, world clocks and date
 * sums. Most tests hand tables of Expect to checkAnswer(), which runs Conversions::evaluate() and
 * compares the texts it gives; a few go on to row() for the finished result row. The wording
 * depends on state outside the query: the locale, the present moment, TZ and the loaded exchange
 * rates. A test therefore sets what it needs before it asks, through members of its test class or
 * local objects, and puts changed environment variables back by hand.
 */
#include <gtest/gtest.h>

#include <QTimeZone>

#include "AnswersTestSupport.h"
#include "answers/AnswerText.h"
#include "answers/ConversionKinds.h"
#include "answers/Conversions.h"
#include "answers/ExchangeRates.h"
#include "foundation/PrivateStore.h"
#include "support/TestEnvironment.h"
#include "support/TimeLocale.h"

using AnswersTest::EnglishLocale;
using AnswersTest::PinnedNow;

namespace {
// One query with the texts its answer must show. The pointers are borrowed, so strings built at
// run time must outlive the checkAnswer() call.
struct Expect {
  const char* query;
  const char* title;  // nullptr: no outcome at all
  // nullptr here, or in detail, leaves that part unchecked.
  const char* value;
  const char* detail;
};

// GoogleTest finds this by argument type and uses it to show a parameter as its query; without it
// the struct would be printed as raw bytes. It must stay in the namespace of Expect to be found.
void PrintTo(const Expect& e, std::ostream* os) { *os << '"' << e.query << '"'; }

// Compares one query's outcome with the texts expected. A failed ASSERT leaves only this function,
// so a caller looping over a table still goes through the remaining rows.
void checkAnswer(const Expect& e) {
  const auto outcome = Conversions::evaluate(QString::fromUtf8(e.query));
  if (!e.title) {
    EXPECT_FALSE(outcome.has_value()) << e.query;
    return;
  }
  ASSERT_TRUE(outcome.has_value()) << e.query;
  // An outcome is either an answer or a pending exchange rate. get_if gives null for the second,
  // which is a failure here: pending outcomes have a test of their own.
  const auto* answer = std::get_if<Conversions::Answer>(&*outcome);
  ASSERT_NE(answer, nullptr) << e.query << " is pending";
  EXPECT_EQ(answer->title.toStdString(), e.title) << e.query;
  if (e.value) {
    EXPECT_EQ(answer->value.toStdString(), e.value) << e.query;
  }
  if (e.detail) {
    EXPECT_EQ(answer->detail.toStdString(), e.detail) << e.query;
  }
}

// ---------------------------------------------------------------- units

class UnitTable : public ::testing::TestWithParam<Expect> {
 protected:
  // The expected numbers use a comma for thousands and a point for decimals, so the locale is held
  // for the whole of each case.
  EnglishLocale english_;
};

TEST_P(UnitTable, Converts) { checkAnswer(GetParam()); }

// Results below a thousand keep at most four decimals and larger ones two here: 5 km is 3.10686 mi
// and shows 3.1069, an acre is 4,046.856 m² and shows 4,046.86. Temperatures need an offset
// besides a factor: (100 - 32) * 5 / 9 = 37.7778. In "5 in in cm" the first "in" is the unit and
// the second the separator. Letter case is ignored, so "mb" means megabytes, and 1 gbit is 1000 /
// 8 = 125 of them.
INSTANTIATE_TEST_SUITE_P(Units, UnitTable, ::testing::Values(
    Expect{"5 km in miles", "3.1069 mi", "3.1069 mi", "5 km in mi"},
    Expect{"5km in mi", "3.1069 mi", nullptr, nullptr},
    Expect{"100 f in c", "37.7778 \u00b0C", nullptr, "100 \u00b0F in \u00b0C"},
    Expect{"100 \u00b0f to c", "37.7778 \u00b0C", nullptr, nullptr},
    Expect{"100 degrees f in c", "37.7778 \u00b0C", nullptr, nullptr},
    Expect{"0 degree celsius in f", "32 \u00b0F", nullptr, nullptr},
    Expect{"-40 f in c", "-40 \u00b0C", nullptr, nullptr},
    Expect{"0 c in k", "273.15 K", nullptr, nullptr},
    Expect{"1,500 m in km", "1.5 km", nullptr, "1,500 m in km"},
    Expect{"5 in in cm", "12.7 cm", nullptr, "5 in in cm"},
    Expect{"convert 10 lbs into kg", "4.5359 kg", nullptr, nullptr},
    Expect{"what is 10 lbs as kg", "4.5359 kg", nullptr, nullptr},
    Expect{"Convert  What is 10 LBS into KG?", "4.5359 kg", nullptr, nullptr},
    Expect{"0.0000001 m in km", "1E-10 km", nullptr, "1E-7 m in km"},
    Expect{"1 mi in km", "1.6093 km", nullptr, nullptr},
    Expect{"1 nautical mile in km", "1.852 km", nullptr, nullptr},
    Expect{"12 inches in feet", "1 ft", nullptr, nullptr},
    Expect{"1 stone in lb", "14 lb", nullptr, nullptr},
    Expect{"16 oz in lb", "1 lb", nullptr, nullptr},
    Expect{"2 metric tons in kg", "2,000 kg", nullptr, nullptr},
    Expect{"1 kib in bytes", "1,024 B", nullptr, nullptr},
    Expect{"1 gbit in mb", "125 MB", nullptr, nullptr},
    Expect{"1 gal in l", "3.7854 L", nullptr, nullptr},
    Expect{"1 gallon in cups", "16 cup", nullptr, nullptr},
    Expect{"1 cup in tbsp", "16 tbsp", nullptr, nullptr},
    Expect{"1 fl oz in ml", "29.5735 mL", nullptr, nullptr},
    Expect{"60 mph in km/h", "96.5606 km/h", nullptr, nullptr},
    Expect{"36 km/h in m/s", "10 m/s", nullptr, nullptr},
    Expect{"1 knot in km/h", "1.852 km/h", nullptr, nullptr},
    Expect{"90 min in hours", "1.5 h", nullptr, nullptr},
    Expect{"1 acre in m2", "4,046.86 m\u00b2", nullptr, nullptr},
    Expect{"1 sq mi in acres", "640 ac", nullptr, nullptr},
    Expect{"1 kcal in kj", "4.184 kJ", nullptr, nullptr},
    Expect{"-5 km in m", "-5,000 m", nullptr, nullptr},
    Expect{".5 kg in g", "500 g", nullptr, nullptr},
    // Different dimensions, and km is no currency either: nothing at all.
    Expect{"5 kg in km", nullptr, nullptr, nullptr},
    // The amount is 1 and "e3 m" is no unit.
    Expect{"1e3 m in km", nullptr, nullptr, nullptr},
    Expect{"5 parsecs in km", nullptr, nullptr, nullptr},
    Expect{"km in mi", nullptr, nullptr, nullptr}));

TEST(Conversions, UnitTableHasEveryNameOnce) {
  const QStringList names = Conversions::unitNamesForTesting();
  // The number of names is pinned, so adding or removing one means changing it here too.
  EXPECT_EQ(names.size(), 211);
  for (const QString& name : names) {
    const Conversions::Unit* unit = Conversions::unit(name);
    // Stops before the null pointer would be dereferenced below.
    ASSERT_NE(unit, nullptr) << name.toStdString();
    // Every unit converts to itself unchanged.
    EXPECT_DOUBLE_EQ(*Conversions::convert(7.25, *unit, *unit), 7.25) << name.toStdString();
  }
}

TEST(Conversions, QueryLengthIsLimited) {
  EnglishLocale english;
  EXPECT_FALSE(Conversions::evaluate(QStringLiteral("5m")).has_value());
  // 80 characters after normalising still convert; 81 do not.
  QString longQuery = QStringLiteral("1 m in km");
  // "1 m in km" has 9 characters, so 71 zeros go in after the 1. The query grows only through its
  // amount, which stays a number a double can hold, so length alone decides the outcome.
  const QString padding(80 - longQuery.size(), u'0');
  longQuery.insert(1, padding);
  ASSERT_EQ(longQuery.size(), 80);
  EXPECT_TRUE(Conversions::evaluate(longQuery).has_value());
  // The leading "convert", the question mark and the outer blanks are removed before the length is
  // measured, so they do not count towards the 80.
  EXPECT_TRUE(Conversions::evaluate(QStringLiteral("  convert ") + longQuery + QStringLiteral("?  ")).has_value());
  // One more zero makes 81 characters.
  longQuery.insert(1, u'0');
  EXPECT_FALSE(Conversions::evaluate(longQuery).has_value());
}

// Follows a unit answer into its result row. The payload is the bare value, while the hint about
// Enter belongs to the subtitle only. A unit answer brings no icon, unlike those about times and
// dates, and text that is no conversion gives no row at all.
TEST(Conversions, AnswerRowCopiesTheValue) {
  EnglishLocale english;
  const auto row = Conversions::row(QStringLiteral("5 km in miles"));
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->id, QStringLiteral("calc"));
  EXPECT_EQ(row->title, QStringLiteral("3.1069 mi"));
  EXPECT_EQ(row->subtitle, QStringLiteral("5 km in mi  \u00b7  Enter to copy"));
  EXPECT_EQ(row->kind, ResultKind::answer);
  EXPECT_EQ(row->payload, QStringLiteral("3.1069 mi"));
  EXPECT_FALSE(row->path.has_value());
  EXPECT_FALSE(row->icon.has_value());
  EXPECT_FALSE(Conversions::row(QStringLiteral("safari")).has_value());
}

// ---------------------------------------------------------------- currency

class Currency : public ::testing::Test {
 protected:
  // Points the shared rates at a file written for the test. The cache is removed and the variable
  // set before the reset, so that rates loaded afterwards can come from this file only.
  void SetUp() override {
    PrivateStore::remove(ExchangeRates::cachePath());
    fixture_ = TestEnvironment::writeFile(TestEnvironment::makeFolder("fx") + "/rates.xml",
                                          AnswersTest::standardDocument());
    qputenv("BREVANE_FX_FIXTURE", fixture_.toUtf8());
    ExchangeRates::shared().resetForTesting();
  }
  // The rates object is shared by the whole process. Without the second reset, later tests would
  // still find the rates loaded here.
  void TearDown() override {
    qunsetenv("BREVANE_FX_FIXTURE");
    ExchangeRates::shared().resetForTesting();
    PrivateStore::remove(ExchangeRates::cachePath());
  }
  EnglishLocale english_;
  QString fixture_;
};

// Rates count units per euro, so an amount is divided by the rate of its own currency and
// multiplied by that of the target. With 1.0840 USD to the euro, 5 USD give 5 / 1.0840 = 4.61 EUR.
TEST_F(Currency, ConvertsThroughTheEuro) {
  // Amounts are rounded to two decimals in the result and in the detail alike, an exact half going
  // to the even digit: 0.125 reads 0.12. A minus sign must come before the number and not between
  // a currency sign and the number, so "$-5" gives nothing.
  const Expect table[] = {
      {"100 usd in gbp", "78.60 GBP", "78.60 GBP", "100 USD in GBP at the European Central Bank rate of 2024-05-17"},
      {"100 eur in usd", "108.40 USD", nullptr, "100 EUR in USD at the European Central Bank rate of 2024-05-17"},
      {"$5 in eur", "4.61 EUR", nullptr, "5 USD in EUR at the European Central Bank rate of 2024-05-17"},
      {"5 dollars to euros", "4.61 EUR", nullptr, nullptr},
      {"\u00a320 as yen", "3,972.07 JPY", nullptr, nullptr},
      {"1,250.5 gbp into eur", "1,467.72 EUR", nullptr,
       "1,250.5 GBP in EUR at the European Central Bank rate of 2024-05-17"},
      {"10 pounds in usd", "12.72 USD", nullptr, nullptr},
      {"1000 rupees in yuan", "86.74 CNY", nullptr, nullptr},
      {"-5 usd in eur", "-4.61 EUR", nullptr, nullptr},
      {"0.125 eur in eur", "0.12 EUR", nullptr, "0.12 EUR in EUR at the European Central Bank rate of 2024-05-17"},
      // Units come first: pounds of mass.
      {"10 pounds in kg", "4.5359 kg", nullptr, nullptr},
      {"$-5 in eur", nullptr, nullptr, nullptr},
      {"5 xy in usd", nullptr, nullptr, nullptr},
      {"5 xyz in usd", nullptr, nullptr, nullptr},
  };
  for (const Expect& e : table) checkAnswer(e);
}

TEST_F(Currency, CodesOfTheLoadedDocumentAreUnderstood) {
  // Overwrites the file the variable already points to with one that has an extra code, in lower
  // case. The test above gets no answer for the same code, as its document does not list it.
  TestEnvironment::writeFile(fixture_, AnswersTest::rateDocument(QStringLiteral("2024-05-17"),
                                                                 {{"USD", "1.0840"}, {"xyz", "2.5"}}));
  // Needed for the new content to be read in place of rates already loaded.
  ExchangeRates::shared().resetForTesting();
  // 5 / 2.5 = 2.00; both codes are shown in capitals, however the document spells them.
  checkAnswer({"5 xyz in eur", "2.00 EUR", nullptr, nullptr});
}

// A currency query that is understood but has no rates must still give a row, which says why there
// is no result. This differs from a query that is not understood, which gives none.
TEST_F(Currency, MissingRatesGiveThePendingRow) {
  // Names a file that does not exist, so a source is configured but yields nothing.
  qputenv("BREVANE_FX_FIXTURE", (fixture_ + ".missing").toUtf8());
  ExchangeRates::shared().resetForTesting();
  const auto outcome = Conversions::evaluate(QStringLiteral("100 usd in gbp"));
  ASSERT_TRUE(outcome.has_value());
  ASSERT_TRUE(std::holds_alternative<Conversions::Pending>(*outcome));
  // The pending text is the request put in order, with its codes in capitals, and serves as the
  // title of the row.
  EXPECT_EQ(std::get<Conversions::Pending>(*outcome).text, QStringLiteral("100 USD in GBP"));

  const auto row = Conversions::row(QStringLiteral("100 usd in gbp"));
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->id, QStringLiteral("qc:fx:pending"));
  EXPECT_EQ(row->title, QStringLiteral("100 USD in GBP"));
  EXPECT_EQ(row->kind, ResultKind::command);
  // With no result there is nothing to copy, so the row has no payload and is a command, not an
  // answer.
  EXPECT_FALSE(row->payload.has_value());
  EXPECT_EQ(row->subtitle, QStringLiteral("Exchange rates are not available yet. They are fetched once a day when online"));

  qputenv("BREVANE_CONTROL", "1");
  EXPECT_EQ(Conversions::pendingStatus(), QStringLiteral("Exchange rates are not available yet. They are fetched once a day when online"))
      << "a fixture is configured, though missing";
  // With BREVANE_CONTROL set, the reason given depends on whether a rates file is configured. Once
  // the variable is gone, the text says that rates are not fetched at all.
  qunsetenv("BREVANE_FX_FIXTURE");
  ExchangeRates::shared().resetForTesting();
  EXPECT_EQ(Conversions::row(QStringLiteral("100 usd in gbp"))->subtitle,
            QStringLiteral("Exchange rates are not fetched under the test channel"));
  // TearDown() does not clear this variable, so the test has to.
  qunsetenv("BREVANE_CONTROL");
}

// ---------------------------------------------------------------- time zones

class TimeZones : public ::testing::Test {
 protected:
  EnglishLocale english_;
  // Monday 20 May 2024, 12:00 UTC; the tests run in Europe/London (13:00 BST).
  PinnedNow now_{QDateTime(QDate(2024, 5, 20), QTime(12, 0), QTimeZone::utc())};
};

// At 12:00 UTC on this day Tokyo is nine hours ahead and shows 9:00 PM, while New York is four
// behind with its summer time and shows 8:00 AM. The title repeats the place as it was typed, with
// its capitals put right, and the detail names the zone found for it. An unknown place gives no
// outcome.
TEST_F(TimeZones, CurrentTimeInAPlace) {
  const Expect table[] = {
      {"time in tokyo", "9:00 PM in Tokyo", "9:00 PM", "Monday, May 20  \u00b7  Asia/Tokyo"},
      {"what's the time in london", "1:00 PM in London", "1:00 PM", "Monday, May 20  \u00b7  Europe/London"},
      {"current time in new york", "8:00 AM in New York", nullptr, "Monday, May 20  \u00b7  America/New_York"},
      {"time in america/new_york", "8:00 AM in America/New_York", nullptr, nullptr},
      {"now in sf", "5:00 AM in SF", nullptr, "Monday, May 20  \u00b7  America/Los_Angeles"},
      {"what time is it in san francisco", "5:00 AM in San Francisco", nullptr, nullptr},
      {"time in msk", "3:00 PM in MSK", nullptr, "Monday, May 20  \u00b7  Europe/Moscow"},
      {"time at utc", "12:00 PM in UTC", nullptr, "Monday, May 20  \u00b7  UTC"},
      {"time in here", "1:00 PM in local time", nullptr, nullptr},
      {"time in buenos aires", "9:00 AM in Buenos Aires", nullptr, nullptr},
      {"time in atlantis", nullptr, nullptr, nullptr},
  };
  for (const Expect& e : table) checkAnswer(e);
}

// A zone abbreviation stands for the place and not for a fixed offset. In May "pst" is seven hours
// behind UTC, so 3 PM there is 22:00 UTC and 11 PM in London; 7 PM is 02:00 UTC and so falls on
// the next day.
TEST_F(TimeZones, TimeOfDayCarriedToAnotherZone) {
  // Without a source zone the time is local: 9 AM in London is 08:00 UTC and 5 PM in Tokyo. A bare
  // number such as "5" is not taken as a time, and hours or minutes out of range are refused, but
  // "13pm" passes as 1 PM.
  const Expect table[] = {
      {"3pm pst to london", "11:00 PM in London", "11:00 PM", "3:00 PM PST is Monday, May 20 in London"},
      {"7pm pst to london", "3:00 AM in London, next day", "3:00 AM", "7:00 PM PST is Tuesday, May 21 in London"},
      {"9am london to pst", "1:00 AM in PST", nullptr, "9:00 AM London is Monday, May 20 in PST"},
      {"1am london to pst", "5:00 PM in PST, previous day", nullptr, "1:00 AM London is Sunday, May 19 in PST"},
      {"9am in tokyo", "5:00 PM in Tokyo", nullptr, "9:00 AM local time is Monday, May 20 in Tokyo"},
      {"noon est in cet", "6:00 PM in CET", nullptr, "12:00 PM EST is Monday, May 20 in CET"},
      {"midnight here to utc", "11:00 PM in UTC, previous day", nullptr, nullptr},
      {"3:30 pm india in uk", "11:00 AM in UK", nullptr, nullptr},
      {"12am utc to utc", "12:00 AM in UTC", nullptr, nullptr},
      {"12pm utc to utc", "12:00 PM in UTC", nullptr, nullptr},
      {"13pm utc to utc", "1:00 PM in UTC", nullptr, nullptr},
      {"25:00 in utc", nullptr, nullptr, nullptr},
      {"9:75 in utc", nullptr, nullptr, nullptr},
      {"5 in london", nullptr, nullptr, nullptr},
      {"3pm xyzzy to london", nullptr, nullptr, nullptr},
      {"3pm pst to xyzzy", nullptr, nullptr, nullptr},
  };
  for (const Expect& e : table) checkAnswer(e);
}

// Every word of the zone table names its zone, both for the time there and as the zone a time of
// day is carried from. "gmt" is among them although the system's list of zones leaves it out.
TEST_F(TimeZones, EveryWordOfTheZoneTableAnswers) {
  // Each zone is listed with the words that must lead to it. What a word should answer is worked
  // out in the loop from Qt's zone data, so the table needs no times.
  const struct {
    const char* zone;  // empty: the user's own
    std::initializer_list<const char*> words;
  } table[] = {
      {"America/Los_Angeles", {"pt", "pst", "pdt", "pacific", "san francisco", "sf", "seattle", "la", "portland", "san diego"}},
      {"America/Denver", {"mt", "mst", "mdt", "mountain"}},
      {"America/Chicago", {"ct", "cst", "cdt", "central", "austin", "dallas", "houston"}},
      {"America/New_York", {"et", "est", "edt", "eastern", "nyc", "boston", "washington", "miami", "atlanta"}},
      {"UTC", {"utc", "z"}},
      {"GMT", {"gmt"}},
      {"Europe/London", {"bst", "uk", "england"}},
      {"Europe/Paris", {"cet", "cest", "france"}},
      {"Asia/Kolkata", {"ist", "mumbai", "delhi", "new delhi", "bangalore", "bengaluru", "india"}},
      {"Asia/Tokyo", {"jst", "osaka", "kyoto", "japan"}},
      {"Australia/Sydney", {"aest", "aedt"}},
      {"Asia/Hong_Kong", {"hkt"}},
      {"Asia/Singapore", {"sgt"}},
      {"Asia/Shanghai", {"beijing", "shenzhen", "china"}},
      {"Europe/Berlin", {"munich", "frankfurt", "hamburg", "germany"}},
      {"Europe/Madrid", {"barcelona", "spain"}},
      {"Europe/Rome", {"milan", "italy"}},
      {"Australia/Melbourne", {"melbourne"}},
      {"", {"local", "here"}},
  };
  // Must be the same instant as now_, since the expected texts are worked out from this one and
  // the answers from the other.
  const QDateTime now(QDate(2024, 5, 20), QTime(12, 0), QTimeZone::utc());
  const auto clock = [](const QDateTime& instant) { return QLocale().toString(instant.time(), QStringLiteral("h:mm AP")); };
  int words = 0;
  for (const auto& row : table) {
    // An empty name marks the user's own zone.
    const bool own = *row.zone == 0;
    const QTimeZone zone = own ? QTimeZone::systemTimeZone() : QTimeZone(QByteArray(row.zone));
    ASSERT_TRUE(zone.isValid()) << row.zone;
    for (const char* word : row.words) {
      ++words;
      const QString w = QString::fromUtf8(word);
      // Words of up to four characters are taken for abbreviations and put in capitals, longer
      // ones get a capital for each word: "la" becomes LA, "india" India. The user's own zone
      // reads "local time" whichever word was typed.
      const QString label = own ? QStringLiteral("local time") : w.size() > 4 ? AnswerText::capitaliseWords(w) : w.toUpper();
      const QString there = clock(now.toTimeZone(zone));
      // Noon in the zone as seen from UTC: for Tokyo, nine hours ahead, it is 3:00 AM.
      const QString noonThereInUtc = clock(QDateTime(now.date(), QTime(12, 0), zone).toUTC());
      // One day fits all rows. The zones run from seven hours behind UTC to ten ahead, so noon UTC
      // is between 5 AM and 10 PM there, and noon there is between 02:00 and 19:00 UTC. A zone
      // further off could need another day.
      const QString dayThere = QStringLiteral("Monday, May 20");
      // The texts are kept in named byte arrays because Expect holds bare pointers into them.
      const QByteArray timeIn = ("time in " + w).toUtf8();
      const QByteArray noonFrom = ("noon " + w + " to utc").toUtf8();
      const QByteArray titleHere = (there + " in " + label).toUtf8();
      const QByteArray detailHere = own ? QByteArray() : (dayThere + QStringLiteral("  \u00b7  ") + QString::fromUtf8(row.zone)).toUtf8();
      const QByteArray titleUtc = (noonThereInUtc + " in UTC").toUtf8();
      const QByteArray detailUtc = ("12:00 PM " + label + " is " + dayThere + " in UTC").toUtf8();
      // The detail of the user's own zone names whatever zone the machine is set to, so it is left
      // unchecked.
      checkAnswer({timeIn.constData(), titleHere.constData(), there.toUtf8().constData(), own ? nullptr : detailHere.constData()});
      checkAnswer({noonFrom.constData(), titleUtc.constData(), nullptr, detailUtc.constData()});
    }
  }
  // Guards the table itself: a word lost from it would otherwise go unnoticed.
  EXPECT_EQ(words, 68);
  // And the sentences in which GMT went unanswered.
  checkAnswer({"time in gmt", "12:00 PM in GMT", "12:00 PM", "Monday, May 20  \u00b7  GMT"});
  // 15:00 GMT is 11 AM in New York, which is on summer time in May although the query says "est".
  checkAnswer({"3pm gmt to est", "11:00 AM in EST", nullptr, "3:00 PM GMT is Monday, May 20 in EST"});
  checkAnswer({"noon utc in gmt", "12:00 PM in GMT", nullptr, "12:00 PM UTC is Monday, May 20 in GMT"});
}

// The icon is set on the answer itself, before any row is made of it.
TEST_F(TimeZones, AnswersCarryTheClockIcon) {
  const auto outcome = Conversions::evaluate(QStringLiteral("time in tokyo"));
  ASSERT_TRUE(outcome.has_value());
  const auto& answer = std::get<Conversions::Answer>(*outcome);
  ASSERT_TRUE(answer.icon.has_value());
  EXPECT_EQ(std::get<ResultIcon::App>(answer.icon->value).orSymbol, QStringLiteral("clock"));
}

TEST_F(TimeZones, TwentyFourHourLocalesShowTwentyFourHours) {
  // Replaces the default locale for the rest of the test. It decides the clock and the order of
  // day and month: "20 May" here, "May 20" in American English.
  QLocale::setDefault(QLocale(QStringLiteral("en_GB")));
  checkAnswer({"3pm pst to london", "23:00 in London", "23:00", "15:00 PST is Monday, 20 May in London"});
  QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
  // The weekday and month change language, while the words around them, such as "in", stay
  // English.
  checkAnswer({"time in tokyo", "21:00 in Tokyo", nullptr, "Montag, 20. Mai  \u00b7  Asia/Tokyo"});
}

// The weekday, day and month of an answer are worded as the locale words just those three (its
// pattern for them, not its long date with the year cut out, which left pieces of the year behind:
// "понедельник, 20 маяг.", "20 MayısPazartesi", ". május 20., hétfő"), and so is the time of day
// (zh_TW's long time has a day-period field that came out as a bare "B").
TEST_F(TimeZones, DaysAndTimesAreWordedAsTheLocaleWordsThem) {
  // The question and the moment are the same in each row, so differences come from the locale
  // alone.
  const struct {
    const char* locale;
    const char* value;  // the time in Tokyo
    const char* day;    // Monday 20 May
  } table[] = {
      {"ru_RU", "21:00", "понедельник, 20 мая"},
      {"uk_UA", "21:00", "понеділок, 20 травня"},
      {"bg_BG", "21:00 ч.", "понеделник, 20 май"},
      {"tr_TR", "21:00", "20 Mayıs Pazartesi"},
      {"hu_HU", "21:00", "május 20., hétfő"},
      {"lv_LV", "21:00", "pirmdiena, 20. maijs"},
      {"lt_LT", "21:00", "gegužės 20 d., pirmadienis"},
      {"hy_AM", "21:00", "20 մայիսի, երկուշաբթի"},
      {"kk_KZ", "21:00", "20 мамыр, дүйсенбі"},
      {"ky_KG", "21:00", "20-май, дүйшөмбү"},
      {"mn_MN", "21:00", "тавдугаар сарын 20. даваа"},
      {"eu_ES", "21:00", "maiatza 20(a), astelehena"},
      {"sr_RS", "21:00", "понедељак, 20. мај"},
      {"hr_HR", "21:00", "ponedjeljak, 20. svibnja"},
      {"be_BY", "21:00", "панядзелак, 20 мая"},
      {"zh_TW", "下午9:00", "5月20日 星期一"},
      // Locales whose words were right before stay as they were.
      {"en_US", "9:00 PM", "Monday, May 20"},
      {"de_DE", "21:00", "Montag, 20. Mai"},
      {"ja_JP", "21:00", "5月20日月曜日"},
      // Days are counted in the Gregorian calendar here too, as the answers' days are.
      {"ar_SA", "٩:٠٠ م", "الاثنين، ٢٠ مايو"},
  };
  for (const auto& row : table) {
    QLocale::setDefault(QLocale(QString::fromLatin1(row.locale)));
    const auto outcome = Conversions::evaluate(QStringLiteral("time in tokyo"));
    ASSERT_TRUE(outcome.has_value()) << row.locale;
    const auto& answer = std::get<Conversions::Answer>(*outcome);
    EXPECT_EQ(answer.value.toStdString(), row.value) << row.locale;
    // The separator and the zone's name are not translated, and only the day in front of them
    // varies.
    EXPECT_EQ(answer.detail.toStdString(), std::string(row.day) + "  \u00b7  Asia/Tokyo") << row.locale;
  }
}

// Local time is what the C library says it is, whatever TZ holds: a POSIX rule ("UTC+3" is three
// hours behind UTC, which the zone database reads the other way round), a zone file's path, or a
// name nobody knows (UTC then).
TEST_F(TimeZones, LocalTimeIsTheCLibrarysLocalTime) {
  // Kept so that the zone can be set back at the end, as TZ belongs to the whole process.
  const QByteArray saved = qgetenv("TZ");
  // POSIX rules count hours west of Greenwich: "UTC+3" makes noon UTC 9:00 AM. "EST5EDT" brings
  // summer time with it and is four hours behind in May. A zone given by its database name keeps
  // that name in the detail, and one given as a rule or a path is shown by its offset.
  const struct {
    const char* tz;
    const char* here;      // "time in here" at 12:00 UTC
    const char* zoneName;  // the detail's name for the local zone
    const char* nineUtc;   // "9am here to utc"
  } table[] = {
      {"UTC+3", "9:00 AM in local time", "UTC-03:00", "12:00 PM in UTC"},
      {"GMT+5", "7:00 AM in local time", "UTC-05:00", "2:00 PM in UTC"},
      {"UTC-3", "3:00 PM in local time", "UTC+03:00", "6:00 AM in UTC"},
      {"<+0530>-5:30", "5:30 PM in local time", "UTC+05:30", "3:30 AM in UTC"},
      {"EST5EDT", "8:00 AM in local time", "UTC-04:00", "1:00 PM in UTC"},
      {"Foo/Bar", "12:00 PM in local time", "UTC", "9:00 AM in UTC"},
      {"Europe/Paris", "2:00 PM in local time", "Europe/Paris", "7:00 AM in UTC"},
      {":Asia/Tokyo", "9:00 PM in local time", "Asia/Tokyo", "12:00 AM in UTC"},
      {"/usr/share/zoneinfo/Asia/Kolkata", "5:30 PM in local time", "UTC+05:30", "3:30 AM in UTC"},
  };
  for (const auto& row : table) {
    qputenv("TZ", row.tz);
    // The C library takes up a changed TZ reliably only after this call, so it must follow each
    // change.
    tzset();
    checkAnswer({"time in here", row.here, nullptr, nullptr});
    // "local" is asked here and "here" above, and both must mean the same zone.
    const auto outcome = Conversions::evaluate(QStringLiteral("time in local"));
    ASSERT_TRUE(outcome.has_value()) << row.tz;
    EXPECT_EQ(std::get<Conversions::Answer>(*outcome).detail.toStdString(), std::string("Monday, May 20  \u00b7  ") + row.zoneName)
        << row.tz;
    checkAnswer({"9am here to utc", row.nineUtc, nullptr, nullptr});
  }
  // A day boundary between the local zone and another is still said.
  qputenv("TZ", "UTC+3");
  tzset();
  // No source zone is named, so 11 PM is local; three hours behind UTC, that is 2 AM on the
  // following day.
  checkAnswer({"11pm to utc", "2:00 AM in UTC, next day", nullptr, "11:00 PM local time is Tuesday, May 21 in UTC"});
  // The tests that follow count on the zone they started with, so the variable and the C library's
  // view of it are both set again.
  qputenv("TZ", saved);
  tzset();
}

// ---------------------------------------------------------------- dates

class Dates : public ::testing::Test {
 protected:
  EnglishLocale english_;
};

// The title words the count while the value is the bare number, ready to be copied.
TEST_F(Dates, CountsDays) {
  PinnedNow now(QDateTime(QDate(2024, 12, 1), QTime(10, 0)));
  // A day without a year is looked for in the direction asked. From 1 December 2024, "until dec
  // 25" means this year, 24 days on, while "since dec 25" means 2023, 366 - 24 = 342 days back. A
  // full date that has passed turns the answer into "ago". Names of weekdays and holidays are not
  // read.
  const Expect table[] = {
      {"days until dec 25", "24 days", "24", "Until Wednesday, December 25, 2024"},
      {"days since dec 25", "342 days", "342", "Since Monday, December 25, 2023"},
      {"days from 2020-01-01", "1796 days ago", "1796", "Since Wednesday, January 1, 2020"},
      {"how many days until tomorrow", "1 day", "1", "Until Monday, December 2, 2024"},
      {"days until today", "Today", "0", "Until Sunday, December 1, 2024"},
      {"days till 1st jan", "31 days", nullptr, "Until Wednesday, January 1, 2025"},
      {"day to december 25, 2025", "389 days", nullptr, nullptr},
      {"days before 25 december 2024", "24 days", nullptr, nullptr},
      {"days until friday", nullptr, nullptr, nullptr},
      {"days until christmas", nullptr, nullptr, nullptr},
      {"days until feb 30", nullptr, nullptr, nullptr},
  };
  for (const Expect& e : table) checkAnswer(e);
}

TEST_F(Dates, NextOccurrenceAfterTheDayHasPassed) {
  PinnedNow now(QDateTime(QDate(2024, 12, 26), QTime(10, 0)));
  // This year's 25 December was yesterday, so the next one is meant: 365 - 1 = 364 days.
  checkAnswer({"days until dec 25", "364 days", "364", "Until Thursday, December 25, 2025"});
}

// The result is written out in the title and value, and the detail gives the same day in ISO form.
TEST_F(Dates, ShiftsDates) {
  PinnedNow now(QDateTime(QDate(2024, 12, 1), QTime(10, 0)));
  // Adding months keeps to the end of a shorter month: 31 January + 1 month is 29 February. A
  // typed day up to 31 is instead carried over, so 2024-02-31 is two days past the 29th and
  // becomes 2 March, but month 13 is refused. "3 weeks from" with nothing after it counts from
  // today, and "ago" allows nothing after it.
  const Expect table[] = {
      {"3 weeks from today", "Sunday, December 22, 2024", "Sunday, December 22, 2024", "2024-12-22"},
      {"3 weeks from now", "Sunday, December 22, 2024", nullptr, "2024-12-22"},
      {"3 weeks from", "Sunday, December 22, 2024", nullptr, "2024-12-22"},
      {"10 days ago", "Thursday, November 21, 2024", nullptr, "2024-11-21"},
      {"10 days ago tomorrow", nullptr, nullptr, nullptr},
      {"in 2 months", "Saturday, February 1, 2025", nullptr, "2025-02-01"},
      {"in 1 year", "Monday, December 1, 2025", nullptr, "2025-12-01"},
      {"2024-01-31 + 1 month", "Thursday, February 29, 2024", nullptr, "2024-02-29"},
      {"2 days after 25th dec", "Friday, December 27, 2024", nullptr, "2024-12-27"},
      {"1 week before dec 25 2024", "Wednesday, December 18, 2024", nullptr, "2024-12-18"},
      {"december 25, 2024 - 1 week", "Wednesday, December 18, 2024", nullptr, "2024-12-18"},
      {"2024-02-31 + 0 days", "Saturday, March 2, 2024", nullptr, "2024-03-02"},
      {"2024-13-01 + 1 day", nullptr, nullptr, nullptr},
      {"christmas - 3 days", nullptr, nullptr, nullptr},
      // Counts beyond the integer range or the calendar's years give nothing.
      {"99999999999999999999 days ago", nullptr, nullptr, nullptr},
      {"9223372036854775807 days ago", nullptr, nullptr, nullptr},
      {"today + 9223372036854775807 weeks", nullptr, nullptr, nullptr},
      {"in 20000 years", nullptr, nullptr, nullptr},
  };
  for (const Expect& e : table) checkAnswer(e);
}

// The date answers word their dates in the locale the C library words times in, with its script
// modifier, and in the nearest locale with words where ICU has none for it; Qt's own format
// followed the messages' language and knew no modifier.
TEST_F(Dates, AreWordedInTheTimeLocale) {
  // Three days on is Wednesday 16 December, the day each row spells out.
  PinnedNow now(QDateTime(QDate(2026, 12, 13), QTime(10, 0)));
  const struct {
    const char* glibc;
    const char* inThreeDays;
  } table[] = {
      {"sr_RS@latin", "sreda, 16. decembar 2026."},
      {"sr_RS.UTF-8", "среда, 16. децембар 2026."},
      {"uz_UZ.UTF-8@cyrillic", "чоршанба, 16 декабр, 2026"},
      {"de_DE.UTF-8", "Mittwoch, 16. Dezember 2026"},
      {"nds_DE.UTF-8", "Mittwoch, 16. Dezember 2026"},
      {"cmn_TW.UTF-8", "2026年12月16日 星期三"},
      {"oc_FR.UTF-8", "mercredi 16 décembre 2026"},
  };
  for (const auto& row : table) {
    TimeLocale wordedIn(row.glibc);
    checkAnswer({"in 3 days", row.inThreeDays, row.inThreeDays, "2026-12-16"});
    // The joined string is a temporary that lasts until checkAnswer() has returned, so its pointer
    // may be passed. "Until" stays English whatever the locale.
    checkAnswer({"days until dec 16", "3 days", "3", (std::string("Until ") + row.inThreeDays).c_str()});
  }
}

TEST_F(Dates, ReadsDatesStrictly) {
  const QDate today(2024, 6, 15);
  const struct {
    const char* text;
    // Matters for a date without a year: true takes the coming one, false the latest one gone by.
    // From 15 June 2024, "jan 1" is in 2025 or in 2024, and "june 15" with false is today itself.
    bool future;
    QDate expected;  // invalid: unreadable
    QDate today = {};  // invalid: 15 June 2024
  } table[] = {
      {"today", true, today},
      {"yesterday", true, QDate(2024, 6, 14)},
      {"2024-5-7", true, QDate(2024, 5, 7)},
      {"dec 25", true, QDate(2024, 12, 25)},
      {"jan 1", true, QDate(2025, 1, 1)},
      {"jan 1", false, QDate(2024, 1, 1)},
      {"dec 25", false, QDate(2023, 12, 25)},
      {"june 15", false, today},
      {"3rd march 2021", true, QDate(2021, 3, 3)},
      {"march 3rd, 2021", true, QDate(2021, 3, 3)},
      {"sept 3", true, QDate()},
      {"mar 3 21", true, QDate()},
      {"march  3", true, QDate()},
      {"2024-00-10", true, QDate()},
      {"2024-01-32", true, QDate()},
      {"next friday", true, QDate()},
      // Without a year the day is placed in this year, then moved by a whole year.
      {"feb 29", true, QDate(2028, 3, 1), QDate(2027, 6, 1)},
      {"feb 29", false, QDate(2028, 3, 1), QDate(2029, 1, 10)},
      {"feb 29", true, QDate(2024, 2, 29), QDate(2024, 1, 10)},
  };
  for (const auto& row : table) {
    // Traced for "feb 29": in 2027 it falls on 1 March, which is past on 1 June, so a year is
    // added and the result is 1 March 2028, although 2028 has a 29 February. On 10 January 2029,
    // looking back, 1 March 2029 is still ahead, so a year is taken off and 1 March 2028 comes out
    // again.
    const auto read = Conversions::parseDate(QString::fromUtf8(row.text), row.today.isValid() ? row.today : today,
                                             row.future);
    if (row.expected.isValid()) {
      ASSERT_TRUE(read.has_value()) << row.text;
      EXPECT_EQ(*read, row.expected) << row.text;
    } else {
      // Unreadable text must give an empty optional, not an optional holding an invalid date.
      EXPECT_FALSE(read.has_value()) << row.text;
    }
  }
}

// Goes through row(), so it also shows that the icon of an answer is handed on to the result row.
TEST_F(Dates, AnswersCarryTheCalendarIcon) {
  const auto row = Conversions::row(QStringLiteral("in 3 days"));
  ASSERT_TRUE(row.has_value());
  ASSERT_TRUE(row->icon.has_value());
  EXPECT_EQ(std::get<ResultIcon::App>(row->icon->value).orSymbol, QStringLiteral("calendar"));
  EXPECT_TRUE(row->subtitle.endsWith(QStringLiteral("  \u00b7  Enter to copy")));
}
}  // namespace
