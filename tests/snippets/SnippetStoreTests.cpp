/*
 * Runs the snippet store against real files, and checks placeholder expansion and the rows built
 * for a query. The store tests mostly take one path: open a store on the fixture's file, change
 * it, flush, then compare the file or a second store with the list in memory. The flush has to
 * come before the file is read back, because a change may still be waiting to be written. Loading
 * has separate outcomes for a missing file, an empty list, bytes that do not decode and a path
 * that cannot be read. The expansion prefix lives in settings shared by the whole process, so the
 * test that changes it also restores it.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "snippets/SnippetStore.h"
#include "snippets/TextActionSettings.h"
#include "support/TestEnvironment.h"
#include "support/TraceCapture.h"

namespace {
// A file that cannot be opened gives the same empty array as an empty file, so callers compare the
// result with something that is not empty.
QByteArray contents(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Returns bare names, so callers put the folder in front again. The filter leaves out directories
// that happen to fit the pattern.
QStringList setAsideFiles(const QString& folder) {
  return QDir(folder).entryList({QStringLiteral("snippets.json.bad-*")}, QDir::Files);
}

// Friday 5 January 2024, 15:04 local time (the tests pin American English).
const QDateTime kNow(QDate(2024, 1, 5), QTime(15, 4));

// Also the base of the parameterised suites below, which add their case type through
// WithParamInterface.
class SnippetStoreTest : public ::testing::Test {
 protected:
  // Sets the path without creating a file, so a store opened on it straight away finds none and
  // starts with the default snippets.
  void SetUp() override {
    folder = TestEnvironment::makeFolder(QStringLiteral("snippets"));
    file = folder + QStringLiteral("/snippets.json");
  }
  QString folder;
  QString file;
};

// A snippet body and clipboard text going in, the finished text and cursor position coming out.
struct ExpansionCase {
  const char* body;
  const char* clipboard;
  const char* text;
  // Empty when the body places no cursor, which differs from 0, a cursor before the first
  // character.
  std::optional<qsizetype> cursor;
  // Lets gtest show the body in its case listing; without it the struct would be printed as raw
  // bytes.
  friend void PrintTo(const ExpansionCase& c, std::ostream* os) { *os << '"' << c.body << '"'; }
};

class Expansion : public ::testing::TestWithParam<ExpansionCase> {};

TEST_P(Expansion, FillsThePlaceholdersInOrder) {
  const ExpansionCase& c = GetParam();
  // The time is passed in, so the date and time rows give the same text whenever the tests run.
  const SnippetStore::Expansion out =
      SnippetStore::expand(QString::fromUtf8(c.body), kNow, QString::fromUtf8(c.clipboard));
  EXPECT_EQ(out.text, QString::fromUtf8(c.text));
  EXPECT_EQ(out.cursorOffset, c.cursor);
}

// In the emoji row the thumb with its skin tone takes four UTF-16 units and the accented e two.
// The cursor therefore stands after six units, yet the offset is 2. In the "{clipboard}{cursor}"
// row the clipboard is empty, so the text is empty and the cursor is at 0, not absent.
INSTANTIATE_TEST_SUITE_P(
    Placeholders, Expansion,
    ::testing::Values(
        ExpansionCase{"{date}", "", "1/5/24", std::nullopt},
        ExpansionCase{"{date} and {date}", "", "1/5/24 and 1/5/24", std::nullopt},
        ExpansionCase{"{date:long}", "", "January 5, 2024", std::nullopt},
        ExpansionCase{"{datetime}", "", "Jan 5, 2024, 3:04 PM", std::nullopt},
        ExpansionCase{"at {time}", "", "at 3:04 PM", std::nullopt},
        ExpansionCase{"ab{cursor}", "", "ab", 2},
        ExpansionCase{"no cursor here", "", "no cursor here", std::nullopt},
        // Only the first cursor counts; a second one stays as written.
        ExpansionCase{"{cursor}a{cursor}", "", "a{cursor}", 0},
        // The clipboard goes in before the cursor is looked for, but after the dates.
        ExpansionCase{"{clipboard}", "x{cursor}y", "xy", 1},
        ExpansionCase{"[{clipboard}]", "{date}", "[{date}]", std::nullopt},
        ExpansionCase{"{clipboard}{cursor}", "", "", 0},
        // Offsets count what a reader sees as one character.
        ExpansionCase{"\U0001F44D\U0001F3FDe\u0301{cursor}!", "", "\U0001F44D\U0001F3FDe\u0301!", 2},
        // Words in braces that are no placeholder, and other letter cases, stay.
        ExpansionCase{"{Date} {dates} {date:short} {}", "", "{Date} {dates} {date:short} {}", std::nullopt}));

// A query, the most rows wanted and the names expected, in store order.
struct RowCase {
  const char* query;
  int limit;
  QStringList names;
  friend void PrintTo(const RowCase& c, std::ostream* os) { *os << '"' << c.query << '"'; }
};

class SnippetRows : public SnippetStoreTest, public ::testing::WithParamInterface<RowCase> {};

TEST_P(SnippetRows, MatchTriggerAndNameInStoreOrder) {
  SnippetStore store(file);
  QStringList names;
  // A title is the name, a colon and a preview, so the part before the first colon is the name.
  // This works as long as no default name contains a colon.
  for (const SearchResult& row : store.results(QString::fromUtf8(GetParam().query), GetParam().limit))
    names << row.title.section(u':', 0, 0);
  EXPECT_EQ(names, GetParam().names);
}

// A query of spaces finds nothing instead of everything. No default trigger begins with e, so the
// four "e" rows come from names, where the letter may stand anywhere; a limit of 3 then drops the
// last one. For "d", the first snippet fits by trigger and by name but is listed once.
INSTANTIATE_TEST_SUITE_P(
    Defaults, SnippetRows,
    ::testing::Values(RowCase{"   ", 5, {}}, RowCase{"", 5, {}},
                      RowCase{"DD", 5, {"Today's date"}},
                      RowCase{"  dd\n", 5, {"Today's date"}},
                      // Triggers beginning with d, and names holding a d.
                      RowCase{"d", 5, {"Today's date", "Date and time"}},
                      RowCase{"e", 5, {"Today's date", "Date and time", "Email signature", "Meeting note"}},
                      RowCase{"e", 3, {"Today's date", "Date and time", "Email signature"}},
                      RowCase{"sig", 5, {"Email signature"}},
                      // The body is not searched.
                      RowCase{"regards", 5, {}},
                      RowCase{"note", 5, {"Meeting note"}}));

// One store serves all the rows here. Each added snippet has a body that strains the preview
// differently: too long, blank, or spread over lines.
TEST_F(SnippetStoreTest, ARowShowsAOneLinePreviewAndCopiesTheWholeExpansion) {
  // The subtitle contains the prefix, so the shared settings have to start from their defaults,
  // whatever ran before.
  TextActionSettings::setCurrent(TextActionSettings{});
  SnippetStore store(file);
  store.resetToDefaults();
  // 75 characters is five more than the preview shows, so the title further down holds 70 and an
  // ellipsis, while the payload keeps all 75.
  const QString longBody = QString(75, u'x');
  store.add(QStringLiteral("Long"), QStringLiteral("lg"), longBody);
  store.add(QStringLiteral("Blank"), QString(), QStringLiteral("\n  \n"));
  store.add(QStringLiteral("Lines"), QStringLiteral("li"), QStringLiteral("  one\ntwo{cursor}\n"));

  const QList<SearchResult> sig = store.results(QStringLiteral("sig"), 5);
  ASSERT_EQ(sig.size(), 1);
  // Index 2 is the signature among the defaults; added snippets go after them and do not move it.
  EXPECT_EQ(sig[0].id, QStringLiteral("snippet:") + store.items()[2].id);
  EXPECT_EQ(sig[0].title, QStringLiteral("Email signature: Best regards,"));
  // The trigger as it is typed: after the expansion prefix, whichever the user chose.
  EXPECT_EQ(sig[0].subtitle, QStringLiteral("Snippet  \u00b7  ;sig  \u00b7  Enter to copy"));
  // The same store is queried again after the change, so the prefix has to be read when a row is
  // built, not when the store is opened.
  TextActionSettings typedAfterSlashes;
  typedAfterSlashes.expansionPrefix = QStringLiteral("//");
  TextActionSettings::setCurrent(typedAfterSlashes);
  // value(0) gives an empty result for an empty list, so a missing row fails the comparison
  // instead of reading past the end.
  EXPECT_EQ(store.results(QStringLiteral("sig"), 5).value(0).subtitle,
            QStringLiteral("Snippet  \u00b7  //sig  \u00b7  Enter to copy"));
  // The settings outlive this test, and a leftover "//" would reach others in the same process.
  TextActionSettings::setCurrent(TextActionSettings{});
  TextActionSettings::flush();
  // The preview drops the line end, but what gets copied keeps it.
  EXPECT_EQ(sig[0].payload, QStringLiteral("Best regards,\n"));
  EXPECT_EQ(sig[0].kind, ResultKind::hint);
  EXPECT_FALSE(sig[0].path);
  EXPECT_FALSE(sig[0].icon);

  const QList<SearchResult> lg = store.results(QStringLiteral("long"), 5);
  ASSERT_EQ(lg.size(), 1);
  EXPECT_EQ(lg[0].title, QStringLiteral("Long: ") + QString(70, u'x') + u'\u2026');
  EXPECT_EQ(lg[0].payload, longBody);

  // A body of nothing but white space leaves no preview, so the title ends right after the colon
  // and its space.
  const QList<SearchResult> blank = store.results(QStringLiteral("blank"), 5);
  ASSERT_EQ(blank.size(), 1);
  EXPECT_EQ(blank[0].title, QStringLiteral("Blank: "));
  // An empty trigger leaves the two separators side by side.
  EXPECT_EQ(blank[0].subtitle, QStringLiteral("Snippet  \u00b7    \u00b7  Enter to copy"));

  // The title trims the ends and joins the lines with a space. The payload keeps the leading
  // spaces and both line ends and loses just the cursor mark.
  const QList<SearchResult> lines = store.results(QStringLiteral("li"), 5);
  ASSERT_EQ(lines.size(), 1);
  EXPECT_EQ(lines[0].title, QStringLiteral("Lines: one two"));
  EXPECT_EQ(lines[0].payload, QStringLiteral("  one\ntwo\n"));
}

TEST_F(SnippetStoreTest, AMissingFileGivesTheDefaultsOnDiskAnEmptyListGivesNone) {
  {
    // The inner block ends this store's life before the file is replaced, so it cannot write its
    // own list over the "[]" that the next store must read.
    SnippetStore store(file);
    const QList<Snippet> items = store.items();
    // The loop and comparisons below rest on the four defaults, so a different count stops the
    // test here.
    ASSERT_EQ(items.size(), 4);
    EXPECT_EQ(items, SnippetStore::defaults());
    QStringList triggers;
    for (const Snippet& s : items) {
      triggers << s.trigger;
      EXPECT_EQ(s.id.size(), 36);
      EXPECT_EQ(s.id, s.id.toUpper());
      EXPECT_TRUE(s.hotkey.isEmpty());
      EXPECT_FALSE(s.pressReturn);
    }
    EXPECT_EQ(triggers, QStringList({"dd", "dt", "sig", "mn"}));
    store.flush();
    // A missing file is not just replaced in memory: after the flush the defaults are on disk and
    // read back equal.
    EXPECT_EQ(SnippetStore::decode(contents(file)), items);
  }
  // An empty array is a valid list, as left by someone who deleted every snippet, so the defaults
  // must not come back.
  TestEnvironment::writeFile(file, "[]");
  SnippetStore empty(file);
  EXPECT_TRUE(empty.items().isEmpty());
  EXPECT_TRUE(empty.results(QStringLiteral("d"), 5).isEmpty());
}

// A null trigger counts as missing and an unknown member is ignored. A member of the wrong type is
// treated differently: it makes the whole file undecodable, as the cases further down show.
TEST_F(SnippetStoreTest, MissingMembersTakeDefaultsAndAMissingIdentifierIsNewOnEveryRead) {
  TestEnvironment::writeFile(file, R"([{"name":"A","body":"x","trigger":null,"extra":[1]}])");
  SnippetStore first(file);
  // Reads the same bytes as the first store, so a differing identifier shows that it was made
  // during the read.
  SnippetStore second(file);
  const Snippet a = first.items().value(0);
  EXPECT_EQ(a.name, "A");
  EXPECT_EQ(a.body, "x");
  EXPECT_EQ(a.trigger, "");
  EXPECT_EQ(a.hotkey, "");
  EXPECT_FALSE(a.pressReturn);
  EXPECT_EQ(a.id.size(), 36);
  EXPECT_NE(a.id, second.items().value(0).id);
}

// The raw content of a file that must fail to decode.
struct BadFileCase {
  const char* bytes;
  friend void PrintTo(const BadFileCase& c, std::ostream* os) { *os << c.bytes; }
};

class UndecodableFile : public SnippetStoreTest, public ::testing::WithParamInterface<BadFileCase> {};

// A file that does not decode is kept, byte for byte, under a name of its own; the run shows the
// defaults.
TEST_P(UndecodableFile, IsKeptAsideAndTheDefaultsServe) {
  // Has to be listening before the store is opened, or the message about the failed read would be
  // missed.
  TraceCapture trace;
  const QByteArray bytes = GetParam().bytes;
  TestEnvironment::writeFile(file, bytes);
  SnippetStore store(file);
  EXPECT_EQ(store.items(), SnippetStore::defaults());
  // Forces a save after the failed load, so the test shows that writing the new list does not cost
  // the old bytes.
  store.add(QStringLiteral("Later"), QStringLiteral("lt"), QStringLiteral("text"));
  store.flush();
  const QStringList traced = trace.lines();
  const QStringList aside = setAsideFiles(folder);
  ASSERT_EQ(aside.size(), 1);
  EXPECT_EQ(contents(folder + u'/' + aside[0]), bytes);
  // Just the start of the message is compared, since what follows describes the particular
  // failure.
  EXPECT_TRUE(std::any_of(traced.cbegin(), traced.cend(), [](const QString& l) {
    return l.startsWith(QStringLiteral("snippets: could not read the stored file: "));
  }));
}

// In the first two rows a single member has the wrong type, yet the whole file is refused instead
// of loading with that member defaulted. The others have the wrong outer shape, the wrong element
// type, or no JSON at all.
INSTANTIATE_TEST_SUITE_P(Files, UndecodableFile,
                         ::testing::Values(BadFileCase{R"([{"name":"Mine","pressReturn":"yes"}])"},
                                           BadFileCase{R"([{"id":7,"name":"Mine"}])"},
                                           BadFileCase{R"({"name":"Mine"})"},
                                           BadFileCase{R"(["Mine"])"},
                                           BadFileCase{"not json at all"}));

// A folder at the path cannot be opened as a file whatever rights the tests run with, so the load
// fails without touching permissions. Unlike undecodable bytes, it is not moved aside, and later
// changes stay in memory.
TEST_F(SnippetStoreTest, AFileThatCannotBeReadIsNeverWrittenOver) {
  // Something that is no file of ours stands at the path: it is neither read nor replaced.
  ASSERT_TRUE(QDir().mkpath(file + QStringLiteral("/inside")));
  SnippetStore store(file);
  EXPECT_EQ(store.items(), SnippetStore::defaults());
  EXPECT_TRUE(store.loadFailed());
  store.add(QStringLiteral("Kept in memory"), QStringLiteral("km"), QStringLiteral("x"));
  store.flush();
  // Four defaults and the one added: the list stays usable although it cannot be saved.
  EXPECT_EQ(store.items().size(), 5);
  EXPECT_EQ(store.lastSave(), SnippetStore::Save::keptInMemory);
  EXPECT_TRUE(QFileInfo(file).isDir());
  EXPECT_TRUE(QFileInfo::exists(file + QStringLiteral("/inside")));
}

// The store states its bound: a change that would pass it is refused as it is asked for, and
// what is on disk always loads again.
TEST_F(SnippetStoreTest, ChangesBeyondTheBoundAreRefusedWhenTheyAreAsked) {
  constexpr qint64 bound = 4096;  // the four defaults and two long snippets, not three
  SnippetStore store(file, bound);
  // Two such bodies take 3000 bytes and leave 1096 for the defaults and the JSON around them. A
  // third would need 4500 for bodies alone.
  const QString body(1500, u'b');
  const std::optional<Snippet> one = store.add(QStringLiteral("One"), QStringLiteral("one"), body);
  ASSERT_TRUE(one);
  ASSERT_TRUE(store.add(QStringLiteral("Two"), QStringLiteral("two"), body));
  EXPECT_FALSE(store.add(QStringLiteral("Three"), QStringLiteral("three"), body));
  // add() answers a refusal with an empty optional; this call also tells the reason, so a full
  // store is not mistaken for a taken trigger.
  const SnippetStore::AddOutcome three = store.addUnlessTriggerTaken(QStringLiteral("Three"), QStringLiteral("three"), body);
  EXPECT_TRUE(three.tooLarge);
  EXPECT_FALSE(three.added);
  EXPECT_FALSE(three.clash);
  // Doubling the first body to 3000 characters brings the two bodies to 4500, past the bound. The
  // refused edit must not leak into the stored snippet, which the next line checks.
  EXPECT_EQ(store.update(one->id, [&](Snippet& s) { s.body += body; }), StoreChange::tooLarge);
  EXPECT_EQ(store.snippet(one->id)->body, body) << "nothing changed";
  // A change that fits is taken, and so is any that makes the file smaller.
  EXPECT_EQ(store.update(one->id, [](Snippet& s) { s.body.chop(1000); }), StoreChange::changed);
  // The cut leaves bodies of 500 and 1500 characters, so there is room again after the refusals.
  ASSERT_TRUE(store.add(QStringLiteral("Short"), QStringLiteral("sh"), QStringLiteral("s")));
  // Four defaults plus One, Two and Short; the refused Three left nothing behind.
  EXPECT_EQ(store.items().size(), 7);
  EXPECT_EQ(store.tooLarge(), QStringLiteral("Brevane keeps at most 4096 bytes of snippets, so this change was not "
                                             "made; shorten the text or delete snippets you no longer need."));
  store.flush();
  // The bound applies to the file as written, JSON included, not to the text of the bodies.
  EXPECT_LE(QFileInfo(file).size(), bound);
  // Opened with the same bound, to show that a list the store accepted also loads under it.
  EXPECT_EQ(SnippetStore(file, bound).items(), store.items());
  EXPECT_TRUE(setAsideFiles(folder).isEmpty());
}

// A starting index among the defaults, with a negative one standing for an unknown identifier,
// then the target, the answer and the resulting order of triggers.
struct MoveCase {
  int from;
  qint64 to;
  bool moved;
  QStringList triggers;
};

class SnippetMove : public SnippetStoreTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(SnippetMove, PutsTheSnippetAtThePositionOrRefuses) {
  SnippetStore store(file);
  // Moves go by identifier, so the index is translated first. The negative case must not index the
  // list.
  const QString id = GetParam().from < 0 ? QStringLiteral("nobody") : store.items()[GetParam().from].id;
  EXPECT_EQ(store.move(id, GetParam().to), GetParam().moved);
  QStringList triggers;
  for (const Snippet& s : store.items()) triggers << s.trigger;
  EXPECT_EQ(triggers, GetParam().triggers);
  store.flush();
  // Holds for refused moves too: file and memory agree whether or not anything moved.
  EXPECT_EQ(SnippetStore::decode(contents(file)), store.items());
}

// The target is the position after the move: from 0 to 3 the snippet ends up last of four.
// Position 4 is one past the end and is refused, not clamped. Moving to its own place succeeds and
// changes nothing.
INSTANTIATE_TEST_SUITE_P(Moves, SnippetMove,
                         ::testing::Values(MoveCase{0, 3, true, {"dt", "sig", "mn", "dd"}},
                                           MoveCase{3, 0, true, {"mn", "dd", "dt", "sig"}},
                                           MoveCase{1, 1, true, {"dd", "dt", "sig", "mn"}},
                                           MoveCase{0, 4, false, {"dd", "dt", "sig", "mn"}},
                                           MoveCase{0, -1, false, {"dd", "dt", "sig", "mn"}},
                                           MoveCase{-1, 0, false, {"dd", "dt", "sig", "mn"}}));

TEST_F(SnippetStoreTest, LookupsEditsAndTheImportersClashTest) {
  SnippetStore store(file);
  // Both snippets get the same shortcut on purpose. The store accepts this, and the lookup returns
  // the earlier one.
  const Snippet a = *store.add(QStringLiteral("A"), QStringLiteral("Aa"), QStringLiteral("one"), QStringLiteral("ctrl+opt+a"));
  const Snippet b = *store.add(QStringLiteral("B"), QStringLiteral("bb"), QStringLiteral("two"), QStringLiteral("ctrl+opt+a"));
  EXPECT_EQ(store.snippetWithHotKey(QStringLiteral("ctrl+opt+a")), a);
  EXPECT_EQ(store.snippetWithHotKey(QStringLiteral("ctrl+opt+b")), std::nullopt);

  // "AA" differs from the stored "Aa" in letter case alone and still counts as taken. The outcome
  // carries the snippet that holds the trigger.
  const SnippetStore::AddOutcome clash = store.addUnlessTriggerTaken(QStringLiteral("C"), QStringLiteral("AA"), QStringLiteral("x"));
  EXPECT_FALSE(clash.added);
  EXPECT_EQ(clash.clash, a);
  const SnippetStore::AddOutcome free = store.addUnlessTriggerTaken(QStringLiteral("D"), QStringLiteral("dz"), QStringLiteral("y"));
  ASSERT_TRUE(free.added);
  EXPECT_FALSE(free.clash);
  EXPECT_EQ(store.items().last(), *free.added);

  // The edit also tries to change the identifier. Finding the snippet under its old one just below
  // shows that the store keeps it, so references held elsewhere stay valid.
  EXPECT_EQ(store.update(b.id, [](Snippet& s) {
    s.name = QStringLiteral("B2");
    s.id = QStringLiteral("stolen");
  }), StoreChange::changed);
  EXPECT_EQ(store.snippet(b.id)->name, "B2");
  EXPECT_EQ(store.update(QStringLiteral("nobody"), [](Snippet& s) { s.name.clear(); }), StoreChange::unchanged);

  // The second removal finds nothing and says so. With the first holder gone, the shared shortcut
  // now leads to the other snippet.
  EXPECT_TRUE(store.remove(a.id));
  EXPECT_FALSE(store.remove(a.id));
  EXPECT_EQ(store.snippetWithHotKey(QStringLiteral("ctrl+opt+a"))->id, b.id);
  store.flush();
  EXPECT_EQ(store.lastSave(), SnippetStore::Save::written);
  EXPECT_EQ(SnippetStore(file).items(), store.items());
}
}  // namespace
