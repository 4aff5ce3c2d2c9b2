#pragma once
// The one mapping from key glyphs to the words this desktop's keyboards carry.
//
// Texts are written with key glyphs where a key is data ("⌘⇧C" in a shortcut, "⌘Y" beside a menu
// item); this desktop reads them as words joined with "+", modifiers first in the order Ctrl, Alt,
// Shift, Super:
//   - Command is Ctrl inside the panel (where Ctrl+K, Ctrl+C act) and Super in a global shortcut
//     (the X11 grab takes Super for it), so every key text names where it is pressed (`KeyPlace`);
//   - Option is Alt, Control is Ctrl, Shift is "Shift";
//   - Return is "Enter", Tab "Tab", Escape "Esc", Delete "Backspace", Forward Delete "Delete",
//     Home, End, "Page Up", "Page Down"; Space, arrows, letters, digits and punctuation stay.
//   Examples: keys("⌘⇧C", panel) = "Ctrl+Shift+C"; keys("⌘↩", panel) = "Ctrl+Enter";
//   keys("↩") = "Enter"; keys("⌘1–9") = "Ctrl+1–9"; keys("⌘[ ⌘]") = "Ctrl+[ Ctrl+]";
//   shortcut({Space, command}, global) = "Super+Space"; shortcut({Space, option}, global) = "Alt+Space".
//
// Sentences never pass through here. Each of Brevane's sentences is written in this desktop's
// words where it is made ("Show in Folder", "Press Enter to restart", "the file manager"), and
// the user's words go into it as they are; only a key text is mapped, before it joins a sentence.
#include <QString>

#include "foundation/HotKeySpec.h"

namespace PlatformWords {

// Where a key combination is pressed: it decides which key stands for Command.
enum class KeyPlace {
  panel,   // inside Brevane's own windows: Command is Ctrl
  global,  // a system-wide shortcut: Command is Super
};

// A key text in glyphs ("⌘⇧C", "⌘1–9", "↩", "⌘[ ⌘]", "esc") in this desktop's words. Text that
// holds no key glyph comes back unchanged.
QString keys(const QString& glyphs, KeyPlace place = KeyPlace::panel);

// A shortcut's display text ("Super+Space", "Ctrl+Alt+Shift+Super+K", "F5").
QString shortcut(const HotKeySpec& spec, KeyPlace place);

// The folder where test fixtures shared between users live (macOS's "/Users/Shared/"): the run's
// temporary folder, with a trailing "/". The control channel reads fixture files only from here.
QString sharedFolder();

}  // namespace PlatformWords
