/*
 * Checks that the text action settings are read from JSON with defaults for missing members,
 * refused when a type is wrong, and unchanged by a round trip.
 */
#include <gtest/gtest.h>

#include "snippets/TextActionSettings.h"

namespace {
struct DecodeCase {
  const char* json;
  std::optional<TextActionSettings> expected;
  friend void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.json; }
};

class TextActionSettingsDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(TextActionSettingsDecode, MissingMembersTakeTheirDefaultsWrongTypesFail) {
  EXPECT_EQ(TextActionSettings::decode(GetParam().json), GetParam().expected);
}

// The default arguments are the values a missing member must take, so each case spells out just
// what differs.
TextActionSettings with(bool expand, const char* prefix = ";", const char* shortcut = "ctrl+cmd+a") {
  return {QString::fromUtf8(shortcut), expand, QString::fromUtf8(prefix)};
}

// An empty shortcut is kept as given, not replaced by the default. "[]" is valid JSON but no
// object, so it fails like broken text.
INSTANTIATE_TEST_SUITE_P(
    Files, TextActionSettingsDecode,
    ::testing::Values(DecodeCase{R"({"expandWhileTyping":true})", with(true)},
                      DecodeCase{"{}", with(false)},
                      DecodeCase{R"({"expansionPrefix":"//","aiCommandShortcut":""})", with(false, "//", "")},
                      DecodeCase{R"({"expandWhileTyping":"true"})", std::nullopt},
                      DecodeCase{R"({"expansionPrefix":1})", std::nullopt},
                      DecodeCase{"[]", std::nullopt},
                      DecodeCase{"{", std::nullopt}));

TEST(TextActionSettings, WhatIsWrittenReadsBack) {
  // All three values differ from the defaults, so a member lost in writing would show.
  const TextActionSettings settings = with(true, "#", "ctrl+opt+k");
  EXPECT_EQ(TextActionSettings::decode(TextActionSettings::encode(settings)), settings);
}
}  // namespace
