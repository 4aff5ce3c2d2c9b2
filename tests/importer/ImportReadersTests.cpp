// The two readers over small export files written here, the property-list reader and the
// archive unpacker with hostile inputs.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariantMap>

#include "importer/ImportFixtures.h"
#include "importer/Importer.h"
#include "importer/PropertyList.h"
#include "importer/ZipArchive.h"
#include "snippets/SnippetStore.h"
#include "support/TestEnvironment.h"

namespace {
using Case = ImportItem::Outcome::Case;

// "$today" in an expected note stands for what {date} types today.
QStringList withToday(QStringList notes) {
  // Asking the store itself for the date lets the expectation follow the short date format of the
  // machine that runs the tests, so no format is written into the cases.
  const QString today = SnippetStore::expand(QStringLiteral("{date}"), QDateTime::currentDateTime(), QString()).text;
  // Notes without the marker pass through unchanged, so a whole list can be handed over whether or
  // not it mentions a date.
  for (QString& note : notes) note.replace(QStringLiteral("$today"), today);
  return notes;
}

// Folds the case and its text into one string, so a table row can state both and a failed
// comparison prints both. The prefix keeps cases apart that carry the same text.
QString outcomeText(const ImportItem& item) {
  // There is no default label, so a compiler that checks switches over enums can point here when a
  // case is added. The empty return below is for a value outside the listed cases.
  switch (item.outcome.which) {
    case Case::add: return QStringLiteral("add");
    case Case::duplicate: return QStringLiteral("clash: ") + item.outcome.text;
    case Case::alreadyHere: return QStringLiteral("here: ") + item.outcome.text;
    case Case::cannot: return QStringLiteral("cannot: ") + item.outcome.text;
    case Case::noRoom: return QStringLiteral("no room: ") + item.outcome.text;
  }
  return {};
}

// ---- Raycast snippets ----

struct SnippetCase {
  // Passed in as the snippet's text and also expected back as its content, for refused snippets
  // too.
  const char* text;
  const char* keyword;
  // Written in the form outcomeText gives, such as "add" or "cannot: " followed by the reason.
  const char* outcome;
  // Compared as a whole list, so an extra note, a missing one or a changed order fails the case.
  // $today is filled in when the test runs.
  QStringList notes;
  // GoogleTest finds this friend through the argument's type and names a failing case by its text,
  // where it would otherwise print the raw bytes of the struct.
  friend void PrintTo(const SnippetCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }
};

class RaycastSnippet : public ::testing::TestWithParam<SnippetCase> {};

TEST_P(RaycastSnippet, KeepsWhatBrevaneFillsInAndRefusesTheRest) {
  const SnippetCase& c = GetParam();
  const ImportItem item = Importer::raycastSnippet(QStringLiteral("Sig"), QString::fromUtf8(c.text), QString::fromUtf8(c.keyword));
  EXPECT_EQ(outcomeText(item), QString::fromUtf8(c.outcome));
  EXPECT_EQ(item.notes, withToday(c.notes));
  EXPECT_EQ(item.content, QString::fromUtf8(c.text));  // never changed on the way in
}

// Braces are refused when they hold a Raycast placeholder that has no counterpart: {Selection} is
// caught despite its capital, and the message repeats it as written. {weather} and {a, line feed,
// } are plain text to the reader, so that snippet is added without a note. Two unsupported
// placeholders give one outcome that lists both in the order they occur. A missing keyword is no
// reason to refuse, since a trigger is made from the name.
INSTANTIATE_TEST_SUITE_P(
    Placeholders, RaycastSnippet,
    ::testing::Values(
        SnippetCase{"Hi {clipboard} at {time}", "hi", "add", {}},
        SnippetCase{"{clipboard | uppercase} and {uuid}", "x",
                    "cannot: it uses {clipboard | uppercase}, {uuid}, which Brevane cannot fill in", {}},
        SnippetCase{"{Selection}", "x", "cannot: it uses {Selection}, which Brevane cannot fill in", {}},
        SnippetCase{"{weather} {a\n}", "x", "add", {}},
        SnippetCase{"On {date}", "d", "add", {"{date} is written in this computer's short form, such as $today"}},
        SnippetCase{"no keyword", "", "add", {"trigger made from the name, because it had no keyword"}}));

// ---- Raycast quicklinks ----

struct QuicklinkCase {
  const char* name;
  const char* link;
  const char* openWith;
  const char* outcome;
  // For an accepted link this is the translated address. For a refused one it is the link as it
  // came in, so the user can still recognise it.
  const char* content;
  // Empty for the refused rows: a keyword is made only for a link that can be added.
  const char* keyword;
  QStringList notes;
  friend void PrintTo(const QuicklinkCase& c, std::ostream* os) { *os << '"' << c.link << '"'; }
};

class RaycastQuicklink : public ::testing::TestWithParam<QuicklinkCase> {};

TEST_P(RaycastQuicklink, TypedArgumentsBecomeTheQuerySlot) {
  const QuicklinkCase& c = GetParam();
  const ImportItem item =
      Importer::raycastQuicklink(QString::fromUtf8(c.name), QString::fromUtf8(c.link), QString::fromUtf8(c.openWith));
  EXPECT_EQ(outcomeText(item), QString::fromUtf8(c.outcome));
  // The reader expands ~ to the home folder of whoever runs the tests, so the row holds $HOME and
  // it is replaced here.
  EXPECT_EQ(item.content, QString::fromUtf8(c.content).replace(QStringLiteral("$HOME"), QDir::homePath()));
  EXPECT_EQ(item.keyword, QString::fromUtf8(c.keyword));
  EXPECT_EQ(item.notes, c.notes);
}

// What counts is the number of separate values, not of slots. Route has the names from and to, and
// Mixed has one named and one unnamed argument, so both need two values and are refused. Twice has
// {argument} and {query}, which both stand for the one typed value, so its address ends up with
// {query} in two places. Made keywords are lower case, without spaces and cut to 12 characters:
// Search Docs gives searchdocs, and an empty name still gives untitledquic.
INSTANTIATE_TEST_SUITE_P(
    Arguments, RaycastQuicklink,
    ::testing::Values(
        QuicklinkCase{"Search Docs", "https://docs.example.com/?q={argument name=\"term\" default=\"qt\"}", "",
                      "add", "https://docs.example.com/?q={query}", "searchdocs",
                      {"the default value for what you type is not kept",
                       "keyword made from the name, as Raycast exports no aliases"}},
        QuicklinkCase{"Pick", "https://x.example/{argument options=\"a,b\"}", "Safari", "add", "https://x.example/{query}",
                      "pick",
                      {"the list of choices is not kept, so any value can be typed",
                       "opens in your default app rather than Safari",
                       "keyword made from the name, as Raycast exports no aliases"}},
        QuicklinkCase{"Route", "https://maps.example/{argument name=\"from\"}/{argument name=\"to\"}", "",
                      "cannot: it asks for 2 separate values, and a Brevane quicklink takes one",
                      "https://maps.example/{argument name=\"from\"}/{argument name=\"to\"}", "", {}},
        QuicklinkCase{"Mixed", "https://m.example/{argument name=\"a\"}/{argument}", "",
                      "cannot: it asks for 2 separate values, and a Brevane quicklink takes one",
                      "https://m.example/{argument name=\"a\"}/{argument}", "", {}},
        QuicklinkCase{"Twice", "https://t.example/{argument}/{query}", "", "add", "https://t.example/{query}/{query}",
                      "twice", {"keyword made from the name, as Raycast exports no aliases"}},
        QuicklinkCase{"Sel", "https://s.example/{selection}", "",
                      "cannot: it uses {selection}, and a Brevane quicklink only fills in what you type",
                      "https://s.example/{selection}", "", {}},
        QuicklinkCase{"Notes", "notes/today", "", "cannot: notes/today is not an address Brevane can open", "notes/today",
                      "", {}},
        // A path becomes a file address; any address with a scheme is taken, as it is.
        QuicklinkCase{"Docs", "~/Documents", "", "add", "file://$HOME/Documents", "docs",
                      {"the path became a file address", "keyword made from the name, as Raycast exports no aliases"}},
        QuicklinkCase{"Abs", "/srv/shared notes", "", "add", "file:///srv/shared%20notes", "abs",
                      {"the path became a file address", "keyword made from the name, as Raycast exports no aliases"}},
        QuicklinkCase{"Mail", "mailto:team@example.org?subject={argument}", "", "add",
                      "mailto:team@example.org?subject={query}", "mail",
                      {"keyword made from the name, as Raycast exports no aliases"}},
        QuicklinkCase{"Run", "javascript:alert(1)", "", "add", "javascript:alert(1)", "run",
                      {"keyword made from the name, as Raycast exports no aliases"}},
        QuicklinkCase{"", "https://e.example/", "", "add", "https://e.example/", "untitledquic",
                      {"keyword made from the name, as Raycast exports no aliases"}}));

// ---- Raycast files ----

class ImportFiles : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so the folder is asked for again before
  // every test body.
  void SetUp() override { folder = TestEnvironment::makeFolder(QStringLiteral("imports")); }
  // Gives back the path of the written file, so a call can stand directly in the argument of a
  // reader.
  QString write(const QString& name, const QByteArray& bytes) { return TestEnvironment::writeFile(folder + u'/' + name, bytes); }
  QString folder;
};

// One plan is passed to five reads and collects their problems in call order, which is what the
// indexes below rely on. Five files give four problems because an empty array is a valid export
// with nothing in it: it adds neither an item nor a problem.
TEST_F(ImportFiles, RaycastFilesThatCannotBeUsedSaySoOnce) {
  ImportPlan plan;
  // The bytes would pass as a list with one snippet, so the refusal has to come from the file
  // name. Its ending is written in mixed case here.
  Importer::readRaycast(write(QStringLiteral("all.RayConfig"), "[{\"text\":\"a\"}]"), plan);
  Importer::readRaycast(write(QStringLiteral("object.json"), "{\"text\":\"a\"}"), plan);
  Importer::readRaycast(write(QStringLiteral("broken.json"), "[{"), plan);
  Importer::readRaycast(folder + QStringLiteral("/missing.json"), plan);
  Importer::readRaycast(write(QStringLiteral("empty.json"), "[]"), plan);
  EXPECT_TRUE(plan.items.isEmpty());
  // An assertion that stops the test, because the lines after it index into the list.
  ASSERT_EQ(plan.problems.size(), 4);
  EXPECT_TRUE(plan.problems[0].startsWith(QStringLiteral("all.RayConfig is Raycast's full settings export.")));
  EXPECT_EQ(plan.problems[1], QStringLiteral("object.json is not a Raycast snippets or quicklinks export. In Raycast, run "
                                             "Export Snippets or Export Quicklinks and choose the file it makes."));
  EXPECT_TRUE(plan.problems[2].startsWith(QStringLiteral("broken.json is not a Raycast")));
  EXPECT_EQ(plan.problems[3], QStringLiteral("missing.json could not be opened."));
}

// Each array element yields an item, even the number 3, so nothing in the export disappears
// silently. An element without a usable name is called by its place, counted from one over the
// whole array: index 2 becomes Item 3.
TEST_F(ImportFiles, RaycastElementsThatAreNeitherSnippetNorLinkAreNamedByPlace) {
  ImportPlan plan;
  Importer::readRaycast(
      write(QStringLiteral("snippets.json"),
            "[{\"name\":\"A\",\"text\":\"a\",\"keyword\":\"a\"},{\"name\":\"L\",\"link\":\"https://l.example/{query}\"},3,"
            "{\"name\":\"\"},{\"name\":\"Odd\",\"text\":5}]"),
      plan);
  ASSERT_EQ(plan.items.size(), 5);
  EXPECT_EQ(plan.items[2].name, QStringLiteral("Item 3 in snippets.json"));
  EXPECT_EQ(outcomeText(plan.items[2]), QStringLiteral("cannot: it is not a snippet or a quicklink"));
  EXPECT_EQ(plan.items[3].name, QStringLiteral("Item 4 in snippets.json"));
  // The text is there but is the number 5, and a value that is not a string counts as no text at
  // all. The element has a name, so it is refused under that name.
  EXPECT_EQ(outcomeText(plan.items[4]), QStringLiteral("cannot: it has neither snippet text nor a link"));
  // The kind is decided per element by its fields, so snippets and quicklinks may be mixed in one
  // file.
  EXPECT_EQ(plan.items[1].kind, ImportItem::Kind::quicklink);
}

TEST_F(ImportFiles, AnExportLargerThanTheCapIsRefusedUnread) {
  ImportPlan plan;
  QFile big(folder + QStringLiteral("/big.json"));
  ASSERT_TRUE(big.open(QIODevice::WriteOnly));
  // Resizing makes the file long without building its content in memory. One byte above the cap is
  // the smallest size that must be refused.
  ASSERT_TRUE(big.resize(Importer::maxFileBytes + 1));
  big.close();
  Importer::readRaycast(big.fileName(), plan);
  // The file holds no JSON, so a reader that parsed it first would report that it is not a Raycast
  // export. Getting the size message instead shows that the size is checked before the content.
  EXPECT_EQ(plan.problems, QStringList{QStringLiteral("big.json is larger than any Raycast export Brevane reads.")});
}

TEST_F(ImportFiles, SnippetNamesAndTriggersAreHeldToTheEditorsRule) {
  // An export as another program might write it: a name of a whole page, names and triggers with
  // line feeds, tabs and spaces, and a trigger far longer than any typed one.
  const QString page(100000, u'n');
  QJsonArray elements;
  // Each call appends one element with the same body, so the items differ only by name and trigger
  // and keep the order of these calls. The indexes further down depend on that order.
  const auto snippet = [&](const QString& name, const QString& keyword) {
    elements.append(QJsonObject{{"name", name}, {"text", "body"}, {"keyword", keyword}});
  };
  snippet(page, "page");
  snippet(QStringLiteral("  Two\nlines\t"), QStringLiteral("two"));
  snippet(QStringLiteral("Fed"), QStringLiteral("a\nb"));
  snippet(QStringLiteral("Tabbed"), QStringLiteral("a\tb"));
  snippet(QStringLiteral("Spaced"), QStringLiteral("my sig"));
  // The bell character is a control character but not white space, so it reaches the second of the
  // two character rules and gets its own message.
  snippet(QStringLiteral("Bell"), QStringLiteral("a") + QChar(0x07) + u'b');
  // A pair around the limit: 33 characters are one too many, and 32 are the longest trigger that
  // is still taken.
  snippet(QStringLiteral("Long"), QString(33, u't'));
  snippet(QStringLiteral("Longest"), QString(32, u't'));
  ImportPlan plan;
  Importer::readRaycast(write(QStringLiteral("snippets.json"), QJsonDocument(elements).toJson()), plan);
  ASSERT_EQ(plan.items.size(), 8);

  // A name that is too long is shortened and noted, and the snippet is still added. Triggers are
  // treated differently: a bad one refuses the item, since a silently changed trigger would not be
  // what the user types.
  EXPECT_EQ(plan.items[0].name, QString(SnippetRules::kLongestName, u'n'));
  EXPECT_EQ(plan.items[0].notes, QStringList{"name cut to its first 100 characters"});
  EXPECT_EQ(outcomeText(plan.items[0]), QStringLiteral("add"));
  // Space at both ends is dropped and the line feed inside becomes a single space. Such tidying is
  // not reported, hence the empty notes.
  EXPECT_EQ(plan.items[1].name, QStringLiteral("Two lines"));
  EXPECT_TRUE(plan.items[1].notes.isEmpty());
  // Pairs of an index into plan.items and the expected outcome. Index 2 is the Fed snippet, whose
  // trigger holds a line feed, and index 6 is the one with 33 characters.
  const std::pair<qsizetype, const char*> refused[] = {
      {2, "cannot: its trigger holds white space, and a trigger is typed as one word"},
      {3, "cannot: its trigger holds white space, and a trigger is typed as one word"},
      {4, "cannot: its trigger holds white space, and a trigger is typed as one word"},
      {5, "cannot: its trigger holds a control character, which cannot be typed"},
      {6, "cannot: its trigger is longer than 32 characters"},
  };
  // The index is streamed into the message because the first three rows expect the same text and
  // could not be told apart otherwise.
  for (const auto& [index, outcome] : refused) EXPECT_EQ(outcomeText(plan.items[index]), QString::fromUtf8(outcome)) << index;
  EXPECT_EQ(outcomeText(plan.items[7]), QStringLiteral("add"));

  // A collection's affixes make the trigger that is checked; a made trigger always passes.
  const ImportItem spaced = Importer::alfredSnippet(QStringLiteral("Sig"), QStringLiteral("Best"), QStringLiteral("sig"), {"; ", ""});
  EXPECT_EQ(outcomeText(spaced), QStringLiteral("cannot: its trigger holds white space, and a trigger is typed as one word"));
  // With no keyword the trigger comes from the name. The 100000 letters are cut to 12, well under
  // the limit of 32, so a name of any length cannot make its own trigger too long.
  const ImportItem made = Importer::alfredSnippet(page + QStringLiteral(" tail"), QStringLiteral("Best"), QString(), {});
  EXPECT_EQ(made.keyword, QStringLiteral("nnnnnnnnnnnn"));
  EXPECT_EQ(outcomeText(made), QStringLiteral("add"));
}

// ---- Alfred snippets ----

struct AlfredCase {
  const char* text;
  const char* keyword;
  // Prefix first, then suffix, as they would come from the collection that holds the snippet.
  Importer::Affix affix;
  const char* outcome;
  const char* content;
  // The keyword after the affix is applied: sig with the prefix ; becomes ;sig.
  const char* trigger;
  QStringList notes;
  friend void PrintTo(const AlfredCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }
};

class AlfredSnippet : public ::testing::TestWithParam<AlfredCase> {};

// The name is the same for all rows, which is where the trigger signature in the last row comes
// from: Sig Nature in lower case without its space.
TEST_P(AlfredSnippet, TranslatesPlaceholdersAndTriggers) {
  const AlfredCase& c = GetParam();
  const ImportItem item =
      Importer::alfredSnippet(QStringLiteral("Sig Nature"), QString::fromUtf8(c.text), QString::fromUtf8(c.keyword), c.affix);
  EXPECT_EQ(outcomeText(item), QString::fromUtf8(c.outcome));
  EXPECT_EQ(item.content, QString::fromUtf8(c.content));
  EXPECT_EQ(item.keyword, QString::fromUtf8(c.trigger));
  EXPECT_EQ(item.notes, withToday(c.notes));
}

// Two Alfred forms are rewritten to Brevane's own: {date:short} becomes {date} and {clipboard:0}
// becomes {clipboard}, while {date:long} and {cursor} stay as they are. {clipboard:1} has no
// counterpart and is refused along with the others in its row; the content then stays as written
// and the keyword is kept. An affix is joined only to a keyword from the export. The last row has
// the prefix ; but its made trigger is plain signature.
INSTANTIATE_TEST_SUITE_P(
    Placeholders, AlfredSnippet,
    ::testing::Values(
        AlfredCase{"{date:short} {date:long} {cursor}", "d", {}, "add", "{date} {date:long} {cursor}", "d",
                   {"{date} is written in this computer's short form, such as $today"}},
        AlfredCase{"{clipboard:0} {Weather}", "c", {}, "add", "{clipboard} {Weather}", "c", {}},
        AlfredCase{"{clipboard:1} {isodate} {random:1,6} {snippet:sig}", "x", {},
                   "cannot: it uses {clipboard:1}, {isodate}, {random:1,6}, {snippet:sig}, which Brevane cannot fill in",
                   "{clipboard:1} {isodate} {random:1,6} {snippet:sig}", "x", {}},
        AlfredCase{"Best", "sig", {";", ""}, "add", "Best", ";sig", {"trigger includes the collection's prefix ;"}},
        AlfredCase{"Best", "sig", {",", ","}, "add", "Best", ",sig,",
                   {"trigger includes the collection's prefix , and suffix ,"}},
        AlfredCase{"Best", "", {";", ""}, "add", "Best", "signature",
                   {"trigger made from the name, because it had no keyword"}}));

TEST(AlfredSearches, CustomSearchesAndShareLinks) {
  // The rows use QString rather than the char pointers of the tables above, so they can be
  // compared and passed on without conversion.
  struct Row {
    QString name, keyword, url;
    bool plusSpaces, enabled;
    QString outcome, madeKeyword;
  };
  // A search that is turned off still yields an item with its keyword, so the user sees why it was
  // left out. {query} alone is refused because nothing in front of it gives a scheme, while mailto
  // and irc addresses are accepted like web ones. An empty keyword is made from the name, so Plus
  // gives plus.
  const QList<Row> rows{
      {"", "gh", "https://github.com/search?q={query}", false, true, "add", "gh"},
      {"Off", "off", "https://o.example/{query}", false, false, "cannot: it is turned off in Alfred, so it is left out", "off"},
      {"Alone", "a", "{query}", false, true, "cannot: {query} is not an address Brevane can open", "a"},
      {"Vars", "v", "https://v.example/{var:x}", false, true,
       "cannot: it uses {var:x}, and a Brevane quicklink only fills in {query}", "v"},
      {"Plus", "", "https://p.example/?q={query}", true, true, "add", "plus"},
      {"Mail", "m", "mailto:{query}@example.org", false, true, "add", "m"},
      {"Chat", "c", "irc://irc.example.org/{query}", false, true, "add", "c"},
  };
  for (const Row& r : rows) {
    const ImportItem item = Importer::alfredCustomSearch(r.name, r.keyword, r.url, r.plusSpaces, r.enabled);
    EXPECT_EQ(outcomeText(item), r.outcome) << r.url.toStdString();
    EXPECT_EQ(item.keyword, r.madeKeyword);
    // A search without a name takes its keyword as the name, as the gh row shows.
    EXPECT_EQ(item.name, r.name.isEmpty() ? r.keyword : r.name);
  }

  // A link has five parts divided by slashes: name, keyword, encoding, space handling and address.
  // The first is percent-encoded and stands after ordinary words. The second has a plain address
  // with slashes of its own, so everything after the fourth slash must be kept together. The third
  // has too few parts and is dropped without an item, which leaves two.
  const QList<ImportItem> links = Importer::alfredShareLinks(QStringLiteral(
      "see alfred://customsearch/Git%20Hub/gh/utf8/nospace/https%3A%2F%2Fgithub.com%2Fsearch%3Fq%3D%7Bquery%7D\n"
      "alfred://customsearch/Wiki/w/utf8/plus/https://en.wikipedia.org/w/index.php?search={query} "
      "alfred://customsearch/four/parts/only"));
  ASSERT_EQ(links.size(), 2);
  EXPECT_EQ(links[0].name, QStringLiteral("Git Hub"));
  EXPECT_EQ(links[0].content, QStringLiteral("https://github.com/search?q={query}"));
  EXPECT_TRUE(links[0].notes.isEmpty());
  EXPECT_EQ(links[1].content, QStringLiteral("https://en.wikipedia.org/w/index.php?search={query}"));
  EXPECT_EQ(links[1].notes.size(), 1);  // sent with plus signs
}

// ---- Alfred picks ----

QByteArray snippetJson(const char* name, const char* text, const char* keyword) {
  // The shape of one exported snippet: an outer alfredsnippet object around the name, the text and
  // the keyword. Building it through QJsonDocument takes care of escaping, which the text with a
  // line feed needs.
  return QJsonDocument(QJsonObject{{"alfredsnippet", QJsonObject{{"name", name}, {"snippet", text}, {"keyword", keyword}}}})
      .toJson();
}

QByteArray xmlPlist(const QString& body) {
  // The body goes in as it stands, so callers must pass well-formed XML with any special
  // characters already escaped.
  return QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">") +
         body.toUtf8() + "</plist>";
}

TEST_F(ImportFiles, AnAlfredArchiveIsReadWithItsPrefixAndLeavesNothingBehind) {
  const QString archive = folder + QStringLiteral("/Work.alfredsnippets");
  // b.json is stored before a.json on purpose, so the item order checked below cannot simply be
  // the order in the archive. notes.txt is passed over and reported neither as an item nor as a
  // problem.
  ASSERT_TRUE(ImportFixtures::writeZip(
      archive, {{"info.plist", xmlPlist("<dict><key>snippetkeywordprefix</key><string>;</string></dict>")},
                {"b.json", snippetJson("Sig", "Best,\n{cursor}", "sig")},
                {"a.json", snippetJson("Today", "{date:short}", "")},
                {"notes.txt", "not a snippet"}}));
  // Listed before the import and compared afterwards, so a folder that was already there does not
  // count as left behind by this read.
  const QStringList before = QDir(QDir::tempPath()).entryList({"brevane-import-*"}, QDir::Dirs);
  ImportPlan plan;
  Importer::readAlfred(archive, plan);
  EXPECT_TRUE(plan.problems.isEmpty()) << plan.problems.join(u'\n').toStdString();
  ASSERT_EQ(plan.items.size(), 2);
  EXPECT_EQ(plan.items[0].name, QStringLiteral("Today"));  // a.json before b.json
  EXPECT_EQ(plan.items[0].keyword, QStringLiteral("today"));  // made keywords take no prefix
  EXPECT_EQ(plan.items[1].keyword, QStringLiteral(";sig"));
  EXPECT_EQ(QDir(QDir::tempPath()).entryList({"brevane-import-*"}, QDir::Dirs), before);
}

TEST_F(ImportFiles, AnArchiveWithAnEntryOutsideItsFolderIsRefusedAndWritesNothingThere) {
  struct Hostile {
    const char* entry;
    const char* outside;  // relative to the temporary folder
  };
  // Three ways to leave the folder: directly, after first going down one level, and with a
  // backslash as separator. In the second, a/.. cancels out and the remaining .. climbs one level
  // above the unpack folder.
  for (const Hostile& h : {Hostile{"../escaped.json", "escaped.json"}, Hostile{"a/../../up.json", "up.json"},
                           Hostile{"..\\back.json", "back.json"}}) {
    const QString archive = folder + QStringLiteral("/hostile.alfredsnippets");
    // The same archive name is used in each turn, so the previous file is taken away before the
    // next one is written.
    QFile::remove(archive);
    // The harmless entry comes first, so the test also shows that one bad entry refuses the
    // archive as a whole: ok.json does not become an item either.
    ASSERT_TRUE(ImportFixtures::writeZip(archive, {{"ok.json", snippetJson("Ok", "ok", "ok")},
                                                   {QString::fromUtf8(h.entry), snippetJson("Bad", "bad", "bad")}}));
    ImportPlan plan;
    Importer::readAlfred(archive, plan);
    EXPECT_TRUE(plan.items.isEmpty()) << h.entry;
    EXPECT_EQ(plan.problems, QStringList{QStringLiteral("hostile.alfredsnippets could not be unpacked. It may not be an "
                                                        "Alfred snippet collection.")});
    // Archives are unpacked into a folder directly inside the temporary one, so an entry that
    // climbs one level would land at this path.
    EXPECT_FALSE(QFileInfo::exists(QDir::tempPath() + u'/' + QString::fromUtf8(h.outside))) << h.entry;
    EXPECT_TRUE(QDir(QDir::tempPath()).entryList({"brevane-import-*"}, QDir::Dirs).isEmpty());
  }
  // The archive of the last turn is still on disk. Here it goes to the unpacker directly, which
  // returns no folder for it.
  EXPECT_FALSE(ZipArchive::unpack(folder + QStringLiteral("/hostile.alfredsnippets")).folder);
}

TEST_F(ImportFiles, LinkEntriesAreSkippedNeverMade) {
  const QString archive = folder + QStringLiteral("/links.zip");
  // For an entry of the link kind the data is the path it points to. The entry ends in .json like
  // a real snippet, so only its kind sets it apart.
  ASSERT_TRUE(ImportFixtures::writeZip(archive, {{"passwd.json", "/etc/passwd", ImportFixtures::ZipEntry::Kind::link},
                                                 {"sub/", {}, ImportFixtures::ZipEntry::Kind::folder},
                                                 {"sub/real.json", snippetJson("R", "r", "r")}}));
  const ZipArchive::Outcome out = ZipArchive::unpack(archive);
  // Stops the test on failure, since the lines below dereference the folder.
  ASSERT_TRUE(out.folder) << out.problem.toStdString();
  // Counts the link alone; the folder entry is unpacked and is not a skipped one.
  EXPECT_EQ(out.skipped, 1);
  EXPECT_FALSE(QFileInfo(*out.folder + QStringLiteral("/passwd.json")).exists());
  // Needed beside the check above it: exists() looks at a link's target and says false for a link
  // that leads nowhere, while isSymLink() sees the link itself.
  EXPECT_FALSE(QFileInfo(*out.folder + QStringLiteral("/passwd.json")).isSymLink());
  EXPECT_TRUE(QFileInfo(*out.folder + QStringLiteral("/sub/real.json")).isFile());
  // Removing the folder never follows a link planted inside it.
  const QString keep = TestEnvironment::writeFile(folder + QStringLiteral("/keep/precious.txt"), "keep me");
  // The link leads to a whole folder outside the unpacked tree. A removal that walked into it
  // would delete precious.txt, which is why the test ends by looking for that file.
  ASSERT_TRUE(QFile::link(folder + QStringLiteral("/keep"), *out.folder + QStringLiteral("/sub/link")));
  ZipArchive::removeTree(*out.folder);
  EXPECT_FALSE(QFileInfo::exists(*out.folder));
  EXPECT_TRUE(QFileInfo::exists(keep));
}

TEST_F(ImportFiles, AnArchiveThatUnpacksFarLargerThanItIsRefused) {
  const QString archive = folder + QStringLiteral("/bomb.alfredsnippets");
  // Zeros compress extremely well: 8 MB shrink to under 200 KB, a ratio above 40 to 1. The
  // assertion after this makes sure the fixture really compressed the entry, as the refusal rests
  // on that ratio.
  ASSERT_TRUE(ImportFixtures::writeZip(archive, {{"zeros.json", QByteArray(8 * 1024 * 1024, '\0')}}));
  ASSERT_LT(QFileInfo(archive).size(), 200 * 1024);
  const ZipArchive::Outcome out = ZipArchive::unpack(archive);
  EXPECT_FALSE(out.folder);
  EXPECT_EQ(out.problem, QStringLiteral("an entry packed more tightly than an export is"));
}

TEST_F(ImportFiles, APreferencesFolderSkipsWorkflowsAndReadsWebSearches) {
  const QString prefs = folder + QStringLiteral("/Alfred.alfredpreferences");
  TestEnvironment::writeFile(prefs + QStringLiteral("/snippets/Two/b.json"), snippetJson("B", "b", "b"));
  // The suffix belongs to the collection Two alone. Its snippet b gets the trigger b!, while a in
  // the collection One stays as it is.
  TestEnvironment::writeFile(prefs + QStringLiteral("/snippets/Two/info.plist"),
                             xmlPlist("<dict><key>snippetkeywordsuffix</key><string>!</string></dict>"));
  TestEnvironment::writeFile(prefs + QStringLiteral("/snippets/One/a.json"), snippetJson("A", "a", "a"));
  TestEnvironment::writeFile(prefs + QStringLiteral("/workflows/x/snippet.json"), snippetJson("W", "w", "w"));
  // QVariantMap keeps its keys sorted, so A-1 comes before B-2 although it is written second. B-2
  // has no enabled field and counts as turned on. C-3 is not a dictionary and is passed over
  // without an item.
  const QVariantMap sites{
      {"customSites",
       QVariantMap{{"B-2", QVariantMap{{"text", "Docs"}, {"keyword", "docs"}, {"url", "https://d.example/?q={query}"}}},
                   {"A-1", QVariantMap{{"text", "Off"}, {"keyword", "off"}, {"url", "https://o.example/{query}"},
                                       {"enabled", false}}},
                   {"C-3", QString("not a search")}}}};
  TestEnvironment::writeFile(prefs + QStringLiteral("/preferences/features/websearch/prefs.plist"),
                             ImportFixtures::binaryPlist(sites));
  ImportPlan plan;
  Importer::readAlfred(prefs, plan);
  QStringList seen;
  // Keyword and outcome are joined into one string per item, so a single comparison covers the
  // count, the order and the result. Snippets come first, by collection name, then the web
  // searches; the snippet under workflows must not show up.
  for (const ImportItem& item : plan.items) seen << item.keyword + u'=' + outcomeText(item);
  EXPECT_EQ(seen, (QStringList{"a=add", "b!=add", "off=cannot: it is turned off in Alfred, so it is left out", "docs=add"}));
}

// Alfred's web searches inside a preferences folder, all sharing one search with a long address:
// the property list is refused as a whole and the pick says it found nothing.
TEST_F(ImportFiles, AWebSearchListRepeatingOneLargeSearchIsRefused) {
  // The padding makes each decoded copy of this search more than 40000 characters long.
  const QVariantMap site{{"text", "Big"}, {"keyword", "big"}, {"url", "https://e.example/?q={query}&" + QString(40000, u'p')}};
  QVariantMap sites;
  // 300 searches under different keys but with equal content: decoded in full they come to about
  // 12 million characters.
  for (int i = 0; i < 300; ++i) sites.insert(QStringLiteral("S-%1").arg(i), site);
  const QString prefs = folder + QStringLiteral("/Alfred.alfredpreferences");
  // With equal values shared, the long search is stored once and referred to 300 times. That keeps
  // the file under 100 KB, so its size on disk gives no ground for refusing it.
  const QByteArray bytes = ImportFixtures::binaryPlist(QVariantMap{{"customSites", sites}}, ImportFixtures::Sharing::equalValues);
  ASSERT_LT(bytes.size(), 100 * 1024);
  TestEnvironment::writeFile(prefs + QStringLiteral("/preferences/features/websearch/prefs.plist"), bytes);
  ImportPlan plan;
  Importer::readAlfred(prefs, plan);
  EXPECT_TRUE(plan.items.isEmpty());
  EXPECT_EQ(plan.problems, QStringList{QStringLiteral("No Alfred snippets or custom web searches were found in "
                                                      "Alfred.alfredpreferences. Choose an exported .alfredsnippets "
                                                      "file, or your Alfred.alfredpreferences folder.")});
}

TEST_F(ImportFiles, AlfredPicksThatYieldNothingSaySo) {
  const QString sentence = QStringLiteral(
      "No Alfred snippets or custom web searches were found in %1. Choose an exported .alfredsnippets file, or your "
      "Alfred.alfredpreferences folder.");
  // The list type is spelled out because a nested braced list gives the loop nothing to deduce it
  // from. The three files are plain text, JSON without an alfredsnippet object, and the start of a
  // binary property list followed by bytes that do not form one.
  for (const auto& [name, bytes] : std::initializer_list<std::pair<QString, QByteArray>>{
           {"notes.txt", "nothing here"}, {"other.json", "{\"x\":1}"}, {"bad.plist", "bplist00garbage"}}) {
    ImportPlan plan;
    Importer::readAlfred(write(name, bytes), plan);
    EXPECT_EQ(plan.problems, QStringList{sentence.arg(name)});
  }
  ImportPlan plan;
  // A path that does not exist has a message of its own, so the user is not told to choose another
  // kind of file.
  Importer::readAlfred(folder + QStringLiteral("/gone.alfredsnippets"), plan);
  EXPECT_EQ(plan.problems, QStringList{QStringLiteral("gone.alfredsnippets could not be found.")});
  ImportPlan notZip;
  // PK is how a zip file begins, so this looks right by ending and by its first two bytes and
  // fails only when it is unpacked.
  Importer::readAlfred(write(QStringLiteral("fake.alfredsnippets"), "PK but not really"), notZip);
  EXPECT_EQ(notZip.problems.size(), 1);
  EXPECT_TRUE(notZip.problems[0].contains(QStringLiteral("could not be unpacked")));
}

// ---- Property lists ----

TEST(PropertyLists, BinaryAndXmlReadTheSameValues) {
  // One value for both formats, chosen for their differences: the accented letter cannot be stored
  // as a binary ASCII string, -3 needs its sign kept, and the list mixes a string with a number.
  const QVariantMap value{{"name", "Café"}, {"n", qint64(-3)}, {"on", true}, {"list", QVariantList{"a", qint64(7)}}};
  const auto binary = PropertyList::parse(ImportFixtures::binaryPlist(value));
  ASSERT_TRUE(binary);
  EXPECT_EQ(binary->toMap(), value);
  const auto xml = PropertyList::parse(xmlPlist(
      "<dict><key>name</key><string>Café</string><key>n</key><integer>-3</integer><key>on</key><true/>"
      "<key>list</key><array><string>a</string><integer>7</integer></array></dict>"));
  ASSERT_TRUE(xml);
  EXPECT_EQ(xml->toMap(), value);
}

TEST(PropertyLists, HostileInputsAreRefusedWithAReason) {
  QByteArray cyclic = ImportFixtures::binaryPlist(QVariantList{QVariantList{}});
  // Point the inner array's one reference slot at the outer array: [[outer]].
  {
    // The outer array is object 0 with one reference to object 1; make object 1 an array that
    // refers to object 0.
    const QByteArray inner = QByteArray::fromHex("a1") + QByteArray::fromHex("0000");
    // The search starts at 8 to step over the header bplist00. In this format a0 marks an array
    // with no elements, which is the inner one.
    const qsizetype at = cyclic.indexOf(QByteArray::fromHex("a0"), 8);
    ASSERT_GT(at, 0);
    // a0 becomes a1 00 00: an array with one element, whose two-byte reference names object 0. The
    // inner array is the last object and still starts at the same place, so the entries of the
    // offset table stay right and only the position of the table itself changes.
    cyclic.replace(at, 1, inner);
    // The offset table moved by two bytes; rebuild the trailer's table offset.
    const qsizetype trailer = cyclic.size() - 32;
    // The last 8 of the trailer's 32 bytes hold the position of the offset table, highest byte
    // first. They are read into a number, raised by the two added bytes and written back in the
    // same order.
    quint64 table = 0;
    for (int i = 0; i < 8; ++i) table = (table << 8) | uchar(cyclic[trailer + 24 + i]);
    table += 2;
    for (int i = 7; i >= 0; --i) cyclic[trailer + 24 + (7 - i)] = char((table >> (8 * i)) & 0xFF);
  }
  // Well-formed XML, so it has to be the 200 levels of nesting that get it refused.
  QString deep;
  for (int i = 0; i < 200; ++i) deep += QStringLiteral("<array>");
  for (int i = 0; i < 200; ++i) deep += QStringLiteral("</array>");
  // Only the first 40 bytes are kept, so the last 32 bytes are no longer the trailer a reader
  // expects there.
  const QByteArray truncated = ImportFixtures::binaryPlist(QVariantMap{{"a", "b"}}).left(40);
  QByteArray badOffsets = ImportFixtures::binaryPlist(QVariantMap{{"a", "b"}});
  // This is the lowest byte of the table position, which now points to 255 or beyond in a file
  // shorter than that.
  badOffsets[badOffsets.size() - 1] = char(0xFF);  // the table lies past the end
  // The last two inputs are a dictionary whose key has no value, and a header with other version
  // digits and too few bytes after it for a trailer.
  for (const QByteArray& input : {cyclic, xmlPlist(deep), truncated, badOffsets, QByteArray("<plist><dict><key>a</key></dict></plist>"),
                                  QByteArray("bplist01xxxxxxxx")}) {
    QString why;
    // The start of the input is printed in hex because most of these inputs are binary and would
    // garble the output.
    EXPECT_FALSE(PropertyList::parse(input, &why)) << input.left(60).toHex().toStdString();
    EXPECT_FALSE(why.isEmpty());
  }
  QString why;
  // Blanks would be refused for their content as well, so the exact reason is compared to show
  // that the size limit is what stopped them.
  EXPECT_FALSE(PropertyList::parse(QByteArray(PropertyList::maxBytes + 1, ' '), &why));
  EXPECT_EQ(why, QStringLiteral("larger than a property list may be"));
}

// The binary form names a value once and refers to it from anywhere; every reference decodes into
// a copy of its own. A small file repeating one long text must not grow into a huge value, while
// a file of the same decoded size that repeats nothing still reads.
TEST(PropertyLists, RepeatedReferencesCountAtTheirFullSizeEachTime) {
  const QString long100k(50 * 1024, u'x');  // 100 KB in the file, stored as UTF-16
  // Decoded in full this is 100 times 100 KB, about 10 MB, from a file of under 110 KB.
  const QVariantList repeated(100, long100k);
  const QByteArray shared = ImportFixtures::binaryPlist(repeated, ImportFixtures::Sharing::equalValues);
  ASSERT_LT(shared.size(), 110 * 1024);
  QString why;
  EXPECT_FALSE(PropertyList::parse(shared, &why));
  EXPECT_EQ(why, QStringLiteral("its shared values add up to more than a property list may hold"));

  QVariantList distinct;
  // The letters repeat after 26 strings, so the number at the end is what makes all 70 differ.
  // Together they come to about 7 MB, with nothing to share.
  for (int i = 0; i < 70; ++i) distinct << QString(50 * 1024, QChar(u'a' + i % 26)) + QString::number(i);
  const QByteArray plain = ImportFixtures::binaryPlist(distinct);
  // Makes sure the file is below the size limit, so that a failure to read it would point at the
  // count of decoded values.
  ASSERT_LT(plain.size(), PropertyList::maxBytes);
  const auto read = PropertyList::parse(plain, &why);
  ASSERT_TRUE(read) << why.toStdString();
  EXPECT_EQ(read->toList(), distinct);
  // Shared small values stay well within the count.
  const auto few = PropertyList::parse(ImportFixtures::binaryPlist(QVariantList(1000, QStringLiteral("same")),
                                                                   ImportFixtures::Sharing::equalValues));
  ASSERT_TRUE(few);
  // A thousand references to a four-letter text add up to very little, so it is the total size and
  // not the number of references that decides.
  EXPECT_EQ(few->toList().size(), 1000);
}
}  // namespace
