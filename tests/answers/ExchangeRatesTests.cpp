/*
 * Checks how euro rates reach the shared ExchangeRates object from a download, a fixture file or
 * the cache file, and how currency queries use them. A call to current() returns what is loaded at
 * once and, when the cache is missing or over a day old, may start a download whose success runs
 * the callback. The object, the cache path, the download address and the environment variables are
 * shared by the process, so the fixture clears them around each test. Tests put the cache file or
 * fixture variable in place before the first current() after a reset. The parser tests work on
 * bytes alone and need none of this.
 */
#include <gtest/gtest.h>
#include <utime.h>

#include <QFile>

#include "AnswersTestSupport.h"
#include "answers/Conversions.h"
#include "answers/ExchangeRates.h"
#include "engine/SearchEngine.h"
#include "foundation/PrivateStore.h"
#include "support/LocalHttpServer.h"
#include "support/TestEnvironment.h"

namespace {
// No test in this process may reach the bank: downloads go to a closed local port unless a
// test points them at its own server.
const QUrl kNowhere(QStringLiteral("http://127.0.0.1:9/eurofxref-daily.xml"));
// The lambda runs while the file's globals are initialised, before any test body. It can use
// kNowhere because globals of one file are initialised in the order they are defined.
const bool kNoRealFeed = [] {
  ExchangeRates::setSourceForTesting(kNowhere);
  return true;
}();

// A local feed that answers every request with one status and document, while it lives.
class FeedServer {
 public:
  // The download address is one setting for the whole process, so keep a single FeedServer alive
  // at a time: a second would take over the address, and the first one destroyed would point both
  // at kNowhere.
  FeedServer(int status, QByteArray body) {
    http_.defaultStatus = status;
    http_.responseBody = std::move(body);
    ExchangeRates::setSourceForTesting(QUrl(http_.url(QStringLiteral("/stats/eurofxref/eurofxref-daily.xml"))));
  }
  // A destructor's body runs before its members are destroyed, so the address is withdrawn while
  // http_ still exists.
  ~FeedServer() { ExchangeRates::setSourceForTesting(kNowhere); }
  // Counts what reached the server, while networkFetches() counts what the rates object started;
  // tests compare both to catch a download that went astray or was repeated.
  qsizetype requests() const { return http_.requests().size(); }

 private:
  LocalHttpServer http_;
};

// Turns the event loop until the download has come back (bounded, not a timing check).
void waitForDownload() {
  // Returns at once when no download is running, so call it after current() has started one. A
  // failed ASSERT leaves this helper but not the test that called it.
  ASSERT_TRUE(pumpUntil([] { return !ExchangeRates::shared().fetching(); }, 20000)) << "the download never finished";
}

// Backdates both the access and the modification time, in whole seconds: 25 * 3600 puts them
// 90,000 seconds before now. The file must already exist, or utime fails and so does the
// assertion.
void setAge(const QString& path, qint64 seconds) {
  const qint64 when = QDateTime::currentSecsSinceEpoch() - seconds;
  utimbuf times{static_cast<time_t>(when), static_cast<time_t>(when)};
  ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
}

// A file that cannot be opened reads as empty, so a comparison with the expected document fails
// instead of stopping the test.
QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class ExchangeRatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fails the test before it can download anything if the redirect to the closed port did not
    // run.
    ASSERT_TRUE(kNoRealFeed);
    qunsetenv("BREVANE_FX_FIXTURE");
    PrivateStore::remove(ExchangeRates::cachePath());
    ExchangeRates::shared().resetForTesting();
  }
  void TearDown() override {
    // A test's handler captures that test's locals, which are gone by now, so rates arriving later
    // must not find it.
    Conversions::setRatesArrivedHandler(nullptr);
    qunsetenv("BREVANE_FX_FIXTURE");
    qunsetenv("BREVANE_CONTROL");
    ExchangeRates::shared().resetForTesting();
    PrivateStore::remove(ExchangeRates::cachePath());
  }
  ExchangeRates& rates() { return ExchangeRates::shared(); }
};

TEST_F(ExchangeRatesTest, FirstQueryDownloadsOnceAndCaches) {
  FeedServer server(200, AnswersTest::standardDocument());
  int updates = 0;
  // The first call has neither cache nor earlier rates to return, so it gives an empty map and
  // leaves the download running behind it.
  EXPECT_TRUE(rates().current([&] { ++updates; }).isEmpty());
  EXPECT_TRUE(rates().fetching());
  EXPECT_EQ(rates().networkFetches(), 1);
  EXPECT_EQ(Conversions::pendingStatus(), QStringLiteral("Getting today's rates from the European Central Bank"));
  // A second call while the first download runs starts nothing and keeps the first callback.
  int secondUpdates = 0;
  rates().current([&] { ++secondUpdates; });
  EXPECT_EQ(rates().networkFetches(), 1);

  waitForDownload();
  EXPECT_EQ(updates, 1);
  EXPECT_EQ(secondUpdates, 0);
  EXPECT_EQ(rates().origin(), QStringLiteral("network"));
  EXPECT_EQ(rates().rateDate(), QStringLiteral("2024-05-17"));
  // The document holds five currencies and EUR is added at 1.0, which makes six; parse() by itself
  // returns the five.
  EXPECT_EQ(rates().rates().size(), 6);
  EXPECT_EQ(rates().rates().value(QStringLiteral("EUR")), 1.0);
  // Owner read and write, nothing for group or others.
  EXPECT_EQ(PrivateStore::permissions(ExchangeRates::cachePath()), QStringLiteral("600"));
  // The cache holds the downloaded bytes as they came, not a rewritten form, so it goes through
  // the same parser when it is read back.
  EXPECT_EQ(readFile(ExchangeRates::cachePath()), AnswersTest::standardDocument());

  // Fresh cache file: no second download today.
  EXPECT_EQ(rates().current([&] { ++updates; }).size(), 6);
  EXPECT_EQ(rates().networkFetches(), 1);
  EXPECT_EQ(server.requests(), 1);
}

TEST_F(ExchangeRatesTest, FailedDownloadsAreRetriedAfterAnHour) {
  // Each row fails for its own reason: an error status although the body is sound, a page that
  // holds no rates, entries whose values 0, -1 and abc all fail to count, and 3 << 20 = 3,145,728
  // blanks ahead of a sound document.
  const struct {
    int status;
    QByteArray body;
  } failures[] = {
      {500, AnswersTest::standardDocument()},
      {200, "<html>maintenance</html>"},
      {200, AnswersTest::rateDocument(QStringLiteral("2024-05-17"), {{"USD", "0"}, {"GBP", "-1"}, {"JPY", "abc"}})},
      // Far larger than the daily file: stopped, not read into memory.
      {200, QByteArray(3 << 20, ' ') + AnswersTest::standardDocument()},
  };
  for (const auto& failure : failures) {
    // Forgets the previous row's attempt; otherwise its one-hour wait would hold back this row's
    // first download and the count would not start from zero.
    rates().resetForTesting();
    FeedServer server(failure.status, failure.body);
    int updates = 0;
    rates().current([&] { ++updates; });
    waitForDownload();
    // The callback reports new rates, not the end of a download, so a failure leaves it uncalled.
    EXPECT_EQ(updates, 0);
    EXPECT_TRUE(rates().rates().isEmpty());
    EXPECT_EQ(rates().origin(), QStringLiteral("none"));
    EXPECT_EQ(rates().networkFetches(), 1);
    // A failed body must not reach the cache: a newly written file counts as fresh even when
    // unreadable, and would hold off the retry.
    EXPECT_FALSE(QFile::exists(ExchangeRates::cachePath()));

    rates().current({});
    EXPECT_EQ(rates().networkFetches(), 1) << "retried within the hour";
    // One second past the hour of 3600, set by moving the recorded attempt back instead of
    // waiting.
    rates().setLastAttemptForTesting(QDateTime::currentDateTimeUtc().addSecs(-3601));
    rates().current({});
    EXPECT_EQ(rates().networkFetches(), 2);
    // Lets the second download end while its server is still alive, before the next row resets the
    // shared object.
    waitForDownload();
  }
}

TEST_F(ExchangeRatesTest, CacheFileAgeDecidesWhetherToDownload) {
  // The served document differs from the cached one in date and contents, so the date shows which
  // of the two is loaded.
  FeedServer server(200, AnswersTest::rateDocument(QStringLiteral("2024-05-18"), {{"USD", "1.09"}}));
  PrivateStore::write(AnswersTest::standardDocument(), ExchangeRates::cachePath());

  // 23 hours is 82,800 seconds, inside the day of 86,400; the 25 hours used below are 90,000,
  // outside it.
  setAge(ExchangeRates::cachePath(), 23 * 3600);
  // Drops the rates held in memory, so the next call has to read the file and look at its new age.
  rates().resetForTesting();
  EXPECT_EQ(rates().current({}).value(QStringLiteral("GBP")), 0.852);
  EXPECT_EQ(rates().origin(), QStringLiteral("cache"));
  EXPECT_EQ(rates().networkFetches(), 0);

  setAge(ExchangeRates::cachePath(), 25 * 3600);
  rates().resetForTesting();
  // The call does not wait for the network: it returns the 0.852 from the old file and starts the
  // download, whose rates replace the old ones when it ends.
  EXPECT_EQ(rates().current({}).value(QStringLiteral("GBP")), 0.852) << "old rates serve meanwhile";
  EXPECT_EQ(rates().origin(), QStringLiteral("cache"));
  EXPECT_EQ(rates().networkFetches(), 1);
  waitForDownload();
  EXPECT_EQ(rates().origin(), QStringLiteral("network"));
  EXPECT_EQ(rates().rateDate(), QStringLiteral("2024-05-18"));
}

TEST_F(ExchangeRatesTest, UnreadableCacheIsIgnoredButCountsAsFresh) {
  // The file was written just now, so by age it is fresh and no download starts, although nothing
  // in it can be used.
  PrivateStore::write("not a rate document", ExchangeRates::cachePath());
  EXPECT_TRUE(rates().current({}).isEmpty());
  // Says that the cache was looked at, not that it gave any rates; the origin stays "none".
  EXPECT_TRUE(rates().loadedCache());
  EXPECT_EQ(rates().origin(), QStringLiteral("none"));
  EXPECT_EQ(rates().networkFetches(), 0);
  // The damaged cache is kept beside, not overwritten by the next download.
  const QFileInfo cache(ExchangeRates::cachePath());
  // The copy is named after the cache file with ".bad-" and a varying ending, hence the wildcard.
  const QStringList aside = cache.dir().entryList({cache.fileName() + ".bad-*"}, QDir::Files);
  ASSERT_EQ(aside.size(), 1);
  EXPECT_EQ(readFile(cache.dir().filePath(aside.first())), "not a rate document");
  // TearDown removes the cache path alone, so without this line the copy would stay behind and
  // upset the count of one.
  QFile::remove(cache.dir().filePath(aside.first()));
}

TEST_F(ExchangeRatesTest, NoDownloadUnderTheControlChannel) {
  FeedServer server(200, AnswersTest::standardDocument());
  // The server would answer with good rates, so the zero counts below come from this variable and
  // not from a failed download.
  qputenv("BREVANE_CONTROL", "1");
  EXPECT_TRUE(rates().current({}).isEmpty());
  EXPECT_FALSE(rates().fetching());
  EXPECT_EQ(rates().networkFetches(), 0);
  EXPECT_EQ(server.requests(), 0);
}

TEST_F(ExchangeRatesTest, FixtureIsUsedAndCached) {
  const QString fixture = TestEnvironment::writeFile(TestEnvironment::makeFolder("fx") + "/daily.xml",
                                                     AnswersTest::standardDocument());
  qputenv("BREVANE_FX_FIXTURE", fixture.toUtf8());
  // The reset follows the change of variable, so nothing read before it can stand in for the
  // fixture.
  rates().resetForTesting();
  int updates = 0;
  EXPECT_EQ(rates().current([&] { ++updates; }).size(), 6);
  // The rates were in the returned map already; the callback is for rates that arrive after the
  // call.
  EXPECT_EQ(updates, 0);
  // The permissions are those of the cache file named by "path", which the fixture's contents have
  // just been written to, not those of the fixture.
  EXPECT_EQ(rates().describe(), QStringLiteral("origin: fixture\ndate: 2024-05-17\ncurrencies: 6\nnetworkFetches: 0\n"
                                               "fixture: ") +
                                    fixture + QStringLiteral("\npath: ") + ExchangeRates::cachePath() +
                                    QStringLiteral("\npermissions: 600"));
  EXPECT_EQ(readFile(ExchangeRates::cachePath()), AnswersTest::standardDocument());
}

TEST_F(ExchangeRatesTest, MissingFixtureLeavesNothingLoaded) {
  const QString fixture = TestEnvironment::root() + "/no-such-rates.xml";
  qputenv("BREVANE_FX_FIXTURE", fixture.toUtf8());
  rates().resetForTesting();
  EXPECT_TRUE(rates().current({}).isEmpty());
  // With no rates there is also no cache file, which is why the permissions read "missing" where
  // the loaded case has 600.
  EXPECT_EQ(rates().describe(), QStringLiteral("origin: none\ndate: none\ncurrencies: 0\nnetworkFetches: 0\n"
                                               "fixture: ") +
                                    fixture + QStringLiteral("\npath: ") + ExchangeRates::cachePath() +
                                    QStringLiteral("\npermissions: missing"));
  // Tried again on the next call.
  TestEnvironment::writeFile(fixture, AnswersTest::standardDocument());
  // There is no reset in between: a fixture that could not be read is not remembered as a failure,
  // so no hour has to pass as it does after a failed download.
  EXPECT_EQ(rates().current({}).size(), 6);
}

TEST_F(ExchangeRatesTest, RatesArrivingAnswerTheWaitingQuery) {
  AnswersTest::EnglishLocale english;
  FeedServer server(200, AnswersTest::standardDocument());
  int reruns = 0;
  Conversions::setRatesArrivedHandler([&] { ++reruns; });
  // Evaluating the query is what starts the download here; the test does not call current()
  // itself.
  const auto before = Conversions::evaluate(QStringLiteral("100 usd in gbp"));
  ASSERT_TRUE(before && std::holds_alternative<Conversions::Pending>(*before));
  waitForDownload();
  EXPECT_EQ(reruns, 1);
  const auto after = Conversions::evaluate(QStringLiteral("100 usd in gbp"));
  ASSERT_TRUE(after && std::holds_alternative<Conversions::Answer>(*after));
  // Rates are amounts per euro, so dollars go to pounds through the euro: 100 divided by the
  // dollar rate, times 0.852. A result of 78.60 means a dollar rate near 1.084.
  EXPECT_EQ(std::get<Conversions::Answer>(*after).title, QStringLiteral("78.60 GBP"));
}

TEST_F(ExchangeRatesTest, PendingRowTurnsIntoTheAnswerWhenRatesArrive) {
  AnswersTest::EnglishLocale english;
  FeedServer server(200, AnswersTest::standardDocument());
  SearchEngine engine(EngineServices::standard());
  // Every first row the engine publishes, in order: the local feed may answer before the test
  // looks, so the rows are watched rather than sampled.
  QStringList firstRows;
  // Connected before the update, so that the pending row cannot be published unseen.
  QObject::connect(&engine, &SearchEngine::resultsChanged, [&](const QList<SearchResult>& rows) {
    if (!rows.isEmpty()) firstRows << rows.first().id + QStringLiteral("  |  ") + rows.first().subtitle;
  });
  engine.update(QStringLiteral("100 usd in gbp"));
  engine.flushWorkForTesting();
  // No keystroke: the arriving rates run the query again.
  ASSERT_TRUE(pumpUntil([&] { return !engine.results().isEmpty() && engine.results().first().id == u"calc"; }));
  EXPECT_EQ(engine.results().first().title, QStringLiteral("78.60 GBP"));
  // Exactly two lists with rows: the pending one and the answer. An extra rerun that published
  // again would make it three.
  ASSERT_EQ(firstRows.size(), 2) << firstRows.join(u'\n').toStdString();
  EXPECT_EQ(firstRows[0], QStringLiteral("qc:fx:pending  |  Getting today's rates from the European Central Bank"));
  EXPECT_TRUE(firstRows[1].startsWith(QStringLiteral("calc  |  100 USD in GBP at the European Central Bank rate")));
  // The repeated query used the rates that had just arrived and did not fetch them again.
  EXPECT_EQ(server.requests(), 1);
}

TEST(ExchangeRatesParse, ReadsTheCubesAndNothingElse) {
  using AnswersTest::rateDocument;
  const QString day = QStringLiteral("2024-05-17");
  // A document without one usable rate is rejected, not returned empty, so no row expects 0. Of
  // inf, nan, 1e400 (too large for a double), -2 and 11.6 only the last counts, giving 1. In the
  // prefixed document the USD entry is passed over and GBP remains, again 1.
  const struct {
    const char* what;
    QByteArray document;
    int count;  // -1: rejected as a whole
  } table[] = {
      {"the bank's layout", AnswersTest::standardDocument(), 5},
      {"all rates zero or unreadable", rateDocument(day, {{"USD", "0"}, {"GBP", "x"}}), -1},
      {"non-finite and negative rates skipped",
       rateDocument(day, {{"USD", "inf"}, {"GBP", "nan"}, {"JPY", "1e400"}, {"CHF", "-2"}, {"SEK", "11.6"}}), 1},
      {"blanks around a rate", rateDocument(day, {{"USD", " 1.08"}, {"GBP", "0.85 "}}), -1},
      {"hexadecimal rate", rateDocument(day, {{"USD", "0x1p0"}}), -1},
      {"no rates", rateDocument(day, {}), -1},
      {"no date", rateDocument(QString(), {{"USD", "1.08"}}), -1},
      {"truncated", AnswersTest::standardDocument().left(300), -1},
      {"not XML", "USD 1.08", -1},
      {"empty", "", -1},
      {"prefixed names are other elements",
       "<r><x:Cube time='2024-05-17'/><x:Cube currency='USD' rate='1'/><Cube time='2024-05-17'/>"
       "<Cube currency='GBP' rate='0.85'/></r>",
       1},
      {"entity declarations refused",
       "<!DOCTYPE r [<!ENTITY a 'aaaaaaaaaa'><!ENTITY b '&a;&a;&a;&a;&a;&a;&a;&a;'>]>"
       "<r><Cube time='2024-05-17'/><Cube currency='USD' rate='1.08'/><n>&b;</n></r>",
       -1},
  };
  for (const auto& row : table) {
    const auto parsed = ExchangeRates::parse(row.document);
    if (row.count < 0) {
      EXPECT_FALSE(parsed.has_value()) << row.what;
    } else {
      // Stops before the optional is dereferenced on the next line.
      ASSERT_TRUE(parsed.has_value()) << row.what;
      EXPECT_EQ(parsed->second.size(), row.count) << row.what;
    }
  }

  // "usd" and "USD" become one key, so 1.09 replaces 1.08. Were the case kept, both entries would
  // stay and a lookup by upper-case code would miss "gbp".
  const auto doubled =
      ExchangeRates::parse(rateDocument(day, {{"usd", "1.08"}, {"USD", "1.09"}, {"gbp", "0.85"}}));
  ASSERT_TRUE(doubled.has_value());
  EXPECT_EQ(doubled->first, day);
  EXPECT_EQ(doubled->second.value(QStringLiteral("USD")), 1.09) << "the later entry wins";
  EXPECT_EQ(doubled->second.value(QStringLiteral("GBP")), 0.85) << "codes are stored upper-cased";
  EXPECT_FALSE(doubled->second.contains(QStringLiteral("usd")));
}
}  // namespace
