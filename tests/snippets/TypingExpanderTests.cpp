/*
 * Covers the way from a watched keyboard event to a typed snippet, one stage at a time. Events
 * become inputs, inputs fill a short buffer, and the buffer's end is compared with the prefix and
 * the snippets' triggers. The expander, store, settings and shortcuts are shared by the process,
 * so tests that use them reset them before and after. Sending keys is switched off there, so an
 * expansion or a fired shortcut ends in a reported reason instead of real typing.
 */
#include <gtest/gtest.h>

#include "frontapp/WorkingApplication.h"
#include "snippets/SnippetHotKeys.h"
#include "snippets/SnippetStore.h"
#include "snippets/TextActionSettings.h"
#include "snippets/TextTyper.h"
#include "snippets/TypingExpander.h"

namespace {
using Input = TypingExpander::Input;
using Event = KeyboardWatch::Event;

// Builds a key event with the modifiers and the mark for our own keys off unless asked for.
Event key(uint32_t keysym, const char* text, bool control = false, bool super = false, bool own = false) {
  Event e;
  e.kind = Event::Kind::key;
  e.keysym = keysym;
  e.text = QString::fromUtf8(text);
  e.control = control;
  e.super = super;
  e.own = own;
  return e;
}

// The description also becomes part of the test's name. An empty input means the event is ignored,
// which differs from a boundary: ignoring leaves the buffer alone, a boundary empties it.
struct InputCase {
  const char* what;
  Event event;
  std::optional<Input> input;
};

class WatchedInput : public ::testing::TestWithParam<InputCase> {};

TEST_P(WatchedInput, IsReadAsTheExpanderSeesIt) { EXPECT_EQ(TypingExpander::input(GetParam().event), GetParam().input); }

const Input kBoundary{Input::Kind::boundary, {}};
// With Ctrl or Super held, the key's text does not count as typed, so both rows end the word.
// Shift and Caps Lock alone are ignored, since a trigger may need them halfway through. A key that
// types nothing, such as F5, is still a boundary.
INSTANTIATE_TEST_SUITE_P(
    Events, WatchedInput,
    ::testing::Values(InputCase{"a letter", key('a', "a"), Input::typed("a")},
                      InputCase{"a shifted sign", key(';', ";"), Input::typed(";")},
                      InputCase{"our own key", key('a', "a", false, false, true), std::nullopt},
                      InputCase{"Ctrl+V", key('v', "\x16", true), kBoundary},
                      InputCase{"Super+D", key('d', "d", false, true), kBoundary},
                      InputCase{"BackSpace", key(0xff08, "\b"), Input{Input::Kind::backspace, {}}},
                      InputCase{"Return", key(0xff0d, "\r"), kBoundary},
                      InputCase{"Tab", key(0xff09, "\t"), kBoundary},
                      InputCase{"Left", key(0xff51, ""), kBoundary},
                      InputCase{"keypad Home", key(0xff95, ""), kBoundary},
                      InputCase{"F5 types nothing", key(0xffc2, ""), kBoundary},
                      InputCase{"Shift alone", key(0xffe1, ""), std::nullopt},
                      InputCase{"Caps Lock alone", key(0xffe5, ""), std::nullopt},
                      InputCase{"a click", Event::of(Event::Kind::button), Input{Input::Kind::click, {}}},
                      InputCase{"a focus move", Event::of(Event::Kind::focusChange), kBoundary}),
    [](const auto& info) {
      // gtest accepts just letters, digits and underscores in a case name, so "Ctrl+V" becomes
      // "Ctrl_V". The results must stay distinct. The cast is needed because isalnum is undefined
      // for negative values.
      std::string name;
      for (const char c : std::string(info.param.what)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

// What has been typed, the prefix in force and the name of the snippet that should expand.
struct MatchCase {
  const char* buffer;
  const char* prefix;
  const char* winner;  // nullptr: nothing expands
};

class TriggerMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(TriggerMatch, TheLongestTriggerAfterThePrefixWins) {
  // "dd" and "ddd" overlap, so picking the wrong one shows. The last snippet has no trigger; if it
  // took part, the bare prefix would expand it.
  const QList<Snippet> snippets{{"1", "Date", "dd", "", "", false},
                                {"2", "Dates", "ddd", "", "", false},
                                {"3", "Sig", "sig", "", "", false},
                                {"4", "No trigger", "", "", "", false}};
  const std::optional<Snippet> won = TypingExpander::match(QString::fromUtf8(GetParam().buffer), QString::fromUtf8(GetParam().prefix), snippets);
  if (!GetParam().winner) EXPECT_FALSE(won) << won->name.toStdString();
  else EXPECT_EQ(won ? won->name : QString(), QString::fromUtf8(GetParam().winner));
}

// The match is made at the end of the buffer, so "x;dd" works with text in front, while "; dd" has
// a space between prefix and trigger. Letter case counts here, unlike in the store's search. With
// the prefix "//", a single slash is not enough.
INSTANTIATE_TEST_SUITE_P(Buffers, TriggerMatch,
                         ::testing::Values(MatchCase{";dd", ";", "Date"}, MatchCase{"x;dd", ";", "Date"},
                                           MatchCase{";ddd", ";", "Dates"}, MatchCase{";DD", ";", nullptr},
                                           MatchCase{"dd", ";", nullptr}, MatchCase{"; dd", ";", nullptr},
                                           MatchCase{"//sig", "//", "Sig"}, MatchCase{"/sig", "//", nullptr},
                                           MatchCase{";", ";", nullptr}, MatchCase{"", ";", nullptr}));

// The shared expander with the default snippets, switched on, and keys that cannot leave.
class Expander : public ::testing::Test {
 protected:
  // The hook that forbids posting keys is set after the reset, so the reset cannot undo it.
  void SetUp() override {
    SnippetStore::shared().resetToDefaults();
    TypingExpander::shared().resetForTesting();
    TypingExpander::shared().setEnabled(true);
    WorkingApplication::shared().resetForTesting();
    WorkingApplication::shared().canPostKeys = [] { return false; };
  }
  // These objects outlive the fixture. The settings are restored as well, because a test below
  // changes the prefix.
  void TearDown() override {
    TypingExpander::shared().setEnabled(false);
    TypingExpander::shared().resetForTesting();
    WorkingApplication::shared().resetForTesting();
    TextActionSettings::setCurrent(TextActionSettings{});
  }
  // Feeds one character per input, as separate key presses would, so a trigger is recognised on
  // its last character.
  void type(const QString& text) {
    for (const QChar c : text) TypingExpander::shared().receive(Input::typed(QString(c)));
  }
};

TEST_F(Expander, KeepsOnlyWhatATriggerNeedsAndForgetsItAtEveryBoundary) {
  TypingExpander& expander = TypingExpander::shared();
  // One character for the prefix ";" and three for the longest default trigger, "sig". Of "hello
  // world" the last four characters therefore remain.
  EXPECT_EQ(expander.capacity(), 4);
  type(QStringLiteral("hello world"));
  EXPECT_EQ(expander.buffer, QStringLiteral("orld"));
  // Takes back one character instead of clearing, so a corrected typing slip can still complete a
  // trigger.
  expander.receive({Input::Kind::backspace, {}});
  EXPECT_EQ(expander.buffer, QStringLiteral("orl"));
  for (const Input::Kind kind : {Input::Kind::boundary, Input::Kind::click, Input::Kind::applicationSwitch}) {
    type(QStringLiteral("ab"));
    expander.receive({kind, {}});
    EXPECT_EQ(expander.buffer, QString());
  }
  // While secure input is reported, typed characters are not kept at all. Switching the expander
  // off has the same effect further down.
  expander.secureInputForTesting = true;
  type(QStringLiteral("ab"));
  EXPECT_EQ(expander.buffer, QString());
  expander.secureInputForTesting.reset();
  expander.setEnabled(false);
  type(QStringLiteral("ab"));
  EXPECT_EQ(expander.buffer, QString());
}

TEST_F(Expander, AnExpansionThatCannotBeTypedIsCountedWithItsReason) {
  TypingExpander& expander = TypingExpander::shared();
  // The boundary falls between ";d" and the final "d", so the trigger is never whole in the buffer
  // and nothing is counted.
  type(QStringLiteral(";d"));
  expander.receive({Input::Kind::boundary, {}});
  type(QStringLiteral("d"));
  EXPECT_EQ(expander.expansions, 0);
  type(QStringLiteral(";dd"));
  EXPECT_EQ(expander.buffer, QString());
  // Lets queued work run before the count is read. The buffer was already empty before this, so
  // the trigger's characters cannot match twice.
  QCoreApplication::processEvents();
  EXPECT_EQ(expander.expansions, 1);
  EXPECT_TRUE(expander.lastExpansion.startsWith(QStringLiteral("Today's date: not typed, ")))
      << expander.lastExpansion.toStdString();
}

TEST_F(Expander, APrefixIsTrimmedAndKeptShort) {
  TypingExpander& expander = TypingExpander::shared();
  // The answer is a message when the prefix is refused and an empty optional when it is taken.
  EXPECT_EQ(expander.setPrefix(QStringLiteral("abcd")), QStringLiteral("Keep the prefix to three characters or fewer."));
  EXPECT_EQ(expander.setPrefix(QStringLiteral(" \t ")),
            QStringLiteral("The prefix cannot be empty, or ordinary words would expand."));
  // Two refusals in a row must leave the earlier prefix in force.
  EXPECT_EQ(TextActionSettings::current().expansionPrefix, QStringLiteral(";"));
  EXPECT_EQ(expander.setPrefix(QStringLiteral("  ,, ")), std::nullopt);
  EXPECT_EQ(TextActionSettings::current().expansionPrefix, QStringLiteral(",,"));
  // The buffer grows with the prefix: two characters for ",," and three for "sig".
  EXPECT_EQ(expander.capacity(), 5);
}

TEST(SnippetHotKeys, ReportsProblemsAndTheResultOfFiring) {
  SnippetStore& store = SnippetStore::shared();
  store.resetToDefaults();
  SnippetHotKeys& keys = SnippetHotKeys::shared();
  keys.resetForTesting();
  TextTyper::resetForTesting();
  // Assigns through the returned reference, so it has to follow the reset above to stay in effect.
  TextTyper::canSendKeys() = [] { return false; };
  const Snippet odd = *store.add(QStringLiteral("Odd"), QStringLiteral("od"), QStringLiteral("x"), QStringLiteral("hyper+q"), true);
  // Reads the snippets again, so the one just added with an unreadable shortcut shows up among the
  // problems.
  keys.reload();
  EXPECT_EQ(keys.problems().at(odd.id), QStringLiteral("hyper+q is not a shortcut."));
  EXPECT_EQ(keys.fire(QStringLiteral("nobody")), QStringLiteral("no snippet with that identifier"));
  // Without a way to type, nothing is counted and Return is not pressed.
  EXPECT_EQ(keys.fire(odd.id), QStringLiteral("Odd: permission required: ") + TextTyper::permissionMessage());
  // The failed attempt to type is what marks the permission as requested.
  EXPECT_TRUE(TextTyper::hasRequestedPermission());
  // The count is 0 although a snippet is listed, since its shortcut could not be read. It could be
  // fired above all the same, because firing goes by identifier.
  EXPECT_EQ(keys.describe(), QStringLiteral("snippetHotKeys: 0\n  hyper+q  Odd  hyper+q is not a shortcut.  then Return\n"
                                            "typingPermission: false\nlastTyped: ") + keys.lastOutcome());
  // Empty text is answered before the permission matters: keys still cannot be sent here, yet the
  // reason is a different one.
  EXPECT_EQ(TextTyper::type(QString()).describe(), QStringLiteral("nothing to type"));
  // Puts the shared typer, shortcuts and store back for tests that run later in the same process.
  TextTyper::resetForTesting();
  keys.resetForTesting();
  store.resetToDefaults();
}

TEST(TextTyper, PiecesNeverSplitACharacter) {
  // Exactly 16 characters make one piece with no empty one after it; the 17th starts a second.
  EXPECT_EQ(TextTyper::chunks(QString(16, u'a'), 16), QStringList{QString(16, u'a')});
  EXPECT_EQ(TextTyper::chunks(QString(17, u'a'), 16), QStringList({QString(16, u'a'), QStringLiteral("a")}));
  const QString thumb = QStringLiteral("\U0001F44D\U0001F3FD");
  // The limit counts visible characters. Each thumb is four UTF-16 units, so three of them with a
  // limit of 2 give a piece of two thumbs and a piece of one, not cuts after two units.
  EXPECT_EQ(TextTyper::chunks(thumb.repeated(3), 2), QStringList({thumb.repeated(2), thumb}));
}
}  // namespace
