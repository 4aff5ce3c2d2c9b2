#include "search/FileText.h"

#include <QSet>
#include <QStringDecoder>

#include <sys/stat.h>

#include <QFile>

#include "foundation/Characters.h"
#include "foundation/PathBytes.h"
#include "foundation/RegularFile.h"
#include "platform/files/PdfText.h"

namespace FileText {
namespace {

const QSet<QString>& readableExtensions() {
  static const QSet<QString> set{
      QStringLiteral("txt"),  QStringLiteral("md"),   QStringLiteral("markdown"), QStringLiteral("rtf"),
      QStringLiteral("csv"),  QStringLiteral("tsv"),  QStringLiteral("json"),     QStringLiteral("yaml"),
      QStringLiteral("yml"),  QStringLiteral("xml"),  QStringLiteral("html"),     QStringLiteral("htm"),
      QStringLiteral("swift"), QStringLiteral("py"),  QStringLiteral("js"),       QStringLiteral("ts"),
      QStringLiteral("tsx"),  QStringLiteral("jsx"),  QStringLiteral("go"),       QStringLiteral("rs"),
      QStringLiteral("rb"),   QStringLiteral("java"), QStringLiteral("kt"),       QStringLiteral("c"),
      QStringLiteral("h"),    QStringLiteral("cpp"),  QStringLiteral("sh"),       QStringLiteral("sql"),
      QStringLiteral("toml"), QStringLiteral("ini"),  QStringLiteral("log"),      QStringLiteral("conf"),
      QStringLiteral("plist"), QStringLiteral("srt"), QStringLiteral("vtt"),      QStringLiteral("tex")};
  return set;
}

Outcome capped(QString text) {
  if (const auto end = Characters::endOfFirst(text, kCharacterCap)) {
    text.truncate(*end);
    return Readable{std::move(text), true};
  }
  return Readable{std::move(text), false};
}

Outcome readPdf(const QString& path, const QString& name) {
  const auto pdf = PdfText::open(path);
  if (!pdf) return Unreadable{name + QStringLiteral(" could not be opened. It may be encrypted.")};
  QString text;
  qsizetype characters = 0;
  for (int i = 0; i < pdf->pageCount() && characters < kCharacterCap; ++i) {
    QString page = pdf->pageText(i).value_or(QString());
    page += u'\n';
    characters += Characters::count(page);
    text += page;
  }
  text = text.trimmed();
  if (text.isEmpty())
    return Unreadable{name + QStringLiteral(" holds no text. It is probably a scan of a page rather than a document.")};
  return capped(std::move(text));
}

// Whether the bytes end inside a multi-byte sequence (the file was cut mid-character).
bool endsMidSequence(const QByteArray& tail) {
  for (qsizetype back = 1; back <= std::min<qsizetype>(4, tail.size()); ++back) {
    const auto byte = static_cast<unsigned char>(tail[tail.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const int length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return length > back;
  }
  return false;
}

// Reads only as far as the cap needs, so a huge file is never loaded whole. Bytes that are not
// UTF-8 anywhere in what is read make the file unreadable.
Outcome readText(const QString& path, const QString& name) {
  const Unreadable failure{name + QStringLiteral(" could not be read as text.")};
  // A regular file only: a FIFO, socket or device named "notes.txt" would block the reader.
  const auto device = RegularFile::device(path);
  if (!device) return failure;
  QFile& file = *device;
  QStringDecoder decoder(QStringDecoder::Utf8);
  QString text;
  QByteArray last;
  bool reachedEnd = false;
  constexpr qint64 kChunk = 256 * 1024;
  for (;;) {
    const QByteArray chunk = file.read(kChunk);
    if (chunk.isEmpty()) {
      if (file.error() != QFileDevice::NoError) return failure;
      reachedEnd = true;
      break;
    }
    last = (last + chunk).right(4);
    text += decoder.decode(chunk);
    if (decoder.hasError()) return failure;
    // One character beyond the cap shows that the text goes on; the one after that guards
    // against a character still being completed by the next chunk.
    if (text.size() > kCharacterCap + 2) {
      if (const auto end = Characters::endOfFirst(text, kCharacterCap + 1)) {
        text.truncate(*end);
        break;
      }
    }
  }
  if (reachedEnd && endsMidSequence(last)) return failure;
  return capped(std::move(text));
}
}  // namespace

bool isReadableExtension(const QString& lowerExtension) { return readableExtensions().contains(lowerExtension); }

Outcome read(const QString& path) {
  const QFileInfo info(path);
  const QString name = PathBytes::display(info.fileName());
  // Asked through the path's own bytes: a name that is not UTF-8 still finds its file.
  struct stat st{};
  if (::stat(PathBytes::native(path).constData(), &st) != 0) return Unreadable{name + QStringLiteral(" no longer exists.")};
  const QString ext = info.suffix().toLower();
  if (ext == u"pdf") return readPdf(path, name);
  if (readableExtensions().contains(ext)) return readText(path, name);
  return Unreadable{name + QStringLiteral(" is not a kind of file that can be read as text.")};
}

}  // namespace FileText
