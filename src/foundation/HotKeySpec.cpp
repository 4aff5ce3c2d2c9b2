/*
 * Converts shortcuts between Qt key presses, stored text, display text and a key code with
 * modifier bits, and decides which may be global. Key presses and text come in through
 * fromKeyEvent and parse, which both rest on one key table and yield the same pair of numbers;
 * spec and display lay that pair out again, both in the order control, option, shift, command.
 */
#include "foundation/HotKeySpec.h"

#include <QStringList>
#include <array>

namespace {
// One row ties together a key's stored name, its code and its Qt key. Names must be lower case,
// since parse lowers its text before looking them up, and codes must not repeat, since the first
// match wins. Note that "delete" is Qt's Backspace, while "forwarddelete" is Qt's Delete.
struct KeyRow {
  const char* name;
  uint32_t code;
  int qt;
};

// The 81 named keys.
constexpr std::array<KeyRow, 81> kKeys{{
    {"a", 0, Qt::Key_A}, {"b", 11, Qt::Key_B}, {"c", 8, Qt::Key_C}, {"d", 2, Qt::Key_D},
    {"e", 14, Qt::Key_E}, {"f", 3, Qt::Key_F}, {"g", 5, Qt::Key_G}, {"h", 4, Qt::Key_H},
    {"i", 34, Qt::Key_I}, {"j", 38, Qt::Key_J}, {"k", 40, Qt::Key_K}, {"l", 37, Qt::Key_L},
    {"m", 46, Qt::Key_M}, {"n", 45, Qt::Key_N}, {"o", 31, Qt::Key_O}, {"p", 35, Qt::Key_P},
    {"q", 12, Qt::Key_Q}, {"r", 15, Qt::Key_R}, {"s", 1, Qt::Key_S}, {"t", 17, Qt::Key_T},
    {"u", 32, Qt::Key_U}, {"v", 9, Qt::Key_V}, {"w", 13, Qt::Key_W}, {"x", 7, Qt::Key_X},
    {"y", 16, Qt::Key_Y}, {"z", 6, Qt::Key_Z},
    {"0", 29, Qt::Key_0}, {"1", 18, Qt::Key_1}, {"2", 19, Qt::Key_2}, {"3", 20, Qt::Key_3},
    {"4", 21, Qt::Key_4}, {"5", 23, Qt::Key_5}, {"6", 22, Qt::Key_6}, {"7", 26, Qt::Key_7},
    {"8", 28, Qt::Key_8}, {"9", 25, Qt::Key_9},
    {"space", 49, Qt::Key_Space}, {"return", 36, Qt::Key_Return}, {"tab", 48, Qt::Key_Tab},
    {"escape", 53, Qt::Key_Escape}, {"delete", 51, Qt::Key_Backspace},
    {"forwarddelete", 117, Qt::Key_Delete}, {"home", 115, Qt::Key_Home}, {"end", 119, Qt::Key_End},
    {"pageup", 116, Qt::Key_PageUp}, {"pagedown", 121, Qt::Key_PageDown}, {"left", 123, Qt::Key_Left},
    {"right", 124, Qt::Key_Right}, {"up", 126, Qt::Key_Up}, {"down", 125, Qt::Key_Down},
    {"minus", 27, Qt::Key_Minus}, {"equal", 24, Qt::Key_Equal}, {"leftbracket", 33, Qt::Key_BracketLeft},
    {"rightbracket", 30, Qt::Key_BracketRight}, {"backslash", 42, Qt::Key_Backslash},
    {"semicolon", 41, Qt::Key_Semicolon}, {"quote", 39, Qt::Key_Apostrophe}, {"comma", 43, Qt::Key_Comma},
    {"period", 47, Qt::Key_Period}, {"slash", 44, Qt::Key_Slash}, {"grave", 50, Qt::Key_QuoteLeft},
    {"f1", 122, Qt::Key_F1}, {"f2", 120, Qt::Key_F2}, {"f3", 99, Qt::Key_F3}, {"f4", 118, Qt::Key_F4},
    {"f5", 96, Qt::Key_F5}, {"f6", 97, Qt::Key_F6}, {"f7", 98, Qt::Key_F7}, {"f8", 100, Qt::Key_F8},
    {"f9", 101, Qt::Key_F9}, {"f10", 109, Qt::Key_F10}, {"f11", 103, Qt::Key_F11}, {"f12", 111, Qt::Key_F12},
    {"f13", 105, Qt::Key_F13}, {"f14", 107, Qt::Key_F14}, {"f15", 113, Qt::Key_F15}, {"f16", 106, Qt::Key_F16},
    {"f17", 64, Qt::Key_F17}, {"f18", 79, Qt::Key_F18}, {"f19", 80, Qt::Key_F19}, {"f20", 90, Qt::Key_F20},
}};

struct ModifierWord {
  const char16_t* word;
  uint32_t bit;
};
// Several spellings share one bit, so "alt+v" and "opt+v" parse to equal values. Entries must be
// lower case and free of '+', which parse splits on.
constexpr std::array<ModifierWord, 12> kModifierWords{{
    {u"cmd", HotKeySpec::command}, {u"command", HotKeySpec::command}, {u"\u2318", HotKeySpec::command},
    {u"opt", HotKeySpec::option}, {u"option", HotKeySpec::option}, {u"alt", HotKeySpec::option},
    {u"\u2325", HotKeySpec::option}, {u"ctrl", HotKeySpec::control}, {u"control", HotKeySpec::control},
    {u"\u2303", HotKeySpec::control}, {u"shift", HotKeySpec::shift}, {u"\u21e7", HotKeySpec::shift},
}};

struct SymbolRow {
  uint32_t code;
  const char16_t* symbol;
};
// Holds only the keys whose display differs from their upper-cased name; letters, digits and
// function keys are left to the fallback in keyDisplay.
constexpr std::array<SymbolRow, 25> kSymbols{{
    {49, u"Space"}, {36, u"\u21a9"}, {48, u"\u21e5"}, {53, u"\u238b"}, {51, u"\u232b"},
    {117, u"\u2326"}, {115, u"\u2196"}, {119, u"\u2198"}, {116, u"\u21de"}, {121, u"\u21df"},
    {123, u"\u2190"}, {124, u"\u2192"}, {126, u"\u2191"}, {125, u"\u2193"},
    {27, u"-"}, {24, u"="}, {33, u"["}, {30, u"]"}, {42, u"\\"}, {41, u";"}, {39, u"'"},
    {43, u","}, {47, u"."}, {44, u"/"}, {50, u"`"},
}};
}  // namespace

std::optional<QString> HotKeySpec::keyName(uint32_t code) {
  for (const KeyRow& k : kKeys)
    if (k.code == code) return QString::fromLatin1(k.name);
  return std::nullopt;
}

// The match is exact and case-sensitive: "v" gives 9, "V" gives nothing.
std::optional<uint32_t> HotKeySpec::keyCodeNamed(const QString& name) {
  for (const KeyRow& k : kKeys)
    if (name == QLatin1String(k.name)) return k.code;
  return std::nullopt;
}

// Judges by the name: an 'f' followed by a digit from 1 to 9. The second character rules out the
// letter "f", whose name ends there, and "forwarddelete".
bool HotKeySpec::isFunctionKey(uint32_t code) {
  for (const KeyRow& k : kKeys)
    if (k.code == code) return k.name[0] == 'f' && k.name[1] >= '1' && k.name[1] <= '9';
  return false;
}

std::optional<uint32_t> HotKeySpec::keyCodeForQtKey(int qt) {
  // Qt reports the keypad's Enter and Shift+Tab as keys of their own, which have no row in the
  // table.
  if (qt == Qt::Key_Enter) qt = Qt::Key_Return;
  if (qt == Qt::Key_Backtab) qt = Qt::Key_Tab;
  for (const KeyRow& k : kKeys)
    if (k.qt == qt) return k.code;
  return std::nullopt;
}

// Takes modifiers and one key in any order: "shift+cmd+v" gives code 9 with bits 0x200 | 0x100 =
// 0x300. Blanks around a piece and empty pieces are ignored, and a repeated modifier sets the same
// bit again.
std::optional<HotKeySpec> HotKeySpec::parse(const QString& text) {
  const QStringList raw = text.toLower().split(u'+', Qt::SkipEmptyParts);
  QStringList pieces;
  for (const QString& p : raw) {
    const QString t = p.trimmed();
    if (!t.isEmpty()) pieces.append(t);
  }
  if (pieces.isEmpty()) return std::nullopt;
  uint32_t bits = 0;
  // An optional rather than a plain number, because code 0 is a real key, "a".
  std::optional<uint32_t> key;
  for (const QString& p : pieces) {
    bool isModifier = false;
    for (const ModifierWord& m : kModifierWords) {
      if (p == QStringView(m.word)) {
        bits |= m.bit;
        isModifier = true;
        break;
      }
    }
    if (isModifier) continue;
    const auto code = keyCodeNamed(p);
    // An unknown word or a second key, as in "cmd+a+b", rejects the whole text.
    if (!code || key) return std::nullopt;
    key = code;
  }
  // Modifiers alone, such as "cmd+shift", make no shortcut.
  if (!key) return std::nullopt;
  return HotKeySpec{*key, bits};
}

// Pressing a modifier by itself gives nothing, as Shift and the like have no row in the key table.
// Other Qt modifiers, such as the keypad flag, are dropped.
std::optional<HotKeySpec> HotKeySpec::fromKeyEvent(int qt, Qt::KeyboardModifiers mods) {
  const auto code = keyCodeForQtKey(qt);
  if (!code) return std::nullopt;
  uint32_t bits = 0;
  // Qt names the Command key "Control" only on macOS; here Super (Meta) stands for Command.
  if (mods & Qt::MetaModifier) bits |= command;
  if (mods & Qt::AltModifier) bits |= option;
  if (mods & Qt::ControlModifier) bits |= control;
  if (mods & Qt::ShiftModifier) bits |= shift;
  return HotKeySpec{*code, bits};
}

// The fixed order gives equal shortcuts equal text: "cmd+shift+v" once parsed is written as
// "shift+cmd+v".
QString HotKeySpec::spec() const {
  QStringList parts;
  if (modifiers & control) parts << QStringLiteral("ctrl");
  if (modifiers & option) parts << QStringLiteral("opt");
  if (modifiers & shift) parts << QStringLiteral("shift");
  if (modifiers & command) parts << QStringLiteral("cmd");
  const auto name = keyName(keyCode);
  parts << (name ? *name : QStringLiteral("key%1").arg(keyCode));
  return parts.join(u'+');
}

// Symbols are tried first, otherwise code 49 would show as "SPACE" instead of "Space". Code 9 has
// no symbol and shows as "V".
QString HotKeySpec::keyDisplay(uint32_t code) {
  for (const SymbolRow& s : kSymbols)
    if (s.code == code) return QString::fromUtf16(s.symbol);
  if (const auto name = keyName(code)) return name->toUpper();
  return QStringLiteral("?");
}

// Puts no separator between the parts, so parse can't read this form back; spec gives the text to
// store.
QString HotKeySpec::display() const {
  QString out;
  if (modifiers & control) out += u'\u2303';
  if (modifiers & option) out += u'\u2325';
  if (modifiers & shift) out += u'\u21e7';
  if (modifiers & command) out += u'\u2318';
  return out + keyDisplay(keyCode);
}

// A function key may stand alone. Shift doesn't count as enough for other keys: shift+v has bits
// 0x200, which share nothing with the accepted 0x1900, so it gets the reason text.
std::optional<QString> HotKeySpec::refusalReason() const {
  if (isFunctionKey(keyCode)) return std::nullopt;
  if (modifiers & (command | option | control)) return std::nullopt;
  return QStringLiteral("Add Super, Alt or Ctrl. A shortcut without one would take over an ordinary key everywhere.");
}
