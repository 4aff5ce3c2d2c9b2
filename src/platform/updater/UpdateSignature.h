#pragma once
// Detached ed25519 signatures of update downloads. The feed says which build a download is, and
// the feed itself is not signed; so what the signature covers is a short statement that binds the
// release's build and display versions to the download's length and SHA-256 digest:
//
//   Brevane update\n
//   build: 200\n
//   version: 2.0\n
//   length: 81234567\n
//   sha256: <64 lower-case hexadecimal digits>\n
//
// (the display version is the build version when the feed gives none). A download is installed
// only when the signature the feed gives for it was made over exactly that statement, by the
// holder of the private half of the key built into the program: an old signed build offered
// under a newer number fails the check. Keys and signatures are written in base64.
#include <QByteArray>
#include <QString>

namespace UpdateSignature {
enum class Outcome { valid, missingSignature, malformedSignature, badSignature, noKey, malformedKey, unreadable };

// The statement a release's signature covers.
QByteArray releaseStatement(const QString& buildVersion, const QString& displayVersion, qint64 length,
                            const QByteArray& sha256Hex);
// Checks a downloaded file against the release the feed names: the file's digest is computed as
// it is read in pieces, so a large download is never held in memory; a file of another length
// fails. Safe on any thread.
Outcome verifyRelease(const QString& path, const QString& buildVersion, const QString& displayVersion, qint64 length,
                      const QString& signatureBase64, const QString& publicKeyBase64);
Outcome verify(const QByteArray& data, const QString& signatureBase64, const QString& publicKeyBase64);
// Whether the text is a usable public key.
bool isPublicKey(const QString& publicKeyBase64);
// One sentence for a failure (empty for valid).
QString describe(Outcome outcome);
}  // namespace UpdateSignature
