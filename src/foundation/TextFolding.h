#pragma once
// The one text folding every matcher and store uses: case- and diacritic-insensitive, so that
// "Café" and "CAFE" both fold to "cafe". Bytes that are not ASCII after folding stay as they are.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace TextFolding {
QString folded(QStringView text);
// The folded text as UTF-8 bytes, the form the matcher scans.
QByteArray foldedBytes(QStringView text);
// The same for text already in UTF-8 (file names as they come from the disk), without a detour
// through UTF-16 when it is plain ASCII.
QByteArray foldedUtf8(QByteArrayView utf8);
}  // namespace TextFolding
