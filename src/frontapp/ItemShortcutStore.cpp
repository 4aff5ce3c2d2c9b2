#include "frontapp/ItemShortcutStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QUuid>

#include "foundation/PrivateStore.h"
#include "foundation/Shutdown.h"

namespace {
const char* const kKeys[] = {"id", "hotkey", "kind", "target", "title"};

// One JSON string literal, escaped as the JSON writer escapes it.
QByteArray literal(const QString& text) {
  const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
  return array.mid(1, array.size() - 2);
}
}  // namespace

namespace ItemShortcutKinds {
QString rawValue(ItemShortcutKind kind) {
  switch (kind) {
    case ItemShortcutKind::application: return QStringLiteral("application");
    case ItemShortcutKind::file: return QStringLiteral("file");
    case ItemShortcutKind::folder: return QStringLiteral("folder");
    case ItemShortcutKind::quicklink: return QStringLiteral("quicklink");
    case ItemShortcutKind::snippet: return QStringLiteral("snippet");
    case ItemShortcutKind::command: return QStringLiteral("command");
  }
  return {};
}

std::optional<ItemShortcutKind> fromRaw(const QString& text) {
  for (ItemShortcutKind kind : {ItemShortcutKind::application, ItemShortcutKind::file, ItemShortcutKind::folder,
                                ItemShortcutKind::quicklink, ItemShortcutKind::snippet, ItemShortcutKind::command})
    if (rawValue(kind) == text) return kind;
  return std::nullopt;
}
}  // namespace ItemShortcutKinds

ItemShortcutStore& ItemShortcutStore::shared() {
  static ItemShortcutStore* store = [] {
    auto* made = new ItemShortcutStore(PrivateStore::url(QStringLiteral("item-shortcuts.json")));
    Shutdown::onExit([made] { made->flush(); });
    return made;
  }();
  return *store;
}

ItemShortcutStore::ItemShortcutStore(QString file)
    : store_(std::move(file),
             {QStringLiteral("item shortcuts"), QStringLiteral("brevane.itemshortcuts.io"), &decode, &encode, {}}) {}

QString ItemShortcutStore::newIdentifier() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

std::optional<QList<ItemShortcut>> ItemShortcutStore::decode(const QByteArray& bytes, QString* error) {
  const auto fail = [error](const QString& why) -> std::optional<QList<ItemShortcut>> {
    if (error) *error = why;
    return std::nullopt;
  };
  QJsonParseError parse;
  const QJsonDocument document = QJsonDocument::fromJson(bytes, &parse);
  if (parse.error != QJsonParseError::NoError) return fail(parse.errorString() + QStringLiteral(" at offset ") + QString::number(parse.offset));
  if (!document.isArray()) return fail(QStringLiteral("the top level is not an array"));
  QList<ItemShortcut> items;
  const QJsonArray array = document.array();
  for (qsizetype i = 0; i < array.size(); ++i) {
    if (!array[i].isObject()) return fail(QStringLiteral("element %1 is not an object").arg(i));
    const QJsonObject object = array[i].toObject();
    QString fields[5];
    for (int k = 0; k < 5; ++k) {
      const QJsonValue value = object.value(QLatin1String(kKeys[k]));
      if (value.isUndefined() || value.isNull()) continue;
      if (!value.isString())
        return fail(QStringLiteral("element %1: \"%2\" is not a string").arg(i).arg(QLatin1String(kKeys[k])));
      fields[k] = value.toString();
    }
    const QJsonValue id = object.value(QLatin1String("id"));
    if (id.isUndefined() || id.isNull()) fields[0] = newIdentifier();
    items << ItemShortcut{fields[0], fields[1], fields[2], fields[3], fields[4]};
  }
  return items;
}

QByteArray ItemShortcutStore::encode(const QList<ItemShortcut>& items) {
  QByteArray out = "[";
  for (qsizetype i = 0; i < items.size(); ++i) {
    const ItemShortcut& s = items[i];
    const QString values[] = {s.id, s.hotkey, s.kind, s.target, s.title};
    if (i) out += ',';
    out += '{';
    for (int k = 0; k < 5; ++k) {
      if (k) out += ',';
      out += '"' + QByteArray(kKeys[k]) + "\":" + literal(values[k]);
    }
    out += '}';
  }
  out += ']';
  return out;
}

QList<ItemShortcut> ItemShortcutStore::all() { return store_.items(); }

std::optional<ItemShortcut> ItemShortcutStore::item(const QString& id) {
  for (const ItemShortcut& s : all())
    if (s.id == id) return s;
  return std::nullopt;
}

std::optional<ItemShortcut> ItemShortcutStore::item(const ItemShortcutTarget& target) {
  const QString kind = ItemShortcutKinds::rawValue(target.kind);
  for (const ItemShortcut& s : all())
    if (s.kind == kind && s.target == target.target) return s;
  return std::nullopt;
}

void ItemShortcutStore::add(const ItemShortcut& shortcut) {
  store_.edit([&](QList<ItemShortcut>& items) {
    items << shortcut;
    return true;
  });
}

bool ItemShortcutStore::update(const QString& id, const QString& hotkey) {
  return store_.edit([&](QList<ItemShortcut>& items) {
    for (ItemShortcut& s : items) {
      if (s.id != id) continue;
      s.hotkey = hotkey;
      return true;
    }
    return false;
  });
}

bool ItemShortcutStore::remove(const QString& id) {
  return store_.edit([&](QList<ItemShortcut>& items) {
    for (qsizetype i = 0; i < items.size(); ++i) {
      if (items[i].id != id) continue;
      items.removeAt(i);
      return true;
    }
    return false;
  });
}
