/*
 * Keeps the snippets in a JSON file and turns them into text to type and rows for the launcher.
 * The list itself lives in a JsonListStore, which gets its rules from here: how an element is
 * checked and written, the size bound and the starting defaults. Edits and lookups pass through
 * that one list. Expansion needs the clipboard only for bodies that ask for it, and three paths
 * treat a clipboard owned by another program differently: one waits for the answer, one leaves the
 * text out, and the rows hold a snippet back until the text is in.
 */
#include "snippets/SnippetStore.h"

#include <QJsonObject>
#include <QUuid>

#include "foundation/Characters.h"
#include "foundation/PrivateStore.h"
#include "foundation/Shutdown.h"
#include "platform/x11/Pasteboard.h"
#include "snippets/TextActionSettings.h"

namespace {
constexpr qsizetype kPreviewLength = 70;
const QString kSeparator = QStringLiteral("  \u00b7  ");

// A text member of an element: empty when missing or null, nothing when of another type.
std::optional<QString> textMember(const QJsonObject& object, const char* key) {
  const QJsonValue value = object.value(QLatin1String(key));
  if (value.isUndefined() || value.isNull()) return QString();
  if (!value.isString()) return std::nullopt;
  return value.toString();
}

QString wrongType(qsizetype index, const char* key, const char* type) {
  return QStringLiteral("element %1: \"%2\" is not a %3").arg(index).arg(QLatin1String(key), QLatin1String(type));
}

// The row's preview: one line, trimmed, cut to 70 characters.
QString preview(const QString& text) {
  QString line = text;
  line.replace(u'\n', u' ');
  line = line.trimmed();
  // The ellipsis comes on top of the limit, so a cut preview has 71 characters.
  if (Characters::count(line) > kPreviewLength) line = Characters::first(line, kPreviewLength) + u'\u2026';
  return line;
}
}  // namespace

// ---- The store ----

SnippetStore& SnippetStore::shared() {
  // Never deleted, so it can be used up to the end of the process; the exit hook waits for queued
  // writes, which would otherwise be lost.
  static SnippetStore* store = [] {
    auto* made = new SnippetStore(PrivateStore::url(QStringLiteral("snippets.json")));
    Shutdown::onExit([made] { made->flush(); });
    return made;
  }();
  return *store;
}

namespace {
// A first run, or one whose file was damaged and set aside, starts with the defaults on disk.
JsonListStore<Snippet>::Format format(qint64 maxBytes = SnippetStore::kMaxBytes) {
  // The store, decode() and encode() share this one format, so text handled by the latter two
  // follows the same rules as the file.
  return {QStringLiteral("snippets"), QStringLiteral("brevane.snippets.io"), maxBytes, &SnippetStore::decodeOne,
          &SnippetStore::encodeOne, [] { return SnippetStore::defaults(); }};
}
}  // namespace

SnippetStore::SnippetStore(QString file, qint64 maxBytes) : store_(std::move(file), format(maxBytes)) {}

QString SnippetStore::tooLarge() const {
  return QStringLiteral("Brevane keeps at most %1 of snippets, so this change was not made; shorten the text or "
                        "delete snippets you no longer need.")
      .arg(PrivateStore::sizeText(bound()));
}

// The size for a snippet without shortcut or Return, as addUnlessTriggerTaken() makes it. The
// identifier used here is thrown away; all new ones are 36 characters long, so the measure holds
// for the real one.
qint64 SnippetStore::sizeOfNew(const QString& name, const QString& trigger, const QString& body) const {
  return store_.sizeInFile(Snippet{newIdentifier(), name, trigger, body, QString(), false});
}

QString SnippetStore::newIdentifier() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

const QList<Snippet>& SnippetStore::defaults() {
  // Built once per process, so the identifiers of the defaults stay the same within a run, even
  // after several resets, and differ between runs.
  static const QList<Snippet> made = [] {
    const auto snippet = [](const char* name, const char* trigger, const char* body) {
      return Snippet{newIdentifier(), QString::fromUtf8(name), QString::fromUtf8(trigger), QString::fromUtf8(body),
                     QString(), false};
    };
    return QList<Snippet>{
        snippet("Today's date", "dd", "{date}"),
        snippet("Date and time", "dt", "{datetime}"),
        snippet("Email signature", "sig", "Best regards,\n{cursor}"),
        snippet("Meeting note", "mn", "# Meeting, {date:long}\n\nPresent: {cursor}\n\nNotes:\n\nActions:\n"),
    };
  }();
  return made;
}

bool SnippetStore::usesClipboard(const QString& body) { return body.contains(QStringLiteral("{clipboard}")); }

// `done` may run before this returns, and does so for a body without "{clipboard}". It gets
// nothing when the clipboard went unanswered, which is distinct from an empty clipboard.
void SnippetStore::expandNow(const QString& body, std::function<void(std::optional<Expansion>)> done) {
  // Only a body that asks for the clipboard reads it.
  if (!usesClipboard(body)) {
    done(expand(body, QDateTime::currentDateTime(), QString()));
    return;
  }
  const auto expandWith = [body, done = std::move(done)](const Pasteboard::Text& clipboard) {
    if (clipboard.unanswered) done(std::nullopt);
    else done(expand(body, QDateTime::currentDateTime(), clipboard.text));
  };
  Pasteboards::general().readText(kMostClipboardBytes, expandWith);
}

SnippetStore::Expansion SnippetStore::expandKnown(const QString& body) {
  QString clipboard;
  if (usesClipboard(body)) {
    const std::shared_ptr<PasteboardReading> content = Pasteboards::general().reading();
    // For callers that need an answer at once: text that another program would have to supply is
    // left empty instead of waited for.
    if (!content->asksAnotherProgram()) clipboard = content->plainText(kMostClipboardBytes).text;
  }
  return expand(body, QDateTime::currentDateTime(), clipboard);
}

// Caches the clipboard text by change count. At count 7 the first call starts a read, further
// calls return nothing while it runs, and once it is in they return the cached text; count 8
// starts a new read.
std::optional<QString> SnippetStore::clipboardForRows() {
  const Pasteboard& board = Pasteboards::general();
  const qint64 change = board.changeCount();
  if (change == rowsClipboardChange_) return rowsClipboard_;
  if (change == rowsReading_) return std::nullopt;
  rowsReading_ = change;
  // A copy in memory is read before `readText` returns, and the rows being made show it.
  auto later = std::make_shared<bool>(false);
  board.readText(kMostClipboardBytes, [this, change, later](const Pasteboard::Text& clipboard) {
    // Stored under the count the read began with, so a late answer is not taken for the text of a
    // newer clipboard.
    rowsClipboardChange_ = change;
    rowsClipboard_ = clipboard.text;
    // Left alone when a newer read has begun meanwhile; clearing it then would let that read be
    // started a second time.
    if (rowsReading_ == change) rowsReading_ = -1;
    // Only a read that ends after this function has returned is announced: the rows made in the
    // meantime lack the snippet and have to be made again.
    if (*later && clipboardRead_) clipboardRead_();
  });
  *later = true;
  if (rowsClipboardChange_ == change) return rowsClipboard_;
  return std::nullopt;
}

// Missing or null members get a new identifier, empty text or false, while a member of the wrong
// type fails the element with a reason in `error`. Unknown members are ignored.
std::optional<Snippet> SnippetStore::decodeOne(const QJsonValue& element, qsizetype i, QString* error) {
  const auto fail = [error](const QString& why) -> std::optional<Snippet> {
    if (error) *error = why;
    return std::nullopt;
  };
  if (!element.isObject()) return fail(QStringLiteral("element %1 is not an object").arg(i));
  const QJsonObject object = element.toObject();
  Snippet s;
  const std::pair<const char*, QString*> texts[] = {
      {"name", &s.name}, {"trigger", &s.trigger}, {"body", &s.body}, {"hotkey", &s.hotkey}};
  const QJsonValue id = object.value(QLatin1String("id"));
  if (id.isUndefined() || id.isNull()) s.id = newIdentifier();
  else if (id.isString()) s.id = id.toString();
  else return fail(wrongType(i, "id", "string"));
  for (const auto& [key, field] : texts) {
    const std::optional<QString> value = textMember(object, key);
    if (!value) return fail(wrongType(i, key, "string"));
    *field = *value;
  }
  const QJsonValue press = object.value(QLatin1String("pressReturn"));
  // Checked before the conversion, because toBool would quietly turn a text or a number into
  // false.
  if (!press.isUndefined() && !press.isNull() && !press.isBool()) return fail(wrongType(i, "pressReturn", "boolean"));
  s.pressReturn = press.toBool(false);
  return s;
}

void SnippetStore::encodeOne(const Snippet& s, QByteArray& out) {
  // The members in the order Qt's JSON writer sorts them, so the file reads as it always has.
  using JsonListText::appendMember;
  out += '{';
  appendMember(out, "body", s.body);
  appendMember(out, "hotkey", s.hotkey);
  appendMember(out, "id", s.id);
  appendMember(out, "name", s.name);
  out += s.pressReturn ? ",\"pressReturn\":true" : ",\"pressReturn\":false";
  appendMember(out, "trigger", s.trigger);
  out += '}';
}

std::optional<QList<Snippet>> SnippetStore::decode(const QByteArray& bytes, QString* error) {
  return JsonListStore<Snippet>::decodeText(bytes, format(), error);
}

QByteArray SnippetStore::encode(const QList<Snippet>& snippets) {
  return JsonListStore<Snippet>::encodeText(snippets, format());
}

QList<Snippet> SnippetStore::items() { return store_.items(); }

std::optional<Snippet> SnippetStore::snippet(const QString& id) {
  for (const Snippet& s : items())
    if (s.id == id) return s;
  return std::nullopt;
}

// Compares the stored text exactly; another spelling of the same shortcut is not found.
std::optional<Snippet> SnippetStore::snippetWithHotKey(const QString& hotkey) {
  for (const Snippet& s : items())
    if (s.hotkey == hotkey) return s;
  return std::nullopt;
}

std::optional<Snippet> SnippetStore::snippetWithTrigger(const QString& trigger) {
  // Snippets may have no trigger, so an empty one would otherwise find the first of those.
  if (trigger.isEmpty()) return std::nullopt;
  for (const Snippet& s : items())
    if (s.trigger.compare(trigger, Qt::CaseInsensitive) == 0) return s;
  return std::nullopt;
}

// Finds snippets whose trigger begins with the query or whose name contains it, ignoring case:
// "da" finds "Today's date" by its name, "dt" finds "Date and time" by its trigger. Rows keep the
// list's order.
QList<SearchResult> SnippetStore::results(const QString& query, int limit) {
  const QString q = query.trimmed().toLower();
  QList<SearchResult> rows;
  if (q.isEmpty() || limit < 1) return rows;
  // Taken once, so all rows of one search show the same moment.
  const QDateTime now = QDateTime::currentDateTime();
  const QString prefix = TextActionSettings::current().expansionPrefix;
  for (const Snippet& s : items()) {
    const QString trigger = s.trigger.toLower();
    if (trigger != q && !trigger.startsWith(q) && !s.name.toLower().contains(q)) continue;
    std::optional<QString> clipboard;
    // A snippet whose clipboard text is still being read is passed over and does not count towards
    // the limit; clipboardRead_ tells when asking again will show it.
    if (usesClipboard(s.body) && !(clipboard = clipboardForRows())) continue;
    const Expansion expansion = expand(s.body, now, clipboard.value_or(QString()));
    SearchResult row;
    row.id = QStringLiteral("snippet:") + s.id;
    row.title = s.name + QStringLiteral(": ") + preview(expansion.text);
    // The trigger as the user types it, after the prefix; a snippet without one is not typed.
    const QString typed = s.trigger.isEmpty() ? QString() : prefix + s.trigger;
    row.subtitle = QStringLiteral("Snippet") + kSeparator + typed + kSeparator + QStringLiteral("Enter to copy");
    row.kind = ResultKind::hint;
    // The whole expansion, whereas the title shows only its shortened preview.
    row.payload = expansion.text;
    rows << row;
    if (rows.size() == limit) break;
  }
  return rows;
}

// Does not look for another snippet with the same trigger; addUnlessTriggerTaken() does. Nothing
// is returned when the file would pass its bound.
std::optional<Snippet> SnippetStore::add(const QString& name, const QString& trigger, const QString& body,
                                         const QString& hotkey, bool pressReturn) {
  const Snippet made{newIdentifier(), name, trigger, body, hotkey, pressReturn};
  if (store_.append(made) == StoreChange::tooLarge) return std::nullopt;
  return made;
}

SnippetStore::AddOutcome SnippetStore::addUnlessTriggerTaken(const QString& name, const QString& trigger,
                                                             const QString& body) {
  AddOutcome outcome;
  const Snippet made{newIdentifier(), name, trigger, body, QString(), false};
  // The test is handed to the store rather than made beforehand, so it sees the very list the
  // snippet would join. It ignores case: "DD" clashes with "dd". An empty trigger clashes with
  // nothing.
  const StoreChange change = store_.append(made, [&](const QList<Snippet>& items) {
    if (trigger.isEmpty()) return false;
    for (const Snippet& s : items)
      if (s.trigger.compare(trigger, Qt::CaseInsensitive) == 0) {
        outcome.clash = s;
        return true;
      }
    return false;
  });
  // At a clash `added` stays empty and `clash` holds the snippet in the way; a refusal for size is
  // told by `tooLarge` alone.
  if (change == StoreChange::changed) outcome.added = made;
  outcome.tooLarge = change == StoreChange::tooLarge;
  return outcome;
}

StoreChange SnippetStore::update(const QString& id, const std::function<void(Snippet&)>& change) {
  return store_.update(id, change);
}

bool SnippetStore::remove(const QString& id) { return store_.remove(id); }

bool SnippetStore::move(const QString& id, qint64 to) { return store_.move(id, to); }

// Replaces the whole list, the user's own snippets included.
void SnippetStore::resetToDefaults() { store_.replace(defaults()); }
