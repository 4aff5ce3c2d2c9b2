/*
 * Extracts plain text from a word-processor file held in a zip archive. The file's suffix picks
 * the format, one XML member is inflated into memory, and a single streaming pass turns it into
 * text, steered by a per-format table of element names. A failure at any stage comes back as an
 * unset optional, which keeps an unreadable file apart from a document without text.
 */
#include "platform/files/RichTextReader.h"

#include <QXmlStreamReader>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>

#include <QFile>

#include "foundation/RegularFile.h"

namespace {
// A zip member larger than this is not a document body a person wrote; it is refused rather
// than inflated into memory.
constexpr qint64 kMaxMemberBytes = 64 * 1024 * 1024;

std::optional<QByteArray> member(const QString& archive, const QString& name) {
  // A regular file only: a FIFO named "letter.docx" would block the reader.
  const auto archiveFile = RegularFile::device(archive);
  if (!archiveFile) return std::nullopt;
  // The zip only borrows the device, and the member file below only borrows the zip, so this
  // declaration order matters: destruction runs in reverse.
  QuaZip zip(archiveFile.get());
  if (!zip.open(QuaZip::mdUnzip)) return std::nullopt;
  if (!zip.setCurrentFile(name)) return std::nullopt;
  QuaZipFileInfo64 info;
  if (!zip.getCurrentFileInfo(&info) || qint64(info.uncompressedSize) > kMaxMemberBytes) return std::nullopt;
  QuaZipFile file(&zip);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  // The size checked above is only what the archive declares, so the read is capped too. The extra
  // byte tells a member of exactly 64 MiB, which is accepted, from a longer one.
  QByteArray bytes = file.read(kMaxMemberBytes + 1);
  if (bytes.size() > kMaxMemberBytes || file.getZipError() != UNZ_OK) return std::nullopt;
  return bytes;
}

struct Vocabulary {
  QStringList textElements;      // their characters are the body's text
  QStringList paragraphElements; // end a line when they close
  QStringView tabElement;
  QStringList breakElements;
  QStringView spaceElement;      // OpenDocument's run of spaces, with a count attribute
};

std::optional<QString> walk(const QByteArray& xml, const Vocabulary& v) {
  QXmlStreamReader reader(xml);
  QString out;
  // A depth, not a flag: an OpenDocument paragraph can hold a note with paragraphs of its own, and
  // closing those must not silence the outer one.
  int inText = 0;
  while (!reader.atEnd()) {
    switch (reader.readNext()) {
      case QXmlStreamReader::StartElement: {
        const QStringView name = reader.qualifiedName();
        if (v.textElements.contains(name)) ++inText;
        else if (name == v.tabElement) out += u'\t';
        else if (v.breakElements.contains(name)) out += u'\n';
        else if (!v.spaceElement.isEmpty() && name == v.spaceElement) {
          // A missing or unreadable count converts to 0 and becomes one space; 5 gives five, and
          // 5000 is cut to 1000.
          const int count = reader.attributes().value(QStringLiteral("text:c")).toInt();
          out += QString(std::clamp(count, 1, 1000), u' ');
        }
        break;
      }
      case QXmlStreamReader::EndElement: {
        const QStringView name = reader.qualifiedName();
        if (v.textElements.contains(name) && inText > 0) --inText;
        if (v.paragraphElements.contains(name)) out += u'\n';
        break;
      }
      case QXmlStreamReader::Characters:
        if (inText > 0) out += reader.text();
        break;
      default:
        break;
    }
  }
  // Malformed or truncated XML also ends the loop, so text gathered up to that point is discarded
  // here.
  if (reader.hasError()) return std::nullopt;
  return out;
}

std::optional<QString> docx(const QString& path) {
  const auto xml = member(path, QStringLiteral("word/document.xml"));
  if (!xml) return std::nullopt;
  static const Vocabulary v{{QStringLiteral("w:t")}, {QStringLiteral("w:p")}, u"w:tab", {QStringLiteral("w:br"), QStringLiteral("w:cr")}, {}};
  return walk(*xml, v);
}

std::optional<QString> odt(const QString& path) {
  const auto xml = member(path, QStringLiteral("content.xml"));
  if (!xml) return std::nullopt;
  // Paragraphs and headings hold the text and end lines.
  static const Vocabulary v{{QStringLiteral("text:p"), QStringLiteral("text:h")},
                            {QStringLiteral("text:p"), QStringLiteral("text:h")}, u"text:tab",
                            {QStringLiteral("text:line-break")}, u"text:s"};
  return walk(*xml, v);
}
}  // namespace

namespace RichTextReader {
bool readsExtension(const QString& extension) { return extension == u"docx" || extension == u"odt"; }

std::optional<QString> plainText(const QString& path) {
  const QString ext = QFileInfo(path).suffix().toLower();
  if (ext == u"docx") return docx(path);
  if (ext == u"odt") return odt(path);
  return std::nullopt;
}
}  // namespace RichTextReader
