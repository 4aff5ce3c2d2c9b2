#pragma once
// Snippets: named texts with placeholders that Brevane copies from a launcher row, types by a
// snippet's own shortcut or expands as the user types its trigger. The store keeps them in
// snippets.json, in the user's order, which is also the order of rows, lists and every tie.
//
// Every operation takes the store's lock, loads the file once per run, works on the list and
// queues the write of the whole file before it lets go, so writes land in the order the
// changes were made. Expansion and row building work on copies, outside the lock.
//
// Callers that change the list (the settings pane, the importer, the control channel) call
// `SnippetHotKeys::reload` afterwards so that shortcuts follow the change.
#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

#include "foundation/JsonListStore.h"
#include "foundation/SearchResult.h"

struct Snippet {
  QString id;       // a random upper-case UUID
  QString name;     // shown in rows, lists and reports
  QString trigger;  // typed after the expansion prefix; may be empty
  QString body;     // the text with placeholders
  QString hotkey;   // a shortcut's text form; empty for none
  bool pressReturn = false;
  bool operator==(const Snippet&) const = default;
};

// What a snippet's name and trigger may be: the one rule of the snippet editor and the importer.
namespace SnippetRules {
// A name is a row's title, not its text: longer ones are cut.
inline constexpr qsizetype kLongestName = 100;
// A trigger is typed as one word after the prefix, and the expander keeps only as many of the
// last typed characters as the longest trigger has.
inline constexpr qsizetype kLongestTrigger = 32;
// The name as stored: line breaks, tabs and other control characters become spaces, white space
// is trimmed at both ends, and the name is cut to `kLongestName` characters. `cut` (when given)
// says whether it was cut.
QString name(const QString& typed, bool* cut = nullptr);
// Why a trigger cannot be typed, as the end of a sentence ("its trigger holds white space …"),
// or nothing for one that can (an empty trigger is allowed: the snippet then has none).
std::optional<QString> triggerProblem(const QString& trigger);
// A trigger made from a name: its letters and digits, lower-cased, at most twelve (empty when
// the name has none).
QString triggerFromName(const QString& name);
// Of two triggers where one begins the other, only the shorter ever expands as the user types: the
// expander acts as soon as its last character is typed (and of two equal ones it takes one). The
// index of the first of `others` that stands so with `trigger`, compared as typed (case counts);
// nothing when none does or `trigger` is empty. Empty triggers are never typed and never count.
std::optional<qsizetype> overlapping(const QString& trigger, const QStringList& others);
// Why the two can never both expand, as the end of a sentence, each written after the prefix
// (";signoff begins with ;sig, which expands as soon as it is typed, so ;signoff never can").
QString overlapReason(const QString& trigger, const QString& other, const QString& prefix);
// The whole sentence the snippet editor and the importer say of such a pair: "Sign-off and Email
// signature can never both expand as they are typed: " and the reason, with its full stop.
QString overlapSentence(const QString& subject, const QString& otherName, const QString& trigger, const QString& other,
                        const QString& prefix);
}  // namespace SnippetRules

class SnippetStore {
 public:
  // The filled-in text and where the first "{cursor}" stood, in user-perceived characters from
  // the start of `text` (none when the body had no "{cursor}").
  struct Expansion {
    QString text;
    std::optional<qsizetype> cursorOffset;
    bool operator==(const Expansion&) const = default;
  };

  // What the last write of the file came to.
  using Save = StoreSave;

  // The most the file holds: far more than anyone types, and room for several large imports. A
  // change that would pass it is refused as it is asked for, with `tooLarge` to say so.
  static constexpr qint64 kMaxBytes = 64 * 1024 * 1024;
  qint64 bound() const { return store_.bound(); }
  QString tooLarge() const;
  // Room under the bound for snippets added one after another, and what a new one would take in
  // the file: an import's preview says so which of its snippets the bound will refuse.
  using Room = JsonListStore<Snippet>::Room;
  Room room() { return store_.room(); }
  qint64 sizeOfNew(const QString& name, const QString& trigger, const QString& body) const;

  static SnippetStore& shared();
  // A store over its own file (tests), holding at most `maxBytes`; the file is read on first use.
  explicit SnippetStore(QString file, qint64 maxBytes = kMaxBytes);
  SnippetStore(const SnippetStore&) = delete;
  SnippetStore& operator=(const SnippetStore&) = delete;

  // The four snippets a new user starts with; made once per run, each with its own identifier.
  static const QList<Snippet>& defaults();
  static QString newIdentifier();

  // Fills the placeholders, in this order, each everywhere it stands: "{date:long}",
  // "{datetime}", "{date}", "{time}", "{clipboard}" (the clipboard's text given); then the first
  // "{cursor}" is taken out and marks the cursor. Other words in braces stay as they are.
  static Expansion expand(const QString& body, const QDateTime& now, const QString& clipboard);
  static bool usesClipboard(const QString& body);
  // The expansion at this moment with the clipboard's plain text as it is now, handed to `done`
  // on the main thread: at once when the body asks for no clipboard or the copy is in memory (this
  // program's own), otherwise once the program holding the clipboard has answered. Nothing when
  // it did not answer (`Pasteboard::kUnanswered` says so). Main thread.
  static void expandNow(const QString& body, std::function<void(std::optional<Expansion>)> done);
  // The expansion now, with the clipboard's text only where it is in memory: another program's
  // copy counts as empty. For a count that must not wait, never for text that is typed.
  static Expansion expandKnown(const QString& body);
  // Why a snippet that shows the clipboard was not typed, after "not typed, ".
  static inline const QString kClipboardUnanswered = QStringLiteral("the program holding the clipboard does not answer");
  // The most clipboard text a snippet takes in; a larger copy reads as empty.
  static constexpr qint64 kMostClipboardBytes = 64 * 1024 * 1024;

  // The file format: a JSON array of objects with "id", "name", "trigger", "body", "hotkey" and
  // "pressReturn". A missing or null member takes its default (a new identifier for "id"); a
  // member of the wrong type, an element that is no object, or anything but an array fails, and
  // `error` (when given) says why.
  static std::optional<QList<Snippet>> decode(const QByteArray& bytes, QString* error = nullptr);
  static QByteArray encode(const QList<Snippet>& snippets);
  // One element of the file and one snippet's text.
  static std::optional<Snippet> decodeOne(const QJsonValue& element, qsizetype index, QString* error);
  static void encodeOne(const Snippet& snippet, QByteArray& out);

  // ---- Reading ----
  QList<Snippet> items();
  std::optional<Snippet> snippet(const QString& id);
  // The first snippet whose shortcut text equals this one exactly.
  std::optional<Snippet> snippetWithHotKey(const QString& hotkey);
  // The first snippet whose trigger equals this one, letter case aside (an import's clash test).
  std::optional<Snippet> snippetWithTrigger(const QString& trigger);
  // Launcher rows for the panel's query: trigger equal to or beginning with the query, or name
  // containing it (letter case aside), in store order, at most `limit`. A row that shows the
  // clipboard waits until its text has been read since the clipboard last changed: the read is
  // started, and the handler below asks for the rows again once it is in. Main thread.
  QList<SearchResult> results(const QString& query, int limit);
  void setClipboardReadHandler(std::function<void()> handler) { clipboardRead_ = std::move(handler); }

  // ---- Changing; each writes the file ----
  // Appends a snippet with a new identifier and returns it; nothing when the snippets would pass
  // their bound.
  std::optional<Snippet> add(const QString& name, const QString& trigger, const QString& body,
                             const QString& hotkey = QString(), bool pressReturn = false);
  // Appends unless a snippet already answers to the trigger (letter case aside): then nothing
  // changes and `clash` holds that snippet. An empty trigger never clashes. Neither is set, and
  // `tooLarge` is, when the snippets would pass their bound.
  struct AddOutcome {
    std::optional<Snippet> added;
    std::optional<Snippet> clash;
    bool tooLarge = false;
  };
  AddOutcome addUnlessTriggerTaken(const QString& name, const QString& trigger, const QString& body);
  // Changes the first snippet with the identifier: unchanged (nothing written) when there is
  // none, tooLarge (nothing changed) when the change would pass the bound.
  StoreChange update(const QString& id, const std::function<void(Snippet&)>& change);
  // Removes the first snippet with the identifier; false when there is none.
  bool remove(const QString& id);
  // Moves the snippet to position `to` of the list; false for an unknown identifier or a
  // position outside the list.
  bool move(const QString& id, qint64 to);
  // Replaces the whole list by the defaults.
  void resetToDefaults();

  // ---- State ----
  // Reads the file on the store's own queue from now on (see JsonListStore::loadInBackground):
  // until it is in, the main thread finds the store empty; `loaded` follows on the main thread.
  void loadInBackground(std::function<void()> loaded = {}) { store_.loadInBackground(std::move(loaded)); }
  bool loaded() { return store_.loaded(); }
  // The file was there but could not be read or set aside: this run writes nothing over it.
  bool loadFailed() { return store_.loadFailed(); }
  Save lastSave() const { return store_.lastSave(); }
  // Returns once every write queued before the call has finished.
  void flush() { store_.flush(); }
  const QString& file() const { return store_.file(); }

 private:
  // The clipboard's text for the rows, when it has been read since its last change.
  std::optional<QString> clipboardForRows();

  JsonListStore<Snippet> store_;
  // The rows' clipboard text and the change it was read at; the change whose read is under way.
  // Main thread.
  qint64 rowsClipboardChange_ = -1;
  QString rowsClipboard_;
  qint64 rowsReading_ = -1;
  std::function<void()> clipboardRead_;
};
