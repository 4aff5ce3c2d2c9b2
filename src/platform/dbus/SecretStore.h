#pragma once
// The desktop's secret store (the freedesktop Secret Service, which GNOME Keyring and KWallet
// both serve), in place of the macOS keychain. An item is named by a service and an account
// text; it carries a label and a few public attributes beside its secret. Every operation answers
// with the keychain's status codes (KeychainWrite.h), so the stores above do not care which
// store holds their items.
//
// Public attributes are readable while the store is locked; the secret is not. Where `mayPrompt`
// is false an operation that would need the user to unlock the store answers "locked" instead of
// asking.
#include <QByteArray>
#include <QMap>
#include <QString>
#include <cstdint>

namespace SecretStore {

struct ItemInfo {
  bool locked = false;
  QString label;
  QMap<QString, QString> attributes;  // "service", "account", "comment", "description"
};

// Finds the item without unlocking anything: 0 and its attributes, or -25300 when there is none,
// or -25291 when no secret store answers.
int32_t find(const QString& service, const QString& account, ItemInfo* info = nullptr);
// The item's secret; -25308 when it is locked and no prompt may unlock it.
int32_t read(const QString& service, const QString& account, QByteArray* secret, bool mayPrompt);
// Replaces the secret, label and public attributes of the existing item; -25300 when none exists.
int32_t update(const QString& service, const QString& account, const QByteArray& secret, const QString& label,
               const QMap<QString, QString>& attributes, bool mayPrompt);
// A new item in the default collection.
int32_t add(const QString& service, const QString& account, const QByteArray& secret, const QString& label,
            const QMap<QString, QString>& attributes, bool mayPrompt);
// Deletes every item of that service and account; 0 also when there was none.
int32_t remove(const QString& service, const QString& account, bool mayPrompt);
// The default collection exists and is unlocked.
bool defaultCollectionUnlocked();
// A secret store answers on the session bus at all.
bool available();
// Locks the default collection, as the desktop does after a time or on a screen lock.
bool lockDefaultCollectionForTesting();
}  // namespace SecretStore
