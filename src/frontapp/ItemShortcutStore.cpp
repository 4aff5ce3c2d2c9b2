#include "frontapp/ItemShortcutStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QUuid>

#include "foundation/BrevaneLog.h"
#include "foundation/PrivateStore.h"
#include "foundation/SerialQueue.h"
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
    : file_(std::move(file)), io_(std::make_unique<SerialQueue>(QStringLiteral("brevane.itemshortcuts.io"))) {}

ItemShortcutStore::~ItemShortcutStore() { flush(); }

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

void ItemShortcutStore::loadIfNeeded() {
  if (loaded_) return;
  // Set first: a failed load is not tried again during the run.
  loaded_ = true;
  std::optional<QList<ItemShortcut>> decoded;
  const PrivateStore::Load outcome = PrivateStore::load(file_, [&](const QByteArray& bytes) {
    QString error;
    decoded = decode(bytes, &error);
    if (!decoded) BrevaneLog::trace(QStringLiteral("item shortcuts: could not read the stored file: ") + error);
    return decoded.has_value();
  });
  switch (outcome) {
    case PrivateStore::Load::Loaded:
      items_ = *decoded;
      break;
    case PrivateStore::Load::Missing:
    case PrivateStore::Load::MovedAside:
      // Empty; the first change creates the file (the damaged one is kept beside it).
      break;
    case PrivateStore::Load::Failed:
      // The user's shortcuts may be in that file: this run keeps its changes in memory only.
      loadFailed_ = true;
      break;
  }
}

void ItemShortcutStore::persist() {
  if (loadFailed_) return;
  // Queued under the lock, so the writes land in the order of the changes.
  const QByteArray bytes = encode(items_);
  const QString path = file_;
  io_->async([bytes, path] {
    if (!PrivateStore::write(bytes, path)) BrevaneLog::trace(QStringLiteral("item shortcuts: the file could not be written"));
  });
}

void ItemShortcutStore::flush() { io_->flush(); }

bool ItemShortcutStore::loadFailed() {
  std::lock_guard guard(lock_);
  loadIfNeeded();
  return loadFailed_;
}

QList<ItemShortcut> ItemShortcutStore::all() {
  std::lock_guard guard(lock_);
  loadIfNeeded();
  return items_;
}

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
  std::lock_guard guard(lock_);
  loadIfNeeded();
  items_ << shortcut;
  persist();
}

bool ItemShortcutStore::update(const QString& id, const QString& hotkey) {
  std::lock_guard guard(lock_);
  loadIfNeeded();
  for (ItemShortcut& s : items_) {
    if (s.id != id) continue;
    s.hotkey = hotkey;
    persist();
    return true;
  }
  return false;
}

bool ItemShortcutStore::remove(const QString& id) {
  std::lock_guard guard(lock_);
  loadIfNeeded();
  for (qsizetype i = 0; i < items_.size(); ++i) {
    if (items_[i].id != id) continue;
    items_.removeAt(i);
    persist();
    return true;
  }
  return false;
}
