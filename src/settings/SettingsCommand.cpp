/*
 * Scores an already folded query against four fixed names and, if one of them matches, returns a
 * single hint row ranked by the best score.
 */
#include "settings/SettingsCommand.h"

#include <array>

#include "foundation/TextFolding.h"
#include "search/Matcher.h"

namespace SettingsCommand {
namespace {
struct Name {
  QByteArray normalized;
  uint32_t mask = 0;
};

// Folded once, with the locale of the first search; the table never changes afterwards.
const std::array<Name, 4>& names() {
  // C++ runs this initializer once even when threads race to it, and the table is const
  // afterwards, so searches can read it without a lock.
  static const std::array<Name, 4> table = [] {
    std::array<Name, 4> built;
    const char* const words[] = {"brevane settings", "settings", "preferences", "shortcut"};
    for (size_t i = 0; i < built.size(); ++i) {
      built[i].normalized = TextFolding::foldedBytes(QString::fromLatin1(words[i]));
      built[i].mask = Matcher::letterMask(built[i].normalized);
    }
    return built;
  }();
  return table;
}
}  // namespace

std::optional<SearchResult> result(const QByteArray& folded) {
  if (folded.isEmpty()) return std::nullopt;
  const Matcher::Query query(folded);
  double best = 0;
  for (const Name& name : names()) best = std::max(best, Matcher::score(query, name.mask, name.normalized));
  if (best <= 0) return std::nullopt;
  SearchResult row;
  row.id = QStringLiteral("hint:settings");
  row.title = QStringLiteral("Brevane Settings");
  row.subtitle = QStringLiteral("Shortcut, assistant and privacy");
  row.kind = ResultKind::hint;
  // The factor lifts this row relative to its plain match score: a best score of 0.5 becomes 0.8.
  row.score = 1.6 * best;
  return row;
}
}  // namespace SettingsCommand
