#pragma once
// A release publisher's ed25519 key pair for the update tests, and the signatures it makes.
#include <QByteArray>
#include <QString>

struct ReleaseKeys {
  ReleaseKeys();
  QString publicKey;  // base64, as the program is given it
  QByteArray secret;

  // Over the bytes as they are.
  QString signBytes(const QByteArray& data) const;
  // Over the statement of a release made of these bytes, as its publisher signs it.
  QString signRelease(const QByteArray& file, const QString& build = QStringLiteral("200"),
                      const QString& display = QStringLiteral("2.0")) const;
};
