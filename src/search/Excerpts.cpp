#include "search/Excerpts.h"

#include <QTextBoundaryFinder>

#include <QFile>

#include "foundation/RegularFile.h"
#include "foundation/TextFolding.h"
#include "platform/files/PdfText.h"
#include "platform/files/RichTextReader.h"

namespace Excerpts {
namespace {

bool isLineBreak(QChar c) {
  switch (c.unicode()) {
    case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x85: case 0x2028: case 0x2029:
      return true;
    default:
      return false;
  }
}

QString firstWord(const QString& folded) {
  const auto pieces = folded.split(u' ', Qt::SkipEmptyParts);
  return pieces.isEmpty() ? QString() : pieces.first();
}

// The text cut into user-perceived characters, folded one by one. Folding can change lengths
// ("ß" becomes "ss", a decomposed accent disappears), so every code unit of the folded text
// remembers the character it came from, and offsets found in the folded text map back exactly.
struct FoldedCharacters {
  std::vector<qint32> starts;  // where each character begins in the text, plus the end
  QString folded;
  std::vector<qint32> owner;   // per folded code unit: the index of its character

  qsizetype count() const { return qsizetype(starts.size()) - 1; }
};

FoldedCharacters foldEach(const QString& text) {
  FoldedCharacters out;
  out.folded.reserve(text.size());
  out.owner.reserve(size_t(text.size()));
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype start = 0;
  out.starts.push_back(0);
  while (finder.toNextBoundary() != -1) {
    const qsizetype end = finder.position();
    if (end <= start) continue;
    const auto index = qint32(out.starts.size() - 1);
    const QChar first = text[start];
    if (end - start == 1 && first.unicode() < 0x80) {
      const char16_t c = first.unicode();
      out.folded += QChar(c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c);
      out.owner.push_back(index);
    } else {
      const QString f = TextFolding::folded(QStringView(text).sliced(start, end - start));
      out.folded += f;
      out.owner.insert(out.owner.end(), size_t(f.size()), index);
    }
    out.starts.push_back(qint32(end));
    start = end;
  }
  return out;
}

std::optional<QString> plainText(const QString& path) {
  // A regular file only: a FIFO named "notes.txt" would block the search.
  const auto file = RegularFile::device(path);
  if (!file) return std::nullopt;
  return QString::fromUtf8(file->read(kPlainTextBytes));
}

std::optional<QString> fromText(const QString& text, const QString& phrase) {
  const auto line = matchingLine(text, phrase);
  if (!line) return std::nullopt;
  return excerpt(*line, phrase);
}

std::optional<QString> fromPdf(const QString& path, const QString& phrase) {
  const auto pdf = PdfText::open(path);
  if (!pdf) return std::nullopt;
  const int pages = std::min(pdf->pageCount(), kPdfPages);
  for (int i = 0; i < pages; ++i) {
    const auto text = pdf->pageText(i);
    if (!text || text->isEmpty()) continue;
    if (const auto line = matchingLine(*text, phrase)) return excerpt(*line, phrase);
  }
  return std::nullopt;
}
}  // namespace

const QSet<QString>& textExtensions() {
  static const QSet<QString> set{
      QStringLiteral("txt"),  QStringLiteral("text"), QStringLiteral("md"),   QStringLiteral("markdown"),
      QStringLiteral("csv"),  QStringLiteral("tsv"),  QStringLiteral("json"), QStringLiteral("yaml"),
      QStringLiteral("yml"),  QStringLiteral("xml"),  QStringLiteral("html"), QStringLiteral("htm"),
      QStringLiteral("log"),  QStringLiteral("tex"),  QStringLiteral("srt"),  QStringLiteral("vtt"),
      QStringLiteral("swift"), QStringLiteral("py"),  QStringLiteral("js"),   QStringLiteral("ts"),
      QStringLiteral("go"),   QStringLiteral("rs"),   QStringLiteral("rb"),   QStringLiteral("java"),
      QStringLiteral("c"),    QStringLiteral("h"),    QStringLiteral("sh")};
  return set;
}

const QSet<QString>& richTextExtensions() {
  static const QSet<QString> set{QStringLiteral("rtf"), QStringLiteral("rtfd"), QStringLiteral("docx"),
                                 QStringLiteral("doc"), QStringLiteral("odt")};
  return set;
}

std::optional<QString> snippet(const QString& path, const QString& phrase, const QStringList& blockedRoots) {
  for (const QString& root : blockedRoots)
    if (path.startsWith(root + u'/')) return std::nullopt;
  const QString ext = QFileInfo(path).suffix().toLower();
  if (textExtensions().contains(ext)) {
    const auto text = plainText(path);
    return text ? fromText(*text, phrase) : std::nullopt;
  }
  if (richTextExtensions().contains(ext)) {
    const auto text = RichTextReader::plainText(path);
    return text ? fromText(*text, phrase) : std::nullopt;
  }
  if (ext == u"pdf") return fromPdf(path, phrase);
  return std::nullopt;
}

std::optional<QString> documentText(const QString& path) {
  const QString ext = QFileInfo(path).suffix().toLower();
  if (textExtensions().contains(ext)) return plainText(path);
  if (richTextExtensions().contains(ext)) return RichTextReader::plainText(path);
  if (ext != u"pdf") return std::nullopt;
  const auto pdf = PdfText::open(path);
  if (!pdf) return std::nullopt;
  QString text;
  const int pages = std::min(pdf->pageCount(), kPdfPages);
  for (int i = 0; i < pages; ++i) text += pdf->pageText(i).value_or(QString()) + u'\n';
  return text;
}

std::optional<QString> matchingLine(const QString& text, const QString& phrase) {
  QList<QStringView> lines;
  qsizetype start = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (isLineBreak(text[i])) {
      lines.append(QStringView(text).sliced(start, i - start));
      start = i + 1;
    }
  }
  lines.append(QStringView(text).sliced(start));

  const QString query = TextFolding::folded(phrase);
  std::vector<QString> foldedLines;
  foldedLines.reserve(size_t(lines.size()));
  for (qsizetype i = 0; i < lines.size(); ++i) {
    foldedLines.push_back(TextFolding::folded(lines[i]));
    if (foldedLines.back().contains(query)) return lines[i].toString();
  }
  const QString word = firstWord(query);
  if (word.isEmpty()) return std::nullopt;
  for (qsizetype i = 0; i < lines.size(); ++i)
    if (foldedLines[size_t(i)].contains(word)) return lines[i].toString();
  return std::nullopt;
}

QString excerpt(const QString& text, const QString& phrase) {
  // Whitespace of every kind collapses to single spaces.
  QString t;
  t.reserve(text.size());
  bool pendingSpace = false;
  for (QChar c : text) {
    if (c.isSpace()) {
      pendingSpace = !t.isEmpty();
      continue;
    }
    if (pendingSpace) t += u' ';
    pendingSpace = false;
    t += c;
  }
  const FoldedCharacters chars = foldEach(t);
  const qsizetype n = chars.count();

  const QString query = TextFolding::folded(phrase);
  qsizetype at = query.isEmpty() ? -1 : chars.folded.indexOf(query);
  if (at < 0) {
    const QString word = firstWord(query);
    const QString target = word.isEmpty() ? query : word;
    at = target.isEmpty() ? -1 : chars.folded.indexOf(target);
  }

  // Offsets below count characters of the collapsed text, the text that is shown.
  qsizetype start = 0;
  if (at >= 0) {
    const qsizetype m = std::min<qsizetype>(chars.owner[size_t(at)], n);
    if (m >= 25) {
      start = m;
      for (qsizetype p = m - 20; p < m; ++p) {
        const qsizetype before = chars.starts[size_t(p - 1)];
        if (chars.starts[size_t(p)] - before == 1 && t[before] == u' ') {
          start = p;
          break;
        }
      }
    }
  }
  const qsizetype end = std::min<qsizetype>(start + kWindow, n);
  // The only white space left in the collapsed text is single spaces.
  QString window = QStringView(t)
                       .sliced(chars.starts[size_t(start)], chars.starts[size_t(end)] - chars.starts[size_t(start)])
                       .trimmed()
                       .toString();
  if (start > 0) window.prepend(u'\u2026');
  if (start + kWindow < n) window.append(u'\u2026');
  return window;
}

}  // namespace Excerpts
