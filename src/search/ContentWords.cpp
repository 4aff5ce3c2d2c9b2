#include "search/ContentWords.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <algorithm>
#include <unistd.h>

#include "foundation/PathBytes.h"
#include "foundation/TextFolding.h"
#include "platform/files/RichTextReader.h"
#include "search/Excerpts.h"
#include "search/RipgrepRunner.h"

namespace ContentWords {
namespace {
// The files of one ripgrep run are named on its command line, as many as a quarter of what the
// system lets a new program's arguments and environment take (a megabyte at most): each run
// compiles the word's pattern and starts its threads anew, which costs more than reading a
// thousand small files, so the fewer runs the better.
qsizetype argumentBytesPerRun() {
  static const qsizetype bytes = [] {
    const long system = ::sysconf(_SC_ARG_MAX);
    return qsizetype(std::clamp<long>(system > 0 ? system / 4 : 0, 64 * 1024, 1024 * 1024));
  }();
  return bytes;
}

// What naming the file takes of the command line: its bytes (at most three a UTF-16 unit), the
// terminating zero and the pointer to it.
qsizetype argumentBytes(const QString& path) {
  qsizetype bytes = qsizetype(1 + sizeof(char*));
  for (const QChar c : path) bytes += c.unicode() < 0x80 ? 1 : 3;
  return bytes;
}

bool isWordCharacter(QChar c) { return c.isLetterOrNumber() || c.category() == QChar::Mark_NonSpacing; }

bool isMark(QChar::Category category) {
  return category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing ||
         category == QChar::Mark_SpacingCombining;
}

QString foldedCharacter(char16_t c) {
  const QChar ch{c};
  return TextFolding::folded(QStringView(&ch, 1));
}

// Whether the character folds to itself, told from its own properties: no decomposition, no
// mark, no other case. Most characters are such, and folding each of them in full would make
// the first search inside files wait for tens of thousands of normalisations.
bool foldsToItself(char16_t c) {
  if (c < 0x80) return c < u'A' || c > u'Z';
  if (c >= 0xAC00 && c <= 0xD7A3) return true;  // Hangul syllables decompose and compose back
  if (QChar::decompositionTag(c) != QChar::NoDecomposition || isMark(QChar::category(c))) return false;
  return QChar::toCaseFolded(c) == c;
}

// The characters that fold to another single UTF-16 unit, grouped by what they fold to, with
// that unit itself when it folds to itself; only the groups of more than one character.
const QHash<char16_t, QList<char16_t>>& variantTable() {
  static const QHash<char16_t, QList<char16_t>> table = [] {
    QHash<char16_t, QList<char16_t>> t;
    for (char32_t c = 0x20; c <= 0xFFFF; ++c) {
      if ((c >= 0xD800 && c <= 0xDFFF) || foldsToItself(char16_t(c))) continue;
      const QString folded = foldedCharacter(char16_t(c));
      if (folded.size() == 1 && folded[0] != QChar(char16_t(c))) t[folded[0].unicode()].append(char16_t(c));
    }
    for (auto it = t.begin(); it != t.end(); ++it) {
      const char16_t key = it.key();
      if (foldsToItself(key) || foldedCharacter(key) == QChar(key)) {
        it->append(key);
        std::sort(it->begin(), it->end());
      }
    }
    t.removeIf([](const auto& entry) { return entry.value().size() < 2; });
    return t;
  }();
  return table;
}

QString escaped(char32_t c) { return QStringLiteral("\\x{") + QString::number(uint(c), 16) + u'}'; }

QString extensionOf(const QString& path) {
  const qsizetype slash = path.lastIndexOf(u'/');
  const qsizetype dot = path.lastIndexOf(u'.');
  if (dot <= slash + 1) return {};
  return path.mid(dot + 1).toLower();
}

// The path of one "end" message of ripgrep's JSON output when it reports a match in text (a
// file with a NUL byte is binary, whatever matched in it).
std::optional<QString> matchedPath(QByteArrayView line) {
  if (!line.startsWith("{\"type\":\"end\"")) return std::nullopt;
  const QJsonObject data = QJsonDocument::fromJson(line.toByteArray()).object().value(QStringLiteral("data")).toObject();
  if (!data.value(QStringLiteral("binary_offset")).isNull()) return std::nullopt;
  const QJsonObject stats = data.value(QStringLiteral("stats")).toObject();
  if (stats.value(QStringLiteral("matched_lines")).toDouble() <= 0) return std::nullopt;
  const QJsonObject path = data.value(QStringLiteral("path")).toObject();
  if (path.contains(QStringLiteral("text"))) return path.value(QStringLiteral("text")).toString();
  const QByteArray bytes = QByteArray::fromBase64(path.value(QStringLiteral("bytes")).toString().toLatin1());
  return PathBytes::decode(bytes);
}

// The files among `files` whose text holds the word.
QSet<QString> ripgrepHolding(const QString& tool, const QString& word, const QStringList& files,
                             const std::atomic<bool>& stop) {
  QSet<QString> found;
  const QStringList options{QStringLiteral("--no-config"),    QStringLiteral("--json"),
                            QStringLiteral("--ignore-case"),  QStringLiteral("--max-count"),
                            QStringLiteral("1"),              QStringLiteral("--max-filesize"),
                            QStringLiteral("4M"),             QStringLiteral("--regexp"),
                            pattern(word),                    QStringLiteral("--")};
  const qsizetype budget = argumentBytesPerRun();
  for (qsizetype from = 0; from < files.size() && !stop.load();) {
    QStringList args = options;
    qsizetype bytes = 0;
    qsizetype to = from;
    while (to < files.size() && (to == from || bytes + argumentBytes(files[to]) < budget)) {
      bytes += argumentBytes(files[to]);
      args << files[to++];
    }
    RipgrepRunner::run(
        tool, args,
        [&](QByteArrayView line) {
          if (const auto path = matchedPath(line)) found.insert(*path);
          return true;
        },
        &stop);
    from = to;
  }
  return found;
}
}  // namespace

QList<char16_t> foldingVariants(char16_t folded) { return variantTable().value(folded); }

QString pattern(const QString& foldedWord) {
  QString out = QStringLiteral("(?:^|[^\\p{L}\\p{N}\\p{Mn}])");
  const auto& variants = variantTable();
  for (char32_t c : foldedWord.toUcs4()) {
    const auto it = c <= 0xFFFF ? variants.constFind(char16_t(c)) : variants.constEnd();
    if (it == variants.constEnd()) {
      out += escaped(c);
    } else {
      out += u'[';
      for (char16_t v : *it) out += escaped(v);
      out += u']';
    }
    out += QStringLiteral("\\p{M}*");
  }
  return out;
}

bool startsAWord(const QString& text, const QString& word) {
  if (word.isEmpty()) return false;
  for (qsizetype at = text.indexOf(word); at >= 0; at = text.indexOf(word, at + 1))
    if (at == 0 || !isWordCharacter(text[at - 1])) return true;
  return false;
}

bool toolReads(const QString& path) { return !isDocument(extensionOf(path)); }

bool isDocument(const QString& extension) { return extension == u"pdf" || RichTextReader::readsExtension(extension); }

bool hasNoText(const QString& path) {
  static const QSet<QString> kinds{
      // pictures
      QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("gif"),
      QStringLiteral("heic"), QStringLiteral("heif"), QStringLiteral("webp"), QStringLiteral("bmp"),
      QStringLiteral("tif"), QStringLiteral("tiff"), QStringLiteral("ico"), QStringLiteral("psd"),
      QStringLiteral("raw"), QStringLiteral("cr2"), QStringLiteral("nef"), QStringLiteral("dng"),
      // sound and film
      QStringLiteral("mp3"), QStringLiteral("m4a"), QStringLiteral("wav"), QStringLiteral("flac"),
      QStringLiteral("ogg"), QStringLiteral("opus"), QStringLiteral("aac"), QStringLiteral("mp4"),
      QStringLiteral("m4v"), QStringLiteral("mov"), QStringLiteral("mkv"), QStringLiteral("avi"),
      QStringLiteral("webm"),
      // archives and disk images
      QStringLiteral("zip"), QStringLiteral("gz"), QStringLiteral("tgz"), QStringLiteral("bz2"),
      QStringLiteral("xz"), QStringLiteral("zst"), QStringLiteral("7z"), QStringLiteral("rar"),
      QStringLiteral("tar"), QStringLiteral("iso"), QStringLiteral("dmg"), QStringLiteral("img"),
      QStringLiteral("deb"), QStringLiteral("rpm"),
      // programs, libraries, fonts, databases
      QStringLiteral("so"), QStringLiteral("o"), QStringLiteral("a"), QStringLiteral("exe"),
      QStringLiteral("dll"), QStringLiteral("class"), QStringLiteral("jar"), QStringLiteral("pyc"),
      QStringLiteral("wasm"), QStringLiteral("ttf"), QStringLiteral("otf"), QStringLiteral("woff"),
      QStringLiteral("woff2"), QStringLiteral("sqlite"), QStringLiteral("db")};
  return kinds.contains(extensionOf(path));
}

std::vector<bool> holding(const QList<Need>& needs, const std::optional<QString>& tool, const std::atomic<bool>& stop) {
  std::vector<bool> holds(size_t(needs.size()), false);
  std::vector<qsizetype> grepped;
  std::vector<qsizetype> read;
  for (qsizetype i = 0; i < needs.size(); ++i) {
    if (needs[i].words.isEmpty()) holds[size_t(i)] = true;
    else if (hasNoText(needs[i].path)) continue;
    else if (tool && toolReads(needs[i].path)) grepped.push_back(i);
    else read.push_back(i);
  }

  // A word at a time over the files still in the running that need it, the longest word first:
  // it is the likeliest to be rare, and leaves the fewest files for the others.
  if (!grepped.empty()) {
    QStringList words;
    for (qsizetype i : grepped)
      for (const QString& w : needs[i].words)
        if (!words.contains(w)) words << w;
    std::stable_sort(words.begin(), words.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (qsizetype i : grepped) holds[size_t(i)] = true;
    for (const QString& word : words) {
      QStringList files;
      for (qsizetype i : grepped)
        if (holds[size_t(i)] && needs[i].words.contains(word)) files << needs[i].path;
      if (files.isEmpty()) continue;
      const QSet<QString> found = ripgrepHolding(*tool, word, files, stop);
      for (qsizetype i : grepped)
        if (holds[size_t(i)] && needs[i].words.contains(word) && !found.contains(needs[i].path)) holds[size_t(i)] = false;
      if (stop.load()) break;
    }
  }

  for (qsizetype i : read) {
    if (stop.load()) break;
    const auto text = Excerpts::documentText(needs[i].path);
    // A NUL byte marks binary data, as it does for ripgrep.
    if (!text || (!isDocument(extensionOf(needs[i].path)) && text->contains(QChar(0)))) continue;
    const QString folded = TextFolding::folded(*text);
    bool all = true;
    for (const QString& w : needs[i].words) all = all && startsAWord(folded, w);
    holds[size_t(i)] = all;
  }

  if (stop.load()) std::fill(holds.begin(), holds.end(), false);
  return holds;
}

}  // namespace ContentWords
