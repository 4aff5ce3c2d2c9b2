#include "engine/EngineServices.h"

#include "answers/Calculator.h"
#include "search/AppCatalog.h"
#include "search/BrowserSearch.h"
#include "search/Frecency.h"
#include "updates/UsageData.h"

EngineServices EngineServices::none() { return EngineServices{}; }

EngineServices EngineServices::standard() {
  EngineServices s;
  s.applications = [](const QByteArray& folded, int limit) {
    return AppCatalog::shared().search(folded, limit, Frecency::shared());
  };
  s.recentPaths = [](int limit) { return Frecency::shared().topPaths(limit); };
  s.recordUse = [](const QString& path) { Frecency::shared().record(path); };
  s.browserHistory = [](const QString& q, int limit) { return BrowserSearch::results(q, limit); };
  s.browserActivate = [](const SearchResult& row) { return BrowserSearch::activate(row); };
  s.calculator = [](const QString& q) { return Calculator::evaluate(q); };
  s.recordUsage = [](const QString& event) {
    if (const auto e = UsageData::eventFromRaw(event)) UsageData::shared().record(*e);
  };
  s.recordSearchLatency = [](qint64 microseconds) { UsageData::shared().recordSearchLatency(microseconds); };
  return s;
}
