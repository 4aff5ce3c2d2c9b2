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

TEST(PlatformWords, SentencesNameThisDesktopsPlaces) {
  struct Case { const char* in; KeyPlace place; const char* out; };
  const Case cases[] = {
      {"Reveal in Finder", KeyPlace::panel, "Show in Folder"},
      {"Finder opens it.", KeyPlace::panel, "The file manager opens it."},
      {"Brevane is still reachable from its menu bar icon, and the shortcut can be changed in Settings.",
       KeyPlace::panel, "Brevane is still reachable from its tray icon, and the shortcut can be changed in Settings."},
      {"Allow Brevane in System Settings, Privacy & Security.", KeyPlace::panel,
       "Allow Brevane in the desktop's settings, Privacy & Security."},
      {"Key removed from your Keychain.", KeyPlace::panel, "Key removed from your secret store."},
      {"Spotlight's shortcut is off, so ⌘Space opens Brevane.", KeyPlace::global,
       "The desktop's shortcut is off, so Super+Space opens Brevane."},
      {"Spotlight uses ⌘Space. To use it for Brevane, open Keyboard Settings, click Keyboard Shortcuts, choose "
       "Spotlight and turn off Show Spotlight search. Then record ⌘Space again.",
       KeyPlace::global,
       "The desktop uses Super+Space. To use it for Brevane, open the desktop's keyboard settings and turn off its "
       "shortcut on Super+Space. Then record Super+Space again."},
      {"Choose the assistant and model for this conversation (⌘M)", KeyPlace::panel,
       "Choose the assistant and model for this conversation (Ctrl+M)"},
      {"Return puts the answer in place of the selection and Command C copies it.", KeyPlace::panel,
       "Enter puts the answer in place of the selection and Ctrl+C copies it."},
      // Return is the key's name wherever Brevane's own sentences use it.
      {"Calculator  ·  Return to copy", KeyPlace::panel, "Calculator  ·  Enter to copy"},
      {"Press Return to end process 42. Unsaved work in it is lost", KeyPlace::panel,
       "Press Enter to end process 42. Unsaved work in it is lost"},
      {"3 snippets  ·  Return closes", KeyPlace::panel, "3 snippets  ·  Enter closes"},
      {"Shift-Command-Return", KeyPlace::panel, "Ctrl+Shift+Enter"},
      {"Returns, Returning and RETURN stay", KeyPlace::panel, "Returns, Returning and RETURN stay"},
      // Places and facts of this desktop, said as they are here.
      {"3 open windows on this Space", KeyPlace::panel, "3 open windows on all workspaces"},
      {"No open windows on this Space", KeyPlace::panel, "No open windows on any workspace"},
      {"macOS blocked access to Documents. Grant Brevane access in System Settings, Privacy and Security, Files and "
       "Folders.",
       KeyPlace::panel, "Brevane may not read Documents. Check the folder's permissions in the file manager."},
      {"Spotlight is not indexing this Mac and ripgrep is not installed", KeyPlace::panel,
       "Searching inside files needs ripgrep, which is not installed"},
      {"Type a name after kill or end, such as kill safari", KeyPlace::panel,
       "Type a name after kill or end, such as kill firefox"},
      {"{date} is written in this Mac's short form", KeyPlace::panel, "{date} is written in this computer's short form"},
      // Outside text quoted in a sentence is the user's and stays as written.
      {"Nothing matches “Finder on this Mac ⌘K” in Finder", KeyPlace::panel,
       "Nothing matches “Finder on this Mac ⌘K” in the file manager"},
      {"An open quote “Finder stays open", KeyPlace::panel, "An open quote “the file manager stays open"},
      {"the default Control-Command-A", KeyPlace::global, "the default Ctrl+Super+A"},
      {"Add Command, Option or Control. A shortcut without one would take over an ordinary key everywhere.",
       KeyPlace::global, "Add Super, Alt or Ctrl. A shortcut without one would take over an ordinary key everywhere."},
      {"Conversations are saved only on this Mac.", KeyPlace::panel, "Conversations are saved only on this computer."},
      // Words that merely contain a mapped name, and names of other things, stay.
      {"AI Command", KeyPlace::panel, "AI Command"},
      {"Shift A and B", KeyPlace::panel, "Shift A and B"},
      {"Spotlighting Finders", KeyPlace::panel, "Spotlighting Finders"},
      {"Open Brevane (no shortcut)", KeyPlace::panel, "Open Brevane (no shortcut)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PlatformWords::text(QString::fromUtf8(c.in), c.place), QString::fromUtf8(c.out)) << c.in;
}

