/*
 * Looks up build-time strings by key, letting a table of test overrides answer first. The built
 * strings are compile-time constants and need no lock; the table is shared between threads and is
 * touched only while gLock is held.
 */
#include "platform/BundleInfo.h"

#include <QHash>
#include <mutex>

#include "platform/BundleValues.h"

namespace {
std::mutex gLock;
// Created on first use. Callers must hold gLock for as long as they use the reference or an
// iterator into it.
QHash<QString, std::optional<QString>>& overrides() {
  static QHash<QString, std::optional<QString>> table;
  return table;
}

QString built(const QString& key) {
  if (key == BundleInfo::identifierKey) return QStringLiteral(BREVANE_BUNDLE_IDENTIFIER);
  if (key == BundleInfo::shortVersionKey) return QStringLiteral(BREVANE_BUNDLE_SHORT_VERSION);
  if (key == BundleInfo::buildVersionKey) return QStringLiteral(BREVANE_BUNDLE_BUILD);
  if (key == BundleInfo::buildDateKey) return QStringLiteral(BREVANE_BUNDLE_BUILD_DATE);
  if (key == BundleInfo::updateChannelKey) return QStringLiteral(BREVANE_BUNDLE_UPDATE_CHANNEL);
  if (key == BundleInfo::feedURLKey) return QStringLiteral(BREVANE_BUNDLE_UPDATE_FEED);
  if (key == BundleInfo::publicKeyKey) return QStringLiteral(BREVANE_BUNDLE_UPDATE_PUBLIC_KEY);
  return {};
}
}  // namespace

namespace BundleInfo {
std::optional<QString> value(const QString& key) {
  {
    std::lock_guard lock(gLock);
    const auto it = overrides().constFind(key);
    // An entry holding nothing still counts as found, which is how a key is hidden instead of
    // falling back to its built value.
    if (it != overrides().constEnd()) return *it;
  }
  const QString text = built(key);
  if (text.isEmpty()) return std::nullopt;
  return text;
}

QString buildConfiguration() { return QStringLiteral(BREVANE_BUNDLE_BUILD_TYPE).toLower(); }

void setValueForTesting(const QString& key, const std::optional<QString>& value) {
  std::lock_guard lock(gLock);
  overrides().insert(key, value);
}

void resetForTesting() {
  std::lock_guard lock(gLock);
  overrides().clear();
}
}  // namespace BundleInfo
