// The clipboard history as launcher rows: every keystroke's search and the newest entries.
#include <algorithm>

#include "clipboard/ClipboardHistory.h"
#include "foundation/Characters.h"
#include "foundation/RelativeTime.h"
#include "foundation/TextFolding.h"
#include "search/Matcher.h"

namespace {
constexpr int kHaystackCharacters = 240;
constexpr double kPinnedFactor = 0.8;
constexpr double kUnpinnedFactor = 0.55;
const QString kSeparator = QStringLiteral("  \u00B7  ");
}  // namespace

std::shared_ptr<const ClipboardHistory::SearchKey> ClipboardHistory::makeSearchKey(const Item& item) {
  auto key = std::make_shared<SearchKey>();
  key->folded = TextFolding::foldedBytes(Characters::first(item.searchHaystack(), kHaystackCharacters));
  key->mask = Matcher::letterMask(key->folded);
  return key;
}

QList<SearchResult> ClipboardHistory::search(const QByteArray& foldedQuery, int limit) const {
  if (foldedQuery.isEmpty() || limit <= 0) return {};
  const QList<Item> list = items();
  const Matcher::Query query(foldedQuery);
  struct Scored {
    qsizetype index;
    double score;
  };
  std::vector<Scored> kept;
  for (qsizetype i = 0; i < list.size(); ++i) {
    const Item& item = list.at(i);
    // Entries put in since the last mutation pass carry their key already; this only guards a
    // list read before the start-up pass made them.
    const std::shared_ptr<const SearchKey> key = item.searchKey ? item.searchKey : makeSearchKey(item);
    const double score = Matcher::score(query, key->mask, key->folded);
    if (score <= 0) continue;
    kept.push_back({i, score * (item.pinned ? kPinnedFactor : kUnpinnedFactor)});
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Scored& a, const Scored& b) { return a.score > b.score; });
  QList<SearchResult> rows;
  for (const Scored& entry : kept) {
    if (rows.size() >= limit) break;
    rows << result(list.at(entry.index), entry.score);
  }
  return rows;
}

QList<SearchResult> ClipboardHistory::recent(int limit) const {
  QList<Item> first;
  {
    std::lock_guard guard(lock_);
    first = items_.mid(0, std::max(limit, 0));
  }
  QList<SearchResult> rows;
  rows.reserve(first.size());
  for (const Item& item : first) rows << result(item, 0);
  return rows;
}

SearchResult ClipboardHistory::result(const Item& item, double score) {
  SearchResult row;
  row.id = QStringLiteral("clip:") + item.id;
  row.title = item.displayTitle();
  QStringList parts{QStringLiteral("Clipboard")};
  if (item.pinned) parts << QStringLiteral("Pinned");
  if (item.kind == Kind::image) parts << QStringLiteral("Image");
  if (item.kind == Kind::files) parts << (item.filePaths.size() == 1 ? QStringLiteral("File") : QStringLiteral("Files"));
  if (!item.sourceApp.isEmpty()) parts << item.sourceApp;
  parts << RelativeTime::abbreviated(item.copiedAt, QDateTime::currentDateTimeUtc());
  row.subtitle = parts.join(kSeparator);
  if (item.kind == Kind::files && !item.filePaths.isEmpty()) row.path = item.filePaths.first();
  row.kind = ResultKind::clipboard;
  row.score = score;
  row.payload = item.kind == Kind::files ? item.filePaths.join(u'\n') : item.text;
  if (item.kind != Kind::files && !item.sourceApp.isEmpty())
    row.icon = ResultIcon::appNamed(item.sourceApp, QStringLiteral("doc.on.clipboard"));
  return row;
}
