// The clipboard history as launcher rows: every keystroke's search and the newest entries.
#include <algorithm>

#include "clipboard/ClipboardHistory.h"
#include "foundation/Characters.h"
#include "foundation/RelativeTime.h"
#include "foundation/TextFolding.h"
#include "search/Matcher.h"

namespace {
// Only this many leading characters of an entry are searched; makeSearchKey() marks those that
// were cut.
constexpr int kHaystackCharacters = 240;
// Both factors scale the match score, so pinned entries lead between equal matches: a score of 10
// becomes 8 pinned and 5.5 unpinned. An unpinned entry needs a score about 1.45 times as high to
// overtake.
constexpr double kPinnedFactor = 0.8;
constexpr double kUnpinnedFactor = 0.55;
const QString kSeparator = QStringLiteral("  \u00B7  ");

// The words of a folded query, split at blanks.
QList<QByteArrayView> wordsOf(const QByteArray& folded) {
  // The views point into the query's bytes, which must outlive them.
  QList<QByteArrayView> words;
  qsizetype start = -1;
  // Runs one step past the end, treated as a blank, so that the last word is closed too. The size
  // test comes first and keeps that index from being read.
  for (qsizetype i = 0; i <= folded.size(); ++i) {
    const bool blank = i == folded.size() || Matcher::isWhiteSpace(static_cast<unsigned char>(folded[i]));
    if (blank && start >= 0) words << QByteArrayView(folded).sliced(start, i - start);
    if (blank) start = -1;
    else if (start < 0) start = i;
  }
  return words;
}
}  // namespace

// Folds the start of the entry and derives the letter mask from the same bytes, so the two agree
// when scored. byWords is set when text was cut off; the words are then still looked for in the
// kept part only.
std::shared_ptr<const ClipboardHistory::SearchKey> ClipboardHistory::makeSearchKey(const Item& item) {
  auto key = std::make_shared<SearchKey>();
  const QString haystack = item.searchHaystack();
  const QString searched = Characters::first(haystack, kHaystackCharacters);
  key->folded = TextFolding::foldedBytes(searched);
  key->mask = Matcher::letterMask(key->folded);
  key->byWords = searched.size() < haystack.size();
  return key;
}

QList<SearchResult> ClipboardHistory::search(const QByteArray& foldedQuery, int limit) const {
  if (foldedQuery.isEmpty() || limit <= 0) return {};
  const QList<Item> list = items();
  const Matcher::Query query(foldedQuery);
  // Letters in order turn up somewhere in most long texts, so a long entry is found only by the
  // query's words themselves, as the clipboard view finds entries.
  const QList<QByteArrayView> words = wordsOf(foldedQuery);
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
    // Each word must occur unbroken, in any order; passing only admits the entry to the scoring
    // below.
    if (key->byWords && !std::all_of(words.begin(), words.end(),
                                     [&](QByteArrayView word) { return key->folded.contains(word); }))
      continue;
    const double score = Matcher::score(query, key->mask, key->folded);
    if (score <= 0) continue;
    kept.push_back({i, score * (item.pinned ? kPinnedFactor : kUnpinnedFactor)});
  }
  // Stable, so entries with equal scores keep their order in the history. The limit is applied
  // after sorting, so that it keeps the best matches and not the first found.
  std::stable_sort(kept.begin(), kept.end(), [](const Scored& a, const Scored& b) { return a.score > b.score; });
  QList<SearchResult> rows;
  for (const Scored& entry : kept) {
    if (rows.size() >= limit) break;
    rows << result(list.at(entry.index), entry.score);
  }
  return rows;
}

// Undoes the "clip:" prefix that result() puts before the entry's id; rows from elsewhere and
// entries since removed give false.
bool ClipboardHistory::foundByWords(const QString& rowId) const {
  static const QString prefix = QStringLiteral("clip:");
  if (!rowId.startsWith(prefix)) return false;
  const std::optional<Item> found = item(rowId.mid(prefix.size()));
  if (!found) return false;
  return (found->searchKey ? found->searchKey : makeSearchKey(*found))->byWords;
}

QList<SearchResult> ClipboardHistory::recent(int limit) const {
  QList<Item> first;
  {
    // The lock covers only taking the entries; the rows are built after it is released. A negative
    // limit is raised to 0, since mid() would take a negative length as "all the rest".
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
  // For files the payload is every path, one per line, while row.path holds just the first.
  row.payload = item.kind == Kind::files ? item.filePaths.join(u'\n') : item.text;
  if (item.kind != Kind::files && !item.sourceApp.isEmpty())
    row.icon = ResultIcon::appNamed(item.sourceApp, QStringLiteral("doc.on.clipboard"));
  return row;
}
