// Resolving and applying plans against stores over files of their own, the summary's texts and
// the session's rows.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "answers/QuicklinkStore.h"
#include "importer/ImportSession.h"
#include "importer/Importer.h"
#include "snippets/SnippetStore.h"
#include "support/TestEnvironment.h"

namespace {
using Case = ImportItem::Outcome::Case;

ImportItem snippet(const QString& name, const QString& trigger, const QString& body, bool made = false) {
  ImportItem item;
  item.kind = ImportItem::Kind::snippet;
  item.name = name;
  item.keyword = trigger;
  item.content = body;
  item.keywordWasMade = made;
  return item;
}

ImportItem quicklink(const QString& name, const QString& keyword, const QString& url, bool made = false) {
  ImportItem item = snippet(name, keyword, url, made);
  item.kind = ImportItem::Kind::quicklink;
  return item;
}

QString described(const ImportItem& item) { return item.keyword + u' ' + ImportSession::describe(item); }

class Plans : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("BREVANE_CONTROL", "1");
    folder = TestEnvironment::makeFolder(QStringLiteral("plans"));
    TestEnvironment::writeFile(folder + QStringLiteral("/snippets.json"),
                               R"([{"id":"S1","name":"Email signature","trigger":"sig","body":"Best","hotkey":"ctrl+cmd+s","pressReturn":true},
                                   {"id":"S2","name":"Date","trigger":"dd","body":"{date}","hotkey":"","pressReturn":false}])");
    TestEnvironment::writeFile(folder + QStringLiteral("/quicklinks.json"),
                               R"([{"id":"L1","name":"GitHub","keyword":"github","url":"https://github.com/search?q={query}"},
                                   {"id":"L2","name":"Google","keyword":"g","url":"https://www.google.com/search?q={query}"}])");
    snippets = std::make_unique<SnippetStore>(folder + QStringLiteral("/snippets.json"));
    links = std::make_unique<QuicklinkStore>(folder + QStringLiteral("/quicklinks.json"));
  }
  void TearDown() override { qunsetenv("BREVANE_CONTROL"); }
  Importer::Stores stores() { return {*snippets, *links}; }

  QString folder;
  std::unique_ptr<SnippetStore> snippets;
  std::unique_ptr<QuicklinkStore> links;
};

TEST_F(Plans, ResolveComparesKeywordsWithoutCaseAndAddressesExactly) {
  ImportPlan plan;
  plan.items = {quicklink("GH", "GH", "https://gh.example/{query}"),
                quicklink("Mine", "mine", "https://github.com/search?q={query}"),
                quicklink("Case", "case", "https://GitHub.com/search?q={query}"),
                quicklink("GitHub", "github", "https://one.example/{query}", true),
                quicklink("GitHub", "github", "https://two.example/{query}", true),
                snippet("Sig", "Sig", "one"),
                snippet("sig2", "sig", "two"),
                snippet("Date", "x", "{date}"),
                snippet("Other name", "dd", "{date}"),
                snippet("Gone", "", "", false)};
  plan.items.last().outcome = ImportItem::Outcome::cannot("it has neither snippet text nor a link");
  Importer::resolve(plan, stores());
  QStringList got;
  for (const ImportItem& item : plan.items) got << described(item);
  EXPECT_EQ(got, (QStringList{
                     "GH Will be added",
                     "github Already here as GitHub, skipped",
                     "case Will be added",
                     "github2 Will be added",
                     "github3 Will be added",
                     "Sig Clashes with Email signature already here, which is kept unless you choose to replace it",
                     "sig Cannot be brought across: it has the same trigger as an earlier item in this import",
                     "dd Already here as Date, skipped",
                     "dd Clashes with Date already here, which is kept unless you choose to replace it",
                     " Cannot be brought across: it has neither snippet text nor a link",
                 }));
}

// Typed, a trigger expands as soon as its last character is; so of two where one begins the
// other (as typed: case counts) only the shorter ever expands. Yet both are snippets to choose in
// the panel: such an item is added, as the snippet editor adds it, with the editor's sentence,
// whether the other is here already or earlier in the import, and the summary says how many. A
// trigger made from a name is one that overlaps none where one can be found: a number after it
// when only longer triggers begin with it, else the initials of the name's words.
TEST_F(Plans, ATriggerThatBeginsAnotherOrIsBegunByOneIsAddedWithTheEditorsSentence) {
  ImportPlan plan;
  plan.items = {snippet("Sign-off", "signoff", "Cheers,\nSam", true), snippet("Sigma", "sigma", "\u03c3"),
                snippet("Day", "d", "{date}"),  snippet("Note", "note", "n"), snippet("Notes", "notes", "ns"),
                snippet("No", "no", "no", true), snippet("Sigmund", "sigmund", "Freud", true),
                snippet("Shout", "SIGN", "LOUD"), quicklink("Signal", "sigx", "https://signal.example/{query}")};
  for (ImportItem& item : plan.items)
    if (item.keywordWasMade) item.notes << Importer::madeTriggerNote;
  Importer::resolve(plan, stores());
  QStringList got;
  for (const ImportItem& item : plan.items) got << described(item);
  EXPECT_EQ(got, (QStringList{
                     "so Will be added. Changed: trigger made from the initials of the name, because it had no keyword "
                     "and ;signoff could never expand beside ;sig",
                     "sigma Will be added. Sigma and Email signature can never both expand as they are typed: ;sigma "
                     "begins with ;sig, which expands as soon as it is typed, so ;sigma never can.",
                     "d Will be added. Day and Date can never both expand as they are typed: ;dd begins with ;d, which "
                     "expands as soon as it is typed, so ;dd never can.",
                     "note Will be added",
                     "notes Will be added. Notes and Note can never both expand as they are typed: ;notes begins with "
                     ";note, which expands as soon as it is typed, so ;notes never can.",
                     "no2 Will be added. Changed: trigger made from the name, because it had no keyword",
                     "sigmund Will be added. Sigmund and Email signature can never both expand as they are typed: "
                     ";sigmund begins with ;sig, which expands as soon as it is typed, so ;sigmund never can. Changed: "
                     "trigger made from the name, because it had no keyword",
                     "SIGN Will be added",
                     "sigx Will be added",
                 }));
  EXPECT_EQ(ImportSession::status(plan), "9 to add, 0 clash with items here, 0 already here, 0 cannot be brought across");
  // Day's ;d stops the Date here; Sigma, Notes and Sigmund are begun by shorter triggers.
  const ImportSummary summary = Importer::apply(plan, false, stores());
  EXPECT_EQ(summary.stopped, (QList<ImportItem::Stopped>{{"Date", ";dd", ";d"}}));
  EXPECT_EQ(summary.notExpanding, 3);
  EXPECT_EQ(summary.describe(),
            "Imported 8 snippets and 1 quicklink. Date (;dd) no longer expands as it is typed. The imported ;d expands "
            "as soon as it is typed, before ;dd is complete. It can still be chosen in the panel. 3 snippets just "
            "imported do not expand as they are typed. Shorter triggers begin theirs and expand first. They can be "
            "chosen in the panel.");
  QStringList triggers;
  for (const Snippet& s : snippets->items()) triggers << s.trigger + u'=' + s.body;
  EXPECT_EQ(triggers, (QStringList{"sig=Best", "dd={date}", "so=Cheers,\nSam", "sigma=\u03c3", "d={date}", "note=n",
                                   "notes=ns", "no2=no", "sigmund=Freud", "SIGN=LOUD"}));
}

// Of the snippets here, the import names each one its triggers stop from expanding as it is
// typed, in its import row and its result, once, with the trigger that expands first once the
// whole import is in. Letter case counts, as it does in typing.
TEST_F(Plans, EverySnippetHereThatStopsExpandingIsNamed) {
  const struct {
    const char* name;
    QList<ImportItem> items;
    QList<ImportItem::Stopped> stopped;
    QString changesHere;  // what the import row says after "Enter imports them. "
  } cases[] = {
      {"none", {snippet("Hello", "hi", "Hello")}, {}, "Nothing already here is changed"},
      {"one", {snippet("Si", "si", "S.")}, {{"Email signature", ";sig", ";si"}},
       "Email signature (;sig) will then no longer expand as it is typed"},
      {"two at once, and the import's own", {snippet("S", "s", "s"), snippet("Sig", "Sig", "x"), snippet("D", "d", "d"),
                                              snippet("Dee", "de", "e")},
       {{"Email signature", ";sig", ";s"}, {"Date", ";dd", ";d"}},
       "Email signature (;sig) and Date (;dd) will then no longer expand as they are typed"},
      {"then by a shorter one of the import", {snippet("Si", "si", "S."), snippet("S", "s", "s")},
       {{"Email signature", ";sig", ";s"}},
       "Email signature (;sig) will then no longer expand as it is typed"},
      {"letter case counts", {snippet("Shout", "SI", "S!")}, {}, "Nothing already here is changed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImportPlan plan;
    plan.items = c.items;
    Importer::resolve(plan, stores());
    EXPECT_EQ(plan.stopped(), c.stopped);
    const QList<SearchResult> rows = ImportSession::rows(plan);
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_TRUE(rows.first().subtitle.endsWith(QStringLiteral("Enter imports them. ") + c.changesHere))
        << rows.first().subtitle.toStdString();
  }
  // Applied, the result names them too, each in a row of its own.
  ImportPlan plan;
  plan.fileNames = {"export.json"};
  plan.items = {snippet("Si", "si", "S."), snippet("Sig", "Sig", "x")};
  Importer::resolve(plan, stores());
  const ImportSummary summary = Importer::apply(plan, false, stores());
  EXPECT_EQ(summary.stopped, (QList<ImportItem::Stopped>{{"Email signature", ";sig", ";si"}}));
  QStringList rows;
  for (const SearchResult& r : ImportSession::doneRows(plan, summary)) rows << r.id + " | " + r.title + " | " + r.subtitle;
  EXPECT_EQ(rows, (QStringList{
                      "import:done | Imported 1 snippet and 0 quicklinks from export.json | Kept 1 existing item "
                      "unchanged.  \u00b7  Enter closes",
                      "import:done:1 | Email signature (;sig) no longer expands as it is typed | The imported ;si expands "
                      "as soon as it is typed, before ;sig is complete. It can still be chosen in the panel.",
                  }));
}

// What a result says beyond its counts has rows of its own, each short enough to be read whole;
// the counts stay beside the headline.
TEST(ImportSummaryTexts, NotesFollowTheCountsInRowsOfTheirOwn) {
  ImportSummary summary;
  summary.snippetsAdded = 3;
  summary.keptExisting = 1;
  summary.notExpanding = 1;
  summary.problems = {"1 snippet was not imported, because Brevane keeps at most 64 MB of snippets. Delete snippets "
                      "you no longer need, or import a smaller file, and try again."};
  EXPECT_EQ(summary.details(),
            "1 snippet just imported does not expand as it is typed. A shorter trigger begins its trigger and expands "
            "first. It can be chosen in the panel. Kept 1 existing item unchanged. 1 snippet was not imported, because "
            "Brevane keeps at most 64 MB of snippets. Delete snippets you no longer need, or import a smaller file, and "
            "try again.");
  ImportPlan plan;
  plan.fileNames = {"a.json", "b.json"};
  QStringList rows;
  for (const SearchResult& r : ImportSession::doneRows(plan, summary)) rows << r.id + " | " + r.title + " | " + r.subtitle;
  EXPECT_EQ(rows, (QStringList{
                      "import:done | Imported 3 snippets and 0 quicklinks from 2 files | Kept 1 existing item "
                      "unchanged.  \u00b7  Enter closes",
                      "import:done:1 | 1 snippet just imported does not expand as it is typed | A shorter trigger begins "
                      "its trigger and expands first. It can be chosen in the panel.",
                      "import:done:2 | Some items were not imported | 1 snippet was not imported, because Brevane keeps "
                      "at most 64 MB of snippets. Delete snippets you no longer need, or import a smaller file, and try "
                      "again.",
                  }));
  summary.notExpanding = 2;
  EXPECT_EQ(summary.notes().first(),
            (ImportSummary::Note{"2 snippets just imported do not expand as they are typed",
                                 "Shorter triggers begin theirs and expand first. They can be chosen in the panel."}));
  // Return on any of them closes the panel.
  for (const char* id : {"import:done", "import:done:1", "import:done:2"}) {
    SearchResult r;
    r.id = QString::fromUtf8(id);
    EXPECT_TRUE(ImportSession::shared().activate(r)) << id;
    EXPECT_EQ(ImportSession::shared().returnTitle(r.id), QStringLiteral("Close")) << id;
  }
}

TEST_F(Plans, ApplyAddsKeepsOrReplacesAndKeepsTheStoredSnippetsOwnFields) {
  ImportPlan plan;
  plan.items = {snippet("Signature", "SIG", "Kind regards"), snippet("New", "new", "fresh"),
                quicklink("Google it", "G", "https://google.example/?q={query}"),
                quicklink("Docs", "docs", "https://docs.example/{query}")};
  Importer::resolve(plan, stores());
  const ImportSummary kept = Importer::apply(plan, false, stores());
  EXPECT_EQ(kept.describe(), QStringLiteral("Imported 1 snippet and 1 quicklink. Kept 2 existing items unchanged."));

  // The same plan again, replacing: what was added meanwhile is now already here.
  const ImportSummary replaced = Importer::apply(plan, true, stores());
  EXPECT_EQ(replaced.describe(), QStringLiteral("Imported 0 snippets and 0 quicklinks. Replaced 2 existing items. 2 items already here."));
  const auto s = snippets->snippet(QStringLiteral("S1"));
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, (Snippet{"S1", "Signature", "sig", "Kind regards", "ctrl+cmd+s", true}));
  const auto g = links->linkWithID(QStringLiteral("L2"));
  ASSERT_TRUE(g);
  EXPECT_EQ(g->keyword, QStringLiteral("g"));
  EXPECT_EQ(g->url, QStringLiteral("https://google.example/?q={query}"));
  EXPECT_EQ(g->name, QStringLiteral("Google it"));
}

TEST_F(Plans, ApplyChecksAgainWhatChangedSincePreview) {
  ImportPlan plan;
  plan.items = {snippet("Later", "later", "body"), quicklink("Fresh", "fresh", "https://f.example/{query}"),
                snippet("Sig", "sig", "text")};
  Importer::resolve(plan, stores());
  ASSERT_EQ(plan.additions().size(), 2);
  // Meanwhile the user adds the same trigger and keyword, and deletes the clashing snippet.
  snippets->add(QStringLiteral("Typed by hand"), QStringLiteral("LATER"), QStringLiteral("mine"));
  links->add(QStringLiteral("Mine"), QStringLiteral("Fresh"), QStringLiteral("https://mine.example/{query}"));
  ASSERT_TRUE(snippets->remove(QStringLiteral("S1")));
  const ImportSummary summary = Importer::apply(plan, false, stores());
  EXPECT_EQ(summary.snippetsAdded, 1);  // the signature, no longer clashing
  EXPECT_EQ(summary.keptExisting, 2);
  EXPECT_EQ(summary.replaced, 0);
  int later = 0;
  for (const Snippet& s : snippets->items()) later += s.trigger.compare(QStringLiteral("later"), Qt::CaseInsensitive) == 0;
  EXPECT_EQ(later, 1);
  EXPECT_EQ(links->link(QStringLiteral("fresh"))->url, QStringLiteral("https://mine.example/{query}"));
}

TEST_F(Plans, ASnippetStoreThatCouldNotReadItsFileTakesNothingAndSaysSo) {
  // Something that is no file of the user's stands at the path: the load fails and it stays.
  const QString locked = folder + QStringLiteral("/locked.json");
  ASSERT_TRUE(QDir().mkpath(locked));
  SnippetStore unreadable(locked);
  unreadable.items();
  ASSERT_TRUE(unreadable.loadFailed());
  ImportPlan plan;
  plan.items = {snippet("A", "a", "a"), snippet("B", "b", "b"), quicklink("Q", "q", "https://q.example/{query}")};
  const Importer::Stores mixed{unreadable, *links};
  Importer::resolve(plan, mixed);
  const ImportSummary summary = Importer::apply(plan, false, mixed);
  EXPECT_EQ(summary.snippetsAdded, 0);
  EXPECT_EQ(summary.quicklinksAdded, 1);
  EXPECT_EQ(summary.describe(),
            QStringLiteral("Imported 0 snippets and 1 quicklink. 2 snippets were not imported, because Brevane could not "
                           "read its snippets file and will not write over it. Quit Brevane, move that file away and try "
                           "again."));
}

// An import that would carry a store past its bound takes what fits and says what it left out,
// at the import, rather than writing a file the next start would not read.
TEST_F(Plans, ItemsBeyondAStoresBoundAreNotImportedAndTheSummarySaysSo) {
  const QString body(1500, u'b');
  SnippetStore small(folder + QStringLiteral("/small.json"), 4096);
  ImportPlan plan;
  plan.items = {snippet("A", "zqa", body), snippet("B", "zqb", body), snippet("C", "zqc", body), snippet("D", "zqd", body),
                quicklink("Q", "q", "https://q.example/{query}")};
  const Importer::Stores mixed{small, *links};
  Importer::resolve(plan, mixed);
  // The preview says what the bound will refuse.
  QStringList got;
  for (const ImportItem& item : plan.items) got << described(item);
  const QString refused = "Cannot be brought across: there is no room for it, as Brevane keeps at most 4096 bytes of snippets";
  EXPECT_EQ(got, (QStringList{"zqa Will be added", "zqb Will be added", "zqc " + refused, "zqd " + refused, "q Will be added"}));
  const ImportSummary summary = Importer::apply(plan, false, mixed);
  EXPECT_EQ(summary.snippetsAdded, 2);
  EXPECT_EQ(summary.quicklinksAdded, 1);
  EXPECT_EQ(summary.describe(),
            QStringLiteral("Imported 2 snippets and 1 quicklink. 2 snippets were not imported, because Brevane keeps at "
                           "most 4096 bytes of snippets. Delete snippets you no longer need, or import a smaller file, "
                           "and try again."));
  EXPECT_EQ(SnippetStore(folder + QStringLiteral("/small.json"), 4096).items(), small.items());
}

TEST(ImportTexts, SummaryKeywordsAndLists) {
  ImportSummary none;
  EXPECT_EQ(none.describe(), QStringLiteral("Imported 0 snippets and 0 quicklinks."));
  ImportSummary some;
  some.snippetsAdded = 1;
  some.quicklinksAdded = 1;
  EXPECT_EQ(some.describe(), QStringLiteral("Imported 1 snippet and 1 quicklink."));
  some.keptExisting = 2;
  some.alreadyHere = 1;
  some.unconvertible = 3;
  EXPECT_EQ(some.details(), QStringLiteral("Kept 2 existing items unchanged. 1 item already here. 3 items could not be brought across."));

  const std::pair<const char*, const char*> made[] = {
      {"Git Commit Message!", "gitcommitmes"}, {"\u2014", "imported"}, {"Caf\u00e9 2", "caf\u00e92"},
      {"Cafe\u0301 2", "caf\u00e92"}, {"", "imported"}};
  for (const auto& [name, keyword] : made) EXPECT_EQ(Importer::madeKeyword(QString::fromUtf8(name)), QString::fromUtf8(keyword)) << name;
  EXPECT_EQ(Importer::unique("github", {"github", "github2"}), QStringLiteral("github3"));
  EXPECT_EQ(Importer::unique("GitHub", {"other"}), QStringLiteral("GitHub"));
  const std::pair<const char*, const char*> initials[] = {
      {"Sign-off", "so"}, {"Today's date", "td"}, {"Caf\u00e9 au lait", "cal"}, {"  x ", "x"}, {"\u2014", ""}};
  for (const auto& [name, expected] : initials) EXPECT_EQ(Importer::initials(QString::fromUtf8(name)), QString::fromUtf8(expected)) << name;
  EXPECT_EQ(Importer::list({"{a}", "{b}", "{a}"}), QStringLiteral("{a}, {b}"));
  EXPECT_EQ(Importer::placeholders("{date} {a {b}} {x\ny} {}"), (QStringList{"date", "b", ""}));
}

// ---- The session's rows ----

TEST(ImportRows, APlanShowsRunReplaceProblemsAndItems) {
  ImportPlan plan;
  plan.source = ImportSource::raycast;
  plan.fileNames = {"snippets.json"};
  plan.items = {snippet("A", "a", "a"), snippet("B", "b", "b"), quicklink("Q", "q", "https://q"), snippet("Sig", "sig", "x")};
  plan.items[3].outcome = ImportItem::Outcome::duplicate("Email signature");
  plan.items[0].notes = {"{date} is written in this computer's short form, such as 10/5/26"};
  QStringList got;
  for (const SearchResult& r : ImportSession::rows(plan)) got << r.id + " | " + r.title + " | " + r.subtitle;
  EXPECT_EQ(got, (QStringList{
                     "import:run | Import 3 items from Raycast | 2 snippets and 1 quicklink  \u00b7  Enter imports them. "
                     "Nothing already here is changed",
                     "import:replace | Import and replace 1 existing item | Replaces the items here that share a keyword "
                     "with ones in the file",
                     "import:item:0 | Snippet: A  \u00b7  a  \u00b7  typed as ;a | Will be added. Changed: {date} is "
                     "written in this computer's short form, such as 10/5/26",
                     "import:item:1 | Snippet: B  \u00b7  b  \u00b7  typed as ;b | Will be added",
                     "import:item:2 | Quicklink: Q  \u00b7  q | Will be added",
                     "import:item:3 | Snippet: Sig  \u00b7  sig | Clashes with Email signature already here, which is "
                     "kept unless you choose to replace it",
                 }));
  EXPECT_EQ(ImportSession::status(plan), QStringLiteral("3 to add, 1 clash with items here, 0 already here, 0 cannot be brought across"));

  // With nothing new the first row says what the file holds instead, and that Return closes.
  ImportPlan onlyClash = plan;
  onlyClash.items = {plan.items[3]};
  const SearchResult nothing = ImportSession::rows(onlyClash).first();
  EXPECT_EQ(nothing.title, QStringLiteral("Nothing new to import from snippets.json"));
  EXPECT_EQ(nothing.subtitle, QStringLiteral("1 item clashes with an item here  \u00b7  Enter closes"));
  ImportPlan again = plan;
  for (ImportItem& item : again.items) item.outcome = ImportItem::Outcome::alreadyHere(item.name);
  again.items[1].outcome = ImportItem::Outcome::cannot("it uses {uuid}, which Brevane cannot fill in");
  again.items[2].outcome = ImportItem::Outcome::noRoom("there is no room for it, as Brevane keeps at most 16 MB of quicklinks");
  EXPECT_EQ(ImportSession::rows(again).first().subtitle,
            QStringLiteral("2 items already here, 2 items cannot be brought across  \u00b7  Enter closes"));

  // What Return does on each row, as the footer and the menu name it, follows the plan shown.
  ImportSession& session = ImportSession::shared();
  const struct {
    std::optional<ImportPlan> shown;
    const char* id;
    std::optional<QString> title;
  } returns[] = {
      {plan, "import:run", QStringLiteral("Import")},       {onlyClash, "import:run", QStringLiteral("Close")},
      {again, "import:run", QStringLiteral("Close")},       {std::nullopt, "import:run", QStringLiteral("Close")},
      {plan, "import:replace", QStringLiteral("Import and Replace")}, {plan, "import:done", QStringLiteral("Close")},
      {plan, "import:problem", QStringLiteral("Close")},    {plan, "import:problem:1", QString()},
      {plan, "import:item:0", QString()},                   {plan, "snippet:S1", std::nullopt},
  };
  for (const auto& r : returns) {
    session.current = r.shown;
    EXPECT_EQ(session.returnTitle(QString::fromUtf8(r.id)), r.title) << r.id;
  }
  // Return on a row that has nothing new closes the panel and imports nothing.
  session.current = again;
  SearchResult run;
  run.id = QStringLiteral("import:run");
  EXPECT_TRUE(session.activate(run));
  EXPECT_TRUE(session.current.has_value());
  session.current.reset();

  ImportPlan failed;
  failed.fileNames = {"a.json", "b.json"};
  failed.problems = {"a.json could not be opened.", "b.json could not be opened."};
  QStringList ids;
  for (const SearchResult& r : ImportSession::rows(failed)) ids << r.id;
  EXPECT_EQ(ids, (QStringList{"import:problem", "import:problem:1"}));
  EXPECT_EQ(ImportSession::status(failed), QStringLiteral("Nothing could be read from 2 files"));
}

TEST(ImportRows, CommandRowsFollowTheTypedText) {
  struct Query {
    const char* text;
    QStringList leading, trailing;
  };
  const QString raycast = QStringLiteral("command:import-raycast"), alfred = QStringLiteral("command:import-alfred");
  for (const Query& q : {Query{"imp", {raycast, alfred}, {}}, Query{"im", {}, {}}, Query{"alfred imp", {alfred}, {}},
                         Query{"ray", {raycast}, {}}, Query{"rayc", {raycast}, {raycast}},
                         Query{"Import from Raycast", {raycast}, {}}}) {
    QStringList leading, trailing;
    for (const SearchResult& r : ImportSession::commandResults(QString::fromUtf8(q.text))) leading << r.id;
    for (const SearchResult& r : ImportSession::trailingResults(QString::fromUtf8(q.text))) trailing << r.id;
    EXPECT_EQ(leading, q.leading) << q.text;
    EXPECT_EQ(trailing, q.trailing) << q.text;
  }
  EXPECT_EQ(ImportSession::commandRow(ImportSource::alfred).subtitle,
            QStringLiteral("Snippets and custom web searches from Alfred  \u00b7  Shows what will change first"));
}
}  // namespace
