#include "chat/ConversationStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QTimeZone>
#include <QRegularExpression>
#include <QUuid>
#include <algorithm>
#include <mutex>

#include "ai/AI.h"
#include "foundation/BrevaneLog.h"
#include "foundation/Characters.h"
#include "foundation/MainThread.h"
#include "foundation/Notifications.h"
#include "foundation/PrivateStore.h"
#include "foundation/Shutdown.h"

namespace {
const QString kSeparator = QStringLiteral("  \u00B7  ");

// How long ago a time lies, in the largest whole unit: "3 days ago", "1 hour ago", "in 2 minutes".
QString relativeDate(const QDateTime& date, const QDateTime& now) {
  const qint64 seconds = date.secsTo(now);
  const qint64 span = std::abs(seconds);
  struct Unit {
    qint64 seconds;
    const char* one;
    const char* many;
  };
  static constexpr Unit units[] = {{31536000, "year", "years"}, {2592000, "month", "months"}, {604800, "week", "weeks"},
                                   {86400, "day", "days"},      {3600, "hour", "hours"},       {60, "minute", "minutes"},
                                   {1, "second", "seconds"}};
  for (const Unit& u : units) {
    const qint64 n = span / u.seconds;
    if (n < 1) continue;
    const QString amount = QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? u.one : u.many));
    return seconds > 0 ? amount + QStringLiteral(" ago") : QStringLiteral("in ") + amount;
  }
  return QStringLiteral("in 0 seconds");
}

QString newID() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

QString isoDate(const QDateTime& date) {
  return date.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

std::optional<QDateTime> readDate(const QJsonValue& value) {
  if (!value.isString()) return std::nullopt;
  QDateTime date = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
  if (!date.isValid() || !value.toString().contains(u'T')) return std::nullopt;
  date = date.toUTC();
  return date.addMSecs(-date.time().msec());
}

// A member that may be absent or null; any other type than the expected one fails the file.
struct Reader {
  const QJsonObject& object;
  QString* error;
  bool ok = true;

  QString text(const char* key, const QString& fallback = {}) {
    const QJsonValue v = object.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return fallback;
    if (!v.isString()) return fail(key), fallback;
    return v.toString();
  }
  bool flag(const char* key) {
    const QJsonValue v = object.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return false;
    if (!v.isBool()) return fail(key), false;
    return v.toBool();
  }
  QJsonArray list(const char* key) {
    const QJsonValue v = object.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return {};
    if (!v.isArray()) return fail(key), QJsonArray{};
    return v.toArray();
  }
  void fail(const char* key) {
    if (ok && error) *error = QStringLiteral("the member \"%1\" has the wrong type").arg(QLatin1String(key));
    ok = false;
  }
};

bool asObject(const QJsonValue& v, QJsonObject& out, QString* error) {
  if (!v.isObject()) {
    if (error) *error = QStringLiteral("an entry is not an object");
    return false;
  }
  out = v.toObject();
  return true;
}

std::optional<SavedConversation> decodeConversation(const QJsonValue& entry, qsizetype, QString* error) {
  QJsonObject o;
  if (!asObject(entry, o, error)) return std::nullopt;
  Reader r{o, error};
  SavedConversation c;
  c.id = r.text("id");
  if (!o.contains(QStringLiteral("id")) || o.value(QStringLiteral("id")).isNull()) c.id = newID();
  for (const QJsonValue& t : r.list("turns")) {
    QJsonObject to;
    if (!asObject(t, to, error)) return std::nullopt;
    Reader tr{to, error};
    SavedTurn turn;
    turn.question = tr.text("question");
    turn.answer = tr.text("answer");
    for (const QJsonValue& a : tr.list("attachments")) {
      QJsonObject ao;
      if (!asObject(a, ao, error)) return std::nullopt;
      Reader ar{ao, error};
      SavedAttachment att;
      att.kind = ar.text("kind", QStringLiteral("text"));
      att.source = ar.text("source", QStringLiteral("file"));
      att.name = ar.text("name");
      att.text = ar.text("text");
      att.truncated = ar.flag("truncated");
      if (!ar.ok) return std::nullopt;
      turn.attachments << att;
    }
    if (!tr.ok) return std::nullopt;
    c.turns << turn;
  }
  const QJsonValue title = o.value(QStringLiteral("title"));
  c.title = (title.isUndefined() || title.isNull()) ? (c.turns.isEmpty() ? QString() : ConversationStore::titleFrom(c.turns.first().question))
                                                    : r.text("title");
  c.updated = readDate(o.value(QStringLiteral("updated"))).value_or(QDateTime::fromSecsSinceEpoch(0, Qt::UTC));
  c.created = readDate(o.value(QStringLiteral("created"))).value_or(c.updated);
  c.assistant = r.text("assistant");
  c.model = r.text("model");
  if (!r.ok) return std::nullopt;
  return c;
}

// Members are written in a fixed order (QJsonObject would sort them), compactly: the members
// before the turns, each turn, then the end of the list of turns and of the conversation.
void encodeHead(const SavedConversation& c, QByteArray& out) {
  using JsonListText::appendMember;
  out += '{';
  appendMember(out, "id", c.id);
  appendMember(out, "title", c.title);
  appendMember(out, "created", isoDate(c.created));
  appendMember(out, "updated", isoDate(c.updated));
  appendMember(out, "assistant", c.assistant);
  appendMember(out, "model", c.model);
  out += ",\"turns\":[";
}
constexpr QByteArrayView kTail = "]}";

void encodeTurn(const SavedTurn& turn, QByteArray& out) {
  using JsonListText::appendMember;
  out += '{';
  appendMember(out, "question", turn.question);
  appendMember(out, "answer", turn.answer);
  out += ",\"attachments\":[";
  for (qsizetype a = 0; a < turn.attachments.size(); ++a) {
    const SavedAttachment& att = turn.attachments[a];
    out += a ? ",{" : "{";
    appendMember(out, "kind", att.kind);
    appendMember(out, "source", att.source);
    appendMember(out, "name", att.name);
    appendMember(out, "text", att.text);
    out += att.truncated ? ",\"truncated\":true}" : ",\"truncated\":false}";
  }
  out += "]}";
}

void encodeConversation(const SavedConversation& c, QByteArray& out) {
  encodeHead(c, out);
  for (qsizetype t = 0; t < c.turns.size(); ++t) {
    if (t) out += ',';
    encodeTurn(c.turns[t], out);
  }
  out += kTail;
}

qint64 headSize(const SavedConversation& c) {
  QByteArray text;
  encodeHead(c, text);
  return text.size() + kTail.size();
}
qint64 turnSize(const SavedTurn& turn) {
  QByteArray text;
  encodeTurn(turn, text);
  return text.size();
}
qint64 commas(qsizetype turns) { return turns > 0 ? turns - 1 : 0; }

// What a saved conversation takes from what the stored one took, measuring only the turns that
// differ. The engine saves a conversation built from its transcript, whose earlier turns share
// their texts with the stored ones, so telling them equal costs nothing and a save measures its
// new turn, not the whole conversation.
qint64 measureChange(const SavedConversation& stored, qint64 storedSize, const SavedConversation& changed) {
  qint64 size = storedSize - headSize(stored) + headSize(changed) - commas(stored.turns.size()) +
                commas(changed.turns.size());
  const qsizetype common = std::min(stored.turns.size(), changed.turns.size());
  for (qsizetype t = 0; t < common; ++t)
    if (!(stored.turns[t] == changed.turns[t])) size += turnSize(changed.turns[t]) - turnSize(stored.turns[t]);
  for (qsizetype t = common; t < changed.turns.size(); ++t) size += turnSize(changed.turns[t]);
  for (qsizetype t = common; t < stored.turns.size(); ++t) size -= turnSize(stored.turns[t]);
  return size;
}

JsonListStore<SavedConversation>::Format format(
    qint64 maxBytes = ConversationStore::kMaxBytes,
    std::function<void(const SavedConversation&, QByteArray&)> encode = &encodeConversation) {
  return {QStringLiteral("conversations"), QStringLiteral("brevane.conversations.write"), maxBytes,
          &decodeConversation, std::move(encode), {}, &measureChange};
}

// Every member but the time of the last save.
bool sameApartFromUpdated(const SavedConversation& a, const SavedConversation& b) {
  return a.id == b.id && a.title == b.title && a.created == b.created && a.assistant == b.assistant &&
         a.model == b.model && a.turns == b.turns;
}

// The conversation left alone longest (the earlier in the file of two saved at the same time),
// never `keep`.
qsizetype oldest(const QList<SavedConversation>& items, const QString& keep) {
  qsizetype found = -1;
  for (qsizetype i = 0; i < items.size(); ++i)
    if (items[i].id != keep && (found < 0 || items[i].updated < items[found].updated)) found = i;
  return found;
}

}  // namespace

ConversationStore& ConversationStore::shared() {
  static ConversationStore* store = [] {
    auto* made = new ConversationStore(PrivateStore::url(QStringLiteral("conversations.json")));
    Shutdown::onExit([made] { made->flush(); });
    return made;
  }();
  return *store;
}

// The text of the conversation saved last, turn by turn, as it was last encoded: the file is
// written whole after every save, and a long conversation's earlier turns are written from here
// rather than encoded again, so a write encodes only what the save changed. Only that one
// conversation is kept, so this holds no more than its text.
class ConversationStore::WrittenTurns {
 public:
  // Keeps the text of the conversation with this identifier from now on.
  void follow(const QString& id) {
    std::lock_guard guard(lock_);
    if (id == id_) return;
    forgetLocked();
    id_ = id;
  }
  void forget() {
    std::lock_guard guard(lock_);
    forgetLocked();
  }

  void encode(const SavedConversation& c, QByteArray& out) {
    QList<SavedTurn> turns;
    QList<QByteArray> texts;
    quint64 kept = 0;
    {
      std::lock_guard guard(lock_);
      if (c.id.isEmpty() || c.id != id_) {
        encodeConversation(c, out);
        return;
      }
      turns = turns_;
      texts = texts_;
      kept = generation_;
    }
    QList<QByteArray> now;
    now.reserve(c.turns.size());
    encodeHead(c, out);
    for (qsizetype t = 0; t < c.turns.size(); ++t) {
      if (t) out += ',';
      // Equal turns share their texts with the ones kept, so telling them equal costs nothing.
      if (t < turns.size() && turns[t] == c.turns[t]) {
        now << texts[t];
      } else {
        QByteArray text;
        encodeTurn(c.turns[t], text);
        text.squeeze();  // kept while the conversation goes on: no room beyond the text
        now << text;
      }
      out += now.last();
    }
    out += kTail;
    std::lock_guard guard(lock_);
    // Unless the conversation was left (or another followed) meanwhile.
    if (generation_ != kept) return;
    turns_ = c.turns;
    texts_ = std::move(now);
  }

 private:
  void forgetLocked() {
    id_.clear();
    turns_.clear();
    texts_.clear();
    ++generation_;
  }

  std::mutex lock_;
  QString id_;
  QList<SavedTurn> turns_;
  QList<QByteArray> texts_;
  quint64 generation_ = 0;
};

ConversationStore::ConversationStore(QString file, qint64 maxBytes)
    : written_(std::make_unique<WrittenTurns>()),
      store_(std::move(file), format(maxBytes, [written = written_.get()](const SavedConversation& c, QByteArray& out) {
               written->encode(c, out);
             })) {}

ConversationStore::~ConversationStore() = default;

QString ConversationStore::titleFrom(const QString& question) {
  QString line = question;
  line.replace(u'\n', u' ');
  line = line.trimmed();
  if (Characters::count(line) <= 70) return line;
  return Characters::first(line, 70) + QStringLiteral("\u2026");
}

std::optional<QList<SavedConversation>> ConversationStore::decode(const QByteArray& bytes, QString* error) {
  return JsonListStore<SavedConversation>::decodeText(bytes, format(), error);
}

QByteArray ConversationStore::encode(const QList<SavedConversation>& conversations) {
  return JsonListStore<SavedConversation>::encodeText(conversations, format());
}

void ConversationStore::changed(StoreChange change) {
  if (change != StoreChange::changed || store_.loadFailed()) return;
  MainThread::async([] { Notifications::shared().post(didChange); });
}

QList<SavedConversation> ConversationStore::all() {
  QList<SavedConversation> copy = store_.items();
  std::stable_sort(copy.begin(), copy.end(),
                   [](const SavedConversation& a, const SavedConversation& b) { return a.updated > b.updated; });
  return copy;
}

std::optional<SavedConversation> ConversationStore::conversation(const QString& id) { return store_.find(id); }

void ConversationStore::save(SavedConversation conversation) {
  const QDateTime now = QDateTime::currentDateTimeUtc();
  conversation.updated = now.addMSecs(-now.time().msec());
  written_->follow(conversation.id);
  int dropped = 0;
  const StoreChange change = store_.put(
      conversation, [&](const SavedConversation& stored) { return sameApartFromUpdated(stored, conversation); },
      &oldest, &dropped);
  const QString limit = PrivateStore::sizeText(store_.bound());
  if (dropped > 0)
    PrivateStore::tellOnce(
        file() + QStringLiteral("#oldest"),
        QStringLiteral("Brevane keeps at most %1 of saved conversations, so it removed the oldest to make room for new "
                       "ones; delete conversations you no longer need in the settings to keep more of the others.")
            .arg(limit));
  if (change == StoreChange::tooLarge)
    PrivateStore::tellOnce(file() + QStringLiteral("#tooLarge"),
                           QStringLiteral("This conversation has grown past %1, more than Brevane keeps of all saved "
                                          "conversations, so what follows in it is not saved; start a new "
                                          "conversation to go on saving.")
                               .arg(limit));
  changed(change);
}

void ConversationStore::leave() { written_->forget(); }

bool ConversationStore::deleteConversation(const QString& id) {
  if (!store_.remove(id)) return false;
  changed(StoreChange::changed);
  return true;
}

void ConversationStore::deleteAll() { changed(store_.replace({})); }

// ---------------------------------------------------------------------------------------------
// Finding conversations from the launcher

QString ConversationStore::excerpt(const QString& text, const QString& word) {
  static const QRegularExpression marks(QStringLiteral("[`*#>|_]+|\\s+"), QRegularExpression::UseUnicodePropertiesOption);
  QString clean = text;
  clean.replace(marks, QStringLiteral(" "));
  clean.replace(QStringLiteral("  "), QStringLiteral(" "));
  const qsizetype at = clean.indexOf(word, 0, Qt::CaseInsensitive);
  if (at < 0 || word.isEmpty()) return {};
  // Windows are counted in characters as a reader sees them.
  const QString before = clean.left(at);
  const QString after = clean.mid(at + word.size());
  const qsizetype beforeCount = Characters::count(before);
  const qsizetype startCut = std::max<qsizetype>(0, beforeCount - 30);
  qsizetype startIndex = 0;
  if (startCut > 0) startIndex = *Characters::endOfFirst(before, startCut);
  const QString tail = Characters::first(after, 40);
  const qsizetype endIndex = at + word.size() + tail.size();
  QString window = clean.mid(startIndex, endIndex - startIndex).trimmed();
  while (window.startsWith(u' ')) window.remove(0, 1);
  if (startIndex > 0) window.prepend(QStringLiteral("\u2026"));
  if (endIndex < clean.size()) window.append(QStringLiteral("\u2026"));
  return window;
}

SearchResult ConversationStore::result(const SavedConversation& c, const std::optional<QString>& excerpt) {
  SearchResult row;
  row.id = QStringLiteral("conversation:") + c.id;
  row.title = c.title.isEmpty() ? QStringLiteral("Untitled conversation") : c.title;
  QString subtitle = QStringLiteral("Conversation");
  if (c.updated > QDateTime::fromSecsSinceEpoch(0, Qt::UTC))
    subtitle += kSeparator + relativeDate(c.updated, QDateTime::currentDateTimeUtc());
  if (excerpt) subtitle += kSeparator + *excerpt;
  row.subtitle = subtitle;
  row.kind = ResultKind::hint;
  row.score = 0;
  std::optional<Assistant> assistant = AssistantKind::fromRaw(c.assistant);
  QString model = c.model;
  if (!assistant) {
    const AIRoute fallback = AI::shared().defaultRoute();
    assistant = fallback.assistant;
    model = fallback.model;
  }
  row.icon = ResultIcon::maker(ModelMakers::of(*assistant, model));
  return row;
}

QList<SearchResult> ConversationStore::results(const QString& query, int limit) {
  const QString q = query.trimmed().toLower();
  if (Characters::count(q) < 3) return {};
  if (Characters::count(q) >= 4 &&
      (QStringLiteral("conversations").startsWith(q) || QStringLiteral("chats").startsWith(q))) {
    QList<SearchResult> rows;
    for (const SavedConversation& c : all().mid(0, 8)) rows << result(c, std::nullopt);
    return rows;
  }
  static const QRegularExpression space(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
  const QStringList words = q.split(space, Qt::SkipEmptyParts);
  QString key;
  for (const QString& w : words)
    if (Characters::count(w) > Characters::count(key)) key = w;
  QList<SearchResult> rows;
  for (const SavedConversation& c : all()) {
    QStringList parts;
    for (const SavedTurn& t : c.turns) parts << t.question << t.answer;
    const QString turnText = parts.join(u'\n');
    const QString searched = (c.title + u'\n' + turnText).toLower();
    if (!std::all_of(words.begin(), words.end(), [&](const QString& w) { return searched.contains(w); })) continue;
    rows << result(c, excerpt(turnText, key));
    if (rows.size() >= limit) break;
  }
  return rows;
}
