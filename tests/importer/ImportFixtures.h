#pragma once
// Small export files written by the tests themselves: zip archives with chosen entry names and
// kinds, and binary property lists.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

namespace ImportFixtures {
struct ZipEntry {
  QString name;
  QByteArray data;
  enum class Kind { file, folder, link } kind = Kind::file;
};
// Writes a zip archive; false when it could not be made.
bool writeZip(const QString& path, const QList<ZipEntry>& entries);

// A binary property list ("bplist00") of a value made of QVariantMap, QVariantList, QString,
// bool and qint64. With `equalValues`, equal values are written once and referred to from every
// place that holds them, as the format allows.
enum class Sharing { none, equalValues };
QByteArray binaryPlist(const QVariant& top, Sharing sharing = Sharing::none);
}  // namespace ImportFixtures
