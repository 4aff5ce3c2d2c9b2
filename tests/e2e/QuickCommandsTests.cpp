/*
 * Sends quick commands to a running program and compares its replies for conversions, times, dates
 * and currency, then looks for the same answers as rows of the panel. Each test starts its own
 * client and stops at once if that fails. Locale and rates file reach the program through its
 * environment, so they are set in the options before the client is built. A fixed rates file makes
 * the currency figures predictable; without a usable one they stay pending. The panel tests show
 * the panel, type, and wait for the expected row before they check that it comes first.
 */
#include <gtest/gtest.h>

#include <QDate>
#include <QLocale>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QDeadlineTimer>
#include <QThread>

#include "support/ControlClient.h"
#include "support/TestEnvironment.h"

namespace {
// The reply to a bare "quick" and to any subcommand it does not know, compared whole, so a new
// subcommand has to be added here too.
const QString kHelp = QStringLiteral(
    "quick commands: results <text>, convert <text>, dry-run [clear], colour #RRGGBB, colours, emoji-recent, "
    "emoji-catalog, pasteboard, processes <name>, fx, state");

// Rates are units for one euro, so a conversion between two others goes through the euro: 100 USD
// / 1.0840 * 0.8520 = 78.598, shown as 78.60 GBP.
const QByteArray kRates =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<gesmes:Envelope xmlns:gesmes=\"http://www.gesmes.org/xml/2002-08-01\" "
    "xmlns=\"http://www.ecb.int/vocabulary/2002-08-01/eurofxref\">\n"
    "<gesmes:subject>Reference rates</gesmes:subject>\n"
    "<Cube><Cube time='2024-05-17'>\n"
    "<Cube currency='USD' rate='1.0840'/><Cube currency='JPY' rate='169.21'/><Cube currency='GBP' rate='0.8520'/>\n"
    "</Cube></Cube></gesmes:Envelope>\n";

ControlClient::Options withFixture(const QString& path) {
  ControlClient::Options options;
  options.extraEnvironment.insert(QStringLiteral("BREVANE_FX_FIXTURE"), path);
  return options;
}
}  // namespace

TEST(QuickCommands, HelpAndUsageLines) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  EXPECT_EQ(app.send("quick"), kHelp);
  EXPECT_EQ(app.send("quick frobnicate"), kHelp);
  // Subcommands are case-sensitive: "Convert" is as unknown as "frobnicate".
  EXPECT_EQ(app.send("quick Convert 5 km in mi"), kHelp);
  EXPECT_EQ(app.send("quick convert"), "usage: quick convert <text>");
  EXPECT_EQ(app.send("quick convert "), "usage: quick convert <text>");
  EXPECT_EQ(app.send("quick results"), "usage: quick results <text>");
  EXPECT_EQ(app.send("quick results nothing here"), "results: 0");
}

TEST(QuickCommands, ConvertAnswersWhatReturnWouldCopy) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  // 5 * 0.621371 = 3.10686, rounded to four decimals; the detail line shows the unit as it was
  // understood, "mi" for "miles".
  EXPECT_EQ(app.send("quick convert 5 km in miles"), "answer: 3.1069 mi\ncopies: 3.1069 mi\ndetail: 5 km in mi");
  // Extra spaces before the subcommand are skipped, and the comma is read as a thousands
  // separator: 1,500 m is 1.5 km.
  EXPECT_EQ(app.send("quick  convert 1,500 m in km"), "answer: 1.5 km\ncopies: 1.5 km\ndetail: 1,500 m in km");
  EXPECT_EQ(app.send("quick convert hello there"), "no conversion for: hello there");
  // A single space ends the subcommand and the second belongs to the text, as the echo shows. A
  // plain sum is not a conversion, though the panel does answer sums.
  EXPECT_EQ(app.send("quick convert  2+2"), "no conversion for:  2+2");
  // The time itself changes from run to run, so just the fixed parts around it are compared.
  const QString tokyo = app.send("quick convert time in tokyo");
  EXPECT_TRUE(tokyo.startsWith("answer: ")) << tokyo.toStdString();
  EXPECT_TRUE(tokyo.contains(" in Tokyo\ncopies: ")) << tokyo.toStdString();
  EXPECT_TRUE(tokyo.endsWith("  \u00b7  Asia/Tokyo")) << tokyo.toStdString();
}

// The C library words times in LC_TIME's locale whatever the messages' language; the answers and
// the snippets' dates do the same.
TEST(QuickCommands, TimesAndDatesAreWordedInTheTimeLocale) {
  ControlClient::Options options;
  // LC_ALL outranks LC_TIME, so a value inherited from the machine running the tests would hide
  // the German setting.
  options.extraEnvironment.insert(QStringLiteral("LC_ALL"), QString());
  options.extraEnvironment.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
  options.extraEnvironment.insert(QStringLiteral("LC_TIME"), QStringLiteral("de_DE.UTF-8"));
  ControlClient app(options);
  ASSERT_TRUE(app.started());
  const QString tokyo = app.send("quick convert time in tokyo");
  // The weekday comes after the first line, and the dot has to match line breaks for the pattern
  // to reach it wherever it stands.
  static const QRegularExpression germanAnswer(
      QStringLiteral("^answer: \\d\\d:\\d\\d in Tokyo\n.*(Montag|Dienstag|Mittwoch|Donnerstag|Freitag|Samstag|Sonntag), "),
      QRegularExpression::DotMatchesEverythingOption);
  EXPECT_TRUE(germanAnswer.match(tokyo).hasMatch()) << tokyo.toStdString();
  const QDate today = QDate::currentDate();
  const QString longDate = app.send("snippet expand {date:long}");
  // If midnight passes between taking the date and getting the reply, the texts may differ
  // rightly; the second condition lets that run pass.
  EXPECT_TRUE(longDate == "cursor: none\ntext: " + QLocale(QLocale::German).toString(today, QStringLiteral("d. MMMM yyyy")) ||
              QDate::currentDate() != today)
      << longDate.toStdString();
}

// The program words its dates and times, in its answers and in the channel's replies, in the
// locale LC_TIME names with its script modifier, and in the nearest locale ICU holds words for
// where it has none for that one: Qt's formats followed the messages' language instead, wrote
// "B9:04" in Traditional Chinese, and ICU alone wrote "2026 M12 16" for a language it lacks.
struct TimeLocaleCase {
  const char* lcTime;
  const char* dateAnswer;  // 2026-12-13 + 3 days
  const char* timeReply;   // the pattern of the meeting channel's reply
  // GoogleTest finds this by argument lookup and prints the locale's name for a failing case
  // instead of the bytes of the struct.
  friend void PrintTo(const TimeLocaleCase& c, std::ostream* out) { *out << c.lcTime; }
};

class ProgramTimeLocale : public ::testing::TestWithParam<TimeLocaleCase> {};

TEST_P(ProgramTimeLocale, DatesAndTimesAreWordedInIt) {
  ControlClient::Options options;
  options.extraEnvironment.insert(QStringLiteral("LC_ALL"), QString());
  options.extraEnvironment.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
  options.extraEnvironment.insert(QStringLiteral("LC_TIME"), QString::fromUtf8(GetParam().lcTime));
  ControlClient app(options);
  ASSERT_TRUE(app.started());
  const QString date = QString::fromUtf8(GetParam().dateAnswer);
  // The answer and the copied text are worded in the locale, while the detail line keeps the ISO
  // form: the 13th plus 3 days is 2026-12-16.
  EXPECT_EQ(app.send("quick convert 2026-12-13 + 3 days"), "answer: " + date + "\ncopies: " + date + "\ndetail: 2026-12-16");
  app.send("meeting simulate-access granted");
  const QString added = app.send("meeting simulate-event 30|Standup|||");
  // The event's time depends on the clock, so its form is matched: the Chinese cases demand a word
  // in Han characters before the hour, the others two plain digits.
  EXPECT_TRUE(QRegularExpression(QString::fromUtf8(GetParam().timeReply)).match(added).hasMatch()) << added.toStdString();
}

// The last argument names each case by its locale up to the dot, "sr_RS" for "sr_RS.UTF-8@latin",
// because GoogleTest allows no dots, hyphens or @ in test names. The names must differ, so two
// cases with the same language and country would clash.
INSTANTIATE_TEST_SUITE_P(
    Locales, ProgramTimeLocale,
    ::testing::Values(
        TimeLocaleCase{"zh_TW.UTF-8", "2026年12月16日 星期三", "^added: Standup at \\p{Han}+\\d{1,2}:\\d\\d$"},
        TimeLocaleCase{"cmn_TW.UTF-8", "2026年12月16日 星期三", "^added: Standup at \\p{Han}+\\d{1,2}:\\d\\d$"},
        TimeLocaleCase{"sr_RS.UTF-8@latin", "sreda, 16. decembar 2026.", "^added: Standup at \\d\\d:\\d\\d$"},
        TimeLocaleCase{"nds_DE.UTF-8", "Mittwoch, 16. Dezember 2026", "^added: Standup at \\d\\d:\\d\\d$"}),
    [](const auto& info) { return std::string(info.param.lcTime).substr(0, std::string(info.param.lcTime).find('.')); });

TEST(QuickCommands, CurrencyWaitsWithoutAFixture) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  EXPECT_EQ(app.send("quick convert 100 usd in gbp"),
            "pending: 100 USD in GBP\nstatus: Exchange rates are not fetched under the test channel");
  const QString cache = app.dataFolder() + "/fx-rates" + app.suffix() + ".xml";
  // The path of the cache is reported even though no file has been written there yet.
  EXPECT_EQ(app.send("quick fx"), "origin: none\ndate: none\ncurrencies: 0\nnetworkFetches: 0\nfixture: none\npath: " +
                                      cache + "\npermissions: missing");
}

TEST(QuickCommands, CurrencyFromTheFixture) {
  const QString fixture = TestEnvironment::writeFile(TestEnvironment::makeFolder("fx") + "/daily.xml", kRates);
  ControlClient app(withFixture(fixture));
  ASSERT_TRUE(app.started());
  EXPECT_EQ(app.send("quick convert 100 usd in gbp"),
            "answer: 78.60 GBP\ncopies: 78.60 GBP\n"
            "detail: 100 USD in GBP at the European Central Bank rate of 2024-05-17");
  // A dollar sign before the number is read as USD: 5 / 1.0840 = 4.6125, shown as 4.61.
  EXPECT_EQ(app.send("quick convert $5 in eur"),
            "answer: 4.61 EUR\ncopies: 4.61 EUR\ndetail: 5 USD in EUR at the European Central Bank rate of 2024-05-17");
  // Next to a unit of mass "pounds" is a weight, not the currency, even with rates loaded: 10 *
  // 0.45359237 = 4.5359.
  EXPECT_EQ(app.send("quick convert 10 pounds in kg"), "answer: 4.5359 kg\ncopies: 4.5359 kg\ndetail: 10 lb in kg");
  const QString cache = app.dataFolder() + "/fx-rates" + app.suffix() + ".xml";
  // Four currencies are the three listed plus the euro they are quoted against. The rates have
  // also been saved to the cache, readable by the owner alone.
  EXPECT_EQ(app.send("quick fx"), "origin: fixture\ndate: 2024-05-17\ncurrencies: 4\nnetworkFetches: 0\nfixture: " +
                                      fixture + "\npath: " + cache + "\npermissions: 600");
}

TEST(QuickCommands, FixtureThatDoesNotParseLeavesCurrencyWaiting) {
  // The element is never closed, so the file is rejected whole: even the date it carries must not
  // turn up in the state below.
  const QString fixture =
      TestEnvironment::writeFile(TestEnvironment::makeFolder("fx") + "/broken.xml", "<Cube time='2024-05-17'>");
  ControlClient app(withFixture(fixture));
  ASSERT_TRUE(app.started());
  EXPECT_EQ(app.send("quick convert 100 usd in gbp"),
            "pending: 100 USD in GBP\n"
            "status: Exchange rates are not available yet. They are fetched once a day when online");
  EXPECT_TRUE(app.send("quick fx").startsWith("origin: none\ndate: none\ncurrencies: 0\n"));
}


TEST(QuickCommands, AnswersAreTheTopRowOfThePanel) {
  const QString fixture = TestEnvironment::writeFile(TestEnvironment::makeFolder("fx") + "/daily.xml", kRates);
  ControlClient app(withFixture(fixture));
  ASSERT_TRUE(app.started());
  app.send("show");
  const struct {
    const char* typed;
    const char* row;
  } table[] = {
      {"12*7+3", "87  |  Calculator  \u00b7  Enter to copy  |  answer"},
      {"5 km in miles", "3.1069 mi  |  5 km in mi  \u00b7  Enter to copy  |  answer"},
      {"100 usd to gbp",
       "78.60 GBP  |  100 USD in GBP at the European Central Bank rate of 2024-05-17  \u00b7  Enter to copy  |  answer"},
  };
  for (const auto& row : table) {
    EXPECT_EQ(app.send(QStringLiteral("type ") + row.typed), "typed");
    // Results can arrive after the "typed" reply, so the row is waited for; the check of the first
    // row then proves its place at the top.
    const QStringList rows = app.rowsOnceShown(QString::fromUtf8(row.row));
    ASSERT_FALSE(rows.isEmpty()) << row.typed;
    EXPECT_EQ(rows.first(), QString::fromUtf8(row.row)) << row.typed;
  }
}

TEST(QuickCommands, PendingCurrencyRowKeepsThePanelOpen) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  app.send("show");
  app.send("type 100 usd in gbp");
  const QString pending = "100 USD in GBP  |  Exchange rates are not fetched under the test channel  |  command";
  const QStringList rows = app.rowsOnceShown(pending);
  ASSERT_FALSE(rows.isEmpty());
  EXPECT_EQ(rows.first(), pending);
  // A pending row has no answer to copy yet, so Return must not close the panel as if it had.
  app.send("key return");
  EXPECT_TRUE(app.send("snapshot").contains("\npanelVisible: true\n"));
}
