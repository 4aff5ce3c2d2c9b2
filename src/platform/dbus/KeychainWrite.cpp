#include "platform/dbus/KeychainWrite.h"

#include "platform/dbus/SecretStore.h"

namespace {
// The query with the attributes laid over it.
QVariantMap merged(QVariantMap query, const QVariantMap& attributes) {
  for (auto it = attributes.begin(); it != attributes.end(); ++it) query.insert(it.key(), it.value());
  return query;
}

QString text(const QVariantMap& item, const char* key) { return item.value(QLatin1StringView(key)).toString(); }

// The public attributes kept beside the secret.
QMap<QString, QString> publicAttributes(const QVariantMap& item) {
  QMap<QString, QString> out;
  for (const char* key : {"comment", "description"})
    if (item.contains(QLatin1StringView(key))) out.insert(QLatin1StringView(key), text(item, key));
  return out;
}

bool mayPrompt(const QVariantMap& item) {
  return !item.contains(QStringLiteral("mayPrompt")) || item.value(QStringLiteral("mayPrompt")).toBool();
}
}  // namespace

namespace KeychainWrite {
Calls system() {
  Calls calls;
  calls.update = [](const QVariantMap& query, const QVariantMap& attributes) -> int32_t {
    const QVariantMap item = merged(query, attributes);
    return SecretStore::update(text(query, "service"), text(query, "account"), item.value(QStringLiteral("data")).toByteArray(),
                               text(item, "label"), publicAttributes(item), mayPrompt(query));
  };
  calls.add = [](const QVariantMap& item) -> int32_t {
    return SecretStore::add(text(item, "service"), text(item, "account"), item.value(QStringLiteral("data")).toByteArray(),
                            text(item, "label"), publicAttributes(item), mayPrompt(item));
  };
  return calls;
}

int32_t save(const QVariantMap& query, const QVariantMap& attributes, const Calls& calls) {
  const int32_t status = calls.update(query, attributes);
  if (status != kItemNotFound) return status;
  return calls.add(merged(query, attributes));
}
}  // namespace KeychainWrite
