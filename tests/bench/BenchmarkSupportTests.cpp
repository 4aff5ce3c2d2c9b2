/*
 * Pins down the helpers a benchmark run rests on: the percentile pick, the reading of command-line
 * options and the rounding of figures. Fixed inputs are compared with exact results, so a changed
 * rule shows as a changed number.
 */
#include <gtest/gtest.h>

#include "bench/BenchmarkSupport.h"

namespace {
QList<double> upTo(int n) {
  QList<double> values;
  for (int i = n; i >= 1; --i) values << i;  // unsorted on purpose
  return values;
}

// The rank is p times the count, rounded up: 0.95 of 7 values is 6.65, so the 7th smallest, and
// 0.5 of 5 is 2.5, so the 3rd. An empty list gives 0.
TEST(SearchBenchmark, PercentileIsTheNearestRank) {
  const struct {
    QList<double> values;
    double p;
    double expected;
  } cases[] = {
      {{}, 0.5, 0},         {{7.5}, 0.5, 7.5},   {{7.5}, 0.95, 7.5}, {upTo(4), 0.5, 2},
      {upTo(20), 0.95, 19}, {upTo(7), 0.95, 7},  {upTo(5), 0.5, 3},  {{3, 1, 2}, 0.5, 2},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SearchBenchmark::percentile(c.values, c.p), c.expected) << c.values.size() << " values at " << c.p;
}

TEST(BenchmarkSupport, OptionsTakeTheValueAfterTheFirstOccurrence) {
  const QStringList args{"brevane", "--json", "a.json", "--runs", "7", "--json", "b.json", "--commit"};
  EXPECT_EQ(BenchmarkSupport::option(args, "--json"), "a.json");
  EXPECT_EQ(BenchmarkSupport::option(args, "--commit"), std::nullopt);  // last: no value
  EXPECT_EQ(BenchmarkSupport::option(args, "--fingerprint"), std::nullopt);

  // Text that is not a whole decimal number within 64 bits falls back to 20, but zero and
  // negatives come through as parsed, so callers can't count on a positive result.
  const struct {
    QStringList args;
    qint64 runs;
  } cases[] = {
      {{"b"}, 20},
      {{"b", "--runs"}, 20},
      {{"b", "--runs", ""}, 20},
      {{"b", "--runs", "many"}, 20},
      {{"b", "--runs", "2.5"}, 20},
      {{"b", "--runs", " 5"}, 20},
      {{"b", "--runs", "0x10"}, 20},
      {{"b", "--runs", "99999999999999999999"}, 20},
      {{"b", "--runs", "0"}, 0},
      {{"b", "--runs", "+5"}, 5},
      {{"b", "--runs", "-3"}, -3},
      {{"b", "--runs", "12", "--runs", "3"}, 12},
  };
  for (const auto& c : cases) EXPECT_EQ(BenchmarkSupport::runs(c.args), c.runs) << c.args.join(' ').toStdString();
}

TEST(BenchmarkSupport, FiguresRoundHalvesAwayFromZero) {
  // Exact binary halves, so the rounding rule itself is what is seen.
  EXPECT_EQ(BenchmarkSupport::r3(0.0625), 0.063);
  EXPECT_EQ(BenchmarkSupport::r3(-0.0625), -0.063);
  EXPECT_EQ(BenchmarkSupport::r1(0.25), 0.3);
  EXPECT_EQ(BenchmarkSupport::r1(123.44), 123.4);
}
}  // namespace
