// Emoji and symbol rows: the explicit queries, the bare-word lookup and the recent picks.
#include "answers/EmojiPicker.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>

#include "answers/EmojiTables.h"
#include "answers/PickHistoryFile.h"
#include "foundation/Characters.h"
#include "foundation/PrivateStore.h"
#include "foundation/Text.h"

namespace EmojiPicker {
namespace {
// Turns typed text into rows of emoji and symbols, and keeps a short list of characters picked
// lately. results() handles the explicit queries: with no word to look for it uses listing(),
// otherwise search(), and both end in row(). bareWordResults() does its own smaller lookup for
// ordinary words and gives up when the catalogue is not built yet. The two lookups share the
// prefix walk over a sorted index and the final sort, and both add points for recent picks. Those
// picks live in one shared State, read from disk on first use and changed by remember(), which
// saves the list again.
constexpr int kSearchLimit = 40;
constexpr int kEmojiListingLimit = 40;
constexpr int kSymbolListingLimit = 80;
constexpr int kBareWordLimit = 3;
constexpr int kRecentLimit = 24;
const QString kSeparator = QStringLiteral("  \u00b7  ");

struct State {
  // Newest first, because remember() prepends and both listing() and the saved file keep that
  // order.
  QStringList recent;
  QSet<QString> recentSet;  // the same characters, for the ranking's look-ups
  bool recentLoaded = false;
  QString firstBareWord = QStringLiteral("none yet");
};

// Allocated once and never deleted, so references handed out by recent() stay valid even while
// other statics are destroyed at exit.
State& state() {
  static State* s = new State;
  return *s;
}

PickHistoryFile& file() {
  static PickHistoryFile* f = new PickHistoryFile(QStringLiteral("emoji-recent.json"), QStringLiteral("brevane.emoji.io"));
  return *f;
}

const QStringList& recentPicks() {
  State& s = state();
  if (!s.recentLoaded) {
    // Set before the read, so a missing or rejected file counts as an empty list and is not tried
    // again on every keystroke.
    s.recentLoaded = true;
    file().loadOnce([&](const QByteArray& bytes) {
      const QJsonDocument document = QJsonDocument::fromJson(bytes);
      if (!document.isArray()) return false;
      // Collected in a local list first: one element that is not a string rejects the whole file
      // and leaves the shared list untouched.
      QStringList list;
      for (const QJsonValue& value : document.array()) {
        if (!value.isString()) return false;
        list << value.toString();
      }
      s.recent = list.mid(0, kRecentLimit);
      s.recentSet = QSet<QString>(s.recent.begin(), s.recent.end());
      return true;
    });
  }
  return s.recent;
}

const QSet<QString>& recentSet() {
  // Called for its side effect: the set is filled only by the load, so reading it first would miss
  // the saved picks.
  recentPicks();
  return state().recentSet;
}

SearchResult row(const Entry& entry) {
  SearchResult r;
  // The "s:" part is what icon() later reads to tell a symbol from an emoji, so the two must
  // change together.
  r.id = QStringLiteral("qc:emoji:") + (entry.isSymbol ? QStringLiteral("s:") : QString()) + entry.character;
  r.title = entry.name;
  r.subtitle = (entry.isSymbol ? QStringLiteral("Symbol") : QStringLiteral("Emoji")) +
               (recentSet().contains(entry.character) ? QStringLiteral(", used recently") : QString()) + kSeparator +
               QStringLiteral("Enter to copy");
  r.kind = ResultKind::command;
  r.payload = entry.character;
  return r;
}

QList<SearchResult> listing(bool symbolsOnly) {
  const CatalogPtr all = catalog();
  QList<SearchResult> rows;
  QSet<int> listed;
  const int limit = symbolsOnly ? kSymbolListingLimit : kEmojiListingLimit;
  const auto add = [&](int index) {
    // Duplicates are caught by entry index, so a popular emoji that was already listed as a recent
    // pick does not take a second place.
    if (rows.size() >= limit || listed.contains(index)) return;
    listed.insert(index);
    rows << row(all->entries[size_t(index)]);
  };
  for (const QString& character : recentPicks()) {
    const int index = all->byCharacter.value(character, -1);
    // A saved character the catalogue does not hold is skipped. Without symbolsOnly, recent
    // symbols are listed among the emoji too.
    if (index < 0 || (symbolsOnly && !all->entries[size_t(index)].isSymbol)) continue;
    add(index);
  }
  if (symbolsOnly) {
    for (int i = 0; i < int(all->entries.size()); ++i)
      if (all->entries[size_t(i)].isSymbol) add(i);
  } else {
    for (const QString& character : EmojiTables::popular())
      if (const int index = all->byCharacter.value(character, -1); index >= 0) add(index);
  }
  return rows;
}

// The entries whose word in the index equals the term (exact) or begins with it.
template <typename Visit>
void forWordsBeginning(const std::vector<std::pair<QString, int>>& index, const QString& term, Visit visit) {
  // The index is sorted by word, so all words beginning with the term sit side by side, starting
  // at the first word not less than it. The walk ends at the first word without the prefix; a word
  // of the same length as the term is an exact match.
  auto it = std::lower_bound(index.begin(), index.end(), term,
                             [](const std::pair<QString, int>& item, const QString& key) { return item.first < key; });
  for (; it != index.end() && it->first.startsWith(term); ++it) visit(it->second, it->first.size() == term.size());
}

struct Scored {
  int index;
  double score;
};

void sortScored(std::vector<Scored>& scored) {
  std::sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
    // Ties fall back to catalogue order. search() fills the list from a hash, whose order may
    // vary, so without this equal scores could change places between runs.
    if (a.score != b.score) return a.score > b.score;
    return a.index < b.index;
  });
}

bool allLetters(const QString& word) {
  // Whole code points are tested, since a letter outside the basic plane would otherwise be seen
  // as two surrogates and fail.
  for (const uint c : word.toUcs4())
    if (!QChar::isLetter(c)) return false;
  return true;
}

void noteFirstBareWord(qint64 elapsedNanoseconds, int found, bool ready) {
  State& s = state();
  if (s.firstBareWord != u"none yet") return;
  s.firstBareWord = QString::number(elapsedNanoseconds / 1000) + QStringLiteral(" \u00b5s, ") + QString::number(found) +
                    QStringLiteral(" emoji, catalog ") + (ready ? QStringLiteral("ready") : QStringLiteral("still building"));
}
}  // namespace

std::optional<QList<SearchResult>> results(const QString& query) {
  const QString q = Text::trimBlanks(query.toLower());
  if (q == u"emoji" || q == u"emojis") return listing(false);
  if (q == u"symbol" || q == u"symbols") return listing(true);
  QString rest;
  bool symbolsOnly = false;
  if (q.startsWith(u':') && Characters::count(q) > 1) {
    // Text such as ":)" or "::" is left to other handlers; ":smile" goes on with "smile".
    if (!QChar::isLetterOrNumber(q.toUcs4().value(1))) return std::nullopt;
    rest = q.mid(1);
  } else if (q.startsWith(u"emoji ")) {
    rest = q.mid(6);
  } else if (q.startsWith(u"symbol ") || q.startsWith(u"symbols ")) {
    // Cutting after the first space serves both "symbol " and "symbols ".
    rest = q.mid(q.indexOf(u' ') + 1);
    symbolsOnly = true;
  } else {
    return std::nullopt;
  }
  static const QRegularExpression cuts(QStringLiteral("[ :_-]"));
  // ":thumbs_up:" gives "thumbs" and "up". A rest made only of separators, as in "emoji -", gives
  // no terms and shows the plain listing.
  const QStringList terms = rest.split(cuts, Qt::SkipEmptyParts);
  if (terms.isEmpty()) return listing(symbolsOnly);
  QList<SearchResult> rows;
  for (const Entry& entry : search(terms, symbolsOnly)) rows << row(entry);
  if (rows.isEmpty()) {
    SearchResult none;
    none.id = QStringLiteral("qc:emoji:none");
    none.title = QStringLiteral("No emoji or symbol named ") + rest;
    none.subtitle = QStringLiteral("Try another word, such as heart, arrow or command");
    none.kind = ResultKind::command;
    rows << none;
  }
  return rows;
}

QList<Entry> search(const QStringList& terms, bool symbolsOnly) {
  const CatalogPtr all = catalog();
  // Points per entry for the terms so far; an entry missing a term drops out.
  QHash<int, double> points;
  // Needed because an empty points table means "no filter yet" for the first term but "nothing
  // left" after it.
  bool first = true;
  for (const QString& term : terms) {
    QHash<int, double> matched;
    forWordsBeginning(all->words, term, [&](int index, bool exact) {
      if (symbolsOnly && !all->entries[size_t(index)].isSymbol) return;
      if (!first && !points.contains(index)) return;
      // Keeps the best match per term instead of a sum: for "heart", an entry with both "heart"
      // and "hearts" gets 3, not 5.
      double& best = matched[index];
      best = std::max(best, exact ? 3.0 : 2.0);
    });
    if (!first) {
      for (auto it = matched.begin(); it != matched.end(); ++it) it.value() += points.value(it.key());
    }
    points = std::move(matched);
    first = false;
    if (points.isEmpty()) return {};
  }
  // Joined with spaces, so a query typed as "thumbs_up" can still equal the name "thumbs up".
  const QString joined = terms.join(u' ');
  const QSet<QString>& recents = recentSet();
  std::vector<Scored> scored;
  scored.reserve(size_t(points.size()));
  for (auto it = points.constBegin(); it != points.constEnd(); ++it) {
    const Entry& e = all->entries[size_t(it.key())];
    // Shorter names rank higher. An exact match on a two-word popular name scores 3 - 0.2 + 1 =
    // 3.8.
    double score = it.value() - 0.1 * double(e.name.split(u' ', Qt::SkipEmptyParts).size());
    if (e.lowerName == joined) score += 2;
    if (e.isPopular) score += 1;
    // Large enough for a single term to lift a recent prefix match on a two-word name (2 - 0.2 + 5
    // = 6.8) above an exact, popular, full-name match (3 - 0.1 + 2 + 1 = 5.9).
    if (recents.contains(e.character)) score += 5;
    scored.push_back({it.key(), score});
  }
  sortScored(scored);
  QList<Entry> out;
  for (size_t i = 0; i < scored.size() && out.size() < kSearchLimit; ++i) out << all->entries[size_t(scored[i].index)];
  return out;
}

QList<SearchResult> bareWordResults(const QString& query) {
  const QString w = Text::trimBlanks(query.toLower());
  // The length check also keeps out the empty string, for which allLetters() would answer true.
  if (Characters::count(w) < 3 || !allLetters(w)) return {};
  QElapsedTimer timer;
  timer.start();
  const CatalogPtr all = builtCatalog();
  if (!all) {
    noteFirstBareWord(timer.nsecsElapsed(), 0, false);
    return {};
  }
  // An entry may hold several words that begin with w ("heart", "hearts"): its best counts.
  std::vector<Scored> hits;
  forWordsBeginning(all->emojiNameWords, w, [&](int index, bool exact) { hits.push_back({index, exact ? 2.0 : 1.0}); });
  // Groups the hits by entry with the best score first, so the loop below can keep the first hit
  // of each entry and skip its neighbours.
  std::sort(hits.begin(), hits.end(), [](const Scored& a, const Scored& b) {
    return a.index != b.index ? a.index < b.index : a.score > b.score;
  });
  const QSet<QString>& recents = recentSet();
  std::vector<Scored> scored;
  for (size_t i = 0; i < hits.size(); ++i) {
    if (i > 0 && hits[i].index == hits[i - 1].index) continue;
    const Entry& e = all->entries[size_t(hits[i].index)];
    double score = hits[i].score - 0.1 * double(e.nameWords.size());
    if (e.lowerName == w) score += 2;
    if (e.isPopular) score += 1;
    if (!recents.isEmpty() && recents.contains(e.character)) score += 5;
    scored.push_back({hits[i].index, score});
  }
  sortScored(scored);
  QList<SearchResult> rows;
  for (size_t i = 0; i < scored.size() && rows.size() < kBareWordLimit; ++i) rows << row(all->entries[size_t(scored[i].index)]);
  noteFirstBareWord(timer.nsecsElapsed(), int(rows.size()), true);
  return rows;
}

QuickCommands::Icon icon(const SearchResult& r) {
  // The row saying nothing was found has no payload, so it gets the general picture instead of a
  // glyph.
  if (r.payload) return QuickCommands::Glyph{*r.payload, !r.id.startsWith(u"qc:emoji:s:")};
  return ResultIcon::symbol(QStringLiteral("face.smiling"));
}

void remember(const QString& character) {
  // Loads the saved picks before changing them; otherwise the save below would replace the older
  // picks with this one alone.
  recentPicks();
  QStringList& list = state().recent;
  // Removing first moves a repeated pick to the front instead of listing it twice.
  list.removeAll(character);
  list.prepend(character);
  while (list.size() > kRecentLimit) list.removeLast();
  // Rebuilt from the trimmed list, so a character that just dropped off the end loses its recent
  // bonus as well.
  state().recentSet = QSet<QString>(list.begin(), list.end());
  QJsonArray array;
  for (const QString& c : list) array.append(c);
  file().save(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

const QStringList& recent() { return recentPicks(); }

QString recentPath() { return file().path(); }

QString recentPermissions() {
  file().flush();
  return PrivateStore::permissions(recentPath());
}

QString firstBareWord() { return state().firstBareWord; }

void resetForTesting() {
  State& s = state();
  s.recent.clear();
  s.recentSet.clear();
  // Marked as loaded so that the next look-up starts from the empty list instead of reading the
  // saved file.
  s.recentLoaded = true;
  s.firstBareWord = QStringLiteral("none yet");
}
}  // namespace EmojiPicker
