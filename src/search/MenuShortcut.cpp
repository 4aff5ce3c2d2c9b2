/*
 * Turns key equivalents and Qt shortcuts into a character or glyph number plus modifier bits, and
 * those into display text. fromKeySequence() maps a Qt key to a key equivalent and passes it to
 * fromKeyEquivalent(), which swaps named keys for glyph numbers through specialCharacters().
 * display() goes from there to text through glyphNames(), and also takes raw values that never
 * went through the other two. A glyph number in the first table needs a name in the second, or its
 * key shows as nothing.
 */
#include "search/MenuShortcut.h"

namespace MenuShortcut {
namespace {
constexpr int kShift = 1;
constexpr int kOption = 2;
constexpr int kControl = 4;
constexpr int kNoCommand = 8;

// Works on whole code points, so a character stored as a surrogate pair is not cut in half.
std::optional<char32_t> firstScalar(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  const auto scalars = text.toUcs4();
  return scalars.isEmpty() ? std::nullopt : std::optional<char32_t>(scalars.first());
}

// The key equivalent a Qt key stands for; empty when it has none.
QString keyEquivalentOf(int key) {
  switch (key) {
    case Qt::Key_Return: return QStringLiteral("\r");
    case Qt::Key_Enter: return QString(QChar(0x0003));
    case Qt::Key_Tab: return QStringLiteral("\t");
    case Qt::Key_Backtab: return QString(QChar(0x0019));
    case Qt::Key_Space: return QStringLiteral(" ");
    case Qt::Key_Backspace: return QString(QChar(0x0008));
    case Qt::Key_Delete: return QString(QChar(0xF728));
    case Qt::Key_Escape: return QString(QChar(0x001B));
    case Qt::Key_Up: return QString(QChar(0xF700));
    case Qt::Key_Down: return QString(QChar(0xF701));
    case Qt::Key_Left: return QString(QChar(0xF702));
    case Qt::Key_Right: return QString(QChar(0xF703));
    case Qt::Key_Home: return QString(QChar(0xF729));
    case Qt::Key_End: return QString(QChar(0xF72B));
    case Qt::Key_PageUp: return QString(QChar(0xF72C));
    case Qt::Key_PageDown: return QString(QChar(0xF72D));
    default: break;
  }
  // The twelve keys run in step through the tables: F5 gives 0xF708, then glyph 115, then "F5".
  if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return QString(QChar(char16_t(0xF704 + (key - Qt::Key_F1))));
  // Qt's letter keys are upper-case codes; without the lowering, fromKeyEquivalent() would read
  // Shift into a plain S. Codes from 0x110000 up, such as F13, are no Unicode characters and give
  // an empty text.
  if (key > 0 && key < 0x110000 && key != Qt::Key_unknown) return QString::fromUcs4(reinterpret_cast<const char32_t*>(&key), 1).toLower();
  return {};
}
}  // namespace

const QHash<char32_t, int>& specialCharacters() {
  static const QHash<char32_t, int> table = [] {
    QHash<char32_t, int> t{{0x000D, 11}, {0x0003, 4},   {0x0009, 2},   {0x0019, 3},   {0x0020, 9},
                           {0x0008, 23}, {0x007F, 23},  {0x001B, 27},  {0xF728, 10},  {0xF700, 104},
                           {0xF701, 106}, {0xF702, 100}, {0xF703, 101}, {0xF729, 102}, {0xF72B, 105},
                           {0xF72C, 98}, {0xF72D, 107}};
    for (int i = 0; i < 12; ++i) t.insert(char32_t(0xF704 + i), 111 + i);
    return t;
  }();
  return table;
}

const QHash<int, QString>& glyphNames() {
  static const QHash<int, QString> table = [] {
    QHash<int, QString> t{{2, QStringLiteral("\u21e5")},   {3, QStringLiteral("\u21e4")},
                          {4, QStringLiteral("\u2324")},   {9, QStringLiteral("Space")},
                          {10, QStringLiteral("\u2326")},  {11, QStringLiteral("\u21a9")},
                          {13, QStringLiteral("\u21a9")},  {23, QStringLiteral("\u232b")},
                          {27, QStringLiteral("\u238b")},  {28, QStringLiteral("\u2327")},
                          {98, QStringLiteral("\u21de")},  {100, QStringLiteral("\u2190")},
                          {101, QStringLiteral("\u2192")}, {102, QStringLiteral("\u2196")},
                          {104, QStringLiteral("\u2191")}, {105, QStringLiteral("\u2198")},
                          {106, QStringLiteral("\u2193")}, {107, QStringLiteral("\u21df")},
                          {140, QStringLiteral("\u23cf")}};
    for (int i = 0; i < 12; ++i) t.insert(111 + i, QStringLiteral("F") + QString::number(i + 1));
    t.insert(135, QStringLiteral("F13"));
    t.insert(136, QStringLiteral("F14"));
    t.insert(137, QStringLiteral("F15"));
    return t;
  }();
  return table;
}

Shortcut fromKeyEquivalent(const QString& keyEquivalent, Mask mask) {
  // With no key there is nothing to press, and the bit keeps Command from being implied.
  if (keyEquivalent.isEmpty()) return {QString(), 0, kNoCommand};
  // An upper-case key implies Shift.
  const bool shift = mask.shift || keyEquivalent != keyEquivalent.toLower();
  int modifiers = (shift ? kShift : 0) | (mask.option ? kOption : 0);
  if (mask.control) modifiers |= kControl;
  if (!mask.command) modifiers |= kNoCommand;
  const auto scalar = firstScalar(keyEquivalent);
  if (scalar) {
    const auto special = specialCharacters().constFind(*scalar);
    // A named key leaves the character empty and is known by its glyph alone: Return becomes glyph
    // 11.
    if (special != specialCharacters().constEnd()) return {QString(), *special, modifiers};
  }
  return {keyEquivalent.toUpper(), 0, modifiers};
}

Shortcut fromKeySequence(const QKeySequence& sequence) {
  if (sequence.isEmpty()) return fromKeyEquivalent(QString(), {});
  // Only the first step of a sequence counts: "Ctrl+K, Ctrl+C" reads as Control and K.
  const QKeyCombination combination = sequence[0];
  const Qt::KeyboardModifiers mods = combination.keyboardModifiers();
  const QString key = keyEquivalentOf(int(combination.key()));
  return fromKeyEquivalent(key, Mask{mods.testFlag(Qt::ShiftModifier), mods.testFlag(Qt::AltModifier),
                                     mods.testFlag(Qt::ControlModifier), mods.testFlag(Qt::MetaModifier)});
}

QString display(const QString& character, qint64 glyph, qint64 modifiers) {
  QString key;
  // The range test comes before the narrowing to int: 4294967307 would otherwise wrap to 11 and
  // show as Return.
  const auto named = glyph != 0 && glyph >= INT_MIN && glyph <= INT_MAX ? glyphNames().constFind(int(glyph))
                                                                          : glyphNames().constEnd();
  if (named != glyphNames().constEnd()) {
    key = *named;
  } else if (const auto scalar = firstScalar(character); scalar && specialCharacters().contains(*scalar)) {
    // Must be tried before the trimming below, which would reduce a Return or Tab character to
    // nothing.
    key = glyphNames().value(specialCharacters().value(*scalar));
  } else {
    key = character.trimmed().toUpper();
  }
  if (key.isEmpty()) return {};
  QString out;
  // Signs go in a fixed order: bits 5 with "S" give Control, Shift, Command, S, with Command shown
  // because bit 8 is not set.
  if (modifiers & kControl) out += u'\u2303';
  if (modifiers & kOption) out += u'\u2325';
  if (modifiers & kShift) out += u'\u21e7';
  if (!(modifiers & kNoCommand)) out += u'\u2318';
  return out + key;
}

}  // namespace MenuShortcut
