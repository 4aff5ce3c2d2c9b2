// The AI command catalogue, the launcher's matching and the saved-prompt store's file.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "snippets/AICommands.h"
#include "snippets/TextActions.h"
#include "support/TestEnvironment.h"

namespace {
// Turns commands into a plain list of names in catalogue order, so one comparison checks count,
// order and content, and a failure prints readable strings.
QStringList names(const QList<AICommand>& commands) {
  QStringList out;
  for (const AICommand& c : commands) out << c.name;
  return out;
}

// Positions are pinned as well as content: indexes 0 to 6 hold the rewrites and 7 to 14 the
// translations, so a command inserted in the middle shifts the rows after it and fails here.
TEST(AICommands, TheBuiltInListHasSevenRewritesThenEightTranslations) {
  const QList<AICommand>& built = AICommand::builtIn();
  // Asserted, not merely expected, because the lines below index up to 13 and must not run on a
  // shorter list.
  ASSERT_EQ(built.size(), 15);
  EXPECT_EQ(built[0].id, "builtin:fix");
  EXPECT_EQ(built[7].name, "Translate to Spanish");
  EXPECT_EQ(built[7].id, "builtin:spanish");
  // The identifier is the language in lower case without its space and parentheses, so "Chinese
  // (Simplified)" becomes "chinesesimplified". The instruction below keeps the language as
  // written.
  EXPECT_EQ(built[13].id, "builtin:chinesesimplified");
  EXPECT_EQ(built[13].instruction, "Translate the following text into Chinese (Simplified).");
}

// One identifier to look up and the command it must give. When the name is empty the identifier
// field is not read.
struct LookupCase {
  const char* id;
  const char* name;  // "" for no command
  const char* identifier;
};

class AICommandLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(AICommandLookup, TranslationsAreMadeOnTheSpotAndBuiltInLanguagesKeepTheirIdentifier) {
  const auto command = AICommand::command(QString::fromUtf8(GetParam().id));
  // A first character of zero means an empty name. The return matters, because the checks after it
  // dereference the command.
  if (!*GetParam().name) {
    EXPECT_FALSE(command);
    return;
  }
  ASSERT_TRUE(command);
  EXPECT_EQ(command->name, QString::fromUtf8(GetParam().name));
  EXPECT_EQ(command->id, QString::fromUtf8(GetParam().identifier));
}

// "translate:Klingon" has no built-in entry, so the command is made from the identifier itself.
// "translate:German" comes back as "builtin:german", so both spellings lead to one command. A
// saved or built-in identifier that matches nothing gives no command.
INSTANTIATE_TEST_SUITE_P(
    Identifiers, AICommandLookup,
    ::testing::Values(LookupCase{"translate:Klingon", "Translate to Klingon", "translate:Klingon"},
                      LookupCase{"translate:German", "Translate to German", "builtin:german"},
                      LookupCase{"builtin:shorter", "Make Shorter", "builtin:shorter"},
                      LookupCase{"saved:gone", "", ""}, LookupCase{"builtin:nothing", "", ""}));

// A whole query and the language read from it; an empty optional means the query asks for no
// translation.
struct LanguageCase {
  const char* text;
  std::optional<const char*> language;
};

class RequestedLanguage : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(RequestedLanguage, OnlyLettersAndAFewSignsMakeALanguage) {
  const auto language = AICommand::requestedLanguage(QString::fromUtf8(GetParam().text));
  // The streamed text is evaluated just when the expectation fails, which is when the optional
  // holds a value, so the dereference is valid there.
  if (!GetParam().language) EXPECT_FALSE(language) << language->toStdString();
  else EXPECT_EQ(language.value_or("none"), QString::fromUtf8(*GetParam().language));
}

// The two long rows mark the length limit: 26 + 15 = 41 letters are refused, while 26 + 14 = 40
// are accepted. A digit or a comma refuses the whole text instead of being cut off. Runs of spaces
// shrink to one, and a letter after a space, hyphen or parenthesis becomes a capital. The request
// has to open the text, so "please translate" gives nothing.
INSTANTIATE_TEST_SUITE_P(
    Texts, RequestedLanguage,
    ::testing::Values(LanguageCase{"translate to ", std::nullopt}, LanguageCase{"translate to klingon2", std::nullopt},
                      LanguageCase{"translate to french, please", std::nullopt},
                      LanguageCase{"translate to abcdefghijklmnopqrstuvwxyzabcdefghijklmno", std::nullopt},
                      LanguageCase{"translate to abcdefghijklmnopqrstuvwxyzabcdefghijklmn", "Abcdefghijklmnopqrstuvwxyzabcdefghijklmn"},
                      LanguageCase{"Translate into   old norse  ", "Old Norse"},
                      LanguageCase{"translate to chinese (simplified)", "Chinese (Simplified)"},
                      LanguageCase{"translate to \tswiss-german\t", "Swiss-German"},
                      LanguageCase{"please translate to french", std::nullopt}));

// A typed query and the names it must find, in order.
struct MatchCase {
  const char* query;
  QStringList expected;
};

class AICommandMatching : public ::testing::TestWithParam<MatchCase> {};

TEST_P(AICommandMatching, NamesMatchFromAWordStartAfterThreeCharacters) {
  EXPECT_EQ(names(AICommand::matching(QString::fromUtf8(GetParam().query))), GetParam().expected);
}

// "ma" starts "Make Shorter" but is one character too short, and "hort" is long enough but begins
// inside a word. Spaces around the query and letter case do not matter, as "  FIX " shows.
// "translate into german" yields the built-in translation once, not a second one made from the
// text.
INSTANTIATE_TEST_SUITE_P(
    Queries, AICommandMatching,
    ::testing::Values(MatchCase{"ma", {}}, MatchCase{"sho", {"Make Shorter"}}, MatchCase{"hort", {}},
                      MatchCase{"make sh", {"Make Shorter"}}, MatchCase{"  FIX ", {"Fix Spelling and Grammar"}},
                      MatchCase{"translate into german", {"Translate to German"}},
                      MatchCase{"translate to elvish", {"Translate to Elvish"}}));

// Holds a complete command instead of an identifier, so the rows can combine fields in ways the
// catalogue does not.
struct SymbolCase {
  AICommand command;
  const char* symbol;
};

class AICommandSymbols : public ::testing::TestWithParam<SymbolCase> {};

TEST_P(AICommandSymbols, SavedPromptsComeFirstThenTranslationsThenTheTable) {
  EXPECT_EQ(GetParam().command.symbolName(), QString::fromUtf8(GetParam().symbol));
}

// The first row is a saved prompt with a translation's name and still gets the saved symbol. The
// second has an unknown identifier, so its globe comes from the name. The last matches neither
// rule nor table and falls back to "sparkles".
INSTANTIATE_TEST_SUITE_P(
    Commands, AICommandSymbols,
    ::testing::Values(SymbolCase{{"saved:1", "Translate to Pirate", "x", true}, "text.bubble"},
                      SymbolCase{{"builtin:odd", "Translate to French", "x", false}, "globe"},
                      SymbolCase{{"builtin:fix", "Fix Spelling and Grammar", "x", false}, "checkmark.circle"},
                      SymbolCase{{"builtin:new", "Rhyme", "x", false}, "sparkles"}));

// ---- The store ----

class SavedPromptFile : public ::testing::Test {
 protected:
  // Built anew for each test, since gtest constructs a fresh fixture object every time. The file
  // itself is not created here.
  QString path = TestEnvironment::makeFolder(QStringLiteral("prompts")) + QStringLiteral("/ai-prompts.json");
};

// Reading the same bytes twice gives two identifiers, so one remembered from an earlier read does
// not find the element after another.
TEST_F(SavedPromptFile, AnElementWithoutAnIdentifierGetsAFreshOneEachRead) {
  const QByteArray bytes = R"([{"name":"Haiku","instruction":"Rewrite as a haiku"}])";
  const auto first = SavedPromptStore::decode(bytes);
  const auto second = SavedPromptStore::decode(bytes);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->first().id.size(), 36);
  EXPECT_NE(first->first().id, second->first().id);
  // In turn: an object where the array belongs, an element that is no object, a name of the wrong
  // type, and text that is not JSON. Each refuses the whole input, not just the bad element.
  for (const char* bad : {R"({"name":"x"})", R"([1])", R"([{"name":2}])", "not json"})
    EXPECT_FALSE(SavedPromptStore::decode(bad)) << bad;
}

TEST_F(SavedPromptFile, MovesStayInsideTheListAndEveryChangeIsWritten) {
  SavedPromptStore store(path);
  const SavedPrompt a = *store.add(QStringLiteral("A"), QStringLiteral("one"));
  const SavedPrompt b = *store.add(QStringLiteral("B"), QStringLiteral("two"));
  const SavedPrompt c = *store.add(QStringLiteral("C"), QStringLiteral("three"));
  // The target is an index in the current list, so with three prompts 0 to 2 are valid; 3 and -1
  // are refused.
  EXPECT_FALSE(store.move(a.id, 3));
  EXPECT_FALSE(store.move(a.id, -1));
  EXPECT_FALSE(store.move(QStringLiteral("nobody"), 0));
  // Turns A, B, C into B, C, A. With C removed further down, B and A remain in that order, which
  // is what the second store must read.
  EXPECT_TRUE(store.move(a.id, 2));
  // An empty optional leaves that member alone, so the instruction stays "two" while the name
  // changes.
  EXPECT_EQ(store.update(b.id, QStringLiteral("B2"), std::nullopt), StoreChange::changed);
  EXPECT_EQ(store.update(QStringLiteral("nobody"), QStringLiteral("x"), std::nullopt), StoreChange::unchanged);
  EXPECT_TRUE(store.remove(c.id));
  // The second store reads the file, so pending changes have to be on disk before it is opened.
  store.flush();
  SavedPromptStore again(path);
  EXPECT_EQ(again.items(), (QList<SavedPrompt>{{b.id, "B2", "two"}, {a.id, "A", "one"}}));
}

TEST_F(SavedPromptFile, ADamagedFileIsSetAsideAndNeverWrittenOver) {
  TestEnvironment::writeFile(path, "[{\"name\":");
  SavedPromptStore store(path);
  EXPECT_TRUE(store.items().isEmpty());
  // Gives the store something to save after the failed load, which is when the damaged bytes could
  // be lost.
  store.add(QStringLiteral("New"), QStringLiteral("text"));
  store.flush();
  const QStringList aside = QDir(QFileInfo(path).path()).entryList({QStringLiteral("ai-prompts.json.bad-*")});
  // Guards the call to first() below, which needs a non-empty list.
  ASSERT_EQ(aside.size(), 1);
  QFile kept(QFileInfo(path).path() + u'/' + aside.first());
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), "[{\"name\":");
}

// ---- Launcher rows ----

struct RowCase {
  // The text typed in the launcher; offered says whether it yields exactly one row or none.
  const char* query;
  bool offered;
};

class AICommandRow : public ::testing::TestWithParam<RowCase> {};

TEST_P(AICommandRow, IsOfferedForATypedOutStartOfItsWords) {
  EXPECT_EQ(TextActions::results(QString::fromUtf8(GetParam().query)).size(), GetParam().offered ? 1 : 0);
}

// A single letter is too little, and one character past "ai commands" ends the match. "command" is
// not the start of the words, and "aic" lacks the space.
INSTANTIATE_TEST_SUITE_P(Queries, AICommandRow,
                         ::testing::Values(RowCase{"a", false}, RowCase{"ai", true}, RowCase{"  AI Command ", true},
                                           RowCase{"ai commands", true}, RowCase{"ai commandsx", false},
                                           RowCase{"command", false}, RowCase{"aic", false}));

// The row's identifier is "textactions:run:" followed by the command's own, here
// "translate:Klingon", with the capital that reading the language adds. "zzz" has the three
// characters matching needs, so its empty result means that no name fits.
TEST(AICommandRows, CommandRowsFollowTheMatchingWithTheirSymbols) {
  const QList<SearchResult> rows = TextActions::commandResults(QStringLiteral("translate into klingon"));
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0].id, "textactions:run:translate:Klingon");
  EXPECT_EQ(rows[0].subtitle, QStringLiteral("On the selected text  \u00b7  Enter to run"));
  EXPECT_EQ(rows[0].icon, ResultIcon::symbol(QStringLiteral("globe")));
  EXPECT_EQ(rows[0].kind, ResultKind::command);
  EXPECT_TRUE(TextActions::commandResults(QStringLiteral("zzz")).isEmpty());
}
}  // namespace
