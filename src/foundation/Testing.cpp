#include "foundation/Testing.h"

#include <QUrl>
#include <mutex>
#include <optional>

namespace {
std::mutex gLock;
std::optional<bool> gHeadless;
std::optional<QString> gSuffix;
std::optional<bool> gIsolated;
}  // namespace

namespace Testing {
bool controlEnabled() { return qgetenv("BREVANE_CONTROL") == "1"; }

bool isHeadless() {
  std::lock_guard lock(gLock);
  if (!gHeadless) gHeadless = qgetenv("BREVANE_HEADLESS") == "1";
  return *gHeadless;
}

QString storeSuffix() {
  std::lock_guard lock(gLock);
  if (!gSuffix) gSuffix = QString::fromUtf8(qgetenv("BREVANE_STORE_SUFFIX"));
  return *gSuffix;
}

bool isolated() {
  {
    std::lock_guard lock(gLock);
    if (gIsolated) return *gIsolated;
  }
  const bool value = !storeSuffix().isEmpty() || controlEnabled() || isHeadless();
  std::lock_guard lock(gLock);
  if (!gIsolated) gIsolated = value;
  return *gIsolated;
}

bool isTestEndpoint(const QString& address) {
  if (!controlEnabled()) return false;
  const QUrl url(address, QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != u"http") return false;
  const QString host = url.host();
  return host == u"127.0.0.1" || host == u"localhost";
}

void resetForTesting() {
  std::lock_guard lock(gLock);
  gHeadless.reset();
  gSuffix.reset();
  gIsolated.reset();
}
}  // namespace Testing
