/*
 * Checks a detached signature over a download with libsodium and names the reason when it fails.
 * Both verify and verifyFile end in check, whether the bytes lie in memory or in a mapped file.
 * The key is judged before the signature, so a copy without a usable key reports that, whatever
 * signature came with the download.
 */
#include "platform/UpdateSignature.h"

#include <sodium.h>

#include <QFile>
#include <optional>

namespace {
// sodium_init gives 0 the first time and 1 when the library was already set up; only a negative
// result is a failure.
bool ready() {
  // Safe to call from several threads and more than once.
  static const bool initialised = sodium_init() >= 0;
  return initialised;
}

// Decoding is strict: a stray character inside the text or any other length than size gives
// nothing. libsodium reads a fixed number of bytes through a bare pointer, so the exact size keeps
// it inside the array.
std::optional<QByteArray> decoded(const QString& base64, qsizetype size) {
  const auto result = QByteArray::fromBase64Encoding(base64.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!result || result.decoded.size() != size) return std::nullopt;
  return result.decoded;
}

UpdateSignature::Outcome check(const unsigned char* data, qsizetype size, const QString& signatureBase64,
                               const QString& publicKeyBase64) {
  using UpdateSignature::Outcome;
  if (!ready()) return Outcome::unreadable;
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

Outcome verifyFile(const QString& path, const QString& signatureBase64, const QString& publicKeyBase64) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return Outcome::unreadable;
  const qint64 size = file.size();
  // An empty file cannot be mapped, so it is checked as an empty array; a signature made over zero
  // bytes still counts as valid.
  if (size == 0) return verify(QByteArray(), signatureBase64, publicKeyBase64);
  uchar* mapped = file.map(0, size);
  if (!mapped) {
    const QByteArray all = file.readAll();
    // A short read is reported as unreadable; checked as it is, it would pass for a bad signature.
    if (all.size() != size) return Outcome::unreadable;
    return verify(all, signatureBase64, publicKeyBase64);
  }
  const Outcome outcome = check(mapped, size, signatureBase64, publicKeyBase64);
  // check reads straight from the mapping, so it may be released only after the verdict.
  file.unmap(mapped);
  return outcome;
}

// Tests the base64 form and the length only; no signature is checked here.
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
  // Reached only by a value outside the enum. Without a default case the compiler can warn when a
  // new outcome has no sentence.
  return {};
}
}  // namespace UpdateSignature
