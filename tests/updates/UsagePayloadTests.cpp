/*
 * Pins down the exact strings and numbers that the usage report is built from, so a change to a
 * range label, a fallback or the JSON layout fails here. Small helpers that turn raw values into
 * coarse ranges or fixed vocabulary are tested first with tables of input and expected output. The
 * later tests pass a Day and a Facts to text() and compare the resulting JSON, then check how
 * currentFacts() gathers its values from settings and from registered provider callbacks. Those
 * callbacks outlive a single call, so the test that installs them also clears them.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include "foundation/Defaults.h"
#include "updates/UsagePayload.h"

namespace {
using namespace UsagePayload;

TEST(UsagePayload, BucketsOfCountsAndIndexSizes) {
  // Each value is run against both edge tables, since the edges alone decide the label: 10000 is
  // already in the open-ended "1000+" for counts but only in "10000-49999" for index sizes.
  // Negative input shares the "0" label.
  const struct {
    qint64 value;
    const char* counts;
    const char* index;
  } cases[] = {
      {-4, "0", "0"},           {0, "0", "0"},
      {1, "1-9", "1-9999"},     {9, "1-9", "1-9999"},
      {10, "10-49", "1-9999"},  {199, "50-199", "1-9999"},
      {999, "200-999", "1-9999"}, {1000, "1000+", "1-9999"},
      {10000, "1000+", "10000-49999"}, {499999, "1000+", "250000-499999"},
      {600000, "1000+", "500000+"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bucket(c.value, kCountEdges), QString::fromLatin1(c.counts)) << c.value;
    EXPECT_EQ(bucket(c.value, kIndexEdges), QString::fromLatin1(c.index)) << c.value;
  }
}

// Both ends of each closed range are listed, so moving an edge by one day breaks a row. A negative
// age, as when the install day lies after the reported day, counts as "0".
TEST(UsagePayload, DaysSinceInstallRanges) {
  const std::pair<qint64, const char*> cases[] = {{-3, "0"},    {0, "0"},       {1, "1-6"},     {6, "1-6"},
                                                  {7, "7-29"},  {29, "7-29"},   {30, "30-89"},  {89, "30-89"},
                                                  {90, "90-364"}, {364, "90-364"}, {365, "365+"}, {100000, "365+"}};
  for (const auto& [days, range] : cases) EXPECT_EQ(daysSinceInstall(days), QString::fromLatin1(range)) << days;
}

using Pair = std::pair<qint64, qint64>;

TEST(UsagePayload, SearchTimePercentiles) {
  // No samples gives no result at all, which is different from the pair (0, 0) expected below for
  // a lone negative sample.
  EXPECT_FALSE(percentiles({}));
  EXPECT_EQ(percentiles({250}), Pair(250, 250));
  QList<qint64> hundred;
  for (qint64 i = 100; i >= 1; --i) hundred << i;  // order does not matter
  // The expected values fit a zero-based index of n * p / 100, rounded down, into the sorted
  // samples: with 100 samples, index 50 holds 51 and index 95 holds 96.
  EXPECT_EQ(percentiles(hundred), Pair(51, 96));
  // Samples are clamped to 0..10000000 before ranking. The two become 0 and 10000000, and both
  // percentiles pick index 1.
  EXPECT_EQ(percentiles({20000000, -5}), Pair(10000000, 10000000));
  EXPECT_EQ(percentiles({-5}), Pair(0, 0));
}

TEST(UsagePayload, InstallationFactsKeepTheirPlainForms) {
  // Two to four dot-separated numbers pass through unchanged. Anything else, including a suffix, a
  // prefix or a fifth part, becomes "0.0.0" as a whole instead of being trimmed.
  const std::pair<const char*, const char*> versions[] = {
      {"2.1", "2.1"}, {"1.2.3", "1.2.3"}, {"1.2.3.4", "1.2.3.4"}, {"1.2.3.4.5", "0.0.0"},
      {"1.2-beta", "0.0.0"}, {"1", "0.0.0"}, {"", "0.0.0"}, {"v1.2", "0.0.0"}};
  for (const auto& [in, out] : versions) EXPECT_EQ(appVersion(QString::fromLatin1(in)), QString::fromLatin1(out)) << in;

  // Builds a predicate that reports exactly one assistant as configured.
  const auto only = [](Assistant which) { return [which](Assistant a) { return a == which; }; };
  EXPECT_EQ(assistantName(QStringLiteral("claude"), only(Assistant::claude)), QStringLiteral("claudeCode"));
  EXPECT_EQ(assistantName(QStringLiteral("apiKey"), only(Assistant::apiKey)), QStringLiteral("openRouter"));
  EXPECT_EQ(assistantName(QStringLiteral("codex"), only(Assistant::codex)), QStringLiteral("codex"));
  // An empty or unrecognised setting falls back to codex, and matching is case-sensitive, so
  // "Claude" counts as unrecognised. A recognised choice that is not configured gives "none", even
  // when codex is available.
  EXPECT_EQ(assistantName(QString(), only(Assistant::codex)), QStringLiteral("codex"));
  EXPECT_EQ(assistantName(QStringLiteral("Claude"), only(Assistant::codex)), QStringLiteral("codex"));
  EXPECT_EQ(assistantName(QStringLiteral("claude"), only(Assistant::codex)), QStringLiteral("none"));
  // An empty predicate must not be called; it means that nothing is configured.
  EXPECT_EQ(assistantName(QStringLiteral("apiKey"), {}), QStringLiteral("none"));

  // The chassis code may carry a trailing newline, and an unlisted or empty code becomes "other".
  // A malformed architecture (empty, with a space or in upper case) turns the whole result into
  // "unknown", even though chassis 10 is otherwise usable.
  const std::tuple<const char*, const char*, const char*> machines[] = {
      {"9\n", "x86_64", "laptop-x86_64"}, {"3", "arm64", "desktop-arm64"},   {"23", "x86_64", "server-x86_64"},
      {"30", "arm64", "tablet-arm64"},    {"1", "x86_64", "other-x86_64"},   {"", "riscv64", "other-riscv64"},
      {"10", "", "unknown"},              {"10", "x86 64", "unknown"},        {"10", "X86_64", "unknown"}};
  for (const auto& [chassis, arch, kind] : machines)
    EXPECT_EQ(hardwareKind(QString::fromLatin1(chassis), QString::fromLatin1(arch)), QString::fromLatin1(kind)) << chassis;

  // The result always has two parts here: "12" is padded to "12.0" and "24.04.1" loses its third
  // part. The leading zero in "04" must survive, so the minor part can't simply be printed as an
  // integer.
  const std::pair<const char*, const char*> systems[] = {
      {"12", "12.0"}, {"22.04", "22.04"}, {"24.04.1", "24.04"}, {"14.5", "14.5"}, {"unknown", "0.0"}, {"", "0.0"}};
  for (const auto& [in, out] : systems) EXPECT_EQ(systemVersion(QString::fromLatin1(in)), QString::fromLatin1(out)) << in;
}

TEST(UsagePayload, FullReportText) {
  Day day;
  // Days are counted from 1970-01-01, which makes 19723 come out as 2024-01-01.
  day.day = 19723;
  day.identifier = QStringLiteral("7D2F6A50-0C52-4B7E-9E7A-3F8F4E3A1B22");
  // Only "search" and "panelOpened" reach the report: the name "retiredEvent" is not accepted, and
  // a zero count is dropped instead of being listed as "0".
  day.counts = {{QStringLiteral("search"), 12},
                {QStringLiteral("panelOpened"), 1},
                {QStringLiteral("retiredEvent"), 5},
                {QStringLiteral("appOpened"), 0}};
  day.latencies = {300, 100, 200};
  // Both values exceed the length of their window and are expected back as 7 and 28.
  day.activeDays7 = 9;
  day.activeDays28 = 30;
  Facts facts{QStringLiteral("2.1"), QStringLiteral("claudeCode"), QStringLiteral("laptop-x86_64"),
              QStringLiteral("12.0"), 600000, 19723 - 7};
  // The comparison is exact, so sorted keys, two-space indents, the space before each colon and
  // the missing final newline are all part of the contract. With three latencies, index 3 * 50 /
  // 100 = 1 gives 200 and 3 * 95 / 100 = 2 gives 300.
  const QString expected = QStringLiteral(
      "{\n"
      "  \"activeDays28\" : 28,\n"
      "  \"activeDays7\" : 7,\n"
      "  \"appVersion\" : \"2.1\",\n"
      "  \"assistant\" : \"claudeCode\",\n"
      "  \"day\" : \"2024-01-01\",\n"
      "  \"daysSinceInstall\" : \"7-29\",\n"
      "  \"events\" : {\n"
      "    \"panelOpened\" : \"1-9\",\n"
      "    \"search\" : \"10-49\"\n"
      "  },\n"
      "  \"hardware\" : \"laptop-x86_64\",\n"
      "  \"indexSize\" : \"500000+\",\n"
      "  \"installOfTheDay\" : \"7D2F6A50-0C52-4B7E-9E7A-3F8F4E3A1B22\",\n"
      "  \"macOS\" : \"12.0\",\n"
      "  \"schema\" : 1,\n"
      "  \"searchMicroseconds\" : {\n"
      "    \"p50\" : 200,\n"
      "    \"p95\" : 300\n"
      "  }\n"
      "}");
  EXPECT_EQ(text(day, facts), expected);

  facts.installDay = 19723 - 365;
  EXPECT_TRUE(text(day, facts).contains(QStringLiteral("\"daysSinceInstall\" : \"365+\"")));
  // Subtracting this install day from 19723 directly would overflow qint64, which is undefined
  // behaviour, yet the answer must still be the oldest range.
  facts.installDay = std::numeric_limits<qint64>::min();
  EXPECT_TRUE(text(day, facts).contains(QStringLiteral("\"daysSinceInstall\" : \"365+\"")));
}

TEST(UsagePayload, EmptyDayStillListsItsEvents) {
  Day day;
  day.day = 0;
  day.identifier = QStringLiteral("X");
  const QString report = text(day, Facts{QStringLiteral("0.0.0"), QStringLiteral("none"), QStringLiteral("unknown"),
                                         QStringLiteral("0.0"), 0, std::nullopt});
  // An empty object keeps its key and is written with a blank line between the braces. The latency
  // section, by contrast, is left out entirely when there are no samples.
  EXPECT_TRUE(report.contains(QStringLiteral("  \"events\" : {\n\n  },\n"))) << report.toStdString();
  EXPECT_TRUE(report.contains(QStringLiteral("\"daysSinceInstall\" : \"0\"")));
  EXPECT_TRUE(report.contains(QStringLiteral("\"indexSize\" : \"0\"")));
  EXPECT_FALSE(report.contains(QStringLiteral("searchMicroseconds")));
  // Whatever its layout, the report is plain JSON.
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(report.toUtf8(), &error);
  // This must stop the test on failure: a failed parse yields a null document, whose "events"
  // would also look empty and let the next check pass.
  ASSERT_EQ(error.error, QJsonParseError::NoError);
  EXPECT_TRUE(doc.object().value(QStringLiteral("events")).toObject().isEmpty());
}

TEST(UsagePayload, WriterEscapesText) {
  // Keys are inserted out of order to show the sorting. The string covers quote, backslash, slash,
  // newline and a control character; the slash is expected as \/, which JSON allows but does not
  // require.
  const QJsonObject o{{QStringLiteral("b"), QStringLiteral("a\"b\\c/d\ne\x01")}, {QStringLiteral("a"), QJsonArray{}}};
  EXPECT_EQ(prettySorted(o), QStringLiteral("{\n  \"a\" : [\n\n  ],\n  \"b\" : \"a\\\"b\\\\c\\/d\\ne\\u0001\"\n}"));
}

TEST(UsagePayload, FactsComeFromTheFeaturesThatKnowThem) {
  // The random suffix gives each run its own settings name, so values stored under another name
  // can't affect the result.
  Defaults& defaults = Defaults::suite(QStringLiteral("payload-test-") + QUuid::createUuid().toString(QUuid::Id128));
  defaults.set(QStringLiteral("assistant"), QStringLiteral("apiKey"));
  Facts facts = currentFacts(defaults, 42);
  EXPECT_EQ(facts.indexSize, 0);  // no index yet
  // The setting names apiKey, but without a provider nothing counts as configured.
  EXPECT_EQ(facts.assistant, QStringLiteral("none"));
  EXPECT_EQ(facts.installDay, 42);
  EXPECT_TRUE(facts.system.contains(u'.'));
  EXPECT_FALSE(facts.hardware.isEmpty());

  setIndexSizeProvider([] { return qint64(12345); });
  setAssistantConfiguredProvider([](Assistant a) { return a == Assistant::apiKey; });
  facts = currentFacts(defaults, std::nullopt);
  // The providers are cleared before the checks, since facts already holds its results and later
  // tests must not see these callbacks.
  setIndexSizeProvider({});
  setAssistantConfiguredProvider({});
  EXPECT_EQ(facts.indexSize, 12345);
  EXPECT_EQ(facts.assistant, QStringLiteral("openRouter"));
  EXPECT_FALSE(facts.installDay);
}
}  // namespace
