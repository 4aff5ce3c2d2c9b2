#pragma once
// The folder where the clipboard history keeps the bytes of its images, one file per distinct
// picture named by its SHA-256 digest ("<64 hex digits>.png"), so that clipboard.json stays small
// and two entries of the same picture share one file. Stateless; any thread.
#include <QByteArray>
#include <QImage>
#include <QSet>
#include <QSize>
#include <QString>
#include <optional>

namespace ClipboardImages {
// "clipboard-images" in the private data folder (with the store suffix).
QString folder();
// Writes the file (creating the folder owner-only when missing); whether the file exists after.
bool write(const QByteArray& bytes, const QString& name);
// SHA-256 as 64 lower-case hexadecimal digits.
QString digest(const QByteArray& bytes);
// Width and height of encoded image bytes, read from the header without decoding the pixels.
std::optional<QSize> pixelSize(const QByteArray& bytes);
// "png", "tiff", "jpg", "heic", "gif"; "img" for any other type or none.
QString fileExtension(const std::optional<QString>& dataType);
// The type for a file extension (any letter case): "jpg" and "jpeg" give "public.jpeg".
std::optional<QString> pasteboardType(const QString& extension);
// Whether a name read from a stored file may name an image file: 64 hexadecimal digits, a full
// stop and one of the extensions above. Anything else is never put into a path.
bool isValidName(const QString& name);
// The path of a valid name inside the folder; empty for any other name.
QString path(const QString& name);
// Deletes every file of the folder whose name is not kept (names beginning with "." stay).
void removeFiles(const QSet<QString>& keep);
// Deletes these files of the folder (only valid names).
void remove(const QSet<QString>& names);
struct Usage {
  qint64 files = 0;
  qint64 bytes = 0;
};
Usage usage();
// An image scaled so that its longer side is at most `maxPixels`, with its orientation applied;
// nothing when the bytes or file do not decode.
std::optional<QImage> thumbnail(const QByteArray& bytes, int maxPixels);
std::optional<QImage> thumbnail(const QString& file, int maxPixels);
}  // namespace ClipboardImages
