#include "chat/ConversationStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QTimeZone>
#include <QRegularExpression>
#include <QUuid>
#include <algorithm>

#include "ai/AI.h"
#include "foundation/BrevaneLog.h"
#include "foundation/Characters.h"
#include "foundation/MainThread.h"
#include "foundation/Notifications.h"
#include "foundation/PrivateStore.h"
#include "foundation/SerialQueue.h"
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
}  // namespace

ConversationStore& ConversationStore::shared() {
  static ConversationStore* store = [] {
    auto* made = new ConversationStore(PrivateStore::url(QStringLiteral("conversations.json")));
    Shutdown::onExit([made] { made->flush(); });
    return made;
  }();
  return *store;
}

ConversationStore::ConversationStore(QString file)
    : file_(std::move(file)), writer_(std::make_unique<SerialQueue>(QStringLiteral("brevane.conversations.write"))) {}

ConversationStore::~ConversationStore() = default;

QString ConversationStore::titleFrom(const QString& question) {
  QString line = question;
  line.replace(u'\n', u' ');
  line = line.trimmed();
  if (Characters::count(line) <= 70) return line;
  return Characters::first(line, 70) + QStringLiteral("\u2026");
}

std::optional<QList<SavedConversation>> ConversationStore::decode(const QByteArray& bytes, QString* error) {
  QJsonParseError parse{};
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parse);
  if (parse.error != QJsonParseError::NoError) {
    if (error) *error = parse.errorString();
    return std::nullopt;
  }
  if (!doc.isArray()) {
    if (error) *error = QStringLiteral("the top level is not a list");
    return std::nullopt;
  }
  QList<SavedConversation> out;
  for (const QJsonValue& entry : doc.array()) {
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
    c.title = (title.isUndefined() || title.isNull()) ? (c.turns.isEmpty() ? QString() : titleFrom(c.turns.first().question))
                                                      : r.text("title");
    c.updated = readDate(o.value(QStringLiteral("updated"))).value_or(QDateTime::fromSecsSinceEpoch(0, Qt::UTC));
    c.created = readDate(o.value(QStringLiteral("created"))).value_or(c.updated);
    c.assistant = r.text("assistant");
    c.model = r.text("model");
    if (!r.ok) return std::nullopt;
    out << c;
  }
  return out;
}

QByteArray ConversationStore::encode(const QList<SavedConversation>& conversations) {
  // Members are written in a fixed order (QJsonObject would sort them), compactly.
  const auto str = [](const QString& s) {
    return QString::fromUtf8(QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact).mid(1).chopped(1));
  };
  QString out = QStringLiteral("[");
  for (qsizetype i = 0; i < conversations.size(); ++i) {
    const SavedConversation& c = conversations[i];
    if (i) out += u',';
    out += QStringLiteral("{\"id\":%1,\"title\":%2,\"created\":%3,\"updated\":%4,\"assistant\":%5,\"model\":%6,\"turns\":[")
               .arg(str(c.id), str(c.title), str(isoDate(c.created)), str(isoDate(c.updated)), str(c.assistant),
                    str(c.model));
    for (qsizetype t = 0; t < c.turns.size(); ++t) {
      const SavedTurn& turn = c.turns[t];
      if (t) out += u',';
      out += QStringLiteral("{\"question\":%1,\"answer\":%2,\"attachments\":[").arg(str(turn.question), str(turn.answer));
      for (qsizetype a = 0; a < turn.attachments.size(); ++a) {
        const SavedAttachment& att = turn.attachments[a];
        if (a) out += u',';
        out += QStringLiteral("{\"kind\":%1,\"source\":%2,\"name\":%3,\"text\":%4,\"truncated\":%5}")
                   .arg(str(att.kind), str(att.source), str(att.name), str(att.text),
                        att.truncated ? QStringLiteral("true") : QStringLiteral("false"));
      }
      out += QStringLiteral("]}");
    }
    out += QStringLiteral("]}");
  }
  out += u']';
  return out.toUtf8();
}

void ConversationStore::loadIfNeeded() {
  if (loaded_) return;
  loaded_ = true;
  std::optional<QList<SavedConversation>> decoded;
  QString error;
  const PrivateStore::Load outcome = PrivateStore::load(file_, [&](const QByteArray& bytes) {
    decoded = decode(bytes, &error);
    if (!decoded) BrevaneLog::trace(QStringLiteral("conversations: could not read the stored file: ") + error);
    return decoded.has_value();
  });
  if (outcome == PrivateStore::Load::Loaded) items_ = *decoded;
  // A file that could not be moved aside may hold the user's conversations: never write over it.
  if (outcome == PrivateStore::Load::Failed) loadFailed_ = true;
}

void ConversationStore::persist() {
  if (loadFailed_) return;
  const QList<SavedConversation> snapshot = items_;
  const QString path = file_;
  writer_->async([snapshot, path] {
    if (!PrivateStore::write(encode(snapshot), path))
      BrevaneLog::trace(QStringLiteral("conversations: the file could not be written"));
  });
  MainThread::async([] { Notifications::shared().post(didChange); });
}

QList<SavedConversation> ConversationStore::all() {
  QList<SavedConversation> copy;
  {
    std::lock_guard guard(lock_);
    loadIfNeeded();
    copy = items_;
  }
  std::stable_sort(copy.begin(), copy.end(),
                   [](const SavedConversation& a, const SavedConversation& b) { return a.updated > b.updated; });
  return copy;
}

std::optional<SavedConversation> ConversationStore::conversation(const QString& id) {
  std::lock_guard guard(lock_);
  loadIfNeeded();
  for (const SavedConversation& c : items_)
    if (c.id == id) return c;
  return std::nullopt;
}

void ConversationStore::save(SavedConversation conversation) {
  std::lock_guard guard(lock_);
  loadIfNeeded();
  const QDateTime now = QDateTime::currentDateTimeUtc();
  conversation.updated = now.addMSecs(-now.time().msec());
  const auto it = std::find_if(items_.begin(), items_.end(), [&](const SavedConversation& c) { return c.id == conversation.id; });
  if (it != items_.end()) *it = conversation;
  else items_ << conversation;
  persist();
}

bool ConversationStore::deleteConversation(const QString& id) {
  std::lock_guard guard(lock_);
  loadIfNeeded();
  const auto it = std::find_if(items_.begin(), items_.end(), [&](const SavedConversation& c) { return c.id == id; });
  if (it == items_.end()) return false;
  items_.erase(it);
  persist();
  return true;
}

void ConversationStore::deleteAll() {
  std::lock_guard guard(lock_);
  loadIfNeeded();
  items_.clear();
  persist();
}

void ConversationStore::flush() { writer_->flush(); }

bool ConversationStore::loadFailed() {
  std::lock_guard guard(lock_);
  loadIfNeeded();
  return loadFailed_;
}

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
