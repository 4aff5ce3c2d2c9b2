#pragma once
// File names are bytes; most are UTF-8, some are not (an old archive, a camera's card). Text
// decoding turns the bytes that are not UTF-8 into replacement characters, after which the name
// no longer leads to the file. Here a name travels as text without loss: each byte that is not
// part of valid UTF-8 is kept as one lone surrogate U+DC80..U+DCFF (no valid text holds one), and
// `native` gives the original bytes back for every call that reaches the file system.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace PathBytes {
QString decode(QByteArrayView native);
// The bytes of a path decoded here; for ordinary text the same as QFile::encodeName.
QByteArray native(const QString& path);
// Whether the text carries bytes that are not UTF-8.
bool holdsRawBytes(const QString& path);
// The text as it is shown: each kept byte as the replacement character U+FFFD.
QString display(const QString& path);
// A "file://" address of the path's own bytes, percent-encoded, that leads to the real file.
QByteArray fileAddress(const QString& absolutePath);
}  // namespace PathBytes
