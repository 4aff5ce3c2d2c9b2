#include "foundation/PathBytes.h"

#include <QFile>
#include <QUrl>

namespace {
constexpr char16_t kFirstKept = 0xDC80;
constexpr char16_t kLastKept = 0xDCFF;

bool isKept(char16_t c) { return c >= kFirstKept && c <= kLastKept; }

// The length of the valid UTF-8 sequence at `i`, or 0 when the byte there starts none.
qsizetype sequenceAt(QByteArrayView bytes, qsizetype i) {
  const auto b = [&](qsizetype k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned char lead = b(i);
  if (lead < 0x80) return 1;
  qsizetype length = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  else if (lead == 0xE0) length = 3, low = 0xA0;
  else if (lead >= 0xE1 && lead <= 0xEC) length = 3;
  else if (lead == 0xED) length = 3, high = 0x9F;  // no encoded surrogates
  else if (lead >= 0xEE && lead <= 0xEF) length = 3;
  else if (lead == 0xF0) length = 4, low = 0x90;
  else if (lead >= 0xF1 && lead <= 0xF3) length = 4;
  else if (lead == 0xF4) length = 4, high = 0x8F;
  else return 0;
  if (i + length > bytes.size()) return 0;
  if (b(i + 1) < low || b(i + 1) > high) return 0;
  for (qsizetype k = 2; k < length; ++k)
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  return length;
}
}  // namespace

namespace PathBytes {
QString decode(QByteArrayView native) {
  if (native.isValidUtf8()) return QString::fromUtf8(native);
  QString out;
  out.reserve(native.size());
  for (qsizetype i = 0; i < native.size();) {
    const qsizetype length = sequenceAt(native, i);
    if (length == 0) {
      out += QChar(char16_t(0xDC00 + static_cast<unsigned char>(native[i])));
      ++i;
    } else {
      out += QString::fromUtf8(native.sliced(i, length));
      i += length;
    }
  }
  return out;
}

bool holdsRawBytes(const QString& path) {
  for (qsizetype i = 0; i < path.size(); ++i) {
    const QChar c = path[i];
    if (!isKept(c.unicode())) continue;
    // A kept byte is a lone low surrogate: one that follows a high surrogate is a real character.
    if (i > 0 && path[i - 1].isHighSurrogate()) continue;
    return true;
  }
  return false;
}

QByteArray native(const QString& path) {
  if (!holdsRawBytes(path)) return QFile::encodeName(path);
  QByteArray out;
  out.reserve(path.size() * 3);
  qsizetype start = 0;
  for (qsizetype i = 0; i < path.size(); ++i) {
    const char16_t c = path[i].unicode();
    if (!isKept(c) || (i > 0 && path[i - 1].isHighSurrogate())) continue;
    out += QStringView(path).sliced(start, i - start).toUtf8();
    out += char(c - 0xDC00);
    start = i + 1;
  }
  out += QStringView(path).sliced(start).toUtf8();
  return out;
}

QString display(const QString& path) {
  if (!holdsRawBytes(path)) return path;
  QString out = path;
  for (qsizetype i = 0; i < out.size(); ++i)
    if (isKept(out[i].unicode()) && !(i > 0 && out[i - 1].isHighSurrogate())) out[i] = QChar(0xFFFD);
  return out;
}

QByteArray fileAddress(const QString& absolutePath) {
  if (!holdsRawBytes(absolutePath)) return QUrl::fromLocalFile(absolutePath).toEncoded();
  // Unreserved characters and the separators stay; every other byte is percent-encoded, so the
  // address carries the name's bytes exactly.
  return "file://" + native(absolutePath).toPercentEncoding("/");
}
}  // namespace PathBytes
