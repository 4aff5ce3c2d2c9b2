#pragma once
// Menu shortcuts as the familiar symbol text: a key equivalent (a character, or a glyph number
// for named keys) and modifier bits turned into, for example, the Command sign followed by "S".
//
// Modifier bits: 1 Shift, 2 Option, 4 Control, 8 "no Command" (Command is implied unless set).
#include <QHash>
#include <QKeySequence>
#include <QString>

namespace MenuShortcut {

struct Shortcut {
  QString character;
  int glyph = 0;
  int modifiers = 0;
  bool operator==(const Shortcut&) const = default;
};

// Which modifier keys a key equivalent is pressed with.
struct Mask {
  bool shift = false;
  bool option = false;
  bool control = false;
  bool command = false;
};

// Key-equivalent characters that stand for a named key, to glyph numbers (29 entries).
const QHash<char32_t, int>& specialCharacters();
// Glyph numbers to display text (34 entries).
const QHash<int, QString>& glyphNames();

Shortcut fromKeyEquivalent(const QString& keyEquivalent, Mask mask);
// A Qt shortcut of the program's own menus, read as a key equivalent: Super counts as Command,
// Control as Control, Alt as Option.
Shortcut fromKeySequence(const QKeySequence& sequence);
QString display(const QString& character, qint64 glyph, qint64 modifiers);

}  // namespace MenuShortcut
