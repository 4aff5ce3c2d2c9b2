#include "foundation/Defaults.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <cmath>
#include <map>
#include <memory>

#include "foundation/PrivateStore.h"

namespace {
// Bytes have no JSON form of their own; they are kept as a one-key object.
const QString kDataKey = QStringLiteral("$data");

QJsonValue toJson(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::Bool: return v.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong: return v.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float: return v.toDouble();
    case QMetaType::QString: return v.toString();
    case QMetaType::QByteArray:
      return QJsonObject{{kDataKey, QString::fromLatin1(v.toByteArray().toBase64())}};
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
      QJsonArray a;
      for (const QVariant& e : v.toList()) a.append(toJson(e));
      return a;
    }
    case QMetaType::QVariantMap: {
      QJsonObject o;
      const QVariantMap m = v.toMap();
      for (auto it = m.begin(); it != m.end(); ++it) o.insert(it.key(), toJson(it.value()));
      return o;
    }
    default: return QJsonValue::fromVariant(v);
  }
}

QVariant fromJson(const QJsonValue& j) {
  switch (j.type()) {
    case QJsonValue::Bool: return j.toBool();
    case QJsonValue::Double: {
      // The range is checked first: converting a double beyond 64 bits to an integer is undefined.
      const double d = j.toDouble();
      if (std::abs(d) < 9.0e15 && d == std::trunc(d)) return static_cast<qint64>(d);
      return d;
    }
    case QJsonValue::String: return j.toString();
    case QJsonValue::Array: {
      QVariantList l;
      for (const QJsonValue& e : j.toArray()) l.append(fromJson(e));
      return l;
    }
    case QJsonValue::Object: {
      const QJsonObject o = j.toObject();
      if (o.size() == 1 && o.contains(kDataKey) && o.value(kDataKey).isString())
        return QByteArray::fromBase64(o.value(kDataKey).toString().toLatin1());
      QVariantMap m;
      for (auto it = o.begin(); it != o.end(); ++it) m.insert(it.key(), fromJson(it.value()));
      return m;
    }
    default: return {};
  }
}
}  // namespace

Defaults& Defaults::suite(const QString& name) {
  // Never destroyed: background queues may read preferences while the process ends.
  static auto* registryLock = new std::mutex;
  static auto* registry = new std::map<QString, std::unique_ptr<Defaults>>;
  Defaults* store = nullptr;
  {
    std::lock_guard lock(*registryLock);
    auto it = registry->find(name);
    if (it == registry->end()) {
      QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
      if (folder.isEmpty()) folder = QDir::homePath() + QStringLiteral("/.config");
      const QString path = folder + QStringLiteral("/brevane/") + name + QStringLiteral(".json");
      it = registry->emplace(name, std::unique_ptr<Defaults>(new Defaults(name, path, false))).first;
    }
    store = it->second.get();
  }
  // Loaded outside the registry's lock: setting a damaged file aside logs, and logging reads
  // the preferences.
  store->ensureLoaded();
  return *store;
}

Defaults::Defaults(QString name, QString path) : Defaults(std::move(name), std::move(path), true) {}

Defaults::Defaults(QString name, QString path, bool loadNow) : name_(std::move(name)), path_(std::move(path)) {
  if (loadNow) ensureLoaded();
}

void Defaults::ensureLoaded() {
  if (loaded_.load()) return;
  std::lock_guard guard(loadLock_);
  // The same thread asking again while the file is read (the log asking whether it is on) gets
  // the store as it stands; other threads wait for the file.
  if (loaded_.load() || loading_) return;
  loading_ = true;
  load();
  loaded_ = true;
}

void Defaults::load() {
  // A file another tool left half-written is set aside, never overwritten by the defaults.
  PrivateStore::load(path_, [this](const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return false;
    const QJsonObject o = doc.object();
    std::lock_guard lock(lock_);
    for (auto it = o.begin(); it != o.end(); ++it) values_.insert(it.key(), fromJson(it.value()));
    return true;
  });
}

bool Defaults::persist() {
  // The write lock keeps two writers from racing; the copy is taken inside it so the last
  // writer always writes the newest state.
  std::lock_guard writeGuard(writeLock_);
  QJsonObject o;
  {
    std::lock_guard lock(lock_);
    for (auto it = values_.begin(); it != values_.end(); ++it) o.insert(it.key(), toJson(it.value()));
  }
  QDir().mkpath(QFileInfo(path_).absolutePath());
  return PrivateStore::write(QJsonDocument(o).toJson(QJsonDocument::Indented), path_);
}

bool Defaults::contains(const QString& key) const {
  std::lock_guard lock(lock_);
  return values_.contains(key);
}

QVariant Defaults::value(const QString& key) const {
  std::lock_guard lock(lock_);
  return values_.value(key);
}

bool Defaults::readBool(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::Bool: return v.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float: return v.toDouble() != 0;
    case QMetaType::QString: {
      const QString s = v.toString();
      qsizetype i = 0;
      while (i < s.size() && s[i].isSpace()) ++i;
      if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) ++i;
      while (i < s.size() && s[i] == u'0') ++i;
      if (i >= s.size()) return false;
      const QChar c = s[i];
      return c == u'Y' || c == u'y' || c == u'T' || c == u't' || (c >= u'1' && c <= u'9');
    }
    default: return false;
  }
}

bool Defaults::boolValue(const QString& key) const { return readBool(value(key)); }

qint64 Defaults::integerValue(const QString& key) const {
  const QVariant v = value(key);
  if (v.typeId() == QMetaType::Bool) return v.toBool() ? 1 : 0;
  if (v.typeId() == QMetaType::QString) return v.toString().trimmed().toLongLong();
  return v.toLongLong();
}

QString Defaults::stringValue(const QString& key) const {
  const QVariant v = value(key);
  return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

bool Defaults::set(const QString& key, const QVariant& value) {
  if (!value.isValid()) return remove(key);
  {
    std::lock_guard lock(lock_);
    values_.insert(key, value);
  }
  return persist();
}

bool Defaults::remove(const QString& key) {
  {
    std::lock_guard lock(lock_);
    if (!values_.remove(key)) return true;
  }
  return persist();
}

void Defaults::resetForTesting() {
  {
    std::lock_guard lock(lock_);
    values_.clear();
  }
  persist();
}
