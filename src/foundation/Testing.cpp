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
  if (!url.isValid() || url.scheme() != u"http" || !address.startsWith(u"http://")) return false;
  // The host as written: the parser also reads "127.1", "2130706433" or "LOCALHOST" as the
  // loopback, and those are not the two accepted names.
  QStringView authority = QStringView(address).mid(7);
  for (const QChar end : {u'/', u'?', u'#'})
    if (const qsizetype at = authority.indexOf(end); at >= 0) authority = authority.left(at);
  if (const qsizetype at = authority.lastIndexOf(u'@'); at >= 0) authority = authority.mid(at + 1);
  if (const qsizetype colon = authority.indexOf(u':'); colon >= 0) authority = authority.left(colon);
  return (authority == u"127.0.0.1" || authority == u"localhost") && url.host() == authority;
}

void resetForTesting() {
  std::lock_guard lock(gLock);
  gHeadless.reset();
  gSuffix.reset();
  gIsolated.reset();
}
}  // namespace Testing
