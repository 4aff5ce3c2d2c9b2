#include "foundation/TextFolding.h"

namespace {
bool isAscii(QStringView text) {
  for (QChar c : text)
    if (c.unicode() >= 0x80) return false;
  return true;
}
}  // namespace

namespace TextFolding {
QString folded(QStringView text) {
  if (isAscii(text)) {
    QString out(text.size(), Qt::Uninitialized);
    QChar* d = out.data();
    for (qsizetype i = 0; i < text.size(); ++i) {
      const char16_t c = text[i].unicode();
      d[i] = QChar(c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c);
    }
    return out;
  }
  // Decompose, drop the combining marks that carry the diacritics, then fold case.
  const QString decomposed = text.toString().normalized(QString::NormalizationForm_D);
  QString stripped;
  stripped.reserve(decomposed.size());
  for (QChar c : decomposed) {
    const auto cat = c.category();
    if (cat == QChar::Mark_NonSpacing || cat == QChar::Mark_Enclosing || cat == QChar::Mark_SpacingCombining) continue;
    stripped.append(c);
  }
  return stripped.toCaseFolded().normalized(QString::NormalizationForm_C);
}

QByteArray foldedBytes(QStringView text) {
  if (isAscii(text)) {
    QByteArray out(text.size(), Qt::Uninitialized);
    char* d = out.data();
    for (qsizetype i = 0; i < text.size(); ++i) {
      const char16_t c = text[i].unicode();
      d[i] = static_cast<char>(c >= u'A' && c <= u'Z' ? c + 32 : c);
    }
    return out;
  }
  return folded(text).toUtf8();
}

QByteArray foldedUtf8(QByteArrayView utf8) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
  for (qsizetype i = 0; i < utf8.size(); ++i)
    if (bytes[i] >= 0x80) return foldedBytes(QString::fromUtf8(utf8));
  QByteArray out(utf8.size(), Qt::Uninitialized);
  char* d = out.data();
  for (qsizetype i = 0; i < utf8.size(); ++i) {
    const unsigned char c = bytes[i];
    d[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  return out;
}
}  // namespace TextFolding
