/*
 * Pins how a shortcut, held as a key code plus modifier bits, turns into spec text and display
 * symbols, and how it is read back from text or built from a Qt key event. Formatting and parsing
 * must stay in step, since the round trip feeds the output of one into the other.
 */
#include <gtest/gtest.h>

#include "foundation/HotKeySpec.h"

TEST(HotKeySpec, TextAndDisplayForms) {
  struct Case { uint32_t code; uint32_t mods; const char* spec; const char* display; };
  // Modifiers are written in the order ctrl, opt, shift, cmd. Code 10 has no name, so it falls
  // back to "key10" and "?"; the extra 0x1 bit in the last row shows in neither form.
  const Case cases[] = {
      {49, HotKeySpec::option, "opt+space", "\u2325Space"},
      {0, HotKeySpec::shift | HotKeySpec::command, "shift+cmd+a", "\u21e7\u2318A"},
      {96, 0, "f5", "F5"},
      {10, HotKeySpec::command, "cmd+key10", "\u2318?"},
      {40, HotKeySpec::control | HotKeySpec::option | HotKeySpec::shift | HotKeySpec::command,
       "ctrl+opt+shift+cmd+k", "\u2303\u2325\u21e7\u2318K"},
      {115, HotKeySpec::command, "cmd+home", "\u2318\u2196"},
      {9, HotKeySpec::shift | HotKeySpec::command | 0x1, "shift+cmd+v", "\u21e7\u2318V"},
  };
  for (const Case& c : cases) {
    const HotKeySpec spec{c.code, c.mods};
    EXPECT_EQ(spec.spec(), QString::fromUtf8(c.spec));
    EXPECT_EQ(spec.display(), QString::fromUtf8(c.display));
  }
}

TEST(HotKeySpec, EveryKeyNameRoundTrips) {
  int named = 0;
  for (uint32_t code = 0; code < 256; ++code) {
    const auto name = HotKeySpec::keyName(code);
    if (!name) continue;
    ++named;
    for (uint32_t mods : {0u, HotKeySpec::command, HotKeySpec::control | HotKeySpec::shift}) {
      const HotKeySpec spec{code, mods};
      EXPECT_EQ(HotKeySpec::parse(spec.spec()), spec) << spec.spec().toStdString();
    }
    EXPECT_NE(HotKeySpec::keyDisplay(code), "?");
  }
  // Naming or dropping a key code below 256 changes this count; it also keeps the loop from
  // passing with nothing named.
  EXPECT_EQ(named, 81);
}

TEST(HotKeySpec, Parser) {
  const HotKeySpec cmdSpace{49, HotKeySpec::command};
  EXPECT_EQ(HotKeySpec::parse(" opt + Space "), (HotKeySpec{49, HotKeySpec::option}));
  EXPECT_EQ(HotKeySpec::parse("Space + CMD"), cmdSpace);
  // Repeated modifiers merge and empty pieces are skipped, leaving cmd and space.
  EXPECT_EQ(HotKeySpec::parse("cmd+cmd++space"), cmdSpace);
  EXPECT_EQ(HotKeySpec::parse("\u2318\u21e7+v"), std::nullopt);  // two symbols in one piece
  EXPECT_EQ(HotKeySpec::parse("\u2318+\u21e7+v"), (HotKeySpec{9, HotKeySpec::command | HotKeySpec::shift}));
  // Exactly one key is required, and only a plus separates pieces, so "space space" is a single
  // unknown name.
  for (const char* bad : {"hyper+space", "cmd+shift", "cmd+a+b", "", "+ +", "space space"})
    EXPECT_FALSE(HotKeySpec::parse(bad)) << bad;
}

TEST(HotKeySpec, RefusalNeedsCommandOptionOrControl) {
  const QString sentence = "Add Super, Alt or Ctrl. A shortcut without one would take over an ordinary key everywhere.";
  EXPECT_EQ((HotKeySpec{0, HotKeySpec::shift}).refusalReason(), sentence);
  // Shift counts no more than having no modifier, yet F5 (code 96) is accepted bare.
  EXPECT_EQ((HotKeySpec{0, 0}).refusalReason(), sentence);
  EXPECT_FALSE((HotKeySpec{0, HotKeySpec::control}).refusalReason());
  EXPECT_FALSE((HotKeySpec{96, 0}).refusalReason());
  EXPECT_FALSE((HotKeySpec{90, HotKeySpec::shift}).refusalReason());
}

TEST(HotKeySpec, FromKeyEvents) {
  EXPECT_EQ(HotKeySpec::fromKeyEvent(Qt::Key_Space, Qt::AltModifier), (HotKeySpec{49, HotKeySpec::option}));
  EXPECT_EQ(HotKeySpec::fromKeyEvent(Qt::Key_V, Qt::MetaModifier | Qt::ShiftModifier),
            (HotKeySpec{9, HotKeySpec::command | HotKeySpec::shift}));
  // The keypad flag is dropped, leaving control alone.
  EXPECT_EQ(HotKeySpec::fromKeyEvent(Qt::Key_K, Qt::ControlModifier | Qt::KeypadModifier),
            (HotKeySpec{40, HotKeySpec::control}));
  EXPECT_FALSE(HotKeySpec::fromKeyEvent(Qt::Key_Launch0, Qt::ControlModifier));
}
