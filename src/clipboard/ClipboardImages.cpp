/*
 * Stores pictures as files in one folder and reads their sizes and thumbnails. A stored name is 64
 * lower-case hex digits, the form `digest` returns, then a dot and an extension such as
 * `fileExtension` gives. `write`, `path` and `remove` check that form before touching a name,
 * while the sweep and the count go by what the folder holds. The folder is the only shared state
 * and nothing here locks it, so callers must order their writes and deletions.
 */
#include "clipboard/ClipboardImages.h"

#include <sys/stat.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImageReader>

#include "foundation/PrivateStore.h"

namespace ClipboardImages {
namespace {
struct TypeExtension {
  const char* type;
  const char* extension;
};
// Read in both directions and by `isValidName`: dropping a row makes files already stored under
// its extension unreachable by `path` and `remove`.
constexpr TypeExtension kTypes[] = {
    {"public.png", "png"}, {"public.tiff", "tiff"}, {"public.jpeg", "jpg"}, {"public.heic", "heic"},
    {"com.compuserve.gif", "gif"},
};

// Digests are written in lower case; nothing else is taken for one.
bool isHex(QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); }

QStringList entryNames(const QString& dir) {
  return QDir(dir).entryList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Fits the picture in a square of `maxPixels`, never enlarging; zero or less keeps full size. At
// 256, 4000x3000 becomes 256x192, while 10000x10 would round to 256x0, hence the floor of one
// pixel.
std::optional<QImage> scaled(QImageReader& reader, int maxPixels) {
  reader.setAutoTransform(true);
  const QSize size = reader.size();
  if (size.isValid() && maxPixels > 0 && (size.width() > maxPixels || size.height() > maxPixels))
    reader.setScaledSize(size.scaled(maxPixels, maxPixels, Qt::KeepAspectRatio).expandedTo({1, 1}));
  QImage image = reader.read();
  if (image.isNull()) return std::nullopt;
  // A reader that cannot scale while decoding (or a transform that swapped the sides) is
  // scaled afterwards.
  if (maxPixels > 0 && (image.width() > maxPixels || image.height() > maxPixels))
    image = image.scaled(maxPixels, maxPixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  return image;
}
}  // namespace

QString folder() { return PrivateStore::url(QStringLiteral("clipboard-images")); }

bool write(const QByteArray& bytes, const QString& name) {
  if (!isValidName(name)) return false;
  const QString dir = folder();
  const QByteArray native = QFile::encodeName(dir);
  struct stat st{};
  // `mkpath` makes only the parents, so that the folder itself is created by `mkdir` with access
  // for its owner alone.
  if (::lstat(native.constData(), &st) != 0) {
    QDir().mkpath(QFileInfo(dir).path());
    ::mkdir(native.constData(), 0700);
  }
  PrivateStore::write(bytes, dir + u'/' + name);
  // True means a file stands under the name now, whether made by this call or earlier.
  return QFileInfo::exists(dir + u'/' + name);
}

QString digest(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The size is as stored, before any orientation is applied: a photo turned on display still
// reports its unturned sides.
std::optional<QSize> pixelSize(const QByteArray& bytes) {
  if (bytes.isEmpty()) return std::nullopt;
  QBuffer buffer;
  buffer.setData(bytes);
  QImageReader reader(&buffer);
  const QSize size = reader.size();
  if (!size.isValid() || size.isEmpty()) return std::nullopt;
  return size;
}

QString fileExtension(const std::optional<QString>& dataType) {
  if (dataType)
    for (const TypeExtension& t : kTypes)
      if (*dataType == QLatin1String(t.type)) return QString::fromLatin1(t.extension);
  return QStringLiteral("img");
}

// The spellings "tif" and "jpeg" are not in the table, so they are matched first; "img" yields
// nothing.
std::optional<QString> pasteboardType(const QString& extension) {
  const QString lower = extension.toLower();
  if (lower == u"tif") return QStringLiteral("public.tiff");
  if (lower == u"jpeg") return QStringLiteral("public.jpeg");
  for (const TypeExtension& t : kTypes)
    if (lower == QLatin1String(t.extension)) return QString::fromLatin1(t.type);
  return std::nullopt;
}

// The shortest name is 64 digits, the dot and one more character, hence 66. No separator can pass,
// so a valid name stays inside the folder.
bool isValidName(const QString& name) {
  if (name.size() < 66 || name.at(64) != u'.') return false;
  for (int i = 0; i < 64; ++i)
    if (!isHex(name.at(i))) return false;
  const QString extension = name.mid(65);
  if (extension == u"img") return true;
  for (const TypeExtension& t : kTypes)
    if (extension == QLatin1String(t.extension)) return true;
  return false;
}

QString path(const QString& name) { return isValidName(name) ? folder() + u'/' + name : QString(); }

// Deletes whatever is not in `keep`, valid name or not, sparing dot files; an empty set clears the
// rest.
void removeFiles(const QSet<QString>& keep) {
  const QString dir = folder();
  for (const QString& name : entryNames(dir)) {
    if (name.startsWith(u'.') || keep.contains(name)) continue;
    ::unlink(QFile::encodeName(dir + u'/' + name).constData());
  }
}

void remove(const QSet<QString>& names) {
  const QString dir = folder();
  for (const QString& name : names)
    if (isValidName(name)) ::unlink(QFile::encodeName(dir + u'/' + name).constData());
}

Usage usage() {
  Usage out;
  const QString dir = folder();
  for (const QString& name : entryNames(dir)) {
    if (name.startsWith(u'.')) continue;
    ++out.files;
    // An entry gone since the listing still counts as a file but adds no bytes.
    struct stat st{};
    if (::lstat(QFile::encodeName(dir + u'/' + name).constData(), &st) == 0) out.bytes += qint64(st.st_size);
  }
  return out;
}

std::optional<QImage> thumbnail(const QByteArray& bytes, int maxPixels) {
  QBuffer buffer;
  buffer.setData(bytes);
  QImageReader reader(&buffer);
  return scaled(reader, maxPixels);
}

std::optional<QImage> thumbnail(const QString& file, int maxPixels) {
  QImageReader reader(file);
  return scaled(reader, maxPixels);
}
}  // namespace ClipboardImages
