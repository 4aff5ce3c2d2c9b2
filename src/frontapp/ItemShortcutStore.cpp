/*
 * Keeps the item shortcuts as a list in one JSON file and translates each between its five text
 * fields and a JSON object. The generic list store does the loading, the writing and the bound. It
 * is given decodeOne and encodeOne as function pointers, and the byte-level decode and encode use
 * the same pair, so a file and a buffer are read by the same rules. Lookups walk the list from the
 * front, so among duplicates the first one wins.
 */
#include "frontapp/ItemShortcutStore.h"

#include <QJsonObject>
#include <QUuid>

#include "foundation/PrivateStore.h"
#include "foundation/Shutdown.h"

namespace {
// This is the written key order, and the index ties each key to its field in decodeOne and its
// value in encodeOne: changing it in one place alone would mix up the fields.
const char* const kKeys[] = {"id", "hotkey", "kind", "target", "title"};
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
  // Searching through rawValue keeps the two directions in agreement; a new kind has to join this
  // list too, or its word would be written but not recognised.
  for (ItemShortcutKind kind : {ItemShortcutKind::application, ItemShortcutKind::file, ItemShortcutKind::folder,
                                ItemShortcutKind::quicklink, ItemShortcutKind::snippet, ItemShortcutKind::command})
    if (rawValue(kind) == text) return kind;
  return std::nullopt;
}
}  // namespace ItemShortcutKinds

ItemShortcutStore& ItemShortcutStore::shared() {
  static ItemShortcutStore* store = [] {
    // Never deleted, so the pointer held by the exit hook stays valid; the hook waits for the
    // queued writes.
    auto* made = new ItemShortcutStore(PrivateStore::url(QStringLiteral("item-shortcuts.json")));
    Shutdown::onExit([made] { made->flush(); });
    return made;
  }();
  return *store;
}

namespace {
JsonListStore<ItemShortcut>::Format format(qint64 maxBytes = ItemShortcutStore::kMaxBytes) {
  return {QStringLiteral("item shortcuts"), QStringLiteral("brevane.itemshortcuts.io"), maxBytes,
          &ItemShortcutStore::decodeOne, &ItemShortcutStore::encodeOne, {}};
}
}  // namespace

ItemShortcutStore::ItemShortcutStore(QString file, qint64 maxBytes) : store_(std::move(file), format(maxBytes)) {}

QString ItemShortcutStore::newIdentifier() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

std::optional<ItemShortcut> ItemShortcutStore::decodeOne(const QJsonValue& element, qsizetype i, QString* error) {
  const auto fail = [error](const QString& why) -> std::optional<ItemShortcut> {
    if (error) *error = why;
    return std::nullopt;
  };
  if (!element.isObject()) return fail(QStringLiteral("element %1 is not an object").arg(i));
  const QJsonObject object = element.toObject();
  QString fields[5];
  for (int k = 0; k < 5; ++k) {
    const QJsonValue value = object.value(QLatin1String(kKeys[k]));
    if (value.isUndefined() || value.isNull()) continue;
    if (!value.isString()) return fail(QStringLiteral("element %1: \"%2\" is not a string").arg(i).arg(QLatin1String(kKeys[k])));
    fields[k] = value.toString();
  }
  const QJsonValue id = object.value(QLatin1String("id"));
  // Only a missing or null id gets a fresh one: an empty string is still a string and is kept. The
  // new id is random, so decoding the same bytes twice gives different ids.
  if (id.isUndefined() || id.isNull()) fields[0] = newIdentifier();
  return ItemShortcut{fields[0], fields[1], fields[2], fields[3], fields[4]};
}

void ItemShortcutStore::encodeOne(const ItemShortcut& s, QByteArray& out) {
  const QString values[] = {s.id, s.hotkey, s.kind, s.target, s.title};
  out += '{';
  for (int k = 0; k < 5; ++k) JsonListText::appendMember(out, kKeys[k], values[k]);
  out += '}';
}

std::optional<QList<ItemShortcut>> ItemShortcutStore::decode(const QByteArray& bytes, QString* error) {
  return JsonListStore<ItemShortcut>::decodeText(bytes, format(), error);
}

QByteArray ItemShortcutStore::encode(const QList<ItemShortcut>& items) {
  return JsonListStore<ItemShortcut>::encodeText(items, format());
}

QList<ItemShortcut> ItemShortcutStore::all() { return store_.items(); }

std::optional<ItemShortcut> ItemShortcutStore::item(const QString& id) {
  for (const ItemShortcut& s : all())
    if (s.id == id) return s;
  return std::nullopt;
}

std::optional<ItemShortcut> ItemShortcutStore::item(const ItemShortcutTarget& target) {
  // Kinds are compared as text, so an entry whose kind word is none of the six is never matched
  // here.
  const QString kind = ItemShortcutKinds::rawValue(target.kind);
  for (const ItemShortcut& s : all())
    if (s.kind == kind && s.target == target.target) return s;
  return std::nullopt;
}

bool ItemShortcutStore::add(const ItemShortcut& shortcut) { return store_.append(shortcut) == StoreChange::changed; }

bool ItemShortcutStore::update(const QString& id, const QString& hotkey) {
  return store_.update(id, [&](ItemShortcut& s) { s.hotkey = hotkey; }) == StoreChange::changed;
}

bool ItemShortcutStore::remove(const QString& id) { return store_.remove(id); }
