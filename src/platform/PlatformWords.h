#pragma once
// The words a Linux user reads where Brevane's own texts name keys, applications or places of
// another desktop: the one mapping every drawn text goes through.
//
// Keys. Texts are written with key glyphs ("⌘⇧C", "⌥Space", "↩"); this desktop reads them as
// words joined with "+", modifiers first in the order Ctrl, Alt, Shift, Super:
//   - Command is Ctrl inside the panel (where Ctrl+K, Ctrl+C act) and Super in a global shortcut
//     (the X11 grab takes Super for it), so every key text names where it is pressed (`KeyPlace`);
//   - Option is Alt, Control is Ctrl, Shift is "Shift";
//   - Return is "Enter", Tab "Tab", Escape "Esc", Delete "Backspace", Forward Delete "Delete",
//     Home, End, "Page Up", "Page Down"; Space, arrows, letters, digits and punctuation stay;
//   - the actions menu draws its key equivalents with the same words, so menu and footer agree.
//   Examples: keys("⌘⇧C", panel) = "Ctrl+Shift+C"; keys("⌘↩", panel) = "Ctrl+Enter";
//   keys("↩") = "Enter"; keys("⌘1–9") = "Ctrl+1–9"; keys("⌘[ ⌘]") = "Ctrl+[ Ctrl+]";
//   shortcut({Space, command}, global) = "Super+Space"; shortcut({Space, option}, global) = "Alt+Space".
//
// Words. Return, the key, is Enter. Finder is the file manager ("Reveal in Finder" reads "Show in Folder"), the menu bar
// icon is the tray icon, System Settings are the desktop's settings, the Keychain is the secret
// store, Spotlight is "the desktop", this Mac is this computer. A replacement that begins a
// sentence begins with a capital. Everything else in a sentence stays as written.
//
// Use: build the text as written, then pass it through `text` (or `keys`, `shortcut`,
// `actionTitle`) right where it is drawn or handed to a widget; the control channel reports the
// drawn text, so reports match what a user sees. A new sentence that needs a phrase of its own
// (rather than word for word) gets a row in the phrase table in PlatformWords.cpp.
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

// A sentence or label with every key glyph run and every named application or place mapped.
QString text(const QString& sentence, KeyPlace place = KeyPlace::panel);

// The folder where test fixtures shared between users live (macOS's "/Users/Shared/"): the run's
// temporary folder, with a trailing "/". The control channel reads fixture files only from here.
QString sharedFolder();

}  // namespace PlatformWords
