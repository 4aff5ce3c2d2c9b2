#include "clipboard/ClipboardCollections.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include "clipboard/ClipboardHistory.h"
#include "foundation/PrivateStore.h"
#include "foundation/SerialQueue.h"
#include "foundation/Shutdown.h"
#include "foundation/TextFolding.h"

namespace {
constexpr qint64 kReferenceEpochMs = 978307200000LL;
}

ClipboardCollections& ClipboardCollections::shared() {
  static ClipboardCollections* store = [] {
    auto* made = new ClipboardCollections(PrivateStore::url(QStringLiteral("clipboard-collections.json")),
                                          ClipboardHistory::shared());
    Shutdown::onExit([made] { made->flush(); });
    return made;
  }();
  return *store;
}

ClipboardCollections::ClipboardCollections(QString file, ClipboardHistory& history)
    : file_(std::move(file)),
      history_(history),
      writes_(std::make_unique<SerialQueue>(QStringLiteral("brevane.clipboard.collections"))) {}

ClipboardCollections::~ClipboardCollections() { writes_.reset(); }

QByteArray ClipboardCollections::encode(const QList<ClipboardCollection>& list) {
  QJsonArray array;
  for (const ClipboardCollection& c : list) {
    QJsonObject o;
    o.insert(QStringLiteral("id"), c.id);
    o.insert(QStringLiteral("name"), c.name);
    o.insert(QStringLiteral("createdAt"), double(c.createdAt.toMSecsSinceEpoch() - kReferenceEpochMs) / 1000.0);
    array.append(o);
  }
  return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::optional<QList<ClipboardCollection>> ClipboardCollections::decode(const QByteArray& bytes) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
  if (error.error != QJsonParseError::NoError || !document.isArray()) return std::nullopt;
  QList<ClipboardCollection> list;
  for (const QJsonValue& value : document.array()) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    ClipboardCollection c;
    const QJsonValue id = o.value(QStringLiteral("id"));
    const QJsonValue name = o.value(QStringLiteral("name"));
    const QJsonValue created = o.value(QStringLiteral("createdAt"));
    auto absent = [](const QJsonValue& v) { return v.isUndefined() || v.isNull(); };
    if ((!absent(id) && !id.isString()) || (!absent(name) && !name.isString()) ||
        (!absent(created) && !created.isDouble()))
      return std::nullopt;
    c.id = absent(id) ? ClipboardHistory::newID() : id.toString();
    c.name = absent(name) ? QStringLiteral("Untitled") : name.toString();
    c.createdAt = absent(created) ? QDateTime::currentDateTimeUtc()
                                  : QDateTime::fromMSecsSinceEpoch(
                                        kReferenceEpochMs + qint64(created.toDouble() * 1000.0), QTimeZone::utc());
    list << c;
  }
  return list;
}

void ClipboardCollections::loadOnce() {
  if (loaded_) return;
  loaded_ = true;
  std::optional<QList<ClipboardCollection>> decoded;
  const PrivateStore::Load outcome = PrivateStore::load(file_, [&](const QByteArray& bytes) {
    decoded = decode(bytes);
    return decoded.has_value();
  });
  if (decoded) list_ = *decoded;
  loadFailed_ = outcome == PrivateStore::Load::Failed;
}

void ClipboardCollections::persist() {
  if (loadFailed_) return;
  writes_->async([this, bytes = encode(list_)] { PrivateStore::write(bytes, file_); });
}

QList<ClipboardCollection> ClipboardCollections::all() {
  std::lock_guard guard(lock_);
  loadOnce();
  return list_;
}

std::optional<ClipboardCollection> ClipboardCollections::collection(const QString& id) {
  for (const ClipboardCollection& c : all())
    if (c.id == id) return c;
  return std::nullopt;
}

std::optional<ClipboardCollection> ClipboardCollections::collectionNamed(const QString& name) {
  const QString folded = TextFolding::folded(name);
  for (const ClipboardCollection& c : all())
    if (TextFolding::folded(c.name) == folded) return c;
  return std::nullopt;
}

std::optional<ClipboardCollection> ClipboardCollections::create(const QString& typedName) {
  const QString name = typedName.trimmed();
  if (name.isEmpty()) return std::nullopt;
  std::lock_guard guard(lock_);
  loadOnce();
  const QString folded = TextFolding::folded(name);
  for (const ClipboardCollection& c : list_)
    if (TextFolding::folded(c.name) == folded) return c;
  ClipboardCollection made{ClipboardHistory::newID(), name, QDateTime::currentDateTimeUtc()};
  list_ << made;
  persist();
  return made;
}

bool ClipboardCollections::add(const QString& itemID, const QString& collectionID) {
  if (!collection(collectionID)) return false;
  return history_
      .update(itemID,
              [&](ClipboardHistory::Item& item) {
                if (!item.collectionIDs.contains(collectionID)) item.collectionIDs << collectionID;
              })
      .has_value();
}

bool ClipboardCollections::remove(const QString& itemID, const QString& collectionID) {
  return history_.update(itemID, [&](ClipboardHistory::Item& item) { item.collectionIDs.removeAll(collectionID); })
      .has_value();
}

bool ClipboardCollections::loadFailed() {
  std::lock_guard guard(lock_);
  loadOnce();
  return loadFailed_;
}

void ClipboardCollections::flush() { writes_->flush(); }
