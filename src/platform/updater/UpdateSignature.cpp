/*
 * Checks ed25519 signatures with libsodium, either over bytes in memory or over a release file.
 * For a file, the content is hashed in pieces, the digest is put into a short text with the
 * versions and the length, and the signature is checked over that text rather than over the file.
 * Both routes end in one check, which gives a separate outcome for each way it can fail.
 */
#include "platform/updater/UpdateSignature.h"

#include <sodium.h>

#include <QCryptographicHash>
#include <QFile>
#include <optional>

namespace {
// sodium_init returns 0 the first time, 1 when already initialised and -1 on failure, so both 0
// and 1 count as ready.
bool ready() {
  // Safe to call from several threads and more than once.
  static const bool initialised = sodium_init() >= 0;
  return initialised;
}

std::optional<QByteArray> decoded(const QString& base64, qsizetype size) {
  // Surrounding white space is dropped, but a stray character inside the text makes decoding fail
  // instead of being skipped. The exact size matters because libsodium takes bare pointers and
  // reads a fixed number of bytes: 32 for a key, 64 for a signature.
  const auto result = QByteArray::fromBase64Encoding(base64.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!result || result.decoded.size() != size) return std::nullopt;
  return result.decoded;
}

UpdateSignature::Outcome check(const unsigned char* data, qsizetype size, const QString& signatureBase64,
                               const QString& publicKeyBase64) {
  using UpdateSignature::Outcome;
  if (!ready()) return Outcome::unreadable;
  // The key is examined before the signature, so a copy without a key reports `noKey` even when
  // the signature is missing too.
  if (publicKeyBase64.trimmed().isEmpty()) return Outcome::noKey;
  const auto key = decoded(publicKeyBase64, crypto_sign_PUBLICKEYBYTES);
  if (!key) return Outcome::malformedKey;
  if (signatureBase64.trimmed().isEmpty()) return Outcome::missingSignature;
  const auto signature = decoded(signatureBase64, crypto_sign_BYTES);
  if (!signature) return Outcome::malformedSignature;
  const int verdict = crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature->constData()), data,
                                                  static_cast<unsigned long long>(size),
                                                  reinterpret_cast<const unsigned char*>(key->constData()));
  return verdict == 0 ? Outcome::valid : Outcome::badSignature;
}
}  // namespace

namespace UpdateSignature {
Outcome verify(const QByteArray& data, const QString& signatureBase64, const QString& publicKeyBase64) {
  return check(reinterpret_cast<const unsigned char*>(data.constData()), data.size(), signatureBase64, publicKeyBase64);
}

// The signer must produce the same bytes, including the final line break: one changed character,
// or upper-case digits in the digest, makes the signature fail.
QByteArray releaseStatement(const QString& buildVersion, const QString& displayVersion, qint64 length,
                            const QByteArray& sha256Hex) {
  return "Brevane update\nbuild: " + buildVersion.toUtf8() + "\nversion: " + displayVersion.toUtf8() +
         "\nlength: " + QByteArray::number(length) + "\nsha256: " + sha256Hex + '\n';
}

Outcome verifyRelease(const QString& path, const QString& buildVersion, const QString& displayVersion, qint64 length,
                      const QString& signatureBase64, const QString& publicKeyBase64) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) || file.size() != length) return Outcome::unreadable;
  QCryptographicHash digest(QCryptographicHash::Sha256);
  // Read in pieces of a megabyte, never the whole download at once.
  QByteArray piece;
  // Counts the bytes that were really hashed. The size was tested when the file was opened, and
  // this total shows whether the file changed length while it was being read.
  qint64 seen = 0;
  for (;;) {
    piece = file.read(1024 * 1024);
    if (piece.isEmpty()) break;
    digest.addData(piece);
    seen += piece.size();
  }
  // An empty piece means either the end of the file or a read error, so the loop alone cannot tell
  // them apart; a partly read file must not reach the signature check.
  if (file.error() != QFileDevice::NoError || seen != length) return Outcome::unreadable;
  return verify(releaseStatement(buildVersion, displayVersion, length, digest.result().toHex()), signatureBase64,
                publicKeyBase64);
}

bool isPublicKey(const QString& publicKeyBase64) {
  return decoded(publicKeyBase64, crypto_sign_PUBLICKEYBYTES).has_value();
}

QString describe(Outcome outcome) {
  switch (outcome) {
    case Outcome::valid: return {};
    case Outcome::missingSignature: return QStringLiteral("The update has no signature.");
    case Outcome::malformedSignature: return QStringLiteral("The update's signature cannot be read.");
    case Outcome::badSignature: return QStringLiteral("The update's signature does not match its content.");
    case Outcome::noKey: return QStringLiteral("This copy has no key to check updates with.");
    case Outcome::malformedKey: return QStringLiteral("This copy's key for checking updates cannot be read.");
    case Outcome::unreadable: return QStringLiteral("The downloaded update cannot be read.");
  }
  return {};
}
}  // namespace UpdateSignature
