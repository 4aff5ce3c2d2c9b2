#pragma once
// What this copy of the program says about itself, read like an information dictionary: its
// display and build versions, the day it was built, the update channel it was built for, the
// address of its update feed and the key its updates are signed with. The values are fixed when
// the program is built; an empty value counts as absent.
#include <QString>
#include <optional>

namespace BundleInfo {
inline const QString identifierKey = QStringLiteral("CFBundleIdentifier");
inline const QString shortVersionKey = QStringLiteral("CFBundleShortVersionString");
inline const QString buildVersionKey = QStringLiteral("CFBundleVersion");
inline const QString buildDateKey = QStringLiteral("BrevaneBuildDate");
inline const QString updateChannelKey = QStringLiteral("BrevaneUpdateChannel");
inline const QString feedURLKey = QStringLiteral("BrevaneUpdateFeedURL");
inline const QString publicKeyKey = QStringLiteral("BrevaneUpdatePublicKey");

// The value under a key, or nothing when the key is unknown or its value is empty.
std::optional<QString> value(const QString& key);

// The build configuration this copy was compiled in, in lower case ("release", "debug",
// "relwithdebinfo"), as the build was configured.
QString buildConfiguration();

// Replaces (or, with nothing, hides) one value for the rest of this process; unit tests only.
void setValueForTesting(const QString& key, const std::optional<QString>& value);
// Back to the built values.
void resetForTesting();
}  // namespace BundleInfo
