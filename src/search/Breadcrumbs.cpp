#include "search/Breadcrumbs.h"

#include <mutex>

namespace {
std::mutex lock;
std::function<QString(const QString&)> maker;
}  // namespace

namespace Breadcrumbs {
void install(std::function<QString(const QString& folder)> make) {
  std::lock_guard guard(lock);
  maker = std::move(make);
}

QString of(const QString& folder) {
  std::function<QString(const QString&)> make;
  {
    std::lock_guard guard(lock);
    make = maker;
  }
  return make ? make(folder) : folder;
}

QString ofParent(const QString& path) {
  const qsizetype slash = path.lastIndexOf(u'/');
  return of(slash <= 0 ? QStringLiteral("/") : path.left(slash));
}
}  // namespace Breadcrumbs
