#pragma once
// The emoji picker: a catalogue of every pickable emoji and symbol with its name and search
// words, built once in the background from the built-in tables, the system's English emoji name
// list (the Unicode data files, "emoji-test.txt") and a scan of the Unicode emoji blocks; the
// rows for explicit emoji queries ("emoji heart", "symbols arrow", ":smile") and for bare words;
// and the recently picked characters ("emoji-recent.json" in the private data folder).
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "answers/QuickCommands.h"
#include "foundation/SearchResult.h"

namespace EmojiPicker {
struct Entry {
  QString character;  // exactly as copied
  QString name;       // the display name ("Grinning Face")
  QStringList words;  // lower-case search words, no duplicates
  bool isSymbol = false;
  QStringList nameWords;  // the lower-case words of the source name, in order
  // Read on every keystroke, so worked out once: the display name in lower case, and whether the
  // character is one of the popular ones.
  QString lowerName;
  bool isPopular = false;
};

// The built catalogue: the entries in their order (symbols first, then emoji by code point),
// with the indexes the searches read.
struct Catalog {
  std::vector<Entry> entries;
  QHash<QString, int> byCharacter;  // the first entry of each character
  // (word, entry) sorted by word: every search word, and the name words of the emoji.
  std::vector<std::pair<QString, int>> words;
  std::vector<std::pair<QString, int>> emojiNameWords;
};
using CatalogPtr = std::shared_ptr<const Catalog>;

// ---- The catalogue ----
// Queues the build on "brevane.emoji" and returns at once. Called once after launch.
void warmCatalog();
// The catalogue, waiting for the build when it is not ready (never call it on "brevane.emoji").
CatalogPtr catalog();
// The catalogue when it is built, without waiting.
CatalogPtr builtCatalog();
// Builds a fresh catalogue from the given name list ("" for the system's), touching no state.
CatalogPtr buildCatalog(const QString& nameListPath = QString());
// "catalog: ready, N entries" or "catalog: building", then a line with the build report.
QString catalogState();
// The report of the first bare-word lookup ("none yet" before one).
QString firstBareWord();
// Lower case, cut at every character that is neither a letter nor a number.
QStringList split(const QString& text);
// Every space-separated word with an upper-case first letter and a lower-case rest.
QString capitalised(const QString& name);

// ---- Rows ----
// Nothing when the query is not an emoji query; else its rows (a search that finds nothing
// answers with one row saying so). May wait for the catalogue.
std::optional<QList<SearchResult>> results(const QString& query);
// Up to three emoji rows for a query of one word of three or more letters; never waits.
QList<SearchResult> bareWordResults(const QString& query);
// The best entries (at most 40) whose words match every term.
QList<Entry> search(const QStringList& terms, bool symbolsOnly);
QuickCommands::Icon icon(const SearchResult& row);

// ---- Recent picks (main thread) ----
void remember(const QString& character);
const QStringList& recent();
QString recentPath();
QString recentPermissions();  // waits for pending writes first

// Tests: a catalogue of their own (nothing: not built), and forgetting recents and the first
// bare-word report.
void setCatalogForTesting(CatalogPtr catalog);
void resetForTesting();
}  // namespace EmojiPicker
