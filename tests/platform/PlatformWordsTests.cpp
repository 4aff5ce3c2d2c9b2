#include <gtest/gtest.h>

#include "platform/PlatformWords.h"

using PlatformWords::KeyPlace;

TEST(PlatformWords, KeyGlyphsReadAsThisDesktopsKeys) {
  struct Case { const char* glyphs; KeyPlace place; const char* words; };
  const Case cases[] = {
      {"↩", KeyPlace::panel, "Enter"},
      {"⌘↩", KeyPlace::panel, "Ctrl+Enter"},
      {"⌘⇧↩", KeyPlace::panel, "Ctrl+Shift+Enter"},
      {"⌘⌥C", KeyPlace::panel, "Ctrl+Alt+C"},
      {"⌘1–9", KeyPlace::panel, "Ctrl+1–9"},
      {"⌘[ ⌘]", KeyPlace::panel, "Ctrl+[ Ctrl+]"},
      {"⇧⇥", KeyPlace::panel, "Shift+Tab"},
      {"⌘,", KeyPlace::panel, "Ctrl+,"},
      // Control and Command are one key inside the panel, two in a global shortcut.
      {"⌃⌘A", KeyPlace::panel, "Ctrl+A"},
      {"⌃⌥⇧⌘K", KeyPlace::global, "Ctrl+Alt+Shift+Super+K"},
      {"⌘Space", KeyPlace::global, "Super+Space"},
      {"⌥Space", KeyPlace::global, "Alt+Space"},
      {"⌘F12", KeyPlace::global, "Super+F12"},
      {"⌘⎋", KeyPlace::global, "Super+Esc"},
      {"⌘", KeyPlace::global, "Super"},
      // Keys that need no translation, and text without keys, stay.
      {"esc", KeyPlace::panel, "esc"},
      {"space", KeyPlace::panel, "space"},
      {"→", KeyPlace::panel, "→"},
      {"F5", KeyPlace::global, "F5"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PlatformWords::keys(QString::fromUtf8(c.glyphs), c.place), QString::fromUtf8(c.words)) << c.glyphs;
}

TEST(PlatformWords, ShortcutsNameWhereTheyArePressed) {
  EXPECT_EQ(PlatformWords::shortcut({49, HotKeySpec::command}, KeyPlace::global), "Super+Space");
  EXPECT_EQ(PlatformWords::shortcut({49, HotKeySpec::command}, KeyPlace::panel), "Ctrl+Space");
  EXPECT_EQ(PlatformWords::shortcut(HotKeySpec::optionSpace(), KeyPlace::global), "Alt+Space");
  EXPECT_EQ(PlatformWords::shortcut({9, HotKeySpec::shift | HotKeySpec::command}, KeyPlace::global), "Shift+Super+V");
  EXPECT_EQ(PlatformWords::shortcut({36, HotKeySpec::control}, KeyPlace::global), "Ctrl+Enter");
  EXPECT_EQ(PlatformWords::shortcut({10, HotKeySpec::command}, KeyPlace::global), "Super+?");
}

// Only the glyph runs of a text change: words, even the names of keys, applications and places
// of another desktop, and quoted text stay exactly as written.
TEST(PlatformWords, KeysChangeOnlyTheGlyphsOfAText) {
  struct Case { const char* in; KeyPlace place; const char* out; };
  const Case cases[] = {
      {"Return Finder Spotlight policy", KeyPlace::panel, "Return Finder Spotlight policy"},
      {"Reveal in Finder on this Mac", KeyPlace::panel, "Reveal in Finder on this Mac"},
      {"Shift-Command-Return \u2318K", KeyPlace::panel, "Shift-Command-Return Ctrl+K"},
      {"\u201cmacOS Keychain\u201d \u2325Space", KeyPlace::global, "\u201cmacOS Keychain\u201d Alt+Space"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PlatformWords::keys(QString::fromUtf8(c.in), c.place), QString::fromUtf8(c.out)) << c.in;
}
