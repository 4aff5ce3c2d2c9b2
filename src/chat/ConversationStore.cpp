#include "chat/ConversationStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QTimeZone>
#include <QRegularExpression>
#include <QUuid>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "ai/AI.h"
#include "foundation/BrevaneLog.h"
#include "foundation/Characters.h"
#include "foundation/MainThread.h"
#include "foundation/Notifications.h"
#include "foundation/PrivateStore.h"
#include "foundation/RelativeTime.h"
#include "foundation/SerialQueue.h"
#include "foundation/Shutdown.h"

namespace {
const QString kSeparator = QStringLiteral("  \u00B7  ");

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

namespace {
// The groups of one to four bytes a text holds, as a Bloom filter: a word with a group the filter
// lacks is not in the text, so the text need not be read for it. It grows to stay at most a
// quarter full, where about one word in sixteen that the text does not hold is read for anyway.
class ByteGroups {
 public:
  // Takes in the groups of `text` that end past `from` (what was appended from there on); grows,
  // reading the whole text again, when they fill it past a quarter.
  void add(const QByteArray& text, qsizetype from) {
    if (bits_.empty()) size(2 * qint64(text.size()));
    put(text, from);
    while (set_ * 4 > qint64(bits_.size()) * 64) {
      size(qint64(bits_.size()) * 64 * 2);
      put(text, 0);
    }
  }
  // False when the text cannot hold `word`: a short word is a group itself, a longer one holds
  // groups of three and of four.
  bool mayHold(QByteArrayView word) const {
    if (bits_.empty()) return true;
    const auto* b = reinterpret_cast<const uchar*>(word.data());
    if (word.size() < 3) return has(group(b, int(word.size())));
    for (qsizetype i = 0; i + 3 <= word.size(); ++i) {
      if (!has(group(b + i, 3))) return false;
      if (i + 4 <= word.size() && !has(group(b + i, 4))) return false;
    }
    return true;
  }

 private:
  static quint64 group(const uchar* b, int length) {
    quint64 key = quint64(length) << 32;
    for (int i = 0; i < length; ++i) key |= quint64(b[i]) << (8 * (length - 1 - i));
    return key;
  }
  // Two places in the filter for a group, from one well-mixed hash of it.
  std::pair<quint64, quint64> places(quint64 key) const {
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdULL;
    key ^= key >> 33;
    key *= 0xc4ceb9fe1a85ec53ULL;
    key ^= key >> 33;
    const quint64 mask = quint64(bits_.size()) * 64 - 1;
    return {key & mask, (key >> 32) & mask};
  }
  void set(quint64 place) {
    quint64& word = bits_[place >> 6];
    const quint64 bit = quint64(1) << (place & 63);
    if (!(word & bit)) ++set_;
    word |= bit;
  }
  bool isSet(quint64 place) const { return (bits_[place >> 6] >> (place & 63)) & 1; }
  bool has(quint64 key) const {
    const auto [a, b] = places(key);
    return isSet(a) && isSet(b);
  }
  void put(const QByteArray& text, qsizetype from) {
    const auto* b = reinterpret_cast<const uchar*>(text.constData());
    for (qsizetype i = std::max<qsizetype>(0, from - 3); i < text.size(); ++i) {
      for (int length = 1; length <= 4 && i + length <= text.size(); ++length) {
        const auto [p, q] = places(group(b + i, length));
        set(p);
        set(q);
      }
    }
  }
  // An empty filter of at least `wanted` bits: a power of two, 512 at least.
  void size(qint64 wanted) {
    qint64 bits = 512;
    while (bits < wanted) bits *= 2;
    bits_.assign(size_t(bits / 64), 0);
    set_ = 0;
  }

  std::vector<quint64> bits_;
  qint64 set_ = 0;
};

QByteArray lowered(const QString& text) { return text.toLower().toUtf8(); }
}  // namespace

// What finding conversations reads: each conversation's title, questions and answers lower-cased
// once, as UTF-8 bytes in one text, with the groups of bytes they hold. A conversation's text is
// made when a query (or the preparation at the start) first meets it, and is made again only
// from its first changed turn on: a conversation goes on by adding turns, so a save costs its new
// turn, and a query costs looking at each conversation, not lower-casing it.
class ConversationStore::SearchTexts {
 public:
  struct Text {
    QString title;           // as it was lowered, shared with the stored conversation's
    QList<SavedTurn> turns;  // likewise: telling them unchanged costs nothing
    QByteArray text;         // the title, then each turn's question and answer, after a line feed each
    QList<qsizetype> starts;  // where each turn's part of `text` begins
    ByteGroups groups;
    bool made = false;
    quint64 seen = 0;
  };

  // What a query reads, under the lock it holds: the conversations newest first and their texts.
  struct Reading {
    std::unique_lock<std::mutex> guard;
    const QList<SavedConversation>& conversations;
    const QList<const Text*>& texts;
  };
  // Read again from the store (`all`) only when it has changed since the last reading; the texts
  // of conversations gone are let go then.
  Reading read(const std::function<QList<SavedConversation>()>& all) {
    std::unique_lock guard(lock_);
    const quint64 version = version_;
    if (!current_ || version != readVersion_) {
      take(all());
      readVersion_ = version;
      current_ = true;
    }
    return {std::move(guard), conversations_, order_};
  }
  // Makes the text of every conversation, holding the lock for one conversation at a time.
  void prepare(const std::function<QList<SavedConversation>()>& all) {
    const quint64 version = version_;
    const QList<SavedConversation> conversations = all();
    for (const SavedConversation& c : conversations) {
      std::lock_guard guard(lock_);
      refresh(texts_[c.id], c);
    }
    std::lock_guard guard(lock_);
    if (!current_ && version == version_) {
      take(conversations);
      readVersion_ = version;
      current_ = true;
    }
    prepared_ = true;
  }
  // The store has changed: the next reading reads it again.
  void changed() { ++version_; }
  // A conversation was deleted (all of them when `id` is empty): its text goes at once.
  void deleted(const QString& id) {
    std::lock_guard guard(lock_);
    ++version_;
    current_ = false;
    conversations_.clear();
    order_.clear();
    if (id.isEmpty()) texts_.clear();
    else texts_.erase(id);
  }
  qint64 lowered() {
    std::lock_guard guard(lock_);
    return lowered_;
  }
  bool prepared() const { return prepared_; }
  SerialQueue queue{QStringLiteral("brevane.conversations.search")};

 private:
  void refresh(Text& t, const SavedConversation& c) {
    if (t.made && t.title == c.title && t.turns.constData() == c.turns.constData() && t.turns.size() == c.turns.size())
      return;
    qsizetype from = 0;
    qsizetype cut = 0;
    if (t.made && t.title == c.title) {
      const qsizetype common = std::min(t.turns.size(), c.turns.size());
      while (from < common && t.turns[from].question == c.turns[from].question && t.turns[from].answer == c.turns[from].answer)
        ++from;
      cut = from < t.starts.size() ? t.starts[from] : t.text.size();
      t.text.truncate(cut);
      t.starts.resize(from);
    } else {
      t = Text();
      t.made = true;
      t.text = ::lowered(c.title);
      lowered_ += c.title.size();
    }
    for (qsizetype i = from; i < c.turns.size(); ++i) {
      const SavedTurn& turn = c.turns[i];
      t.starts << t.text.size();
      t.text += '\n';
      t.text += ::lowered(turn.question);
      t.text += '\n';
      t.text += ::lowered(turn.answer);
      lowered_ += turn.question.size() + turn.answer.size();
    }
    // Groups of a turn that changed stay in the filter: it may say a text holds a word it no longer
    // does, which the text itself then denies.
    t.groups.add(t.text, cut);
    t.title = c.title;
    t.turns = c.turns;
  }

  // Brings the text of each conversation up to date and lists them in the conversations' order.
  void take(const QList<SavedConversation>& conversations) {
    ++pass_;
    order_.clear();
    order_.reserve(conversations.size());
    for (const SavedConversation& c : conversations) {
      Text& t = texts_[c.id];
      refresh(t, c);
      t.seen = pass_;
      order_ << &t;
    }
    if (texts_.size() > size_t(conversations.size()))
      std::erase_if(texts_, [&](const auto& entry) { return entry.second.seen != pass_; });
    conversations_ = conversations;
  }

  std::mutex lock_;
  // A map whose entries stay where they are while others come and go.
  std::unordered_map<QString, Text> texts_;
  QList<SavedConversation> conversations_;  // as last read, newest first
  QList<const Text*> order_;                // their texts, in the same order
  std::atomic<quint64> version_{0};         // counts the store's changes
  quint64 readVersion_ = 0;
  bool current_ = false;
  quint64 pass_ = 0;
  qint64 lowered_ = 0;
  std::atomic<bool> prepared_{false};
};

ConversationStore::ConversationStore(QString file, qint64 maxBytes)
    : written_(std::make_unique<WrittenTurns>()),
      store_(std::move(file), format(maxBytes, [written = written_.get()](const SavedConversation& c, QByteArray& out) {
               written->encode(c, out);
             })),
      search_(std::make_unique<SearchTexts>()) {}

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
  search_->changed();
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
  search_->deleted(id);
  changed(StoreChange::changed);
  return true;
}

void ConversationStore::deleteAll() {
  const StoreChange change = store_.replace({});
  search_->deleted(QString());
  changed(change);
}

// ---------------------------------------------------------------------------------------------
// Finding conversations from the launcher

namespace {
// Runs of Markdown marks and of white space, each read as one space.
QString cleaned(QStringView text) {
  static const QRegularExpression marks(QStringLiteral("[`*#>|_]+|\\s+"), QRegularExpression::UseUnicodePropertiesOption);
  QString clean = text.toString();
  clean.replace(marks, QStringLiteral(" "));
  clean.replace(QStringLiteral("  "), QStringLiteral(" "));
  return clean;
}

// The excerpt around the word at `at` of a cleaned text: 30 characters before it and 40 after. When
// the text is a piece cut out of a longer one (before `cutStart`, after `cutEnd`), nothing when the
// piece holds fewer around the word than the excerpt takes.
std::optional<QString> windowAround(const QString& clean, qsizetype at, const QString& word, bool cutStart, bool cutEnd) {
  // Windows are counted in characters as a reader sees them.
  const QStringView before = QStringView(clean).left(at);
  const qsizetype beforeCount = Characters::count(before);
  if (cutStart && beforeCount < 30) return std::nullopt;
  const qsizetype startCut = std::max<qsizetype>(0, beforeCount - 30);
  qsizetype startIndex = 0;
  if (startCut > 0) startIndex = *Characters::endOfFirst(before, startCut);
  const QString tail = Characters::first(clean.mid(at + word.size()), 40);
  if (cutEnd && Characters::count(tail) < 40) return std::nullopt;
  const qsizetype endIndex = at + word.size() + tail.size();
  QString window = clean.mid(startIndex, endIndex - startIndex).trimmed();
  while (window.startsWith(u' ')) window.remove(0, 1);
  if (startIndex > 0 || cutStart) window.prepend(QStringLiteral("\u2026"));
  if (endIndex < clean.size() || cutEnd) window.append(QStringLiteral("\u2026"));
  return window;
}

bool isAsciiLetterOrDigit(QChar c) { return c.unicode() < 128 && c.isLetterOrNumber(); }
bool isAsciiSpace(QChar c) { return c == u' ' || c == u'\n' || c == u'\t'; }
// A place where a letter or digit is followed by a space: the cleaning of a text, its runs of marks
// and spaces and its characters as a reader counts them, begin afresh there, so a piece cut there
// is cleaned as the whole text is.
bool isCut(const QString& text, qsizetype at) { return isAsciiLetterOrDigit(text[at - 1]) && isAsciiSpace(text[at]); }
}  // namespace

QString ConversationStore::excerpt(const QString& text, const QString& word) {
  if (word.isEmpty()) return {};
  // A word without marks or spaces is found in the cleaned text where it is in the text itself, and
  // the excerpt is made from a piece around it: cleaning a long answer whole for each row a query
  // finds would cost as much as the answer is long.
  static const QRegularExpression markOrSpace(QStringLiteral("[`*#>|_\\s]"), QRegularExpression::UseUnicodePropertiesOption);
  if (!word.contains(markOrSpace)) {
    const qsizetype found = text.indexOf(word, 0, Qt::CaseInsensitive);
    if (found < 0) return {};
    const qsizetype n = text.size();
    for (qsizetype reach = 256;; reach *= 4) {
      qsizetype a = std::max<qsizetype>(0, found - reach);
      while (a > 0 && !isCut(text, a)) --a;
      qsizetype b = std::min(n, found + word.size() + reach);
      while (b < n && !isCut(text, b)) ++b;
      const QString piece = cleaned(QStringView(text).mid(a, b - a));
      const qsizetype at = piece.indexOf(word, 0, Qt::CaseInsensitive);
      if (at < 0) break;
      if (const auto window = windowAround(piece, at, word, a > 0, b < n)) return *window;
    }
  }
  const QString clean = cleaned(text);
  const qsizetype at = clean.indexOf(word, 0, Qt::CaseInsensitive);
  if (at < 0) return {};
  return *windowAround(clean, at, word, false, false);
}

SearchResult ConversationStore::result(const SavedConversation& c, const std::optional<QString>& excerpt) {
  SearchResult row;
  row.id = QStringLiteral("conversation:") + c.id;
  row.title = c.title.isEmpty() ? QStringLiteral("Untitled conversation") : c.title;
  QString subtitle = QStringLiteral("Conversation");
  if (c.updated > QDateTime::fromSecsSinceEpoch(0, Qt::UTC))
    subtitle += kSeparator + RelativeTime::full(c.updated, QDateTime::currentDateTimeUtc());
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
  QList<QByteArray> wordBytes;
  for (const QString& w : words) {
    if (Characters::count(w) > Characters::count(key)) key = w;
    wordBytes << w.toUtf8();
  }
  const SearchTexts::Reading reading = search_->read([this] { return all(); });
  const QList<SavedConversation>& conversations = reading.conversations;
  QList<SearchResult> rows;
  for (qsizetype i = 0; i < conversations.size(); ++i) {
    const auto& t = *reading.texts[i];
    // The filter first, for every word: reading the text is what costs.
    const auto mayHold = [&](const QByteArray& w) { return t.groups.mayHold(w); };
    const auto holds = [&](const QByteArray& w) {
      return ::memmem(t.text.constData(), size_t(t.text.size()), w.constData(), size_t(w.size())) != nullptr;
    };
    if (!std::all_of(wordBytes.begin(), wordBytes.end(), mayHold) ||
        !std::all_of(wordBytes.begin(), wordBytes.end(), holds))
      continue;
    const SavedConversation& c = conversations[i];
    QStringList parts;
    for (const SavedTurn& turn : c.turns) parts << turn.question << turn.answer;
    rows << result(c, excerpt(parts.join(u'\n'), key));
    if (rows.size() >= limit) break;
  }
  return rows;
}

void ConversationStore::prepareSearch() {
  search_->queue.async([this] { search_->prepare([this] { return all(); }); });
}

qint64 ConversationStore::charactersLowered() { return search_->lowered(); }

bool ConversationStore::searchPrepared() const { return search_->prepared(); }
