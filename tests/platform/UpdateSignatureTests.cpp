/*
 * Checks signature verification at two levels: raw bytes against a signature and a public key,
 * then a release file against a signed statement of its versions, length and digest. Fresh
 * ReleaseKeys sign the data in each test. The tables pin the exact outcome for each kind of bad
 * input, so an absent, a malformed and a wrong signature stay distinguishable.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>

#include "platform/updater/UpdateSignature.h"
#include "support/ReleaseKeys.h"
#include "support/TestEnvironment.h"

namespace {
TEST(UpdateSignature, OnlyTheRightKeyOverTheSameBytesVerifies) {
  using O = UpdateSignature::Outcome;
  const ReleaseKeys keys;
  const ReleaseKeys other;
  const QByteArray data("the release's bytes");
  const QString good = keys.signBytes(data);
  // A copy of its own: writing to its first byte detaches it, so data stays as signed. The length
  // is unchanged and only the content differs.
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
      {"signed by another key", data, other.signBytes(data), keys.publicKey, O::badSignature},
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
  // A signature of only spaces counts as missing, not malformed. Input that can't be a signature
  // or key at all gets a malformed outcome, while badSignature is for well-formed input that does
  // not match.
  for (const auto& c : cases) EXPECT_EQ(UpdateSignature::verify(c.data, c.signature, c.key), c.expected) << c.name;
  EXPECT_TRUE(UpdateSignature::isPublicKey(keys.publicKey));
  EXPECT_FALSE(UpdateSignature::isPublicKey(QStringLiteral("a2V5")));
}

// The signature covers a statement of the release (its build and display versions, length and
// digest), the form a publisher writes with printf and sha256sum and signs with openssl: a signed
// file offered as another release, or a changed file, fails.
TEST(UpdateSignature, ReleasesAreCheckedWithTheirVersionsAndDigest) {
  using O = UpdateSignature::Outcome;
  const ReleaseKeys keys;
  const QByteArray data(300000, 'x');
  // Lower-case hex, the same form sha256sum prints.
  const QByteArray digest = QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
  // The statement is pinned byte for byte, final newline included, since any difference in it
  // would make existing signatures fail.
  EXPECT_EQ(UpdateSignature::releaseStatement("200", "2.0", 300000, digest),
            "Brevane update\nbuild: 200\nversion: 2.0\nlength: 300000\nsha256: " + digest + "\n");
  const QString path = TestEnvironment::writeFile(TestEnvironment::makeFolder("sig") + "/release.AppImage", data);
  const QString signature = keys.signBytes(UpdateSignature::releaseStatement("200", "2.0", data.size(), digest));
  const struct {
    const char* name;
    QString build, display;
    qint64 length;
    QString signature;
    O expected;
  } cases[] = {
      {"as signed", "200", "2.0", data.size(), signature, O::valid},
      {"offered as a newer build", "999", "2.0", data.size(), signature, O::badSignature},
      {"shown as another version", "200", "9.0", data.size(), signature, O::badSignature},
      {"the whole file signed instead", "200", "2.0", data.size(), keys.signBytes(data), O::badSignature},
      {"another length", "200", "2.0", data.size() + 1, signature, O::unreadable},
  };
  // In the last case the caller claims 300001 bytes for a file of 300000. That gives unreadable,
  // although the signature would not match such a statement either, so the length mismatch takes
  // precedence.
  for (const auto& c : cases)
    EXPECT_EQ(UpdateSignature::verifyRelease(path, c.build, c.display, c.length, c.signature, keys.publicKey), c.expected)
        << c.name;
  QFile file(path);
  // ReadWrite keeps the existing contents. Overwriting the byte at offset 1000 leaves the length
  // at 300000, so the digest is what gives the change away and the outcome is badSignature, not
  // unreadable.
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  file.seek(1000);
  file.write("!");
  // Closing flushes the buffered byte to disk before verifyRelease reads the file by its path.
  file.close();
  EXPECT_EQ(UpdateSignature::verifyRelease(path, "200", "2.0", data.size(), signature, keys.publicKey), O::badSignature);
  EXPECT_EQ(UpdateSignature::verifyRelease(path + ".missing", "200", "2.0", data.size(), signature, keys.publicKey),
            O::unreadable);
}
}  // namespace
