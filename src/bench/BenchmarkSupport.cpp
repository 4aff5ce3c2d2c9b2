/*
 * Gives the benchmark modes their small shared helpers: option parsing, a clock, rounding, a
 * percentile and a bare name scan. Apart from the scan, which reads the shared file index, the
 * functions keep no state. Bad input yields a fallback value instead of an error.
 */
#include "bench/BenchmarkSupport.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "search/FileIndex.h"

namespace SearchBenchmark {
double percentile(QList<double> values, double p) {
  if (values.isEmpty()) return 0;
  std::sort(values.begin(), values.end());
  const qsizetype n = values.size();
  // For four values and p = 0.5, k is 2 and the second smallest is returned. The lower bound of 1
  // covers p = 0, and n caps a p above 1.
  const double k = std::ceil(p * double(n));
  const qsizetype rank = k < 2 ? 1 : std::min<qsizetype>(n, qsizetype(k));
  return values[rank - 1];
}
}  // namespace SearchBenchmark

namespace BenchmarkSupport {
std::optional<QString> option(const QStringList& arguments, const QString& name) {
  const qsizetype at = arguments.indexOf(name);
  if (at < 0 || at + 1 >= arguments.size()) return std::nullopt;
  return arguments[at + 1];
}

qint64 runs(const QStringList& arguments) {
  const std::optional<QString> text = option(arguments, QStringLiteral("--runs"));
  if (!text || text->isEmpty()) return kDefaultRuns;
  // Digits only after an optional sign: no blanks, no other base, no fraction.
  const QStringView digits = text->startsWith(u'+') || text->startsWith(u'-') ? QStringView(*text).mid(1) : QStringView(*text);
  if (digits.isEmpty() || !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
    return kDefaultRuns;
  bool ok = false;
  // A number too large for 64 bits passes the digit check but clears ok, so it also falls back to
  // the default.
  const qint64 value = text->toLongLong(&ok, 10);
  return ok ? value : kDefaultRuns;
}

int64_t nowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double r3(double x) { return std::round(x * 1000.0) / 1000.0; }
double r1(double x) { return std::round(x * 10.0) / 10.0; }

qsizetype rawNameScan(const QByteArray& folded, size_t limit) {
  const std::shared_ptr<const FileIndex::Snapshot> snapshot = FileIndex::shared().snapshot();
  if (!snapshot || snapshot->count() == 0 || folded.isEmpty()) return 0;
  return qsizetype(FileIndex::scan(*snapshot, folded, limit).size());
}
}  // namespace BenchmarkSupport
