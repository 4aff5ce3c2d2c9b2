#include <gtest/gtest.h>
#include <sodium.h>

#include <QFile>

#include "platform/UpdateSignature.h"
#include "support/TestEnvironment.h"

namespace {
struct KeyPair {
  QString publicKey;
  QByteArray secret;
};

KeyPair makeKeys() {
  EXPECT_GE(sodium_init(), 0);
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  return {QString::fromLatin1(QByteArray(reinterpret_cast<char*>(pk), sizeof pk).toBase64()),
          QByteArray(reinterpret_cast<char*>(sk), sizeof sk)};
}

QString sign(const QByteArray& data, const KeyPair& keys) {
  unsigned char signature[crypto_sign_BYTES];
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(data.constData()), data.size(),
                       reinterpret_cast<const unsigned char*>(keys.secret.constData()));
  return QString::fromLatin1(QByteArray(reinterpret_cast<char*>(signature), sizeof signature).toBase64());
}

TEST(UpdateSignature, OnlyTheRightKeyOverTheSameBytesVerifies) {
  using O = UpdateSignature::Outcome;
  const KeyPair keys = makeKeys();
  const KeyPair other = makeKeys();
  const QByteArray data("the release's bytes");
  const QString good = sign(data, keys);
  QByteArray tampered = data;
  tampered[0] = 'T';
  const struct {
    const char* name;
    QByteArray data;
    QString signature;
    QString key;
    O expected;
  } cases[] = {
      {"good", data, good, keys.publicKey, O::valid},
      {"signed by another key", data, sign(data, other), keys.publicKey, O::badSignature},
      {"checked with another key", data, good, other.publicKey, O::badSignature},
      {"content changed", tampered, good, keys.publicKey, O::badSignature},
      {"content cut short", data.left(5), good, keys.publicKey, O::badSignature},
      {"missing", data, QString(), keys.publicKey, O::missingSignature},
      {"blank", data, QStringLiteral("  "), keys.publicKey, O::missingSignature},
      {"not base64", data, QStringLiteral("@@@@"), keys.publicKey, O::malformedSignature},
      {"too short", data, QStringLiteral("c2ln"), keys.publicKey, O::malformedSignature},
      {"no key", data, good, QString(), O::noKey},
      {"key too short", data, good, QStringLiteral("a2V5"), O::malformedKey},
  };
  for (const auto& c : cases) EXPECT_EQ(UpdateSignature::verify(c.data, c.signature, c.key), c.expected) << c.name;
  EXPECT_TRUE(UpdateSignature::isPublicKey(keys.publicKey));
  EXPECT_FALSE(UpdateSignature::isPublicKey(QStringLiteral("a2V5")));
}

TEST(UpdateSignature, FilesAreCheckedWhole) {
  using O = UpdateSignature::Outcome;
  const KeyPair keys = makeKeys();
  const QByteArray data(300000, 'x');
  const QString path = TestEnvironment::writeFile(TestEnvironment::makeFolder("sig") + "/release.AppImage", data);
  EXPECT_EQ(UpdateSignature::verifyFile(path, sign(data, keys), keys.publicKey), O::valid);
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::Append));
  file.write("!");
  file.close();
  EXPECT_EQ(UpdateSignature::verifyFile(path, sign(data, keys), keys.publicKey), O::badSignature);
  EXPECT_EQ(UpdateSignature::verifyFile(path + ".missing", sign(data, keys), keys.publicKey), O::unreadable);
}
}  // namespace
