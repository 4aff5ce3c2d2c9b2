#pragma once
// The keychain write seam: the API-key store saves through `KeychainWrite::save` with the
// system calls (the desktop's secret store), and tests or the stand-in store pass calls of
// their own.
//
// Items are named by the query's "service" and "account" texts; "data" holds the secret bytes,
// "label", "description" and "comment" the public parts. A query with "mayPrompt" false never
// asks the user to unlock the store: it fails with kInteractionNotAllowed instead.
#include <QVariantMap>
#include <cstdint>
#include <functional>

namespace KeychainWrite {
constexpr int32_t kSuccess = 0;
constexpr int32_t kItemNotFound = -25300;
constexpr int32_t kDuplicateItem = -25299;
constexpr int32_t kNotAvailable = -25291;  // no secret service to talk to
constexpr int32_t kFailed = -25293;
constexpr int32_t kInteractionNotAllowed = -25308;  // the store is locked and may not ask

struct Calls {
  std::function<int32_t(const QVariantMap& query, const QVariantMap& attributes)> update;
  std::function<int32_t(const QVariantMap& attributes)> add;
};

// The desktop's secret store.
Calls system();

// Update first; when the item is not found, add the query merged with the attributes (the
// attributes win where both name a key).
int32_t save(const QVariantMap& query, const QVariantMap& attributes, const Calls& calls);
}  // namespace KeychainWrite
