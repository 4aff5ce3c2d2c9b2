#include "chat/ConversationStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QTimeZone>
#include <QRegularExpression>
#include <QUuid>
#include <algorithm>
#include <bit>
#include <atomic>
#include <cstring>
#include <malloc.h>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "ai/AI.h"
#include "foundation/BrevaneLog.h"
#include "foundation/Characters.h"
#include "foundation/ConcurrentLoop.h"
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

std::optional<SavedTurn> decodeTurn(const QJsonValue& value, QString* error) {
  QJsonObject to;
  if (!asObject(value, to, error)) return std::nullopt;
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
  return turn;
}

using Record = ConversationStore::Record;
using StoredTurn = ConversationStore::StoredTurn;

// Counts the changes of every store: a turn made later has a larger count.
quint64 nextMade() {
  static std::atomic<quint64> count{0};
  return ++count;
}

// Members are written in a fixed order (QJsonObject would sort them), compactly: the members
// before the turns, each turn, then the end of the list of turns and of the conversation.
void encodeHead(const Record& c, QByteArray& out) {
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
// How every turn's text begins, and what lies between its question and its answer.
constexpr QByteArrayView kTurnStart = "{\"question\":\"";
constexpr QByteArrayView kBeforeAnswer = "\",\"answer\":\"";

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

StoredTurn storedTurn(const SavedTurn& turn, quint64 made) {
  StoredTurn stored{{}, made};
  encodeTurn(turn, stored.text);
  stored.text.squeeze();  // kept for the rest of the run: no room beyond the text
  return stored;
}

bool sameText(const StoredTurn& a, const StoredTurn& b) {
  return a.text.constData() == b.text.constData() || a.text == b.text;
}
bool sameTurns(const QList<StoredTurn>& a, const QList<StoredTurn>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), &sameText);
}

qint64 turnBytes(const QList<StoredTurn>& turns) {
  qint64 n = turns.isEmpty() ? 0 : turns.size() - 1;
  for (const StoredTurn& t : turns) n += t.text.size();
  return n;
}

void encodeRecord(const Record& c, QByteArray& out) {
  out.reserve(out.size() + c.turnBytes + 512);
  encodeHead(c, out);
  for (qsizetype t = 0; t < c.turns.size(); ++t) {
    if (t) out += ',';
    out += c.turns[t].text;
  }
  out += kTail;
}

qint64 measureRecord(const Record& c) {
  QByteArray head;
  encodeHead(c, head);
  return head.size() + c.turnBytes + kTail.size();
}

Record recordOf(const SavedConversation& c, quint64 made) {
  Record r{c.id, c.title, c.created, c.updated, c.assistant, c.model, {}, 0, made, nullptr};
  r.turns.reserve(c.turns.size());
  for (const SavedTurn& turn : c.turns) r.turns << storedTurn(turn, made);
  r.turnBytes = turnBytes(r.turns);
  return r;
}

std::optional<Record> decodeRecord(const QJsonValue& entry, qsizetype, QString* error) {
  QJsonObject o;
  if (!asObject(entry, o, error)) return std::nullopt;
  Reader r{o, error};
  Record c;
  c.id = r.text("id");
  if (!o.contains(QStringLiteral("id")) || o.value(QStringLiteral("id")).isNull()) c.id = newID();
  c.revision = nextMade();
  QString firstQuestion;
  // A turn at a time: what is kept of each is its text in the file's form.
  for (const QJsonValue& t : r.list("turns")) {
    const std::optional<SavedTurn> turn = decodeTurn(t, error);
    if (!turn) return std::nullopt;
    if (c.turns.isEmpty()) firstQuestion = turn->question;
    c.turns << storedTurn(*turn, c.revision);
  }
  const QJsonValue title = o.value(QStringLiteral("title"));
  c.title = (title.isUndefined() || title.isNull()) ? (c.turns.isEmpty() ? QString() : ConversationStore::titleFrom(firstQuestion))
                                                    : r.text("title");
  c.updated = readDate(o.value(QStringLiteral("updated"))).value_or(QDateTime::fromSecsSinceEpoch(0, Qt::UTC));
  c.created = readDate(o.value(QStringLiteral("created"))).value_or(c.updated);
  c.assistant = r.text("assistant");
  c.model = r.text("model");
  if (!r.ok) return std::nullopt;
  c.turnBytes = turnBytes(c.turns);
  c.filter = std::make_shared<ConversationStore::SearchFilter>();
  return c;
}

// A turn, and the turns, read back out of their text.
SavedTurn savedTurn(const StoredTurn& t) {
  return decodeTurn(QJsonDocument::fromJson(t.text).object(), nullptr).value_or(SavedTurn{});
}
// A long conversation's turns are read out of their text on every thread at once: reopening one of
// many megabytes waits for a share of it.
QList<SavedTurn> savedTurns(const Record& r) {
  constexpr qsizetype kReadAlone = 256 * 1024;
  qsizetype bytes = 0;
  for (const StoredTurn& t : r.turns) bytes += t.text.size();
  QList<SavedTurn> turns(r.turns.size());
  if (bytes < kReadAlone || r.turns.size() < 2) {
    for (qsizetype i = 0; i < r.turns.size(); ++i) turns[i] = savedTurn(r.turns[i]);
    return turns;
  }
  SavedTurn* out = turns.data();
  const StoredTurn* in = r.turns.constData();
  ConcurrentLoop::run(size_t(r.turns.size()), [out, in](size_t i) { out[i] = savedTurn(in[i]); });
  return turns;
}

SavedConversation savedConversation(const Record& r, QList<SavedTurn> turns) {
  return {r.id, r.title, r.created, r.updated, r.assistant, r.model, std::move(turns)};
}

ConversationSummary summaryOf(const Record& r) {
  return {r.id, r.title, r.created, r.updated, r.assistant, r.model, r.turns.size()};
}

JsonListStore<Record>::Format format(qint64 maxBytes = ConversationStore::kMaxBytes) {
  return {QStringLiteral("conversations"), QStringLiteral("brevane.conversations.write"), maxBytes, &decodeRecord,
          &encodeRecord, {}, {}, &measureRecord};
}

// Every member but the time of the last save.
bool sameApartFromUpdated(const Record& a, const Record& b) {
  return a.id == b.id && a.title == b.title && a.created == b.created && a.assistant == b.assistant &&
         a.model == b.model && sameTurns(a.turns, b.turns);
}

// The conversation left alone longest (the earlier in the file of two saved at the same time),
// never `keep`.
qsizetype oldest(const QList<Record>& items, const QString& keep) {
  qsizetype found = -1;
  for (qsizetype i = 0; i < items.size(); ++i)
    if (items[i].id != keep && (found < 0 || items[i].updated < items[found].updated)) found = i;
  return found;
}

// ---- Lower-casing the stored text for finding conversations ----

// Writes a code point as UTF-8; half a surrogate pair alone takes the three bytes of any other
// code point of its size, so that every text, whole or not, has one form.
char* putUtf8(char* o, char32_t c) {
  if (c < 0x80) {
    *o++ = char(c);
  } else if (c < 0x800) {
    *o++ = char(0xc0 | (c >> 6));
    *o++ = char(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    *o++ = char(0xe0 | (c >> 12));
    *o++ = char(0x80 | ((c >> 6) & 0x3f));
    *o++ = char(0x80 | (c & 0x3f));
  } else {
    *o++ = char(0xf0 | (c >> 18));
    *o++ = char(0x80 | ((c >> 12) & 0x3f));
    *o++ = char(0x80 | ((c >> 6) & 0x3f));
    *o++ = char(0x80 | (c & 0x3f));
  }
  return o;
}

// A code point lower-cased as QString::toLower does it: one code point for another, but for the
// capital I with a dot, which becomes two, and half a surrogate pair alone, which becomes the
// replacement character.
char* putLowered(char* o, char32_t c) {
  if (c == 0x130) return putUtf8(putUtf8(o, u'i'), 0x307);
  if (c >= 0xD800 && c <= 0xDFFF) return putUtf8(o, 0xFFFD);
  return putUtf8(o, QChar::toLower(c));
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the escape `\uXXXX` at `p` (`p` at the `u`), or -1.
int escapedUnit(const char* p, const char* end) {
  if (end - p < 5) return -1;
  int unit = 0;
  for (int i = 1; i <= 4; ++i) {
    const int v = hexValue(p[i]);
    if (v < 0) return -1;
    unit = unit * 16 + v;
  }
  return unit;
}

// The text of a JSON string as it is stored (its content between the quotes), lower-cased as
// QString::toLower lower-cases the text it stands for, and written as UTF-8: the form a word
// lower-cased the same way is looked for in. Lower-casing maps each code point alone, so a text
// lower-cased piece by piece is the text lower-cased whole.
void lowerStored(QByteArrayView in, qsizetype& at, QByteArray& out, qsizetype until) {
  const char* const begin = in.data();
  const char* const end = begin + in.size();
  const char* p = begin + at;
  // Room for the worst: a character's lower case takes at most one and a half times its bytes,
  // and a character started before the end is finished past it.
  const qsizetype step = std::min<qsizetype>(end - p, std::max<qsizetype>(0, until - out.size()));
  const qsizetype start = out.size();
  out.resize(start + 2 * step + 16);
  char* o = out.data() + start;
  const char* const stop = p + step;
  while (p < stop) {
    const uchar c = uchar(*p);
    if (c < 0x80 && c != '\\') {
      *o++ = char(unsigned(c) - 'A' < 26u ? c + 32 : c);
      ++p;
    } else if (c == '\\' && p + 1 < end) {
      const char e = p[1];
      if (e == 'u') {
        int unit = escapedUnit(p + 1, end);
        if (unit < 0) {
          o = putUtf8(o, 0xfffd);
          p += 2;
          continue;
        }
        p += 6;
        // A pair escaped as two escapes is one code point.
        if (QChar::isHighSurrogate(char16_t(unit)) && end - p >= 6 && p[0] == '\\' && p[1] == 'u') {
          const int low = escapedUnit(p + 1, end);
          if (low >= 0 && QChar::isLowSurrogate(char16_t(low))) {
            o = putLowered(o, QChar::surrogateToUcs4(char16_t(unit), char16_t(low)));
            p += 6;
            continue;
          }
        }
        o = putLowered(o, char32_t(unit));
      } else {
        const char plain = e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e == 'b' ? '\b' : e == 'f' ? '\f' : e;
        *o++ = char(unsigned(uchar(plain)) - 'A' < 26u ? plain + 32 : plain);
        p += 2;
      }
    } else if (c == '\\') {
      ++p;
    } else {
      // A character of two to four bytes; the stored text is valid UTF-8.
      const int length = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2;
      if (end - p < length) {
        o = putUtf8(o, 0xfffd);
        p = end;
        break;
      }
      char32_t code = c & (0x7f >> length);
      for (int i = 1; i < length; ++i) code = (code << 6) | (uchar(p[i]) & 0x3f);
      o = putLowered(o, code);
      p += length;
    }
  }
  at = p - begin;
  out.truncate(o - out.data());
}

// A text the program holds (a title, a query's word) in the form `lowerStored` gives its stored
// text, already lower-cased.
QByteArray storedForm(QStringView text) {
  QByteArray out(text.size() * 3, Qt::Uninitialized);
  char* o = out.data();
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t u = text[i].unicode();
    if (QChar::isHighSurrogate(u) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
      o = putUtf8(o, QChar::surrogateToUcs4(u, text[i + 1].unicode()));
      ++i;
    } else {
      o = putUtf8(o, QChar::isSurrogate(u) ? char16_t(0xFFFD) : u);
    }
  }
  out.truncate(o - out.data());
  return out;
}

// Where the JSON string whose content begins at `from` ends: its closing quote, the first that no
// backslash escapes.
qsizetype stringEnd(QByteArrayView text, qsizetype from) {
  const char* const data = text.data();
  for (qsizetype at = from; at < text.size();) {
    const auto* quote = static_cast<const char*>(std::memchr(data + at, '"', size_t(text.size() - at)));
    if (!quote) break;
    const qsizetype i = quote - data;
    qsizetype k = i;
    while (k > from && data[k - 1] == '\\') --k;
    if ((i - k) % 2 == 0) return i;
    at = i + 1;
  }
  return text.size();
}

// The stored question and answer of a turn (the contents of their strings), which are what is
// found; its attachments are not.
std::pair<QByteArrayView, QByteArrayView> searchedParts(QByteArrayView turn) {
  if (!turn.startsWith(kTurnStart)) return {};
  const qsizetype q = kTurnStart.size();
  const qsizetype qEnd = stringEnd(turn, q);
  if (turn.sliced(qEnd).startsWith(kBeforeAnswer) == false) return {turn.sliced(q, qEnd - q), {}};
  const qsizetype a = qEnd + kBeforeAnswer.size();
  return {turn.sliced(q, qEnd - q), turn.sliced(a, stringEnd(turn, a) - a)};
}

// What is lower-cased at a time: the pieces a long answer is read in.
constexpr qsizetype kPieceBytes = 64 * 1024;

// Lower-cases one stored part a piece at a time into `buffer`, which keeps the last `keep` bytes of
// the piece before at its start, and hands each piece on with where its new bytes begin, until
// `piece` returns false. Adds what it read to `lowered`.
template <typename Piece>
void lowerPart(QByteArrayView part, QByteArray& buffer, qsizetype keep, std::atomic<qint64>& lowered,
                                  Piece&& piece) {
  buffer.clear();
  qsizetype at = 0;
  while (at < part.size()) {
    const qsizetype before = at;
    const qsizetype from = buffer.size();
    lowerStored(part, at, buffer, from + kPieceBytes);
    lowered += at - before;
    if (!piece(buffer, from)) return;
    if (buffer.size() > keep) buffer.remove(0, buffer.size() - keep);
  }
}
}  // namespace

// The groups of one to four bytes that a conversation's title, questions and answers hold once
// lower-cased, as a Bloom filter: a word with a group the filter lacks is in none of them, so
// the conversation need not be read for it. Its size is bound by construction: at most two bits
// for each byte of the conversation's text (an eighth of it at most once the text has doubled),
// and, where the text holds few different groups, only as many as keep it an eighth to a quarter
// full. A text of many different groups (hashes, base64) fills it more, and a word it lacks is
// then read for more often; what the filter keeps never grows past its bound.
class ConversationStore::SearchFilter {
 public:
  // Takes in what the conversation holds that the filter has not seen: the turns made since it
  // last looked, and the title. Made anew, at the size the text now allows, once it passes a
  // quarter full while the text allows more.
  void refresh(const Record& r, std::atomic<qint64>& lowered) {
    if (made_ && r.revision == covered_) return;
    const qint64 budget = budgetBits(r);
    if (!made_) {
      build(r, budget, lowered);
    } else {
      add(storedForm(r.title.toLower()), 0);
      for (const StoredTurn& turn : r.turns)
        if (turn.made > covered_) addTurn(turn, lowered);
      if (set_ * 4 > bits() && bits() < budget) build(r, budget, lowered);
    }
    made_ = true;
    covered_ = r.revision;
  }

  // False when no text the filter took in holds `word` (lower-cased, in the stored form).
  bool mayHold(QByteArrayView word) const {
    if (!made_) return true;
    const auto* b = reinterpret_cast<const uchar*>(word.data());
    if (word.size() == 1) return (singles_[b[0] >> 6] >> (b[0] & 63)) & 1;
    if (word.size() == 2) return has(group(b, 2));
    for (qsizetype i = 0; i + 3 <= word.size(); ++i) {
      if (!has(group(b + i, 3))) return false;
      if (i + 4 <= word.size() && !has(group(b + i, 4))) return false;
    }
    return true;
  }

  qint64 bytes() const { return qint64(bits_.size() * sizeof(quint64) + sizeof(*this)); }

 private:
  static constexpr qint64 kLeastBits = 512;

  // The most bits the conversation's text allows: a power of two, at most two for each byte.
  static qint64 budgetBits(const Record& r) {
    qint64 text = r.title.size() * 3;
    for (const StoredTurn& turn : r.turns) text += turn.text.size();
    qint64 bits = kLeastBits;
    while (bits * 2 <= 2 * text) bits *= 2;
    return bits;
  }
  qint64 bits() const { return qint64(bits_.size()) * 64; }

  void build(const Record& r, qint64 budget, std::atomic<qint64>& lowered) {
    bits_.assign(size_t(budget / 64), 0);
    std::fill(std::begin(singles_), std::end(singles_), 0);
    set_ = 0;
    add(storedForm(r.title.toLower()), 0);
    for (const StoredTurn& turn : r.turns) addTurn(turn, lowered);
    // Folded in halves while it is less than an eighth full: a place in the half is the place in
    // the whole less the half, so the folded filter holds every group the whole did.
    while (set_ * 8 < bits() && bits() > kLeastBits) {
      const size_t half = bits_.size() / 2;
      set_ = 0;
      for (size_t i = 0; i < half; ++i) set_ += std::popcount(bits_[i] |= bits_[i + half]);
      bits_.resize(half);
      bits_.shrink_to_fit();
    }
  }

  void addTurn(const StoredTurn& turn, std::atomic<qint64>& lowered) {
    const auto [question, answer] = searchedParts(turn.text);
    for (const QByteArrayView part : {question, answer})
      lowerPart(part, buffer(), 3, lowered, [this](const QByteArray& text, qsizetype from) {
        add(text, from);
        return true;
      });
  }
  // The groups of `text` that end at `from` or after.
  void add(const QByteArray& text, qsizetype from) {
    const auto* b = reinterpret_cast<const uchar*>(text.constData());
    for (qsizetype i = from; i < text.size(); ++i) {
      singles_[b[i] >> 6] |= quint64(1) << (b[i] & 63);
      for (int length = 2; length <= 4 && i + 1 >= length; ++length) {
        const auto [p, q] = places(group(b + i + 1 - length, length));
        set(p);
        set(q);
      }
    }
  }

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
    const quint64 mask = quint64(bits()) - 1;
    return {key & mask, (key >> 32) & mask};
  }
  void set(quint64 place) {
    quint64& word = bits_[place >> 6];
    const quint64 bit = quint64(1) << (place & 63);
    if (!(word & bit)) ++set_;
    word |= bit;
  }
  bool has(quint64 key) const {
    const auto [a, b] = places(key);
    return ((bits_[a >> 6] >> (a & 63)) & 1) && ((bits_[b >> 6] >> (b & 63)) & 1);
  }
  // One buffer for every filter a thread makes.
  static QByteArray& buffer() {
    thread_local QByteArray shared;
    return shared;
  }

  std::vector<quint64> bits_;
  quint64 singles_[4] = {};  // the bytes the text holds, one bit each
  qint64 set_ = 0;
  quint64 covered_ = 0;  // the conversation's count of changes when the filter last looked
  bool made_ = false;
};

bool ConversationStore::Record::operator==(const Record& o) const {
  return sameApartFromUpdated(*this, o) && updated == o.updated;
}

// The conversation the engine is saving, turn after turn: its turns as the engine handed them
// over, which share their texts with the engine's own, and the stored turns they are. A save
// tells the turns it does not change by their shared texts, at no cost, and encodes only the
// others; reading it back reads nothing. Only this one conversation is kept so.
struct ConversationStore::Following {
  std::mutex lock;
  QString id;
  QList<SavedTurn> turns;
  QList<StoredTurn> stored;
};

ConversationStore& ConversationStore::shared() {
  static ConversationStore* store = [] {
    auto* made = new ConversationStore(PrivateStore::url(QStringLiteral("conversations.json")));
    Shutdown::onExit([made] { made->flush(); });
    return made;
  }();
  return *store;
}

ConversationStore::ConversationStore(QString file, qint64 maxBytes)
    : following_(std::make_unique<Following>()), store_(std::move(file), format(maxBytes)) {}

ConversationStore::~ConversationStore() = default;

QString ConversationStore::titleFrom(const QString& question) {
  QString line = question;
  line.replace(u'\n', u' ');
  line = line.trimmed();
  if (Characters::count(line) <= 70) return line;
  return Characters::first(line, 70) + QStringLiteral("\u2026");
}

std::optional<QList<SavedConversation>> ConversationStore::decode(const QByteArray& bytes, QString* error) {
  const auto records = JsonListStore<Record>::decodeText(bytes, format(), error);
  if (!records) return std::nullopt;
  QList<SavedConversation> out;
  for (const Record& r : *records) out << savedConversation(r, savedTurns(r));
  return out;
}

QByteArray ConversationStore::encode(const QList<SavedConversation>& conversations) {
  QList<Record> records;
  for (const SavedConversation& c : conversations) records << recordOf(c, 0);
  return JsonListStore<Record>::encodeText(records, format());
}

void ConversationStore::changed(StoreChange change) {
  if (change != StoreChange::changed) return;
  ++changes_;
  if (store_.loadFailed()) return;
  MainThread::async([] { Notifications::shared().post(didChange); });
}

// ---- Reading the file, at the start on the store's own queue ----

void ConversationStore::prepareSearch() {
  Loading expected = Loading::notStarted;
  if (loading_.compare_exchange_strong(expected, Loading::underWay)) queue_.async([this] { ready(); });
}

void ConversationStore::ready() {
  if (loading_ == Loading::done) return;
  if (MainThread::isCurrent()) ++mainThreadWaits_;
  std::lock_guard reading(readLock_);
  if (loading_ == Loading::done) return;
  // Reads the file, then makes each conversation's filter, so the first query reads no more
  // than the conversations its words may be in. The filters are made side by side: no query
  // reads them before the store is ready, and each is its own conversation's.
  const QList<Record> records = store_.items();
  ConcurrentLoop::run(size_t(records.size()), [&](size_t i) {
    const Record& r = records[qsizetype(i)];
    r.filter->refresh(r, lowered_);
  });
  // Reading took the file's text and each conversation's decoded form beside what is kept, a few
  // times the file for a long conversation; the allocator would keep that room for the rest of
  // the run, so it goes back to the system now that nothing holds it, before anyone is told the
  // store is ready.
  ::malloc_trim(0);
  {
    std::lock_guard guard(waitingLock_);
    for (const SavedConversation& c : std::exchange(waiting_, {})) put(c);
    loading_ = Loading::done;
  }
  if (missed_.exchange(false))
    if (const std::function<void()> handler = readyHandler()) MainThread::async(handler);
}

std::function<void()>& ConversationStore::readyHandlerLocked() {
  static std::function<void()> handler;
  return handler;
}

std::function<void()> ConversationStore::readyHandler() {
  std::lock_guard guard(readyLock());
  return readyHandlerLocked();
}

void ConversationStore::whenReady(std::function<void()> handler) {
  std::lock_guard guard(readyLock());
  readyHandlerLocked() = std::move(handler);
}

std::mutex& ConversationStore::readyLock() {
  static std::mutex lock;
  return lock;
}

bool ConversationStore::searchPrepared() const { return loading_ == Loading::done; }

void ConversationStore::afterRead(std::function<void()> then) {
  prepareSearch();
  // The queue reads the file before any task queued after the reading began.
  queue_.async([then = std::move(then)] { MainThread::async(then); });
}

void ConversationStore::flush() {
  ready();
  store_.flush();
}

bool ConversationStore::loadFailed() {
  ready();
  return store_.loadFailed();
}

qint64 ConversationStore::bytes() {
  ready();
  return store_.bytes();
}

qint64 ConversationStore::bytesLowered() const { return lowered_; }

qint64 ConversationStore::searchBytes() {
  ready();
  std::lock_guard guard(searchLock_);
  qint64 total = 0;
  for (const Record& r : store_.items()) total += r.filter ? r.filter->bytes() : 0;
  return total;
}

// ---- Reading and changing ----

QList<Record> ConversationStore::newestFirst() {
  std::lock_guard guard(sortLock_);
  const quint64 now = changes_;
  if (sortedAt_ != now) {
    sorted_ = store_.items();
    std::stable_sort(sorted_.begin(), sorted_.end(), [](const Record& a, const Record& b) { return a.updated > b.updated; });
    sortedAt_ = now;
  }
  return sorted_;
}

QList<SavedConversation> ConversationStore::all() {
  ready();
  const QList<Record> records = newestFirst();
  QList<SavedConversation> out;
  out.reserve(records.size());
  for (const Record& r : records) out << savedConversation(r, savedTurns(r));
  return out;
}

QList<ConversationSummary> ConversationStore::summaries() {
  ready();
  QList<ConversationSummary> out;
  for (const Record& r : newestFirst()) out << summaryOf(r);
  return out;
}

std::optional<SavedConversation> ConversationStore::conversation(const QString& id) {
  ready();
  const std::optional<Record> r = store_.find(id);
  if (!r) return std::nullopt;
  Following& f = *following_;
  {
    std::lock_guard guard(f.lock);
    if (f.id == id && sameTurns(f.stored, r->turns)) return savedConversation(*r, f.turns);
  }
  // Read out of its text once; a save of it that follows tells its turns apart at no cost.
  QList<SavedTurn> turns = savedTurns(*r);
  std::lock_guard guard(f.lock);
  f.id = id;
  f.turns = turns;
  f.stored = r->turns;
  return savedConversation(*r, std::move(turns));
}

std::optional<SavedConversation> ConversationStore::known(const QString& id) {
  if (loading_ == Loading::underWay) {
    std::lock_guard guard(waitingLock_);
    if (loading_ == Loading::underWay) {
      for (qsizetype i = waiting_.size() - 1; i >= 0; --i)
        if (waiting_[i].id == id) return waiting_[i];
      return std::nullopt;
    }
  }
  return conversation(id);
}

void ConversationStore::save(SavedConversation conversation) {
  const QDateTime now = QDateTime::currentDateTimeUtc();
  conversation.updated = now.addMSecs(-now.time().msec());
  if (loading_ == Loading::underWay) {
    std::lock_guard guard(waitingLock_);
    if (loading_ == Loading::underWay) {
      // The latest save of a conversation is all that needs making.
      for (SavedConversation& waiting : waiting_)
        if (waiting.id == conversation.id) return void(waiting = std::move(conversation));
      waiting_ << std::move(conversation);
      return;
    }
  }
  ready();
  put(conversation);
}

void ConversationStore::put(const SavedConversation& c) {
  QList<SavedTurn> known;
  QList<StoredTurn> knownStored;
  Following& f = *following_;
  {
    std::lock_guard guard(f.lock);
    if (f.id == c.id) {
      known = f.turns;
      knownStored = f.stored;
    }
  }
  const std::optional<Record> stored = store_.find(c.id);
  const quint64 made = nextMade();
  Record r{c.id, c.title, c.created, c.updated, c.assistant, c.model, {}, 0, made, nullptr};
  r.turns.reserve(c.turns.size());
  for (qsizetype i = 0; i < c.turns.size(); ++i) {
    // Equal turns share their texts with the ones kept, so telling them equal costs nothing.
    if (i < known.size() && i < knownStored.size() && c.turns[i] == known[i]) {
      r.turns << knownStored[i];
      continue;
    }
    StoredTurn turn = storedTurn(c.turns[i], made);
    if (stored && i < stored->turns.size() && sameText(stored->turns[i], turn)) turn = stored->turns[i];
    r.turns << turn;
  }
  r.turnBytes = turnBytes(r.turns);
  r.filter = stored && stored->filter ? stored->filter : std::make_shared<SearchFilter>();
  int dropped = 0;
  const StoreChange change = store_.put(
      r, [&](const Record& s) { return sameApartFromUpdated(s, r); }, &oldest, &dropped);
  if (change != StoreChange::tooLarge) {
    std::lock_guard guard(f.lock);
    f.id = c.id;
    f.turns = c.turns;
    f.stored = r.turns;
  }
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

void ConversationStore::leave() {
  Following& f = *following_;
  std::lock_guard guard(f.lock);
  f.id.clear();
  f.turns.clear();
  f.stored.clear();
}

bool ConversationStore::deleteConversation(const QString& id) {
  ready();
  if (!store_.remove(id)) return false;
  {
    // What finding conversations held of it goes at once, not at the next query.
    std::lock_guard guard(sortLock_);
    sorted_.clear();
    sortedAt_ = ~quint64(0);
  }
  changed(StoreChange::changed);
  return true;
}

void ConversationStore::deleteAll() {
  ready();
  const StoreChange change = store_.replace({});
  {
    std::lock_guard guard(sortLock_);
    sorted_.clear();
    sortedAt_ = ~quint64(0);
  }
  leave();
  changed(change);
}

// ---------------------------------------------------------------------------------------------
// Finding conversations from the launcher

namespace {
// Runs of Markdown marks and of white space, each read as one space.
QString cleaned(QStringView text) {
  static const QRegularExpression marks(QStringLiteral("[`*#>|_]+|\\s+"), QRegularExpression::UseUnicodePropertiesOption);
  QString clean = text.toString();
  // Half a surrogate pair alone makes a pattern fail on the whole text, which would then be shown
  // uncleaned: it is read as the replacement character it is shown as.
  for (qsizetype i = 0; i < clean.size(); ++i) {
    if (!clean[i].isSurrogate()) continue;
    if (clean[i].isHighSurrogate() && i + 1 < clean.size() && clean[i + 1].isLowSurrogate())
      ++i;
    else
      clean[i] = QChar::ReplacementCharacter;
  }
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
  if (loading_ != Loading::done) {
    if (loading_ == Loading::underWay) {
      // Nothing waits for the file: its rows come when it is read, and the query is asked again.
      missed_ = true;
      if (loading_ != Loading::done) return {};
    } else {
      ready();
    }
  }
  if (Characters::count(q) >= 4 &&
      (QStringLiteral("conversations").startsWith(q) || QStringLiteral("chats").startsWith(q))) {
    QList<SearchResult> rows;
    for (const Record& r : newestFirst().mid(0, 8)) rows << result(savedConversation(r, {}), std::nullopt);
    return rows;
  }
  static const QRegularExpression space(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
  return find(q.split(space, Qt::SkipEmptyParts), limit);
}

namespace {
// Whether every word (lower-cased, in the stored form) is in the conversation's title, or in a
// question or an answer of one of its turns: each part is lower-cased a piece at a time, and the
// reading stops as soon as every word is found.
bool holdsEvery(const Record& r, const QList<QByteArray>& words, std::atomic<qint64>& lowered) {
  QList<bool> found(words.size(), false);
  qsizetype left = words.size();
  qsizetype longest = 0;
  for (const QByteArray& w : words) longest = std::max(longest, w.size());
  const auto look = [&](QByteArrayView text) {
    for (qsizetype i = 0; i < words.size(); ++i) {
      if (found[i] || !::memmem(text.data(), size_t(text.size()), words[i].constData(), size_t(words[i].size()))) continue;
      found[i] = true;
      --left;
    }
    return left > 0;
  };
  if (!look(storedForm(r.title.toLower()))) return true;
  QByteArray buffer;
  for (const StoredTurn& turn : r.turns) {
    const auto [question, answer] = searchedParts(turn.text);
    for (const QByteArrayView part : {question, answer}) {
      lowerPart(part, buffer, longest - 1, lowered, [&](const QByteArray& text, qsizetype) { return look(text); });
      if (left == 0) return true;
    }
  }
  return false;
}
}  // namespace

namespace {
// Whether the text after a word holds more than an excerpt shows of it, cleaned, with room to
// spare for the last characters, which the text that follows could still change.
bool showsEnoughAfter(QStringView tail) {
  constexpr qsizetype kLook = 4096;
  const auto enough = [](QStringView text) { return Characters::count(cleaned(text)) > 48; };
  return enough(tail.left(kLook)) || (tail.size() > kLook && enough(tail));
}
}  // namespace

QString ConversationStore::excerptOf(const Record& r, const QString& key) {
  // The questions and answers joined by line feeds, read a turn at a time: the excerpt of the text
  // read up to where the word first is, and far enough past it, is the excerpt of the whole text,
  // so a long conversation is read only as far as the word.
  QString text;
  qsizetype found = -1;
  for (qsizetype t = 0; t < r.turns.size(); ++t) {
    const SavedTurn turn = savedTurn(r.turns[t]);
    decoded_ += r.turns[t].text.size();
    const qsizetype from = std::max<qsizetype>(0, text.size() - key.size());
    if (t) text += u'\n';
    text += turn.question + u'\n' + turn.answer;
    if (found < 0) found = text.indexOf(key, from, Qt::CaseInsensitive);
    if (found >= 0 && showsEnoughAfter(QStringView(text).sliced(found + key.size()))) break;
  }
  return excerpt(text, key);
}

qint64 ConversationStore::bytesDecoded() const { return decoded_; }

QList<SearchResult> ConversationStore::find(const QStringList& words, int limit) {
  QString key;
  QList<QByteArray> forms;
  for (const QString& w : words) {
    if (Characters::count(w) > Characters::count(key)) key = w;
    forms << storedForm(w);
  }
  const QList<Record> records = newestFirst();
  // One query at a time: it brings the filters up to date as it goes.
  std::lock_guard guard(searchLock_);
  QList<SearchResult> rows;
  for (const Record& r : records) {
    r.filter->refresh(r, lowered_);
    // The filter first, for every word: reading the text is what costs.
    if (!std::all_of(forms.begin(), forms.end(), [&](const QByteArray& w) { return r.filter->mayHold(w); }) ||
        !holdsEvery(r, forms, lowered_))
      continue;
    rows << result(savedConversation(r, {}), excerptOf(r, key));
    if (rows.size() >= limit) break;
  }
  return rows;
}

QByteArray ConversationStore::loweredForFinding(const QString& text) {
  const QByteArray stored = JsonListText::string(text);
  const QByteArrayView content = QByteArrayView(stored).sliced(1, stored.size() - 2);
  QByteArray out;
  qsizetype at = 0;
  while (at < content.size()) lowerStored(content, at, out, out.size() + kPieceBytes);
  return out;
}

QByteArray ConversationStore::formForFinding(const QString& text) { return storedForm(text.toLower()); }
