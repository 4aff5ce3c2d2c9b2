#include "engine/EngineServices.h"

#include "search/AppCatalog.h"
#include "search/Frecency.h"

EngineServices EngineServices::none() { return EngineServices{}; }

EngineServices EngineServices::standard() {
  EngineServices s;
  s.applications = [](const QByteArray& folded, int limit) {
    return AppCatalog::shared().search(folded, limit, Frecency::shared());
  };
  s.recentPaths = [](int limit) { return Frecency::shared().topPaths(limit); };
  s.recordUse = [](const QString& path) { Frecency::shared().record(path); };
  return s;
}
