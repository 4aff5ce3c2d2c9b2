#pragma once
// The one text folding every matcher and store uses: case- and diacritic-insensitive, so that
// "Café" and "CAFE" both fold to "cafe". Bytes that are not ASCII after folding stay as they are.
#include <QByteArray>
#include <QString>
#include <QStringView>

namespace TextFolding {
QString folded(QStringView text);
// The folded text as UTF-8 bytes, the form the matcher scans.
QByteArray foldedBytes(QStringView text);
}  // namespace TextFolding
