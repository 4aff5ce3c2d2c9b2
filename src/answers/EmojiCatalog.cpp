// Building the emoji catalogue, once per process, on its own queue.
#include <unicode/uchar.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QThread>
#include <mutex>

#include "answers/EmojiPicker.h"
#include "answers/EmojiTables.h"
#include "foundation/MainThread.h"
#include "foundation/SerialQueue.h"
#include "foundation/Testing.h"

namespace EmojiPicker {
namespace {
// Where Debian's unicode-data package keeps the English names of every emoji.
const char* const kNameLists[] = {"/usr/share/unicode/emoji/emoji-test.txt", "/usr/share/unicode-data/emoji/emoji-test.txt"};
// The blocks scanned for characters that show as emoji by themselves.
constexpr std::pair<char32_t, char32_t> kScanRanges[] = {
    {0x2300, 0x23FF}, {0x2600, 0x27BF}, {0x2B00, 0x2BFF}, {0x1F000, 0x1FAFF}};

// The lock guards both fields, which are read and replaced together. Readers copy the pointer
// under the lock and use the catalogue after releasing it, so a published catalogue must not be
// changed.
struct Shared {
  std::mutex lock;
  CatalogPtr built;
  QString report = QStringLiteral("not built");
};

// Created on first use and never destroyed, so a build still running at process exit does not lose
// its lock.
Shared& shared() {
  static Shared* s = new Shared;
  return *s;
}

// Being serial, it runs one build at a time; a request queued behind a build finds the finished
// catalogue.
SerialQueue& queue() {
  static SerialQueue* q = new SerialQueue(QStringLiteral("brevane.emoji"));
  return *q;
}

// Empty when ICU reports an error or the character has no name. Lower case matches the words
// produced by split.
QString unicodeName(char32_t scalar) {
  char buffer[256];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = u_charName(UChar32(scalar), U_UNICODE_CHAR_NAME, buffer, sizeof buffer, &status);
  if (U_FAILURE(status) || length <= 0) return {};
  return QString::fromLatin1(buffer, length).toLower();
}

// Zero stands for empty text. A surrogate pair is joined into one code point, while an unpaired
// surrogate is returned as it is.
char32_t firstScalar(const QString& text) {
  if (text.isEmpty()) return 0;
  if (text.size() > 1 && text[0].isHighSurrogate() && text[1].isLowSurrogate())
    return QChar::surrogateToUcs4(text[0], text[1]);
  return text[0].unicode();
}

qsizetype scalarCount(const QString& text) { return text.toUcs4().size(); }

// Joins hex code points into one string: 1F468, 200D and 1F4BB make a single emoji of three. One
// bad code empties the whole result, and the line is then skipped.
QString fromCodePoints(const QList<QByteArray>& hex) {
  QString out;
  for (const QByteArray& code : hex) {
    bool ok = false;
    const uint value = code.toUInt(&ok, 16);
    if (!ok || value > 0x10FFFF) return {};
    const char32_t scalar = char32_t(value);
    out += QString::fromUcs4(&scalar, 1);
  }
  return out;
}

// "1F600 ; fully-qualified # 😀 E1.0 grinning face": the fully qualified emoji and the
// components, with the names as written.
QList<std::pair<QString, QString>> readNameList(const QString& path) {
  QList<std::pair<QString, QString>> pairs;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return pairs;
  const QList<QByteArray> lines = file.readAll().split('\n');
  for (const QByteArray& line : lines) {
    if (line.isEmpty() || line.startsWith('#')) continue;
    const qsizetype semicolon = line.indexOf(';');
    // The search starts at the semicolon and takes the first hash, which is the separator even on
    // the line whose emoji is itself a keycap hash.
    const qsizetype hash = line.indexOf('#', semicolon);
    if (semicolon < 0 || hash < 0) continue;
    const QByteArray status = line.mid(semicolon + 1, hash - semicolon - 1).trimmed();
    // Other statuses are alternative spellings of the same emoji and would give near-duplicate
    // entries.
    if (status != "fully-qualified" && status != "component") continue;
    const QString character = fromCodePoints(line.left(semicolon).simplified().split(' '));
    // After the hash: the emoji, its version ("E1.0"), then the name.
    const QList<QByteArray> comment = line.mid(hash + 1).trimmed().split(' ');
    if (character.isEmpty() || comment.size() < 3 || !comment[1].startsWith('E')) continue;
    const QString name = QString::fromUtf8(comment.mid(2).join(' ')).trimmed();
    if (!name.isEmpty()) pairs.append({character, name});
  }
  return pairs;
}

// Finds single code points only; flags, skin tones on a base and other sequences come from the
// name list. When no list is installed, this scan still supplies the common emoji with their
// Unicode names.
QList<std::pair<QString, QString>> scanBlocks() {
  QList<std::pair<QString, QString>> pairs;
  for (const auto& [first, last] : kScanRanges) {
    for (char32_t c = first; c <= last; ++c) {
      if (!u_hasBinaryProperty(UChar32(c), UCHAR_EMOJI_PRESENTATION)) continue;
      const QString name = unicodeName(c);
      if (!name.isEmpty()) pairs.append({QString::fromUcs4(&c, 1), name});
    }
  }
  return pairs;
}

void addUnique(QStringList& words, const QStringList& more) {
  for (const QString& word : more)
    if (!words.contains(word)) words << word;
}

// Search words come from the given name, the Unicode name of the first code point and the aliases.
// A heart listed as "red heart" (U+2764) thus also answers to "heavy" and "black", from "heavy
// black heart". nameWords keeps the given name's words alone.
Entry makeEntry(const QString& character, const QString& sourceName, bool isSymbol, const QHash<QString, QStringList>& aliases) {
  Entry e;
  e.character = character;
  e.name = capitalised(sourceName);
  e.isSymbol = isSymbol;
  e.nameWords = split(sourceName);
  e.lowerName = e.name.toLower();
  e.isPopular = EmojiTables::popular().contains(character);
  addUnique(e.words, e.nameWords);
  if (const char32_t scalar = firstScalar(character)) addUnique(e.words, split(unicodeName(scalar)));
  for (const QString& alias : aliases.value(character)) addUnique(e.words, split(alias));
  return e;
}

// Returns the built catalogue or makes one. The lock is released during the build, so state
// queries do not wait for it; the serial queue, not this lock, is what prevents two builds at
// once.
CatalogPtr loadCatalog() {
  {
    std::lock_guard guard(shared().lock);
    if (shared().built) return shared().built;
  }
  if (Testing::controlEnabled()) {
    bool ok = false;
    // Read in seconds and converted to microseconds: 0.5 sleeps for 500,000. Text that is no
    // number, or not above zero, means no delay.
    const double delay = qEnvironmentVariable("BREVANE_EMOJI_CATALOG_DELAY").toDouble(&ok);
    if (ok && delay > 0) QThread::usleep((unsigned long)(delay * 1e6));
  }
  // Asked on the thread that does the build, so the report shows whether the main thread was held
  // up.
  const bool onMain = MainThread::isCurrent();
  QElapsedTimer timer;
  timer.start();
  CatalogPtr made = buildCatalog();
  const qint64 nanoseconds = timer.nsecsElapsed();
  std::lock_guard guard(shared().lock);
  shared().built = made;
  shared().report = QStringLiteral("built in ") + QString::number(quint64(nanoseconds / 1000000)) +
                    QStringLiteral(" ms, on the main thread: ") + (onMain ? QStringLiteral("yes") : QStringLiteral("no"));
  return made;
}
}  // namespace

// Works on whole code points, so letters outside the basic plane are not cut in two. Anything but
// a letter or digit ends a word: "Man's best-friend" gives man, s, best, friend. Repeated words
// are kept.
QStringList split(const QString& text) {
  QStringList words;
  QString word;
  for (const uint c : text.toLower().toUcs4()) {
    if (QChar::isLetterOrNumber(c)) {
      const char32_t scalar = c;
      word += QString::fromUcs4(&scalar, 1);
    } else if (!word.isEmpty()) {
      words << word;
      word.clear();
    }
  }
  if (!word.isEmpty()) words << word;
  return words;
}

// Splits at blanks only, so "t-shirt" becomes "T-shirt", and lower-cases the rest of each word:
// "NEW button" becomes "New Button". Empty pieces stay, which preserves double blanks.
QString capitalised(const QString& name) {
  QStringList words = name.split(u' ');
  for (QString& word : words) {
    if (word.isEmpty()) continue;
    // A first letter stored as a surrogate pair takes two units; upper-casing one half alone would
    // not change it.
    const qsizetype firstLength = word.size() > 1 && word[0].isHighSurrogate() ? 2 : 1;
    word = word.left(firstLength).toUpper() + word.mid(firstLength).toLower();
  }
  return words.join(u' ');
}

// Gathers entries from the symbol table, then the name list and block scan, and builds the word
// indexes last. The first source to supply a character wins.
CatalogPtr buildCatalog(const QString& nameListPath) {
  QHash<QString, QStringList> aliases;
  // Turns the table from alias to emoji around, so each character can look up its own aliases.
  for (const auto& [alias, emoji] : EmojiTables::aliases())
    for (const QString& character : emoji) aliases[character] << alias;

  auto catalog = std::make_shared<Catalog>();
  QSet<QString> taken;
  const auto append = [&](Entry entry) {
    // The current size is the index the entry is about to get, so this must come before the push,
    // which also moves the character out of the entry.
    catalog->byCharacter.insert(entry.character, int(catalog->entries.size()));
    catalog->entries.push_back(std::move(entry));
  };
  // Symbols go first, so a character that is also in the emoji sources keeps its symbol entry and
  // name.
  for (const auto& [character, name] : EmojiTables::symbols()) {
    if (taken.contains(character)) continue;
    taken.insert(character);
    append(makeEntry(character, name, true, aliases));
  }

  QList<std::pair<QString, QString>> pairs;
  if (!nameListPath.isEmpty()) {
    // A given path replaces the default ones. If it cannot be read, the symbols and the scan still
    // fill the catalogue.
    pairs = readNameList(nameListPath);
  } else {
    for (const char* path : kNameLists) {
      if (!QFile::exists(QString::fromLatin1(path))) continue;
      pairs = readNameList(QString::fromLatin1(path));
      // The first file that exists is used, even when it yields no names.
      break;
    }
  }
  pairs += scanBlocks();
  // Orders by first code point and then by length, so a plain thumbs up comes before its skin-tone
  // variants. The sort must be stable: for the same character the list's name stays ahead of the
  // scanned one and is the one kept below.
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
    const char32_t fa = firstScalar(a.first), fb = firstScalar(b.first);
    if (fa != fb) return fa < fb;
    return scalarCount(a.first) < scalarCount(b.first);
  });
  for (const auto& [character, name] : pairs) {
    if (taken.contains(character)) continue;
    taken.insert(character);
    // A lone regional-indicator letter is half a flag, never a pick of its own.
    if (name.startsWith(u"regional indicator", Qt::CaseInsensitive)) continue;
    append(makeEntry(character, name, false, aliases));
  }

  // Runs after the last append because the pairs store positions in entries.
  for (int i = 0; i < int(catalog->entries.size()); ++i) {
    const Entry& e = catalog->entries[size_t(i)];
    for (const QString& word : e.words) catalog->words.emplace_back(word, i);
    // Symbols are searchable through words but stay out of the emoji name index.
    if (e.isSymbol) continue;
    QStringList seen;
    for (const QString& word : e.nameWords) {
      // nameWords may repeat a word, unlike words, which addUnique already keeps free of repeats.
      if (seen.contains(word)) continue;
      seen << word;
      catalog->emojiNameWords.emplace_back(word, i);
    }
  }
  // Sorted by word and then by position, so words with a common prefix lie next to each other.
  std::sort(catalog->words.begin(), catalog->words.end());
  std::sort(catalog->emojiNameWords.begin(), catalog->emojiNameWords.end());
  return catalog;
}

// Starts the build and does not wait, so that a later catalog call finds it done or under way.
void warmCatalog() {
  queue().async([] { loadCatalog(); });
}

// Blocks until a catalogue exists. If a warm-up is running, the queued call waits for it and then
// gets its result from the check at the top of loadCatalog.
CatalogPtr catalog() {
  if (CatalogPtr ready = builtCatalog()) return ready;
  CatalogPtr made;
  queue().sync([&] { made = loadCatalog(); });
  return made;
}

// Null until a build has finished; it does not start one.
CatalogPtr builtCatalog() {
  std::lock_guard guard(shared().lock);
  return shared().built;
}

QString catalogState() {
  std::lock_guard guard(shared().lock);
  const QString state = shared().built
                            ? QStringLiteral("ready, ") + QString::number(shared().built->entries.size()) + QStringLiteral(" entries")
                            : QStringLiteral("building");
  return QStringLiteral("catalog: ") + state + u'\n' + shared().report;
}

void setCatalogForTesting(CatalogPtr made) {
  std::lock_guard guard(shared().lock);
  // A null pointer clears the catalogue, so the next catalog call builds it again.
  shared().built = std::move(made);
  shared().report = shared().built ? QStringLiteral("set by a test") : QStringLiteral("not built");
}
}  // namespace EmojiPicker
