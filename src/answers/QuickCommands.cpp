#include "answers/QuickCommands.h"

#include <QHash>

#include "answers/Conversions.h"

namespace QuickCommands {
namespace {
const QString kNavigation = QStringLiteral("qc:nav:");
const QStringList kFamilies{kNavigation, QStringLiteral("qc:win:"), QStringLiteral("qc:inline:")};

QHash<QString, Family>& families() {
  static QHash<QString, Family> registered;
  return registered;
}

const Family* familyOf(const QString& id) {
  for (const QString& prefix : kFamilies) {
    if (!id.startsWith(prefix)) continue;
    const auto it = families().constFind(prefix);
    return it == families().constEnd() ? nullptr : &*it;
  }
  return nullptr;
}
}  // namespace

void setFamily(const QString& prefix, Family family) { families().insert(prefix, std::move(family)); }

QList<SearchResult> merge(QList<SearchResult> results, const QString& query) {
  const Family* navigation = familyOf(kNavigation);
  const QList<SearchResult> extra = navigation && navigation->results ? navigation->results(query) : QList<SearchResult>();
  if (extra.isEmpty()) return results;
  // Behind an application whose title begins with the query, which the user is most likely after.
  qsizetype at = 0;
  if (!results.isEmpty() && results.first().kind == ResultKind::application &&
      results.first().title.toLower().startsWith(query.toLower()))
    at = 1;
  for (qsizetype i = 0; i < extra.size(); ++i) results.insert(at + i, extra[i]);
  return results;
}

Outcome activate(const SearchResult& row) {
  // The pending currency row fetches nothing and copies nothing: it says why no rate is shown.
  if (row.id.startsWith(u"qc:fx:")) return Outcome::stay(Conversions::pendingStatus());
  if (const Family* family = familyOf(row.id); family && family->activate) return family->activate(row);
  return Outcome::stay(QString());
}

QString label(const SearchResult& row) {
  if (const Family* family = familyOf(row.id); family && family->label) return family->label(row);
  return QStringLiteral("Command");
}

Icon icon(const SearchResult& row) {
  if (const Family* family = familyOf(row.id); family && family->icon) return family->icon(row);
  return ResultIcon::symbol(QStringLiteral("command"));
}
}  // namespace QuickCommands
