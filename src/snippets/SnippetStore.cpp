#include "snippets/SnippetStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include "foundation/Characters.h"
#include "foundation/DateStyles.h"
#include "foundation/PrivateStore.h"
#include "foundation/Shutdown.h"
#include "platform/Pasteboard.h"

namespace {
constexpr qsizetype kPreviewLength = 70;
const QString kSeparator = QStringLiteral("  \u00b7  ");
const QString kCursor = QStringLiteral("{cursor}");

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
  if (Characters::count(line) > kPreviewLength) line = Characters::first(line, kPreviewLength) + u'\u2026';
  return line;
}
}  // namespace

// ---- The store ----

SnippetStore& SnippetStore::shared() {
  static SnippetStore* store = [] {
    auto* made = new SnippetStore(PrivateStore::url(QStringLiteral("snippets.json")));
    Shutdown::onExit([made] { made->flush(); });
    return made;
  }();
  return *store;
}

// A first run, or one whose file was damaged and set aside, starts with the defaults on disk.
SnippetStore::SnippetStore(QString file)
    : store_(std::move(file), {QStringLiteral("snippets"), QStringLiteral("brevane.snippets.io"), &decode, &encode,
                               [] { return defaults(); }}) {}

QString SnippetStore::newIdentifier() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

const QList<Snippet>& SnippetStore::defaults() {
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

SnippetStore::Expansion SnippetStore::expand(const QString& body, const QDateTime& now) {
  // Only a body that asks for the clipboard reads it.
  const QString clipboard =
      body.contains(QStringLiteral("{clipboard}")) ? Pasteboards::general().string() : QString();
  return expand(body, now, clipboard);
}

SnippetStore::Expansion SnippetStore::expand(const QString& body, const QDateTime& now, const QString& clipboard) {
  QString text = body;
  text.replace(QStringLiteral("{date:long}"), DateStyles::longDate(now.date()));
  text.replace(QStringLiteral("{datetime}"), DateStyles::mediumDateShortTime(now));
  text.replace(QStringLiteral("{date}"), DateStyles::shortDate(now.date()));
  text.replace(QStringLiteral("{time}"), DateStyles::shortTime(now.time()));
  text.replace(QStringLiteral("{clipboard}"), clipboard);
  Expansion out;
  const qsizetype at = text.indexOf(kCursor);
  if (at >= 0) {
    out.cursorOffset = Characters::count(QStringView(text).left(at));
    text.remove(at, kCursor.size());
  }
  out.text = text;
  return out;
}

std::optional<QList<Snippet>> SnippetStore::decode(const QByteArray& bytes, QString* error) {
  const auto fail = [error](const QString& why) -> std::optional<QList<Snippet>> {
    if (error) *error = why;
    return std::nullopt;
  };
  QJsonParseError parse;
  const QJsonDocument document = QJsonDocument::fromJson(bytes, &parse);
  if (parse.error != QJsonParseError::NoError) return fail(parse.errorString() + QStringLiteral(" at offset ") + QString::number(parse.offset));
  if (!document.isArray()) return fail(QStringLiteral("the file does not hold a list"));
  QList<Snippet> out;
  const QJsonArray array = document.array();
  for (qsizetype i = 0; i < array.size(); ++i) {
    if (!array[i].isObject()) return fail(QStringLiteral("element %1 is not an object").arg(i));
    const QJsonObject object = array[i].toObject();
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
    if (!press.isUndefined() && !press.isNull() && !press.isBool()) return fail(wrongType(i, "pressReturn", "boolean"));
    s.pressReturn = press.toBool(false);
    out << s;
  }
  return out;
}

QByteArray SnippetStore::encode(const QList<Snippet>& snippets) {
  QJsonArray array;
  for (const Snippet& s : snippets) {
    array.append(QJsonObject{{QStringLiteral("id"), s.id},
                             {QStringLiteral("name"), s.name},
                             {QStringLiteral("trigger"), s.trigger},
                             {QStringLiteral("body"), s.body},
                             {QStringLiteral("hotkey"), s.hotkey},
                             {QStringLiteral("pressReturn"), s.pressReturn}});
  }
  return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

QList<Snippet> SnippetStore::items() { return store_.items(); }

std::optional<Snippet> SnippetStore::snippet(const QString& id) {
  for (const Snippet& s : items())
    if (s.id == id) return s;
  return std::nullopt;
}

std::optional<Snippet> SnippetStore::snippetWithHotKey(const QString& hotkey) {
  for (const Snippet& s : items())
    if (s.hotkey == hotkey) return s;
  return std::nullopt;
}

std::optional<Snippet> SnippetStore::snippetWithTrigger(const QString& trigger) {
  if (trigger.isEmpty()) return std::nullopt;
  for (const Snippet& s : items())
    if (s.trigger.compare(trigger, Qt::CaseInsensitive) == 0) return s;
  return std::nullopt;
}

QList<SearchResult> SnippetStore::results(const QString& query, int limit) {
  const QString q = query.trimmed().toLower();
  QList<SearchResult> rows;
  if (q.isEmpty() || limit < 1) return rows;
  const QDateTime now = QDateTime::currentDateTime();
  for (const Snippet& s : items()) {
    const QString trigger = s.trigger.toLower();
    if (trigger != q && !trigger.startsWith(q) && !s.name.toLower().contains(q)) continue;
    const Expansion expansion = expand(s.body, now);
    SearchResult row;
    row.id = QStringLiteral("snippet:") + s.id;
    row.title = s.name + QStringLiteral(": ") + preview(expansion.text);
    row.subtitle = QStringLiteral("Snippet") + kSeparator + s.trigger + kSeparator + QStringLiteral("Return to copy");
    row.kind = ResultKind::hint;
    row.payload = expansion.text;
    rows << row;
    if (rows.size() == limit) break;
  }
  return rows;
}

Snippet SnippetStore::add(const QString& name, const QString& trigger, const QString& body, const QString& hotkey,
                          bool pressReturn) {
  const Snippet made{newIdentifier(), name, trigger, body, hotkey, pressReturn};
  store_.edit([&](QList<Snippet>& items) {
    items << made;
    return true;
  });
  return made;
}

SnippetStore::AddOutcome SnippetStore::addUnlessTriggerTaken(const QString& name, const QString& trigger,
                                                             const QString& body) {
  AddOutcome outcome;
  store_.edit([&](QList<Snippet>& items) {
    if (!trigger.isEmpty()) {
      for (const Snippet& s : items)
        if (s.trigger.compare(trigger, Qt::CaseInsensitive) == 0) {
          outcome.clash = s;
          return false;
        }
    }
    outcome.added = Snippet{newIdentifier(), name, trigger, body, QString(), false};
    items << *outcome.added;
    return true;
  });
  return outcome;
}

bool SnippetStore::update(const QString& id, const std::function<void(Snippet&)>& change) {
  return store_.edit([&](QList<Snippet>& items) {
    for (Snippet& s : items) {
      if (s.id != id) continue;
      change(s);
      s.id = id;  // the identifier is the snippet's for good
      return true;
    }
    return false;
  });
}

bool SnippetStore::remove(const QString& id) {
  return store_.edit([&](QList<Snippet>& items) {
    for (qsizetype i = 0; i < items.size(); ++i) {
      if (items[i].id != id) continue;
      items.removeAt(i);
      return true;
    }
    return false;
  });
}

bool SnippetStore::move(const QString& id, qint64 to) {
  return store_.edit([&](QList<Snippet>& items) {
    if (to < 0 || to >= items.size()) return false;
    for (qsizetype i = 0; i < items.size(); ++i) {
      if (items[i].id != id) continue;
      items.move(i, qsizetype(to));
      return true;
    }
    return false;
  });
}

void SnippetStore::resetToDefaults() {
  store_.edit([](QList<Snippet>& items) {
    items = defaults();
    return true;
  });
}
