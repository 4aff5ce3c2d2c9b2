// The navigation scopes, their rows and actions over readings put in place by the tests, and the
// inline rows over snapshots of our own making.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "frontapp/AppNavigation.h"
#include "frontapp/InlineNavigation.h"
#include "frontapp/WorkingApplication.h"
#include "search/MenuCache.h"

namespace {
// Checks navigation rows, status lines, labels, icons and activation outcomes against readings and
// snapshots built by hand. In the scope tests a MenuReading or WindowReading goes into the shared
// AppNavigation, then the scope is set, then update hands rows and a status to the present
// callback, which the fixture records. The inline tests pass a Snapshot straight to the static
// InlineNavigation functions, or install it in the shared object first. Rows carry a process
// number and an item number in their identifiers, and activate, label and icon work back from
// those, so the numbers used in a reading and in the expected identifiers must agree.
const QString kSep = QStringLiteral(" \u203a ");

// A command pressed in another process (through an element nobody touches).
MenuCommand command(const QStringList& path, int order, const QString& shortcut = {}, int32_t pid = 412) {
  // The default process 412 is the one the tests pass to setMenuReadingForTesting, and order
  // becomes the last number of a row's identifier. A command given another pid or order would no
  // longer be found under the identifiers the tests spell out.
  return MenuCommand{path, shortcut, order, MenuNode::accessibility(AXElement(), pid)};
}

// Process and order together identify the row, so two windows of one process need different
// orders. The title may be empty, which the rows have to cope with.
SwitchableWindow window(const QString& application, qint64 pid, const QString& title, qint64 order,
                        bool minimized = false, bool hidden = false) {
  SwitchableWindow w;
  w.application = application;
  w.pid = pid;
  w.title = title;
  w.order = order;
  w.minimized = minimized;
  w.applicationHidden = hidden;
  return w;
}

// Leaves complete and problem at their defaults; the status test relies on that to get a bare
// count with no added sentence.
MenuReading menus(const QList<MenuCommand>& commands) {
  MenuReading reading;
  reading.commands = commands;
  return reading;
}

// Leaves unanswered untouched, so no application is reported as having failed to answer.
WindowReading windowsOf(const QList<SwitchableWindow>& windows) {
  WindowReading reading;
  reading.windows = windows;
  return reading;
}

// Keeps the row order, so comparing two lists checks the sequence as well as the members.
QStringList ids(const QList<SearchResult>& rows) {
  QStringList out;
  for (const SearchResult& row : rows) out << row.id;
  return out;
}

// Sets nothing but the identifier and the kind, which forces label, icon and activate to find the
// item from the identifier. The kind is the same for window and menu rows here, so it cannot be
// what tells them apart.
SearchResult rowWithId(const QString& id) {
  SearchResult row;
  row.id = id;
  row.kind = ResultKind::command;
  return row;
}

class AppNavigationTest : public ::testing::Test {
 protected:
  // The objects reset here are shared by the whole process, so readings left by an earlier test
  // would otherwise show up in this one.
  void SetUp() override {
    nav().resetForTesting();
    WorkingApplication::shared().resetForTesting();
    MenuCache::shared().clear();
    // Takes the place of the panel: rows and status are stored for the test to inspect, and
    // returning true reports them as presented.
    nav().present = [this](const QList<SearchResult>& rows, const QString& status) {
      presented = rows;
      presentedStatus = status;
      return true;
    };
  }
  void TearDown() override {
    // The callback captures this fixture, while the AppNavigation it sits in outlives it. Left in
    // place, a later presentation would write into members that no longer exist.
    nav().present = nullptr;
    nav().resetForTesting();
    WorkingApplication::shared().resetForTesting();
  }
  static AppNavigation& nav() { return AppNavigation::shared(); }

  QList<SearchResult> presented;
  QString presentedStatus;
};

// A query is trimmed, compared without regard to case and needs three characters: "me" gives
// nothing where "men" finds the menus entry. It must begin a whole name, so "bar" fails although
// "Menu Bar" contains it, and "windows menu" fails because it begins no single name.
TEST(AppNavigationEntries, TheQueryNamesAnEntryByTheStartOfOneOfItsNames) {
  const struct {
    const char* query;
    QStringList expected;
  } cases[] = {
      {"me", {}},
      {"men", {"qc:nav:menus"}},
      {"win", {"qc:nav:windows"}},
      {"bar", {}},  // three characters match only at the start of a name
      {"item", {"qc:nav:menus"}},
      {"switcher", {"qc:nav:windows"}},
      {"  Menu Bar\t", {"qc:nav:menus"}},
      {"windows menu", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(AppNavigation::results(c.query)), c.expected) << c.query;
  const QList<SearchResult> menus = AppNavigation::results(QStringLiteral("menus"));
  ASSERT_EQ(menus.size(), 1);
  EXPECT_EQ(menus[0].title, "Search Menus");
  EXPECT_EQ(menus[0].subtitle, "Find and run any menu command in the app you were using");
  EXPECT_EQ(menus[0].score, 0);
}

// The last part of a menu path is the title and the whole path is the subtitle. Process 412 with
// order 37 gives the identifier ending in 412:37.
TEST_F(AppNavigationTest, MenuAndWindowRowsNameTheirItem) {
  nav().setMenuReadingForTesting(menus({command({"File", "Export", "PDF\u2026"}, 37)}), 412, "Safari");
  // The empty title with both flags set exercises the replacement title and both subtitle suffixes
  // in a single row.
  nav().setWindowReadingForTesting(windowsOf({window("Safari", 77, "", 0, true, true)}));
  const QList<SearchResult> menu = nav().menuRows();
  ASSERT_EQ(menu.size(), 1);
  EXPECT_EQ(menu[0].id, "qc:nav:menu:412:37");
  EXPECT_EQ(menu[0].title, "PDF\u2026");
  EXPECT_EQ(menu[0].subtitle, "File" + kSep + "Export" + kSep + "PDF\u2026");
  const QList<SearchResult> windows = nav().windowRows();
  ASSERT_EQ(windows.size(), 1);
  EXPECT_EQ(windows[0].id, "qc:nav:window:77:0");
  EXPECT_EQ(windows[0].title, "Untitled window");
  EXPECT_EQ(windows[0].subtitle, "Safari  \u00b7  Minimized  \u00b7  Hidden");
}

TEST_F(AppNavigationTest, AnEmptyFilterKeepsTheFirstTwoHundredInReadingOrder) {
  MenuReading reading;
  // 350 commands lie well past the cap of 200, so a result of 200 rows comes from the cut and not
  // from the reading running out.
  for (int i = 0; i < 350; ++i) reading.commands << command({"Menu", QStringLiteral("Item %1").arg(i)}, i);
  nav().setMenuReadingForTesting(reading, 412, "Safari");
  const QList<SearchResult> rows = nav().menuRows();
  ASSERT_EQ(rows.size(), 200);
  // Item n must sit at row n, which shows that the first 200 are kept, not some other 200. With
  // equal scores of 0, nothing but the reading order ranks them.
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(rows[i].id, QStringLiteral("qc:nav:menu:412:%1").arg(i));
    EXPECT_EQ(rows[i].score, 0);
  }
}

// The scope chooses the subtitle, and the scope together with an empty or non-empty filter chooses
// the title. An empty reading must still give one row, so the list is not left blank.
TEST_F(AppNavigationTest, NothingToListGivesOneMessageRow) {
  const struct {
    bool windows;
    const char* filter;
    const char* title;
    const char* subtitle;
  } cases[] = {
      {false, "zz", "No menu command matches zz", "Disabled commands are left out"},
      {false, "", "Notes has no menu commands to run", "Disabled commands are left out"},
      {true, "zz", "No open window matches zz", "Windows of every workspace are listed"},
      {true, "", "No open windows on any workspace", "Windows of every workspace are listed"},
  };
  for (const auto& c : cases) {
    // Put in place for the window cases too, where it goes unused; those rely on the reset in
    // SetUp having left no windows.
    nav().setMenuReadingForTesting({}, 412, "Notes");
    nav().scope = c.windows ? AppNavigation::Scope::windows : AppNavigation::Scope::menus;
    // Presents before it returns, so presented can be read on the next line without waiting.
    nav().update(c.filter);
    ASSERT_EQ(presented.size(), 1) << c.title;
    EXPECT_EQ(presented[0].id, "qc:nav:message");
    EXPECT_EQ(presented[0].title, c.title);
    EXPECT_EQ(presented[0].subtitle, c.subtitle);
  }
}

// The count comes from the reading, not from the rows shown: 214 commands are reported although an
// empty filter lists at most 200.
TEST_F(AppNavigationTest, StatusLinesCountWhatTheReadingHolds) {
  MenuReading many;
  // Items 0 to 2 are titled Copy and the other 211 Item, so the filter "copy" must report 3 of
  // 214.
  for (int i = 0; i < 214; ++i) many.commands << command({"File", i < 3 ? QStringLiteral("Copy %1").arg(i) : QStringLiteral("Item %1").arg(i)}, i);
  MenuReading cut = many;
  // An incomplete reading keeps its count and gains a sentence saying the list was cut short.
  cut.complete = false;
  const MenuReading one = menus({command({"Edit", "Undo"}, 0)});
  MenuReading failed;
  // A problem takes the place of the count altogether, so the status is this text word for word.
  failed.problem = QStringLiteral("Safari did not list any menu commands: the menu bar answered with no commands");
  // Singular or plural follows the total, not the number of matches: "0 of 1 command".
  const struct {
    MenuReading reading;
    const char* application;
    const char* filter;
    const char* status;
  } cases[] = {
      {many, "Safari", "", "214 commands in the menus of Safari"},
      {many, "Safari", "copy", "3 of 214 commands in the menus of Safari"},
      {one, "Notes", "", "1 command in the menus of Notes"},
      {one, "Notes", "zz", "0 of 1 command in the menus of Notes"},
      {cut, "Safari", "", "214 commands in the menus of Safari. Safari took too long to list the rest"},
      {failed, "Safari", "", "Safari did not list any menu commands: the menu bar answered with no commands"},
  };
  for (const auto& c : cases) {
    nav().setMenuReadingForTesting(c.reading, 412, c.application);
    nav().scope = AppNavigation::Scope::menus;
    nav().update(c.filter);
    // The status returned on request and the one handed to present must be the same text.
    EXPECT_EQ(nav().status(), c.status);
    EXPECT_EQ(presentedStatus, c.status);
  }

  WindowReading windows;
  for (int i = 0; i < 7; ++i) windows.windows << window("Finder", 10, QStringLiteral("Folder %1").arg(i), i);
  // Applications that did not answer are named after the count, so the user knows the seven
  // windows may not be all there are.
  windows.unanswered = QStringList{"Mail", "Xcode"};
  nav().setWindowReadingForTesting(windows);
  nav().scope = AppNavigation::Scope::windows;
  nav().update("");
  EXPECT_EQ(nav().status(), "7 open windows on all workspaces. No answer in time from Mail, Xcode");
}

TEST_F(AppNavigationTest, TheReportAndThePlaceholder) {
  // Checks just the opening lines of the report, in the state the reset leaves behind.
  EXPECT_TRUE(nav().describe().startsWith("scope: none\nopenedFromList: false\nloading: false\nfilter: ''\n"));
  // Process 456 owns two windows and comes first, yet the report must list each process once and
  // in ascending order: 123,456.
  nav().setWindowReadingForTesting(windowsOf({window("A", 456, "x", 0), window("B", 123, "y", 1), window("A", 456, "z", 2)}));
  EXPECT_TRUE(nav().describe().contains("\nwindowPids: 123,456\n"));
  nav().scope = AppNavigation::Scope::menus;
  // No menu reading is in place here, so the text speaks of "the app" without a name.
  EXPECT_EQ(nav().placeholder(), "Search the menus of the app");
  nav().scope = AppNavigation::Scope::windows;
  EXPECT_EQ(nav().placeholder(), "Search open windows by app or title");
}

TEST_F(AppNavigationTest, NoApplicationInFrontGivesTheMessageRowAtOnce) {
  // With no working application there is nothing to read, so enter must present the message before
  // returning and must not stay in the loading state. The scope is set all the same, and leave is
  // what empties it.
  nav().enter(AppNavigation::Scope::menus, false);
  ASSERT_EQ(presented.size(), 1);
  EXPECT_EQ(presented[0].title, "No application was in front when Brevane opened");
  EXPECT_EQ(presented[0].subtitle, "Open Brevane from the app whose menus you want");
  EXPECT_EQ(presentedStatus, "");
  EXPECT_FALSE(nav().loading());
  EXPECT_TRUE(nav().describe().startsWith("scope: menus\n"));
  nav().leave();
  EXPECT_FALSE(nav().scope);
}

TEST_F(AppNavigationTest, LabelsFollowTheCurrentReading) {
  // Number 4 has a shortcut, whose symbols are spelled out as key names; 5 is in the reading
  // without one and gets "Menu"; 6 is not in the reading and falls back to "Command". The entry
  // qc:nav:menus must not be taken for a menu row despite its similar beginning.
  nav().setMenuReadingForTesting(menus({command({"File", "Save As\u2026"}, 4, "\u21e7\u2318S"), command({"File", "Close"}, 5)}),
                                  412, "Notes");
  const struct {
    const char* id;
    const char* label;
  } cases[] = {
      {"qc:nav:menu:412:4", "Shift+Super+S"}, {"qc:nav:menu:412:5", "Menu"},     {"qc:nav:menu:412:6", "Command"},
      {"qc:nav:window:9:0", "Window"},        {"qc:nav:message", ""},             {"qc:nav:permission", ""},
      {"qc:nav:menus", "Command"},
  };
  for (const auto& c : cases) EXPECT_EQ(nav().label(rowWithId(c.id)), c.label) << c.id;
}

// A window row of the running test program gets a different symbol from one whose process is gone.
// The number 2147483000 fits a signed 32-bit integer but lies far above the largest process number
// Linux hands out, so no process can have it.
TEST_F(AppNavigationTest, IconsOfOurOwnAndOfProcessesThatAreGone) {
  const QString own = QString::number(QCoreApplication::applicationPid());
  const struct {
    QString id;
    const char* symbol;
  } cases[] = {
      {"qc:nav:menu:" + own + ":1", "filemenu.and.selection"},
      {"qc:nav:window:" + own + ":1", "macwindow"},
      {"qc:nav:menu:2147483000:1", "filemenu.and.selection"},
      {"qc:nav:window:2147483000:1", "macwindow.on.rectangle"},
      {"qc:nav:windows", "macwindow.on.rectangle"},
      {"qc:nav:menus", "filemenu.and.selection"},
  };
  for (const auto& c : cases) EXPECT_EQ(nav().icon(rowWithId(c.id)), ResultIcon::symbol(c.symbol)) << c.id.toStdString();
}

TEST_F(AppNavigationTest, ARowThatNamesNoItemOfTheReadingPressesNothing) {
  // With the permission granted, a press can be held back only by the failed lookup, which is what
  // this test is about.
  WorkingApplication::shared().isTrusted = [] { return true; };
  nav().setMenuReadingForTesting(menus({command({"File", "Save"}, 37)}), 412, "Notes");
  nav().scope = AppNavigation::Scope::menus;
  nav().update("");
  // Taken before the presses, because a stale row must leave the status line as it was.
  const QString status = nav().status();
  // No number, no such number, and a row of another process with a number this reading has.
  for (const char* id : {"qc:nav:menu:412:abc", "qc:nav:menu:412:9999", "qc:nav:menu:999:37", "qc:nav:message"}) {
    const QuickCommands::Outcome outcome = nav().activate(rowWithId(id));
    EXPECT_EQ(outcome.kind, QuickCommands::Outcome::Kind::stay) << id;
    EXPECT_EQ(outcome.status, status) << id;
  }
  // The initial text is still there, so none of the four rows was recorded as a run.
  EXPECT_EQ(nav().lastOutcome, "nothing run yet");
  EXPECT_EQ(WorkingApplication::shared().callsToOtherProcesses, 0);
}

TEST_F(AppNavigationTest, AnOwnMenuItemThatIsGoneIsNotPressed) {
  auto item = std::make_shared<AppKitMenuItem>();
  // An index of -1 stands for an item that has left its menu. The command keeps its node, so run
  // has to look at the item before pressing it.
  item->index = -1;
  const MenuCommand gone{{"File", "Close"}, {}, 0, MenuNode::appKit(item)};
  const QuickCommands::Outcome outcome = nav().run(gone);
  EXPECT_EQ(outcome.kind, QuickCommands::Outcome::Kind::stay);
  EXPECT_EQ(outcome.status, "That menu command is no longer available");
  // The user gets a general sentence, while lastOutcome keeps the full path of the command.
  EXPECT_EQ(nav().lastOutcome, "File" + kSep + "Close is no longer in the menu");
}

TEST_F(AppNavigationTest, AskingForThePermissionOpensNothingInATestRun) {
  // The row is recognised by its fixed identifier, with no reading in place. It stays open and
  // says what to do next.
  const QuickCommands::Outcome outcome = nav().activate(rowWithId("qc:nav:permission"));
  EXPECT_EQ(outcome.kind, QuickCommands::Outcome::Kind::stay);
  EXPECT_EQ(outcome.status, "Turn on Brevane in Accessibility, then open this again");
}

// ---- Inline rows ----------------------------------------------------------------------------

InlineNavigation::Snapshot inlineSnapshot(const QList<QStringList>& paths, const QList<SwitchableWindow>& windows = {}) {
  // Builds a snapshot whose commands are numbered by their position in paths, so the first becomes
  // qc:inline:menu:412:0.
  InlineNavigation::Snapshot s;
  for (qsizetype i = 0; i < paths.size(); ++i) s.commands << command(paths[i], int(i));
  // Worked out from the finished command list; adding commands after this would leave them without
  // their words.
  s.commandWords = InlineNavigation::words(s.commands);
  s.application = QStringLiteral("Notes");
  s.pid = 412;
  s.windows = windows;
  return s;
}

// Gives the titles in row order. Scores are not part of the list, so ranking shows only through
// position.
QStringList titlesAndScores(const QList<SearchResult>& rows) {
  QStringList out;
  for (const SearchResult& row : rows) out << row.title;
  return out;
}

TEST(InlineNavigationRows, CommandsMatchByTheStartsOfTheirOwnWords) {
  // Each query word must begin a word somewhere in the path, in any order, and at least one must
  // begin a word of the command's own title. So "file clo" finds Close through "clo", while "file"
  // alone finds nothing.
  const InlineNavigation::Snapshot s =
      inlineSnapshot({{"File", "Save"}, {"File", "Save As\u2026"}, {"File", "Close"}, {"Edit", "Copy"}});
  const struct {
    const char* query;
    QStringList titles;
  } cases[] = {
      {"save", {"Save", "Save As\u2026"}},  // score 3 each, menu order
      {"save as", {"Save As\u2026"}},       // "as" begins no word of File › Save
      {"as save", {"Save As\u2026"}},
      {"file clo", {"Close"}},             // an ancestor word counts only with a word of its own
      {"file", {}},
      {"sa", {}},                          // fewer than three characters
      {" ...", {}},                        // no words
      {"ave", {}},                         // letters inside a word never match
  };
  for (const auto& c : cases) EXPECT_EQ(titlesAndScores(InlineNavigation::rows(c.query, s)), c.titles) << c.query;
  const QList<SearchResult> rows = InlineNavigation::rows(QStringLiteral("save"), s);
  EXPECT_EQ(rows[0].id, "qc:inline:menu:412:0");
  EXPECT_EQ(rows[0].subtitle, "File" + kSep + "Save  \u00b7  Notes");
}

TEST(InlineNavigationRows, WindowsMatchByTheirTitleOnlyAndFollowTheCommands) {
  // Five titles or names begin a word with "report" among the windows, but Report Maker is an
  // application name and does not count. Titles without a word cannot match either. Of the four
  // that remain, Report 4 is dropped because at most three windows are listed.
  const InlineNavigation::Snapshot s = inlineSnapshot(
      {{"File", "Report Bug"}},
      {window("Pages", 7, "Quarterly Report", 0), window("Report Maker", 8, "Untitled", 1), window("Pages", 7, "", 2),
       window("Pages", 7, "\u2014\u2014", 3), window("Pages", 7, "Report 2", 4), window("Pages", 7, "Report 3", 5),
       window("Pages", 7, "Report 4", 6)});
  const QList<SearchResult> rows = InlineNavigation::rows(QStringLiteral("report"), s);
  EXPECT_EQ(titlesAndScores(rows), QStringList({"Report Bug", "Quarterly Report", "Report 2", "Report 3"}));
  EXPECT_EQ(rows[1].id, "qc:inline:window:7:0");
  EXPECT_EQ(rows[1].subtitle, "Pages");
}

// Words come out in lower case and break at anything that is neither letter nor digit: "PDF/A-2b"
// gives pdf, a and 2b, the digit and letter staying together. Accented letters count as letters.
TEST(InlineNavigationRows, WordsAreRunsOfLettersAndDigits) {
  EXPECT_EQ(InlineNavigation::words(QStringLiteral("Save As\u2026 PDF/A-2b")), QStringList({"save", "as", "pdf", "a", "2b"}));
  EXPECT_EQ(InlineNavigation::words(QStringLiteral("\u00c9diter \u2014 R\u00e9sum\u00e9")), QStringList({"\u00e9diter", "r\u00e9sum\u00e9"}));
  EXPECT_TRUE(InlineNavigation::words(QStringLiteral(" \u2026 ")).isEmpty());
}

TEST(InlineNavigationRows, ActivationLabelsAndIconsReadTheCurrentSnapshot) {
  InlineNavigation& inl = InlineNavigation::shared();
  // Holds command 0 of process 412 and window 0 of process 7; the identifiers refused below each
  // miss on the number, the process or the form.
  InlineNavigation::Snapshot s = inlineSnapshot({{"File", "Save"}}, {window("Pages", 7, "Report", 0)});
  s.commands[0].shortcut = QStringLiteral("\u2318S");
  inl.setSnapshotForTesting(s);
  // This object is not reset by a fixture, so its outcome is compared with the earlier value and
  // not with a fixed text.
  const QString before = inl.lastOutcome;
  for (const char* id : {"qc:inline:menu:412:9", "qc:inline:menu:413:0", "qc:inline:window:8:0", "qc:inline:menu:412:x"}) {
    const QuickCommands::Outcome outcome = inl.activate(rowWithId(id));
    EXPECT_EQ(outcome.kind, QuickCommands::Outcome::Kind::stay) << id;
    EXPECT_EQ(outcome.status, "That is no longer available") << id;
  }
  EXPECT_EQ(inl.lastOutcome, before);
  EXPECT_EQ(inl.label(rowWithId("qc:inline:menu:412:0")), "Super+S");
  // A menu number that is not in the snapshot still reads "Menu", unlike a scope row, which falls
  // back to "Command".
  EXPECT_EQ(inl.label(rowWithId("qc:inline:menu:412:5")), "Menu");
  EXPECT_EQ(inl.label(rowWithId("qc:inline:window:7:0")), "Window");
  const QString own = QString::number(QCoreApplication::applicationPid());
  // Neither row is in the snapshot, so the symbol has to come from the kind and process number in
  // the identifier.
  EXPECT_EQ(inl.icon(rowWithId("qc:inline:menu:" + own + ":0")), ResultIcon::symbol("filemenu.and.selection"));
  EXPECT_EQ(inl.icon(rowWithId("qc:inline:window:" + own + ":0")), ResultIcon::symbol("macwindow"));
  // The snapshot lives in a shared object and no TearDown runs for this suite, so the test clears
  // it by hand.
  inl.setSnapshotForTesting({});
}
}  // namespace
