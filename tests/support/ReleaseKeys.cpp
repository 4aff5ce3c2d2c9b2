/*
 * Makes a fresh ed25519 key pair with libsodium on construction and signs with its secret half;
 * signRelease() hashes the file, builds the release statement and hands it to signBytes(), which
 * returns a detached signature in base64.
 */
#include "support/ReleaseKeys.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <QCryptographicHash>

#include "platform/updater/UpdateSignature.h"

ReleaseKeys::ReleaseKeys() {
  // sodium_init() gives 0 the first time and 1 when already initialised, so a second ReleaseKeys
  // passes too.
  EXPECT_GE(sodium_init(), 0);
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  secret.resize(crypto_sign_SECRETKEYBYTES);
  crypto_sign_keypair(pk, reinterpret_cast<unsigned char*>(secret.data()));
  publicKey = QString::fromLatin1(QByteArray(reinterpret_cast<char*>(pk), sizeof pk).toBase64());
}

QString ReleaseKeys::signBytes(const QByteArray& data) const {
  unsigned char s[crypto_sign_BYTES];
  crypto_sign_detached(s, nullptr, reinterpret_cast<const unsigned char*>(data.constData()), data.size(),
                       reinterpret_cast<const unsigned char*>(secret.constData()));
  return QString::fromLatin1(QByteArray(reinterpret_cast<char*>(s), sizeof s).toBase64());
}

QString ReleaseKeys::signRelease(const QByteArray& file, const QString& build, const QString& display) const {
  return signBytes(UpdateSignature::releaseStatement(
      build, display, file.size(), QCryptographicHash::hash(file, QCryptographicHash::Sha256).toHex()));
}
