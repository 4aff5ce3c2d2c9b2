#pragma once
// The user's OpenRouter API key, kept as one item in the desktop's secret store: whether a key is
// stored (with a presence cache so that menus and settings need not ask the store each time), the
// key itself for the OpenRouter client, its last four characters for display without reading the
// secret, saving and removing it, and the sentence for a failed save. For the control channel an
// in-memory stand-in store can take the place of the real one, and tests can make its writes fail.
//
// The key never reaches a log line, a reply or a message; only its last four characters are shown.
#include <QString>
#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/dbus/KeychainWrite.h"

class APIKeyStore {
 public:
  static APIKeyStore& shared();

  // "com.mirelquist.brevane" followed by the store suffix of a test run, fixed at creation, so a
  // test never touches the user's own item.
  const QString& service() const { return service_; }
  static inline const QString account = QStringLiteral("openrouter");

  bool hasKey();
  std::optional<QString> read();
  // The last four characters, as noted beside the item when it was saved.
  std::optional<QString> savedEnding();
  // 0 on success, else the store's status.
  int32_t save(const QString& key);
  // True when no key is stored any more.
  bool clear();
  // The sentence for a failed save's status.
  QString saveProblem(int32_t status);

  // The stand-in store (control channel only): with a status, a fresh empty stand-in answering
  // that status to every write; without one, the real store again.
  bool useStandIn(std::optional<int32_t> status);
  // Makes every "add" or "update" of the stand-in fail with the status.
  bool failStandIn(const QString& operation, int32_t status);

  // Plants, compares and removes a key item of the earlier product, so the migration can be
  // shown never to copy it ("set", "compare", "clear"). Only under the control channel with a
  // store suffix that ends `oldService`; never on the stand-in.
  QString legacyFixture(const QString& action, const QString& oldService, const QString& value);

  static inline const QString lockedText = QStringLiteral(
      "Your secret store is locked. Unlock the secret store, then save again.");
  // This desktop may run no secret store at all; saying it is locked would send the user looking
  // for a lock that is not there.
  static inline const QString noStoreText = QStringLiteral(
      "No secret store is running, so the key cannot be saved. Start GNOME Keyring or KWallet, then save again.");

  // A fresh store over another service name (tests).
  explicit APIKeyStore(QString service);

 private:
  struct StandIn {
    int32_t status = 0;
    std::optional<QString> value;
    std::optional<int32_t> failingAdd;
    std::optional<int32_t> failingUpdate;
  };
  bool refusesRealItem() const;
  int32_t standInWrite(const QVariantMap& item, bool adding);
  KeychainWrite::Calls standInCalls();

  QString service_;
  std::mutex cacheLock_;  // guards the two below
  std::optional<bool> presence_;
  std::optional<StandIn> standIn_;
};
