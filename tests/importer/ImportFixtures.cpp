#include "importer/ImportFixtures.h"

#include <sys/stat.h>

#include <QVariantMap>
#include <functional>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

namespace ImportFixtures {
bool writeZip(const QString& path, const QList<ZipEntry>& entries) {
  QuaZip zip(path);
  // Made on Unix (host 3), so the kind kept in the attributes counts.
  zip.setOsCode(3);
  if (!zip.open(QuaZip::mdCreate)) return false;
  for (const ZipEntry& entry : entries) {
    QuaZipNewInfo info(entry.name);
    mode_t mode = S_IFREG | 0644;
    if (entry.kind == ZipEntry::Kind::folder) mode = S_IFDIR | 0755;
    if (entry.kind == ZipEntry::Kind::link) mode = S_IFLNK | 0777;
    info.externalAttr = quint32(mode) << 16;
    QuaZipFile file(&zip);
    if (!file.open(QIODevice::WriteOnly, info)) return false;
    file.write(entry.data);
    file.close();
  }
  zip.close();
  return zip.getZipError() == 0;
}

namespace {
// Objects in the order they are first met; each is written once, or, when sharing, once for all
// the places that hold an equal value.
struct Writer {
  QList<QByteArray> objects;
  bool share = false;
  QList<std::pair<QVariant, int>> written;

  static QByteArray big(quint64 v, int n) {
    QByteArray b;
    for (int i = n - 1; i >= 0; --i) b.append(char((v >> (8 * i)) & 0xFF));
    return b;
  }
  static QByteArray marker(uchar high, quint64 n) {
    if (n < 15) return QByteArray(1, char((high << 4) | n));
    return QByteArray(1, char((high << 4) | 0x0F)) + QByteArray(1, char(0x13)) + big(n, 8);
  }

  int add(const QVariant& v) {
    if (share)
      for (const auto& [value, at] : written)
        if (value.typeId() == v.typeId() && value == v) return at;
    const int index = int(objects.size());
    if (share) written.append({v, index});
    objects << QByteArray();
    QByteArray out;
    switch (v.typeId()) {
      case QMetaType::Bool: out = QByteArray(1, v.toBool() ? char(0x09) : char(0x08)); break;
      case QMetaType::LongLong:
      case QMetaType::Int: out = QByteArray(1, char(0x13)) + big(quint64(v.toLongLong()), 8); break;
      case QMetaType::QString: {
        const QString s = v.toString();
        out = marker(0x6, quint64(s.size()));
        for (const QChar c : s) out += big(c.unicode(), 2);
        break;
      }
      case QMetaType::QVariantList: {
        const QVariantList list = v.toList();
        QList<int> refs;
        for (const QVariant& e : list) refs << add(e);
        out = marker(0xA, quint64(list.size()));
        for (int r : refs) out += big(quint64(r), 2);
        break;
      }
      case QMetaType::QVariantMap: {
        const QVariantMap map = v.toMap();
        QList<int> keys, values;
        for (auto it = map.begin(); it != map.end(); ++it) {
          keys << add(it.key());
          values << add(it.value());
        }
        out = marker(0xD, quint64(map.size()));
        for (int r : keys) out += big(quint64(r), 2);
        for (int r : values) out += big(quint64(r), 2);
        break;
      }
      default: out = QByteArray(1, char(0x00));
    }
    objects[index] = out;
    return index;
  }
};
}  // namespace

QByteArray binaryPlist(const QVariant& top, Sharing sharing) {
  Writer w;
  w.share = sharing == Sharing::equalValues;
  w.add(top);
  QByteArray bytes("bplist00");
  QList<quint64> offsets;
  for (const QByteArray& o : w.objects) {
    offsets << quint64(bytes.size());
    bytes += o;
  }
  const quint64 table = quint64(bytes.size());
  for (quint64 o : offsets) bytes += Writer::big(o, 4);
  bytes += QByteArray(6, '\0');
  bytes += char(4);  // offset size
  bytes += char(2);  // reference size
  bytes += Writer::big(quint64(w.objects.size()), 8);
  bytes += Writer::big(0, 8);
  bytes += Writer::big(table, 8);
  return bytes;
}
}  // namespace ImportFixtures
