/*
 * Turns a SmartQuery into a metadata filter and a list of root folders, starts one MetadataQuery
 * with them, and hands the rows to the caller's completion. run() ends the previous search, then
 * stores the completion, the limit and the new query. deliver() is reached from the query's
 * callback or from a timeout, whichever comes first, and ends in cancel(), so the later arrival
 * finds no query and does nothing. The static helpers clean the terms, extensions and folders
 * before the query sees them.
 */
#include "search/SpotlightSearch.h"

#include <QUrl>

#include "foundation/BrevaneLog.h"
#include "foundation/Characters.h"
#include "foundation/CatchException.h"
#include "foundation/DateStyles.h"
#include "foundation/MainThread.h"
#include "foundation/TextFolding.h"
#include "search/Breadcrumbs.h"
#include "search/FolderGate.h"

namespace {
bool keeps(char32_t c) {
  if (c == u' ' || c == u'-' || c == u'_' || c == u'.') return true;
  switch (QChar::category(c)) {
    case QChar::Letter_Uppercase: case QChar::Letter_Lowercase: case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier: case QChar::Letter_Other:
    case QChar::Mark_NonSpacing: case QChar::Mark_SpacingCombining: case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit: case QChar::Number_Letter: case QChar::Number_Other:
      return true;
    default:
      return false;
  }
}

// The folders a scope list stands for.
QStringList folders(const QStringList& scopes) {
  QStringList out;
  for (const QString& s : scopes) {
    if (s == SpotlightSearch::kHomeScope) out << QDir::homePath();
    else out << QUrl(s).toLocalFile().chopped(s.endsWith(u'/') && s.size() > 8 ? 1 : 0);
  }
  return out;
}
}  // namespace

SpotlightSearch::~SpotlightSearch() { cancel(); }

std::optional<QString> SpotlightSearch::sanitize(const QString& text) {
  QString kept;
  // Walked by code point, so a letter stored as two surrogates is judged once, as a letter, and
  // not dropped as two halves.
  for (char32_t c : text.toUcs4())
    if (keeps(c)) kept += QString::fromUcs4(&c, 1);
  // Spaces are the only white space kept.
  kept = kept.trimmed();
  const qsizetype length = Characters::count(kept);
  if (length < 2 || length > 60) return std::nullopt;
  return kept;
}

std::optional<MetadataFilter> SpotlightSearch::predicate(const SmartQuery& query) {
  MetadataFilter filter;
  for (const QString& t : query.terms) {
    if (filter.terms.size() >= 6) break;
    if (const auto s = sanitize(t)) filter.terms.append({TextFolding::folded(*s), query.searchContents});
  }
  for (const QString& e : query.extensions) {
    if (filter.extensions.size() >= 5) break;
    const auto s = sanitize(e);
    if (!s) continue;
    // The dots go after the length check, so ".pdf" becomes "pdf"; a text of dots alone passes
    // sanitize() and is dropped by the empty test below.
    QString bare = *s;
    bare.remove(u'.');
    if (!bare.isEmpty()) filter.extensions << TextFolding::folded(bare);
  }
  if (query.after) filter.after = SmartQueryDates::dateOnly(*query.after);
  if (query.before) filter.before = SmartQueryDates::dateOnly(*query.before);
  if (filter.terms.isEmpty() && filter.extensions.isEmpty() && !filter.after && !filter.before) return std::nullopt;
  return filter;
}

QStringList SpotlightSearch::validScopes(const QStringList& given) {
  QStringList scopes;
  for (qsizetype i = 0; i < given.size() && i < 6; ++i) {
    QString folder = given[i];
    if (folder.startsWith(u'~')) folder = QDir::homePath() + folder.mid(1);
    if (folder.isEmpty() || !folder.startsWith(u'/')) continue;
    // The folders come from an assistant's reply: one that is, or leads by ".." or a link into, a
    // protected folder the user has not opened to the program is not searched.
    folder = QDir::cleanPath(folder);
    const QFileInfo info(folder);
    // Existence is tested before the gate because canonicalFilePath() is empty for a path that
    // does not exist.
    if (!info.exists() || !info.isDir()) continue;
    if (!FolderGate::mayList(folder) || !FolderGate::mayList(info.canonicalFilePath())) continue;
    QString address = QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded);
    // cleanPath() has removed a trailing slash from all but the root, so "/tmp" gains one here and
    // "/" does not get a second.
    if (!address.endsWith(u'/')) address += u'/';
    scopes << address;
  }
  if (scopes.isEmpty()) scopes << kHomeScope;
  return scopes;
}

QString SpotlightSearch::subtitle(const QString& path, const std::optional<QDateTime>& modified) {
  const QString crumb = Breadcrumbs::ofParent(path);
  if (!modified || !modified->isValid()) return crumb;
  return DateStyles::mediumDate(modified->date()) + QStringLiteral("  \u00b7  ") + crumb;
}

void SpotlightSearch::run(const SmartQuery& query, int limit, Completion completion) {
  cancel();
  std::optional<MetadataFilter> filter;
  QString failure;
  const bool built = BrevaneCatchException([&] { filter = predicate(query); }, &failure);
  if (!built || !filter) {
    BrevaneLog::trace(QStringLiteral("could not build a Spotlight filter:"),
                      built ? QStringLiteral("no matching terms") : failure);
    completion({});
    return;
  }
  const QStringList roots = folders(validScopes(query.folders));
  completion_ = std::move(completion);
  limit_ = limit;
  // alive_ dies with this object, so a callback that arrives afterwards fails to lock it and never
  // touches a dead "this".
  std::weak_ptr<int> alive = alive_;
  std::shared_ptr<MetadataQuery> started;
  const bool ok = BrevaneCatchException(
      [&] {
        started = MetadataQuery::start(roots, *filter, limit, [this, alive] {
          if (alive.lock()) deliver();
        });
      },
      &failure);
  if (!ok) {
    BrevaneLog::trace(QStringLiteral("spotlight rejected the filter:"),
                      failure.isEmpty() ? QStringLiteral("unknown") : failure);
    // Moved out before cancel() clears it and run last, when the search is already idle, so the
    // completion may start a new one.
    auto taken = std::move(completion_);
    cancel();
    if (taken) taken({});
    return;
  }
  query_ = started;
  std::weak_ptr<MetadataQuery> weakQuery = started;
  // The timer is not withdrawn when a search ends. It acts only if the query it was set for is
  // still the current one, and then delivers whatever has been found so far.
  MainThread::after(kTimeoutMs, [this, alive, weakQuery] {
    if (!alive.lock()) return;
    const auto q = weakQuery.lock();
    if (q && q == query_) deliver();
  });
}

void SpotlightSearch::deliver() {
  if (!query_) return;
  const QList<MetadataItem> items = query_->results();
  QList<SearchResult> rows;
  for (qsizetype i = 0; i < items.size() && i < limit_; ++i) {
    const MetadataItem& item = items[i];
    SearchResult row;
    row.id = item.path;
    row.title = item.name.isEmpty() ? item.path.mid(item.path.lastIndexOf(u'/') + 1) : item.name;
    row.subtitle = subtitle(item.path, item.contentChanged);
    row.path = item.path;
    row.kind = ResultKind::file;
    rows << row;
  }
  auto taken = std::move(completion_);
  cancel();
  if (taken) taken(rows);
}

void SpotlightSearch::cancel() {
  if (query_) query_->stop();
  query_.reset();
  completion_ = nullptr;
}
