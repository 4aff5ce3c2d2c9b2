#pragma once
// Detached ed25519 signatures of update downloads: a download is installed only when the
// signature the feed gives for it was made over exactly its bytes by the holder of the private
// half of the key built into the program. Keys and signatures are written in base64.
#include <QByteArray>
#include <QString>

namespace UpdateSignature {
enum class Outcome { valid, missingSignature, malformedSignature, badSignature, noKey, malformedKey, unreadable };

// Checks the file's whole content; safe on any thread. Large files are mapped, not copied.
Outcome verifyFile(const QString& path, const QString& signatureBase64, const QString& publicKeyBase64);
Outcome verify(const QByteArray& data, const QString& signatureBase64, const QString& publicKeyBase64);
// Whether the text is a usable public key.
bool isPublicKey(const QString& publicKeyBase64);
// One sentence for a failure (empty for valid).
QString describe(Outcome outcome);
}  // namespace UpdateSignature
