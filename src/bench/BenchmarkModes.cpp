#include "bench/BenchmarkModes.h"

#include <QCoreApplication>
#include <QStringList>

#include "bench/SearchComparison.h"

namespace BenchmarkModes {
std::optional<int> runIfAsked(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  if (!arguments.contains(QStringLiteral("--compare-search"))) return std::nullopt;
  // The search components read their folders and queues through Qt, which wants an application
  // object; no window system is touched.
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("Brevane"));
  QCoreApplication::setOrganizationDomain(QStringLiteral("mirelquist.com"));
  return SearchComparison::run(arguments);
}
}  // namespace BenchmarkModes
