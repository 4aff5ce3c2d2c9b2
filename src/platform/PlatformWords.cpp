#include "platform/PlatformWords.h"

#include <QDir>
#include <QStringList>

namespace {
using PlatformWords::KeyPlace;

// Modifier glyphs in the order this desktop names them.
enum Modifier : unsigned { ctrl = 1, alt = 2, shift = 4, super = 8 };

std::optional<unsigned> modifierOfGlyph(QChar c, KeyPlace place) {
  switch (c.unicode()) {
    case 0x2303: return ctrl;                                      // ⌃
    case 0x2325: return alt;                                       // ⌥
    case 0x21e7: return shift;                                     // ⇧
    case 0x2318: return place == KeyPlace::panel ? ctrl : super;   // ⌘
    default: return std::nullopt;
  }
}

// Keys drawn as a glyph elsewhere and as a word here; arrows stay glyphs, they are on the keys.
QString keyWordOfGlyph(QChar c) {
  switch (c.unicode()) {
    case 0x21a9: return QStringLiteral("Enter");      // ↩
    case 0x21e5: return QStringLiteral("Tab");        // ⇥
    case 0x238b: return QStringLiteral("Esc");        // ⎋
    case 0x232b: return QStringLiteral("Backspace");  // ⌫
    case 0x2326: return QStringLiteral("Delete");     // ⌦
    case 0x2196: return QStringLiteral("Home");       // ↖
    case 0x2198: return QStringLiteral("End");        // ↘
    case 0x21de: return QStringLiteral("Page Up");    // ⇞
    case 0x21df: return QStringLiteral("Page Down");  // ⇟
    default: return {};
  }
}

QString modifierWords(unsigned bits) {
  QStringList words;
  if (bits & ctrl) words << QStringLiteral("Ctrl");
  if (bits & alt) words << QStringLiteral("Alt");
  if (bits & shift) words << QStringLiteral("Shift");
  if (bits & super) words << QStringLiteral("Super");
  return words.join(u'+');
}

// The key that follows a run of modifier glyphs at `at`: its drawn form and its length in the
// source, or nothing when no key follows.
std::optional<std::pair<QString, qsizetype>> keyAfterModifiers(const QString& s, qsizetype at) {
  if (at >= s.size()) return std::nullopt;
  const QStringView rest = QStringView(s).mid(at);
  if (rest.startsWith(u"Space")) return std::pair{QStringLiteral("Space"), qsizetype(5)};
  // A function key: F and one or two digits.
  if (rest.size() >= 2 && rest[0] == u'F' && rest[1].isDigit()) {
    const qsizetype len = rest.size() >= 3 && rest[2].isDigit() ? 3 : 2;
    return std::pair{rest.left(len).toString(), len};
  }
  // A range of digit keys such as 1–9.
  if (rest.size() >= 3 && rest[0].isDigit() && rest[1] == QChar(0x2013) && rest[2].isDigit())
    return std::pair{rest.left(3).toString(), qsizetype(3)};
  const QChar c = rest[0];
  if (const QString word = keyWordOfGlyph(c); !word.isEmpty()) return std::pair{word, qsizetype(1)};
  if (c.isSpace() || modifierOfGlyph(c, KeyPlace::panel)) return std::nullopt;
  if (c.isHighSurrogate() && rest.size() >= 2) return std::pair{rest.left(2).toString(), qsizetype(2)};
  return std::pair{QString(c), qsizetype(1)};
}

// A key glyph run at `at` (modifier glyphs and their key, or a lone key glyph): its words and
// its length, or nothing when `at` holds no key glyph.
std::optional<std::pair<QString, qsizetype>> glyphRunAt(const QString& s, qsizetype at, KeyPlace place) {
  unsigned bits = 0;
  qsizetype i = at;
  while (i < s.size()) {
    const auto bit = modifierOfGlyph(s[i], place);
    if (!bit) break;
    bits |= *bit;
    ++i;
  }
  if (i == at) {
    const QString word = keyWordOfGlyph(s[at]);
    if (word.isEmpty()) return std::nullopt;
    return std::pair{word, qsizetype(1)};
  }
  const auto key = keyAfterModifiers(s, i);
  if (!key) return std::pair{modifierWords(bits), i - at};
  return std::pair{modifierWords(bits) + u'+' + key->first, i - at + key->second};
}

// Every key glyph run mapped; everything between the runs stays as written.
QString map(const QString& s, KeyPlace place) {
  QString out;
  out.reserve(s.size() + 16);
  qsizetype i = 0;
  while (i < s.size()) {
    if (const auto hit = glyphRunAt(s, i, place)) {
      out += hit->first;
      i += hit->second;
    } else {
      out += s[i++];
    }
  }
  return out;
}
}  // namespace

namespace PlatformWords {
QString keys(const QString& glyphs, KeyPlace place) { return map(glyphs, place); }

QString shortcut(const HotKeySpec& spec, KeyPlace place) { return keys(spec.display(), place); }

QString sharedFolder() {
  QString folder = QDir::cleanPath(QDir::tempPath());
  if (!folder.endsWith(u'/')) folder += u'/';
  return folder;
}
}  // namespace PlatformWords
