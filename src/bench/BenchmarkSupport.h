#pragma once
// What the command-line benchmark modes share: reading their options, the monotonic clock, the
// rounding of reported figures, the nearest-rank percentile and the file index's raw name scan.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace SearchBenchmark {
// The nearest-rank percentile: 0 for no values; p = 0.5 is the lower median.
double percentile(QList<double> values, double p);
}  // namespace SearchBenchmark

namespace BenchmarkSupport {
// The argument right after the first one equal to `name`; nothing when there is none or `name`
// is the last argument.
std::optional<QString> option(const QStringList& arguments, const QString& name);
// "--runs": a whole decimal number with an optional sign; 20 when it is missing, empty or no
// whole number. A negative count is returned as it is, for the caller to refuse.
qint64 runs(const QStringList& arguments);
constexpr qint64 kDefaultRuns = 20;

// Nanoseconds of the monotonic clock.
int64_t nowNanoseconds();
// Milliseconds between two readings.
inline double milliseconds(int64_t from, int64_t to) { return double(to - from) / 1e6; }
// Rounded to three and to one decimal, halves away from zero.
double r3(double x);
double r1(double x);

// The first half of the index search alone: every chunk scanned for its best `limit` candidates,
// without weighting, sorting or rows; the number of candidates found.
qsizetype rawNameScan(const QByteArray& folded, size_t limit);
}  // namespace BenchmarkSupport
