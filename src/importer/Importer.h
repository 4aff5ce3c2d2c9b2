#pragma once
// The importer's model and its operations: other launchers' snippets and web-search shortcuts
// are first read into a plan in which every item already says what applying would do (added,
// clashing with an item already here, already here, or impossible with the reason), and only a
// confirmed plan is written into the snippet and quicklink stores.
//
// Export files come from outside: every reader caps the bytes it reads, the depth and size of
// what it parses and the entries it unpacks, and turns every failure into a sentence of the plan
// or a reason of an item. Nothing here throws or stops at a bad file. Main thread only.
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>

class QuicklinkStore;
class SnippetStore;

enum class ImportSource { raycast, alfred };

namespace ImportSources {
QString rawValue(ImportSource source);            // "raycast", "alfred"
QString displayName(ImportSource source);         // "Raycast", "Alfred"
std::optional<ImportSource> fromRaw(const QString& text);  // exact raw value only
const QList<ImportSource>& allCases();
}  // namespace ImportSources

struct ImportItem {
  enum class Kind { snippet, quicklink };
  struct Outcome {
    // `noRoom`: the item would carry its store past the bound. It cannot be brought across as the
    // plan stands, but is looked at again whenever the plan is resolved, as the store may have room
    // by then.
    enum class Case { add, duplicate, alreadyHere, cannot, noRoom };
    Case which = Case::add;
    QString text;  // the stored item's name (duplicate, alreadyHere) or the reason (cannot, noRoom)
    static Outcome add() { return {Case::add, {}}; }
    static Outcome duplicate(QString existing) { return {Case::duplicate, std::move(existing)}; }
    static Outcome alreadyHere(QString existing) { return {Case::alreadyHere, std::move(existing)}; }
    static Outcome cannot(QString reason) { return {Case::cannot, std::move(reason)}; }
    static Outcome noRoom(QString reason) { return {Case::noRoom, std::move(reason)}; }
    bool operator==(const Outcome&) const = default;
  };

  Kind kind = Kind::snippet;
  QString name;
  QString keyword;  // the snippet's trigger or the quicklink's keyword
  QString content;  // the snippet's text, or the address with "{query}" where the typed text goes
  QStringList notes;  // what was changed on the way in, lower-case phrases
  Outcome outcome;
  bool keywordWasMade = false;
  // A snippet to add whose trigger begins another snippet's, or that another's begins, here or
  // earlier in the import: the sentence the snippet editor says of such a pair. Only the shorter
  // expands as it is typed, yet both are snippets to choose in the panel, so it is added as the
  // editor adds it, with the sentence. Empty for every other item.
  QString overlap;
  // A snippet already here whose trigger expanded as it was typed until a shorter one that begins
  // it came in with the import: each is typed with the prefix (";sig", and ";si" for `by`).
  struct Stopped {
    QString name;
    QString typed;
    QString by;
    bool operator==(const Stopped&) const = default;
  };
  // Of a snippet to add, the snippets already here that its trigger stops from expanding.
  QList<Stopped> stops;
  // Of a snippet to add, whether it expands as it is typed once the whole import is in: not when
  // a shorter trigger, here or in the import, begins its own.
  bool expandsWhenTyped = true;
  bool operator==(const ImportItem&) const = default;
};

struct ImportPlan {
  ImportSource source = ImportSource::raycast;
  QStringList fileNames;
  QList<ImportItem> items;
  QStringList problems;  // one sentence per file that could not be read or held nothing usable

  QList<ImportItem> additions() const;
  QList<ImportItem> duplicates() const;
  QList<ImportItem> alreadyHere() const;
  QList<ImportItem> unconvertible() const;  // cannot, and no room
  QString fileDescription() const;
  // The snippets already here that stop expanding as they are typed once the additions are in.
  QList<ImportItem::Stopped> stopped() const;
};

struct ImportSummary {
  int snippetsAdded = 0;
  int quicklinksAdded = 0;
  int replaced = 0;
  int keptExisting = 0;
  int alreadyHere = 0;
  int unconvertible = 0;
  // Of the snippets added, those that do not expand as they are typed, since a shorter trigger
  // begins their own.
  int notExpanding = 0;
  // The snippets already here that the snippets added stop from expanding as they are typed.
  QList<ImportItem::Stopped> stopped;
  // Sentences for items the stores could not take (a store whose file could not be read keeps
  // it as it is and takes nothing); they follow the counts in `details`.
  QStringList problems;

  // What the result says beyond the counts, each a title and the rest of what it says, short
  // enough for a row: one for each snippet here that stopped expanding, one for the snippets
  // added that do not expand, one for each problem.
  struct Note {
    QString title;
    QString text;
    bool operator==(const Note&) const = default;
  };

  QString headline() const;
  // The counts of what was replaced, kept, already here or left out, as sentences.
  QString counts() const;
  QList<Note> notes() const;
  // Every note's sentences, the counts, then the problems.
  QString details() const;
  QString describe() const;
};

namespace Importer {
// The quicklink placeholder, where the typed text goes.
inline const QString queryPlaceholder = QStringLiteral("{query}");
// The note of a snippet whose trigger was made from its name.
inline const QString madeTriggerNote = QStringLiteral("trigger made from the name, because it had no keyword");

// ---- Shared by both readers ----
QStringList placeholders(const QString& text);
QString madeKeyword(const QString& name);
QString list(const QStringList& texts);
QString unique(const QString& keyword, const QSet<QString>& lowerCasedTaken);
QString unique(const QString& keyword, const std::function<bool(const QString& lowerCased)>& taken);
// The first letter or digit of each word of a name, lower-cased, at most twelve.
QString initials(const QString& name);
// Whether the text, with "{query}" filled, is an address with a scheme.
bool hasScheme(const QString& address);
// The whole file, when it is a regular file of at most `maxBytes`; `tooLarge` says when it was
// refused for its size.
std::optional<QByteArray> readFile(const QString& path, qint64 maxBytes, bool* tooLarge = nullptr);

// The most an export file may hold; a larger one is refused with a sentence, not read.
inline constexpr qint64 maxFileBytes = 16 * 1024 * 1024;
// The most items one plan takes; a file with more is read up to here and says so.
inline constexpr int maxItems = 20000;

// ---- Raycast's Export Snippets and Export Quicklinks files ----
void readRaycast(const QString& path, ImportPlan& plan);
ImportItem raycastSnippet(const QString& name, const QString& text, const QString& keyword);
ImportItem raycastQuicklink(const QString& name, const QString& link, const QString& openWith);

// ---- Alfred's snippet collections, preferences folder, web searches and share links ----
using Affix = std::pair<QString, QString>;  // the collection's trigger prefix and suffix
void readAlfred(const QString& path, ImportPlan& plan);
void readAlfredFolder(const QString& folder, ImportPlan& plan);
// Unpacks an archive into a new private temporary folder; nothing when it cannot be, or when an
// entry would land outside the folder, or the archive is larger than the caps allow.
std::optional<QString> unzip(const QString& archive);
Affix alfredAffix(const QString& folder);
std::optional<ImportItem> alfredSnippetFile(const QString& path, const Affix& affix);
ImportItem alfredSnippet(const QString& name, const QString& text, const QString& keyword, const Affix& affix);
QList<ImportItem> alfredCustomSearches(const QString& plistPath);
ImportItem alfredCustomSearch(const QString& name, const QString& keyword, const QString& url, bool plusSpaces,
                              bool enabled);
QList<ImportItem> alfredShareLinks(const QString& text);

// ---- Plans ----
// The stores a plan is resolved against and written into (the shared ones unless a test says).
struct Stores {
  SnippetStore& snippets;
  QuicklinkStore& quicklinks;
  static Stores shared();
};
ImportPlan plan(ImportSource source, const QStringList& files);
ImportPlan plan(ImportSource source, const QStringList& files, const Stores& stores);
// Sets each item's final outcome against the stores and the earlier items of the plan, and says
// of each snippet to add whether it overlaps another's trigger. A trigger made from a name is one
// that overlaps none where one can be found. Items that would carry a store past its bound cannot
// be brought across, and say so.
void resolve(ImportPlan& plan, const Stores& stores);
// Writes the plan into the stores. Each item is checked again against the stores as they are
// now, so changes made since the preview never leave two items answering to one keyword.
ImportSummary apply(const ImportPlan& plan, bool replacing, const Stores& stores);
ImportSummary apply(const ImportPlan& plan, bool replacing);
}  // namespace Importer
