#pragma once
// The keychain write seam: the API-key store saves through `KeychainWrite::save` with the
// system calls, and tests (or a simulated keychain) pass recording calls instead.
//
// Items are named by the query's "service" and "account" texts; "data" holds the secret bytes.
#include <QVariantMap>
#include <cstdint>
#include <functional>

namespace KeychainWrite {
constexpr int32_t kSuccess = 0;
constexpr int32_t kItemNotFound = -25300;
constexpr int32_t kNotAvailable = -25291;  // no secret service to talk to
constexpr int32_t kFailed = -25293;

struct Calls {
  std::function<int32_t(const QVariantMap& query, const QVariantMap& attributes)> update;
  std::function<int32_t(const QVariantMap& attributes)> add;
};

// The Secret Service of the desktop session, through QtKeychain.
Calls system();

// Update first; when the item is not found, add the query merged with the attributes (the
// attributes win where both name a key).
int32_t save(const QVariantMap& query, const QVariantMap& attributes, const Calls& calls);
}  // namespace KeychainWrite
