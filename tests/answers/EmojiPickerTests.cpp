// The emoji catalogue and its rows: what the build takes from each source, how explicit and
// bare-word queries match and rank, and the recent picks.
#include <gtest/gtest.h>

#include "AnswersTestSupport.h"

#include <QFile>

#include "answers/EmojiPicker.h"
#include "answers/EmojiTables.h"
#include "foundation/PrivateStore.h"
#include "support/TestEnvironment.h"

namespace {
using AnswersTest::titles;
// The heart is two code points because the name list spells the fully-qualified form that way. The
// bare U+2764 is a different string and would not compare equal.
const QString kHeart = QString::fromUtf16(u"\u2764\uFE0F");
const QString kJoy = QString::fromUtf16(u"\U0001F602");
const QString kGrin = QString::fromUtf16(u"\U0001F600");
const QString kThumbs = QString::fromUtf16(u"\U0001F44D");
const QString kCommand = QString::fromUtf16(u"\u2318");

// A name list in the layout of the Unicode data files, with the cases the build must sort out.
QString writeNameList() {
  // The rows are deliberately out of order: the thumbs up with a skin tone stands before the plain
  // one, so a catalogue that kept file order would fail the ordering checks. U+2318 is also in the
  // symbol table, U+1F1E6 is half a flag pair, and the last row has no fields to parse.
  return TestEnvironment::writeFile(
      TestEnvironment::makeFolder(QStringLiteral("emoji")) + QStringLiteral("/emoji-test.txt"),
      "# group: Smileys & Emotion\n"
      "1F602                                      ; fully-qualified     # \xF0\x9F\x98\x82 E0.6 face with tears of joy\n"
      "1F600                                      ; fully-qualified     # \xF0\x9F\x98\x80 E1.0 grinning face\n"
      "2764 FE0F                                  ; fully-qualified     # \xE2\x9D\xA4\xEF\xB8\x8F E0.6 red heart\n"
      "2764                                       ; unqualified         # \xE2\x9D\xA4 E0.6 red heart\n"
      "00A9 FE0F                                  ; fully-qualified     # \xC2\xA9\xEF\xB8\x8F E0.6 copyright\n"
      "2318                                       ; fully-qualified     # \xE2\x8C\x98 E0.0 place of interest\n"
      "1F44D 1F3FD                                ; fully-qualified     # \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD E1.0 thumbs up: medium skin tone\n"
      "1F44D                                      ; fully-qualified     # \xF0\x9F\x91\x8D E0.6 thumbs up\n"
      "1F1E9 1F1EA                                ; fully-qualified     # \xF0\x9F\x87\xA9\xF0\x9F\x87\xAA E2.0 flag: germany\n"
      "1F1E6                                      ; fully-qualified     # \xF0\x9F\x87\xA6 E0.0 regional indicator a\n"
      "bad line without fields\n");
}

// Looks up by the exact string, variation selector included. The default of -1 keeps a missing
// character apart from index 0, which is a real entry. The pointer reaches into the catalogue's
// own storage, so the catalogue must outlive it.
const EmojiPicker::Entry* find(const EmojiPicker::Catalog& catalog, const QString& character) {
  const int index = catalog.byCharacter.value(character, -1);
  return index < 0 ? nullptr : &catalog.entries[size_t(index)];
}

// Builds one catalogue for the whole suite and installs it before each test, while the recent
// picks start afresh every time. Tests may therefore replace the installed catalogue, but must
// leave the shared one unchanged.
class EmojiPickerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { catalog_ = EmojiPicker::buildCatalog(writeNameList()); }
  void SetUp() override {
    EmojiPicker::setCatalogForTesting(catalog_);
    // The stored picks go before the reset, so a pick remembered by an earlier test cannot affect
    // ranking in this one.
    PrivateStore::remove(EmojiPicker::recentPath());
    EmojiPicker::resetForTesting();
  }
  void TearDown() override {
    EmojiPicker::recentPermissions();
    PrivateStore::remove(EmojiPicker::recentPath());
    EmojiPicker::resetForTesting();
    // Takes the shared catalogue out again; the next SetUp puts it back, even after a test that
    // installed none.
    EmojiPicker::setCatalogForTesting(nullptr);
  }
  static EmojiPicker::CatalogPtr catalog_;
};
EmojiPicker::CatalogPtr EmojiPickerTest::catalog_;

TEST_F(EmojiPickerTest, SymbolsFirstThenEmojiByCodePoint) {
  const auto& entries = catalog_->entries;
  ASSERT_GT(entries.size(), 200u);
  // Compares index by index, so the order of the symbol table is itself part of what is promised.
  for (size_t i = 0; i < EmojiTables::symbols().size(); ++i) {
    EXPECT_TRUE(entries[i].isSymbol) << i;
    EXPECT_EQ(entries[i].character, EmojiTables::symbols()[i].first) << i;
  }
  EXPECT_EQ(entries[0].name, "Command Key");
  char32_t previous = 0;
  // The emoji are expected from index 99, directly after the symbols. A change in the length of
  // the symbol table has to be carried into this number and into the other tests that use 99.
  for (size_t i = 99; i < entries.size(); ++i) {
    EXPECT_FALSE(entries[i].isSymbol);
    const char32_t first = entries[i].character.toUcs4().value(0);
    // Only the first code point is compared, so sequences that share it tie. The thumbs up and its
    // skin tone both start with U+1F44D, which is why equal values must pass.
    EXPECT_GE(first, previous) << entries[i].name.toStdString();
    previous = first;
  }
}

TEST_F(EmojiPickerTest, WhatEachSourceGives) {
  // A character both in the symbol table and the name list stays the symbol, with its name.
  const EmojiPicker::Entry* command = find(*catalog_, kCommand);
  ASSERT_TRUE(command);
  EXPECT_TRUE(command->isSymbol);
  EXPECT_EQ(command->name, "Command Key");
  // The words come from more than one source: "place", "of" and "interest" are in the list row,
  // "command" and "key" in the display name, and "sign" and "cmd" in neither.
  for (const char* word : {"command", "key", "place", "of", "interest", "sign", "cmd"})
    EXPECT_TRUE(command->words.contains(QString::fromLatin1(word))) << word;
  // The variation selector makes a character of its own.
  const EmojiPicker::Entry* copyright = find(*catalog_, QString::fromUtf16(u"\u00A9\uFE0F"));
  ASSERT_TRUE(copyright);
  EXPECT_FALSE(copyright->isSymbol);
  EXPECT_TRUE(find(*catalog_, QString::fromUtf16(u"\u00A9"))->isSymbol);
  // Names are capitalised word by word; aliases join the words.
  const EmojiPicker::Entry* joy = find(*catalog_, kJoy);
  ASSERT_TRUE(joy);
  EXPECT_EQ(joy->name, "Face With Tears Of Joy");
  for (const char* alias : {"lol", "laugh", "haha"}) EXPECT_TRUE(joy->words.contains(QString::fromLatin1(alias))) << alias;
  EXPECT_EQ(find(*catalog_, QString::fromUtf16(u"\U0001F1E9\U0001F1EA"))->name, "Flag: Germany");
  // The colon separates words and is dropped, so the skin tone can be searched like the rest of
  // the name.
  EXPECT_EQ(find(*catalog_, QString::fromUtf16(u"\U0001F44D\U0001F3FD"))->nameWords,
            (QStringList{"thumbs", "up", "medium", "skin", "tone"}));
  // The list's name wins over the scan's; a lone regional indicator is never an entry.
  EXPECT_EQ(find(*catalog_, kGrin)->name, "Grinning Face");
  // The range includes U+1F1E6, which the name list marks as fully-qualified, so that mark alone
  // must not admit an entry. The German flag, a pair from the same range, is still found above.
  for (char32_t c = 0x1F1E6; c <= 0x1F1FF; ++c) EXPECT_FALSE(find(*catalog_, QString::fromUcs4(&c, 1))) << uint(c);
  // The thumbs up alone comes before its skin tones.
  EXPECT_LT(catalog_->byCharacter.value(kThumbs), catalog_->byCharacter.value(QString::fromUtf16(u"\U0001F44D\U0001F3FD")));
}

TEST_F(EmojiPickerTest, WithoutTheNameListTheScanStillGivesEmoji) {
  // The path names no file. The build must still return a usable catalogue, with the 99 symbols
  // and more than 500 emoji after them.
  const auto scanned = EmojiPicker::buildCatalog(TestEnvironment::root() + QStringLiteral("/missing.txt"));
  ASSERT_GT(scanned->entries.size(), 99u + 500u);
  EXPECT_FALSE(scanned->entries[99].isSymbol);
  EXPECT_EQ(find(*scanned, kGrin)->name, "Grinning Face");
}

TEST_F(EmojiPickerTest, SplittingAndCapitals) {
  // Accented letters stay inside a word, but the curly apostrophe ends one, so the last name gives
  // "d" and "ivoire".
  EXPECT_EQ(EmojiPicker::split(QStringLiteral("Flag: Côte d’Ivoire")), (QStringList{"flag", "côte", "d", "ivoire"}));
  EXPECT_EQ(EmojiPicker::split(QStringLiteral("keycap: 1")), (QStringList{"keycap", "1"}));
  // The rest of each word is lowered as well, so "GERMANY" becomes "Germany".
  EXPECT_EQ(EmojiPicker::capitalised(QStringLiteral("flag: GERMANY")), "Flag: Germany");
  EXPECT_EQ(EmojiPicker::capitalised(QStringLiteral("piñata")), "Piñata");
}

TEST_F(EmojiPickerTest, WhatIsAnEmojiQuery) {
  struct Case {
    const char* query;
    bool emoji;
  };
  // Case and outer spaces do not matter. "symbols" and "emoji" may be followed by more text, yet
  // "emojis x" is refused. After a colon a letter or digit is needed, so ":1" counts and ":)" does
  // not.
  const Case cases[] = {{"emoji", true},  {" Emojis ", true}, {"symbol", true},  {"symbols", true}, {"emoji -", true},
                        {":smile", true}, {":1", true},       {":)", false},     {":", false},      {"emojis x", false},
                        {"emoj", false},  {"heart", false},   {"symbolic", false}, {"symbols arrow", true}};
  // An empty optional means the text is no emoji query at all, which differs from a query that
  // finds nothing.
  for (const Case& c : cases) EXPECT_EQ(EmojiPicker::results(QString::fromUtf8(c.query)).has_value(), c.emoji) << c.query;
}

TEST_F(EmojiPickerTest, Listings) {
  const auto emoji = EmojiPicker::results(QStringLiteral(" Emojis "));
  ASSERT_TRUE(emoji);
  EXPECT_LE(emoji->size(), 40);
  EXPECT_EQ(emoji->first().payload, kGrin);  // the first popular one in the catalogue
  // A lone dash holds no word to search for, so the plain listing is expected, with the same
  // number of rows.
  EXPECT_EQ(EmojiPicker::results(QStringLiteral("emoji -"))->size(), emoji->size());

  const auto symbols = EmojiPicker::results(QStringLiteral("symbols"));
  ASSERT_TRUE(symbols);
  // The listing stops at 80 although the table is longer; the last row is therefore the table's
  // index 79.
  ASSERT_EQ(symbols->size(), 80);
  EXPECT_EQ(symbols->first().id, QStringLiteral("qc:emoji:s:") + kCommand);
  EXPECT_EQ(symbols->last().payload, EmojiTables::symbols()[79].first);

  // Recent picks lead: symbols in both listings, emoji only in the emoji listing.
  EmojiPicker::remember(kJoy);
  // Index 95 lies beyond the 80 rows listed, so this symbol can lead only by being recent. It is
  // remembered after the joy emoji and so stands before it in the emoji listing.
  EmojiPicker::remember(EmojiTables::symbols()[95].first);
  EXPECT_EQ(EmojiPicker::results(QStringLiteral("symbols"))->first().payload, EmojiTables::symbols()[95].first);
  const auto again = EmojiPicker::results(QStringLiteral("emoji"));
  EXPECT_EQ(again->value(0).payload, EmojiTables::symbols()[95].first);
  EXPECT_EQ(again->value(1).payload, kJoy);
  // A recent pick must not turn up a second time among the popular ones.
  EXPECT_EQ(std::count_if(again->begin(), again->end(), [](const SearchResult& r) { return r.payload == kJoy; }), 1);
}

TEST_F(EmojiPickerTest, Searching) {
  const auto none = EmojiPicker::results(QStringLiteral("symbols xyzzy"));
  ASSERT_TRUE(none);
  // An explicit search without a match answers with one explanatory row instead of an empty list.
  ASSERT_EQ(none->size(), 1);
  EXPECT_EQ(none->first().id, "qc:emoji:none");
  EXPECT_EQ(none->first().title, "No emoji or symbol named xyzzy");
  EXPECT_EQ(none->first().subtitle, "Try another word, such as heart, arrow or command");

  const auto cmd = EmojiPicker::results(QStringLiteral("symbol cmd"));
  ASSERT_TRUE(cmd);
  EXPECT_EQ(cmd->first().title, "Command Key");
  EXPECT_EQ(cmd->first().subtitle, "Symbol  \u00b7  Enter to copy");

  // Every term must match; the exact display name ranks first.
  const QList<EmojiPicker::Entry> heart = EmojiPicker::search({QStringLiteral("red"), QStringLiteral("heart")}, false);
  ASSERT_FALSE(heart.isEmpty());
  EXPECT_EQ(heart.first().character, kHeart);
  // Terms match the start of any of the entry's words, aliases included, and different words may
  // satisfy different terms.
  for (const auto& entry : heart) {
    EXPECT_TRUE(std::any_of(entry.words.begin(), entry.words.end(), [](const QString& w) { return w.startsWith(u"red"); }));
    EXPECT_TRUE(std::any_of(entry.words.begin(), entry.words.end(), [](const QString& w) { return w.startsWith(u"heart"); }));
  }
  // The underscore parts the words and the closing colon is ignored. The skin tone matches both
  // terms too, but the plain name is the exact one.
  EXPECT_EQ(titles(*EmojiPicker::results(QStringLiteral(":thumbs_up:"))).value(0), "Thumbs Up");
  EXPECT_EQ(EmojiPicker::results(QStringLiteral(":lol"))->first().payload, kJoy);
  // Symbols only answer a symbol search.
  for (const auto& entry : EmojiPicker::search({QStringLiteral("arrow")}, true)) EXPECT_TRUE(entry.isSymbol);
  EXPECT_LE(EmojiPicker::search({QStringLiteral("a")}, false).size(), 40);
}

TEST_F(EmojiPickerTest, RecentPicksRankAndRead) {
  const QList<EmojiPicker::Entry> before = EmojiPicker::search({QStringLiteral("face")}, false);
  // Two matches are needed, since the second is picked below to show that being recent lifts it
  // over the first.
  ASSERT_GE(before.size(), 2);
  const QString second = before[1].character;
  EmojiPicker::remember(second);
  const QList<EmojiPicker::Entry> after = EmojiPicker::search({QStringLiteral("face")}, false);
  EXPECT_EQ(after.first().character, second);
  const auto rows = EmojiPicker::results(QStringLiteral("emoji face"));
  EXPECT_EQ(rows->first().subtitle, "Emoji, used recently  \u00b7  Enter to copy");
}

TEST_F(EmojiPickerTest, RecentListKeepsTwentyFour) {
  QStringList picked;
  // Makes 25 picks, one above the limit, from entries 100 to 124. Prepending keeps the expected
  // list newest first, so the cut to 24 drops entry 100, the oldest.
  for (int i = 0; i < 25; ++i) {
    const QString character = catalog_->entries[size_t(100 + i)].character;
    picked.prepend(character);
    EmojiPicker::remember(character);
  }
  EXPECT_EQ(EmojiPicker::recent(), picked.mid(0, 24));
  // Picking again moves the character to the front: picked[10] is entry 114, already in the list,
  // so the size stays 24 and it occurs once.
  EmojiPicker::remember(picked[10]);
  EXPECT_EQ(EmojiPicker::recent().first(), picked[10]);
  EXPECT_EQ(EmojiPicker::recent().size(), 24);
  EXPECT_EQ(EmojiPicker::recent().count(picked[10]), 1);
  EXPECT_EQ(EmojiPicker::recentPermissions(), "600");
  QFile file(EmojiPicker::recentPath());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // The file holds the newest pick first, with the character written as plain UTF-8 and not as an
  // escape.
  EXPECT_TRUE(file.readAll().startsWith("[\"" + picked[10].toUtf8() + "\""));
}

TEST_F(EmojiPickerTest, BareWords) {
  for (const char* word : {"he", "hea1", "red heart", "", "   "})
    EXPECT_TRUE(EmojiPicker::bareWordResults(QString::fromUtf8(word)).isEmpty()) << word;
  // The refused inputs above must not count as the first bare word, so the record is still
  // untouched here.
  EXPECT_EQ(EmojiPicker::firstBareWord(), "none yet");
  const QList<SearchResult> heart = EmojiPicker::bareWordResults(QStringLiteral("heart"));
  EXPECT_FALSE(heart.isEmpty());
  EXPECT_LE(heart.size(), 3);
  // Symbol rows carry the "s:" prefix in their id, so this shows that a bare word offers emoji
  // alone.
  for (const SearchResult& row : heart) EXPECT_FALSE(row.id.startsWith(u"qc:emoji:s:")) << row.title.toStdString();
  EXPECT_EQ(heart.first().payload, kHeart);
  // Aliases are for explicit searches only.
  EXPECT_TRUE(EmojiPicker::bareWordResults(QStringLiteral("mindblown")).isEmpty());
  EXPECT_TRUE(EmojiPicker::firstBareWord().endsWith(QStringLiteral(" emoji, catalog ready"))) << EmojiPicker::firstBareWord().toStdString();
}

TEST_F(EmojiPickerTest, ABareWordNeverWaitsForTheBuild) {
  EmojiPicker::setCatalogForTesting(nullptr);
  // The same word finds rows in the test above, so the empty answer here comes from the absent
  // catalogue.
  EXPECT_TRUE(EmojiPicker::bareWordResults(QStringLiteral("heart")).isEmpty());
  EXPECT_TRUE(EmojiPicker::firstBareWord().endsWith(QStringLiteral(" \u00b5s, 0 emoji, catalog still building")))
      << EmojiPicker::firstBareWord().toStdString();
  EXPECT_EQ(EmojiPicker::catalogState(), "catalog: building\nnot built");
}

TEST_F(EmojiPickerTest, Pictures) {
  SearchResult row;
  row.id = QStringLiteral("qc:emoji:") + kJoy;
  row.payload = kJoy;
  EXPECT_EQ(EmojiPicker::icon(row), QuickCommands::Icon(QuickCommands::Glyph{kJoy, true}));
  row.id = QStringLiteral("qc:emoji:s:") + kCommand;
  row.payload = kCommand;
  // The flag in the glyph is true for an emoji and false for a symbol, in step with the "s:" in
  // the row's id.
  EXPECT_EQ(EmojiPicker::icon(row), QuickCommands::Icon(QuickCommands::Glyph{kCommand, false}));
  // Without a payload there is no character to draw, so a general picture stands in, whatever the
  // id says.
  row.payload.reset();
  EXPECT_EQ(EmojiPicker::icon(row), QuickCommands::Icon(ResultIcon::symbol("face.smiling")));
}
}  // namespace
