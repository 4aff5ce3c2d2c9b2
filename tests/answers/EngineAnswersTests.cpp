// The inline answers as the search engine shows them: first row, identifiers, and activation.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "AnswersTestSupport.h"
#include "answers/ExchangeRates.h"
#include "engine/SearchEngine.h"
#include "foundation/PrivateStore.h"
#include "support/TestEnvironment.h"

namespace {
// Work run in one turn of the event loop may post more events, so the loop is turned five times
// after the flush. Nothing here waits for a download.
void settle(SearchEngine& engine) {
  engine.flushWorkForTesting();
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

class EngineAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    // The rates object is shared by the whole process and its cache is a file on disk, so either
    // could carry rates from one test into the next.
    qunsetenv("BREVANE_FX_FIXTURE");
    PrivateStore::remove(ExchangeRates::cachePath());
    ExchangeRates::shared().resetForTesting();
  }
  void TearDown() override {
    qunsetenv("BREVANE_FX_FIXTURE");
    ExchangeRates::shared().resetForTesting();
    PrivateStore::remove(ExchangeRates::cachePath());
  }
  AnswersTest::EnglishLocale english_;
};

TEST_F(EngineAnswers, AnswersComeFirst) {
  SearchEngine engine;
  // Worked through: 12*7+3 is 84 + 3 = 87; 5 km divided by 1.609344 is 3.10686, shown to four
  // decimals; 2^10 is 1024, grouped with a comma under the English locale held by the fixture.
  const struct {
    const char* query;
    const char* title;
    const char* subtitle;
  } table[] = {
      {"12*7+3", "87", "Calculator  \u00b7  Enter to copy"},
      {"5 km in miles", "3.1069 mi", "5 km in mi  \u00b7  Enter to copy"},
      {"=2^10", "1,024", "Calculator  \u00b7  Enter to copy"},
  };
  for (const auto& row : table) {
    engine.update(QString::fromUtf8(row.query));
    settle(engine);
    ASSERT_FALSE(engine.results().isEmpty()) << row.query;
    const SearchResult& first = engine.results().first();
    EXPECT_EQ(first.id, QStringLiteral("calc")) << row.query;
    EXPECT_EQ(first.title, QString::fromUtf8(row.title)) << row.query;
    EXPECT_EQ(first.subtitle, QString::fromUtf8(row.subtitle)) << row.query;
    // The payload is the title as shown, with its comma or unit: "1,024", not "1024".
    EXPECT_EQ(first.payload, QString::fromUtf8(row.title)) << row.query;
    EXPECT_EQ(first.kind, ResultKind::answer) << row.query;
  }
  // The same engine is reused, so a calculator row left over from the last sum would show up here
  // at any position.
  engine.update(QStringLiteral("firefox"));
  settle(engine);
  for (const SearchResult& r : engine.results()) EXPECT_NE(r.id, QStringLiteral("calc"));
}

TEST_F(EngineAnswers, PendingCurrencyRowExplainsItselfOnReturn) {
  // With a fixture path set the rates come from that file and no download starts; the file is
  // absent, so the row has to stay pending.
  qputenv("BREVANE_FX_FIXTURE", (TestEnvironment::root() + "/absent-rates.xml").toUtf8());
  ExchangeRates::shared().resetForTesting();
  SearchEngine engine;
  engine.update(QStringLiteral("100 usd in gbp"));
  settle(engine);
  ASSERT_FALSE(engine.results().isEmpty());
  const SearchResult pending = engine.results().first();
  EXPECT_EQ(pending.id, QStringLiteral("qc:fx:pending"));
  EXPECT_EQ(pending.title, QStringLiteral("100 USD in GBP"));
  EXPECT_EQ(pending.kind, ResultKind::command);
  const QString why = QStringLiteral("Exchange rates are not available yet. They are fetched once a day when online");
  EXPECT_EQ(pending.subtitle, why);
  // False means the panel is not to close; the reason then appears as the engine's status, in the
  // same words as the row's subtitle.
  EXPECT_FALSE(engine.perform(ResultAction::open, pending)) << "the panel stays";
  EXPECT_EQ(engine.status(), why);
}
}  // namespace
