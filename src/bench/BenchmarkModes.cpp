#include "bench/BenchmarkModes.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QStringList>
#include <memory>

#include "bench/ConsoleBenchmark.h"
#include "bench/SearchBenchmark.h"
#include "bench/SearchComparison.h"

namespace BenchmarkModes {
std::optional<int> runIfAsked(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  // The first switch present wins, in this order, wherever it stands.
  const QStringList switches{QStringLiteral("--bench"), QStringLiteral("--search-bench"), QStringLiteral("--compare-search")};
  const auto chosen = std::find_if(switches.begin(), switches.end(), [&](const QString& s) { return arguments.contains(s); });
  if (chosen == switches.end()) return std::nullopt;

  // The search components read their folders and queues through Qt, and the clipboard history
  // and the emoji picker want a display platform; an offscreen one touches no window system.
  std::unique_ptr<QCoreApplication> app;
  if (*chosen == QStringLiteral("--compare-search")) {
    app = std::make_unique<QCoreApplication>(argc, argv);
  } else {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    app = std::make_unique<QGuiApplication>(argc, argv);
  }
  QCoreApplication::setApplicationName(QStringLiteral("Brevane"));
  QCoreApplication::setOrganizationDomain(QStringLiteral("mirelquist.com"));
  if (*chosen == QStringLiteral("--bench")) {
    Benchmark::run();
    return 0;
  }
  if (*chosen == QStringLiteral("--search-bench")) return SearchBenchmark::run(arguments);
  return SearchComparison::run(arguments);
}
}  // namespace BenchmarkModes
