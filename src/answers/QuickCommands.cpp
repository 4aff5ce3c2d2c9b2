#include "answers/QuickCommands.h"

#include "answers/Conversions.h"

namespace QuickCommands {
QList<SearchResult> merge(QList<SearchResult> results, const QString& query) {
  Q_UNUSED(query);
  // No provider adds rows yet: the list stays as the engine built it.
  return results;
}

Outcome activate(const SearchResult& row) {
  // The pending currency row fetches nothing and copies nothing: it says why no rate is shown.
  if (row.id.startsWith(u"qc:fx:")) return Outcome::stay(Conversions::pendingStatus());
  return Outcome::stay(QString());
}
}  // namespace QuickCommands
