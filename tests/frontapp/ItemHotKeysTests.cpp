// Item hot keys over the simulated hot-key service: which combinations are refused and with
// which sentence, the rollback when the system refuses a shortcut that passed its trial, which
// panel rows can carry a shortcut, and what a press reports under the control channel.
#include <gtest/gtest.h>

#include <QFile>
#include <QUrl>
#include <set>

#include "answers/LinkOpening.h"
#include "answers/QuicklinkStore.h"
#include "foundation/BrevaneSettings.h"
#include "foundation/Defaults.h"
#include "foundation/Testing.h"
#include "frontapp/ItemHotKeys.h"
#include "frontapp/ShortcutCommands.h"
#include "platform/x11/GlobalHotKeys.h"
#include "platform/files/WorkspaceIcons.h"
#include "platform/x11/HotKey.h"
#include "search/AppCatalog.h"
#include "snippets/SnippetHotKeys.h"
#include "snippets/SnippetStore.h"
#include "support/TestEnvironment.h"
#include "support/WaitFor.h"

namespace {
// Exercises ItemHotKeys over a simulated GlobalHotKeys service. The fixture fills a store with one
// entry, REPORT, adds a snippet and builds ItemHotKeys over that store; nothing is registered
// until reload or assign runs, so tests that need a live shortcut call reload first. Some tests
// then ask clash or assign about a combination, others turn a panel row into a target or call fire
// with a stored identifier and read the sentence it leaves in lastOutcome and describe. The
// service, settings, snippets, quicklinks, command registry and environment variables are shared
// by the process, so changes to them have to be undone or they reach later tests. The spec helper
// dereferences the parsed result and therefore takes only text that is a valid shortcut.
HotKeySpec spec(const char* text) { return *HotKeySpec::parse(QString::fromLatin1(text)); }

// The simulated service, except that the listed combinations are taken once (the trial) and
// refused with status 7 every time after.
class RefusingAfterTrial final : public GlobalHotKeys {
 public:
  // Takes key code and modifier pairs, the same two values registerHotKey receives, so a listed
  // combination is recognised whatever its signature or id.
  explicit RefusingAfterTrial(std::set<std::pair<uint32_t, uint32_t>> refused)
      : inner_(makeSimulated()), refused_(std::move(refused)) {}
  Registration registerHotKey(uint32_t keyCode, uint32_t modifiers, uint32_t signature, uint32_t id) override {
    // For a listed pair, insert succeeds the first time, so the call goes on to the simulated
    // service; the second time it fails and status 7 comes back with no reference. Pairs that are
    // not listed stop at count and are not remembered.
    if (refused_.count({keyCode, modifiers}) && !tried_.insert({keyCode, modifiers}).second) return {7, 0};
    return inner_->registerHotKey(keyCode, modifiers, signature, id);
  }
  // References come from inner_, so they go back to it. Releasing a combination does not take it
  // out of tried_, which is why the real registration after a trial is still refused.
  void unregisterHotKey(uint64_t ref) override { inner_->unregisterHotKey(ref); }
  // Gives no answer either way, so a refusal can only come to light through registerHotKey.
  std::optional<bool> heldByAnotherProgram(uint32_t, uint32_t) override { return std::nullopt; }
  bool isSimulated() const override { return true; }
  QString backendName() const override { return QStringLiteral("refusing"); }
  QStringList registrationsForTesting() const override { return inner_->registrationsForTesting(); }
  bool simulatePress(uint32_t k, uint32_t m) override { return inner_->simulatePress(k, m); }

 private:
  std::unique_ptr<GlobalHotKeys> inner_;
  std::set<std::pair<uint32_t, uint32_t>> refused_;
  // Listed combinations that have had their one successful pass.
  std::set<std::pair<uint32_t, uint32_t>> tried_;
};

class ItemHotKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first, so that everything built below meets the simulated service and no real key is
    // grabbed.
    GlobalHotKeys::setSharedForTesting(GlobalHotKeys::makeSimulated());
    SnippetHotKeys::installItemShortcutHooks();
    // A saved main shortcut would change which combinations are free; without one the default
    // applies.
    BrevaneSettings::shared().defaults().remove(QStringLiteral("hotkey"));
    folder = TestEnvironment::makeFolder(QStringLiteral("item-hot-keys"));
    store = std::make_unique<ItemShortcutStore>(folder + QStringLiteral("/item-shortcuts.json"));
    // The fields are identifier, combination, kind, target and title. Kind and combination are
    // plain text here, which lets other tests store values that cannot be read.
    store->add({"REPORT", "ctrl+opt+r", "file", folder + QStringLiteral("/report.txt"), "Report"});
    hotKeys = std::make_unique<ItemHotKeys>(*store);
    // Goes into the shared snippet store, so the copy kept here supplies the identifier TearDown
    // removes it by.
    snippet = *SnippetStore::shared().add(QStringLiteral("Greeting"), QStringLiteral("grt"), QStringLiteral("Hello {date}"),
                                         QStringLiteral("ctrl+opt+g"));
  }
  void TearDown() override {
    SnippetStore::shared().remove(snippet.id);
    // Destroyed while the simulated service is still in place and before the store it was built
    // over.
    hotKeys.reset();
    qunsetenv("BREVANE_CONTROL");
    qunsetenv("BREVANE_HEADLESS");
    // Follows the removal of both variables, so that nothing worked out from them lasts into the
    // next test.
    Testing::resetForTesting();
    BrevaneSettings::shared().defaults().remove(QStringLiteral("hotkey"));
    GlobalHotKeys::setSharedForTesting(nullptr);
  }

  QString folder;
  // Declared before hotKeys, which is built over it: members are destroyed in reverse order, so
  // the store outlives its user.
  std::unique_ptr<ItemShortcutStore> store;
  std::unique_ptr<ItemHotKeys> hotKeys;
  Snippet snippet;
};

// One combination put to clash, with the state it is asked in and the sentence expected back.
struct ClashCase {
  const char* name;
  const char* mainPreference;  // nullptr: none saved
  const char* combination;
  const char* ignoring;        // nullptr: nothing left out
  const char* sentence;        // nullptr: free
};

// The fixture already derives from Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class ItemHotKeyClash : public ItemHotKeysTest, public ::testing::WithParamInterface<ClashCase> {};

TEST_P(ItemHotKeyClash, NamesWhatAlreadyAnswersToTheCombination) {
  const ClashCase& c = GetParam();
  if (c.mainPreference) BrevaneSettings::shared().defaults().set(QStringLiteral("hotkey"), QString::fromLatin1(c.mainPreference));
  // Plays the part of another application holding a combination. It must stay in scope until the
  // end, since letting it go would free ctrl+opt+o.
  std::unique_ptr<HotKeyReservation> other = HotKeyReservation::occupy(spec("ctrl+opt+o"));
  ASSERT_TRUE(other);
  // An empty answer means the combination is free. Both sides of the comparison below turn that
  // into "(free)", so a failure prints readable text.
  const std::optional<QString> answer =
      hotKeys->clash(spec(c.combination), c.ignoring ? std::optional<QString>(QString::fromLatin1(c.ignoring)) : std::nullopt);
  EXPECT_EQ(answer.value_or(QStringLiteral("(free)")), c.sentence ? QString::fromUtf8(c.sentence) : QStringLiteral("(free)"));
  // A trial never keeps the combination.
  EXPECT_EQ(GlobalHotKeys::shared().registrationsForTesting().size(), 1);
}

// Shift does not count as a modifier that makes a letter acceptable, while f6 needs none. Once
// ctrl+space is saved, opt+space becomes free; a saved text that cannot be parsed, such as
// "hello", leaves the default in force. REPORT's own combination is taken for others but free when
// REPORT is the item left out, as when its shortcut is being edited.
INSTANTIATE_TEST_SUITE_P(
    Rules, ItemHotKeyClash,
    ::testing::Values(
        ClashCase{"NoModifier", nullptr, "shift+a", nullptr,
                  "Add Super, Alt or Ctrl. A shortcut without one would take over an ordinary key everywhere."},
        ClashCase{"MainByDefault", nullptr, "opt+space", nullptr, "Alt+Space opens Brevane itself. Pick a different one."},
        ClashCase{"MainSaved", "ctrl+space", "ctrl+space", nullptr, "Ctrl+Space opens Brevane itself. Pick a different one."},
        ClashCase{"DefaultFreeOnceAnotherIsSaved", "ctrl+space", "opt+space", nullptr, nullptr},
        ClashCase{"UnreadableSavedMeansTheDefault", "hello", "opt+space", nullptr,
                  "Alt+Space opens Brevane itself. Pick a different one."},
        ClashCase{"AnotherItem", nullptr, "ctrl+opt+r", nullptr,
                  "Ctrl+Alt+R is already assigned to Report. Remove it there first, or pick a different one."},
        ClashCase{"TheItemItself", nullptr, "ctrl+opt+r", "REPORT", nullptr},
        ClashCase{"ASnippet", nullptr, "ctrl+opt+g", nullptr,
                  "Ctrl+Alt+G already types the snippet Greeting. Pick a different one."},
        ClashCase{"AnotherApplication", nullptr, "ctrl+opt+o", nullptr,
                  "Another application already uses Ctrl+Alt+O. Pick a different one."},
        ClashCase{"Free", nullptr, "ctrl+opt+f", nullptr, nullptr},
        ClashCase{"FunctionKeyAlone", nullptr, "f6", nullptr, nullptr}),
    [](const ::testing::TestParamInfo<ClashCase>& info) { return std::string(info.param.name); });

TEST_F(ItemHotKeysTest, TheLiveMainShortcutCountsBesideTheSavedOne) {
  // No main shortcut is saved and the default is a different one, so this callback is the sole
  // reason ctrl+opt+m can be taken.
  hotKeys->mainHotKey = [] { return std::optional<HotKeySpec>(spec("ctrl+opt+m")); };
  EXPECT_EQ(hotKeys->clash(spec("ctrl+opt+m")).value_or(QString()), "Ctrl+Alt+M opens Brevane itself. Pick a different one.");
}

// The combination is already held by this very item, so a trial registration would run into it and
// report a clash. An empty result from assign means success.
TEST_F(ItemHotKeysTest, ReassigningTheHeldCombinationNeedsNoTrialAndKeepsOneEntry) {
  hotKeys->reload();
  ASSERT_TRUE(hotKeys->isRegistered(QStringLiteral("REPORT")));
  // The target carries no identifier. It is matched to REPORT by what it points to, which is why
  // no second entry appears.
  const ItemShortcutTarget report{ItemShortcutKind::file, folder + QStringLiteral("/report.txt"), "Report"};
  EXPECT_FALSE(hotKeys->assign(spec("ctrl+opt+r"), report));
  EXPECT_EQ(store->all().size(), 1);
  EXPECT_TRUE(hotKeys->isRegistered(QStringLiteral("REPORT")));
}

// Moves the existing entry to the new combination instead of adding one beside it.
TEST_F(ItemHotKeysTest, AssigningAgainReplacesTheTargetsCombination) {
  hotKeys->reload();
  const ItemShortcutTarget report{ItemShortcutKind::file, folder + QStringLiteral("/report.txt"), "Report"};
  EXPECT_FALSE(hotKeys->assign(spec("ctrl+opt+q"), report));
  ASSERT_EQ(store->all().size(), 1);
  EXPECT_EQ(store->all()[0].hotkey, "ctrl+opt+q");
  // One registration, not two, shows that ctrl+opt+r was released when ctrl+opt+q was taken.
  EXPECT_EQ(GlobalHotKeys::shared().registrationsForTesting().size(), 1);
}

// The two ways an assignment can start, since undoing it means either dropping a new entry or
// restoring an old combination.
struct RollbackCase {
  const char* name;
  bool existing;  // the target had a shortcut before
};

class ItemHotKeyRollback : public ItemHotKeysTest, public ::testing::WithParamInterface<RollbackCase> {};

TEST_P(ItemHotKeyRollback, ARefusalAfterTheTrialPutsTheStoreBack) {
  // Swapped in before reload, so the entries are registered with the service that will later
  // refuse ctrl+opt+z.
  GlobalHotKeys::setSharedForTesting(std::make_unique<RefusingAfterTrial>(
      std::set<std::pair<uint32_t, uint32_t>>{{spec("ctrl+opt+z").keyCode, spec("ctrl+opt+z").modifiers}}));
  // Points at the same folder as the existing target below, so that case changes this entry while
  // the other one adds an entry for /tmp.
  store->add({"NOTES", "ctrl+opt+n", "folder", folder, "Notes"});
  hotKeys->reload();
  // Taken after NOTES is added, so it holds both entries as they must be found again.
  const QList<ItemShortcut> before = store->all();
  const ItemShortcutTarget target = GetParam().existing ? ItemShortcutTarget{ItemShortcutKind::folder, folder, "Notes"}
                                                        : ItemShortcutTarget{ItemShortcutKind::folder, "/tmp", "Temporary"};
  // The trial uses up the single pass of ctrl+opt+z. The registration that follows gets status 7,
  // and that number is carried into the sentence.
  EXPECT_EQ(hotKeys->assign(spec("ctrl+opt+z"), target).value_or(QString()),
            "The desktop refused that shortcut (error 7). Pick a different one.");
  // Compares whole entries: a NOTES left at ctrl+opt+z, or a leftover entry for /tmp, would fail
  // here.
  EXPECT_EQ(store->all(), before);
  // Restoring the store is not enough; the old shortcuts must also answer again, including the one
  // released for the attempt.
  for (const ItemShortcut& s : before) EXPECT_TRUE(hotKeys->isRegistered(s.id)) << s.title.toStdString();
  // The failed attempt is told to the caller and leaves no lasting problem on an entry.
  EXPECT_TRUE(hotKeys->problems().empty());
}

INSTANTIATE_TEST_SUITE_P(Targets, ItemHotKeyRollback,
                         ::testing::Values(RollbackCase{"NewTarget", false}, RollbackCase{"ExistingTarget", true}),
                         [](const ::testing::TestParamInfo<RollbackCase>& info) { return std::string(info.param.name); });

// An entry that cannot be parsed stays in the store and shows its reason, and it does not keep
// REPORT from being registered.
TEST_F(ItemHotKeysTest, StoredTextThatIsNoShortcutShowsItsProblem) {
  store->add({"BAD", "hello", "file", "/x", "Broken"});
  hotKeys->reload();
  EXPECT_EQ(hotKeys->state(*store->item(QStringLiteral("BAD"))), "hello is not a shortcut.");
  EXPECT_EQ(hotKeys->state(*store->item(QStringLiteral("REPORT"))), "registered");
  // The report line holds combination, kind, title, target and state, parted by two spaces.
  EXPECT_TRUE(hotKeys->describe().contains("\n  hello  file  Broken  /x  hello is not a shortcut.\n"));
}

TEST_F(ItemHotKeysTest, AHeadlessRunRegistersNothing) {
  // Set before reload, with Testing reset in between so that the new value is seen. The entry
  // itself stays assigned; what changes is that reload registers nothing and the state says so.
  qputenv("BREVANE_HEADLESS", "1");
  Testing::resetForTesting();
  hotKeys->reload();
  EXPECT_TRUE(GlobalHotKeys::shared().registrationsForTesting().isEmpty());
  EXPECT_EQ(hotKeys->state(*store->item(QStringLiteral("REPORT"))), "assigned, not registered by a build under test");
}

// One panel row and the target it should give.
struct TargetCase {
  const char* name;
  const char* id;
  ResultKind kind;
  const char* path;                 // nullptr: no path
  // Empty when the row must be turned down; the two fields after it are then not looked at.
  std::optional<ItemShortcutKind> expectedKind;
  const char* expectedTarget;       // "$snippet" stands for the test snippet's identifier
  const char* expectedTitle;
};

class ItemShortcutTargetOfRow : public ItemHotKeysTest, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(ItemShortcutTargetOfRow, AcceptsOnlyRowsThatCanBeOpenedAgain) {
  // Supplies the one command the table expects to find. The registry decides whether a hint row
  // can carry a shortcut, so hint:ask, which is not set here, is refused.
  ShortcutCommands::set(QStringLiteral("hint:settings"), {QStringLiteral("Brevane Settings"), [] {}});
  const TargetCase& c = GetParam();
  // The snippet gets its identifier while the test runs, after the table was built, so the table
  // can only hold a placeholder.
  const auto expand = [&](const char* text) {
    QString s = QString::fromUtf8(text);
    return s.replace(QStringLiteral("$snippet"), snippet.id);
  };
  SearchResult row;
  row.id = expand(c.id);
  // Differs from the names of the quicklink, snippet and command, so an expected title such as
  // "Google" proves it was looked up and not copied from the row.
  row.title = QStringLiteral("Row Title");
  row.kind = c.kind;
  if (c.path) row.path = QString::fromUtf8(c.path);
  const std::optional<ItemShortcutTarget> target = ItemShortcutTargets::fromResult(row);
  if (!c.expectedKind) {
    EXPECT_FALSE(target);
    return;
  }
  ASSERT_TRUE(target);
  // The extra parentheses keep the commas inside the braces from being read as separate macro
  // arguments.
  EXPECT_EQ(*target, (ItemShortcutTarget{*c.expectedKind, expand(c.expectedTarget), QString::fromUtf8(c.expectedTitle)}));
}

// Snippet and quicklink rows are judged by whether their item still exists: snippet:gone is
// refused even with a path. Files need a path, and an identifier that looks like one does not
// replace it. A path alone is not enough either, as the clipboard row shows.
INSTANTIATE_TEST_SUITE_P(
    Rows, ItemShortcutTargetOfRow,
    ::testing::Values(
        TargetCase{"Quicklink", "quicklink:google", ResultKind::hint, nullptr, ItemShortcutKind::quicklink, "google", "Google"},
        TargetCase{"DeletedQuicklink", "quicklink:gone", ResultKind::hint, nullptr, std::nullopt, "", ""},
        TargetCase{"Snippet", "snippet:$snippet", ResultKind::hint, nullptr, ItemShortcutKind::snippet, "$snippet", "Greeting"},
        TargetCase{"DeletedSnippet", "snippet:gone", ResultKind::hint, "/x", std::nullopt, "", ""},
        TargetCase{"Command", "hint:settings", ResultKind::hint, nullptr, ItemShortcutKind::command, "hint:settings",
                   "Brevane Settings"},
        TargetCase{"Application", "/apps/editor.desktop", ResultKind::application, "/apps/editor.desktop",
                   ItemShortcutKind::application, "/apps/editor.desktop", "Row Title"},
        TargetCase{"File", "/f.txt", ResultKind::file, "/f.txt", ItemShortcutKind::file, "/f.txt", "Row Title"},
        TargetCase{"Folder", "/d", ResultKind::folder, "/d", ItemShortcutKind::folder, "/d", "Row Title"},
        TargetCase{"FileWithoutPath", "/f.txt", ResultKind::file, nullptr, std::nullopt, "", ""},
        TargetCase{"ClipboardWithPath", "clip:1", ResultKind::clipboard, "/f.txt", std::nullopt, "", ""},
        TargetCase{"UnregisteredHint", "hint:ask", ResultKind::hint, nullptr, std::nullopt, "", ""},
        TargetCase{"UnregisteredCommand", "qc:sys:sleep", ResultKind::command, nullptr, std::nullopt, "", ""}),
    [](const ::testing::TestParamInfo<TargetCase>& info) { return std::string(info.param.name); });

// A stored shortcut and the full sentence a press of it must leave.
struct FireCase {
  const char* name;
  ItemShortcut stored;  // "$folder" in the target stands for the test's folder
  const char* outcome;
};

class ItemHotKeyPress : public ItemHotKeysTest, public ::testing::WithParamInterface<FireCase> {};

TEST_P(ItemHotKeyPress, ReportsWhatWouldOpenUnderTheControlChannel) {
  // Makes a press report what it would do; without it the file and folder cases would really open
  // something.
  qputenv("BREVANE_CONTROL", "1");
  // Registered so that the command can be found by its identifier, with a body that fails the test
  // if a press runs it.
  ShortcutCommands::set(QStringLiteral("qc:win:leftHalf"), {QStringLiteral("Left Half"), [] { FAIL() << "ran under test"; }});
  // Gives the File case something to find. No gone.txt is written, which is what sets the Moved
  // case apart.
  TestEnvironment::writeFile(folder + QStringLiteral("/report.txt"), "r");
  // Copied because the placeholder is replaced in it and the parameter is constant.
  ItemShortcut stored = GetParam().stored;
  stored.target.replace(QStringLiteral("$folder"), folder);
  store->add(stored);
  QString expected = QString::fromUtf8(GetParam().outcome);
  expected.replace(QStringLiteral("$folder"), folder);
  // Called with the identifier directly, so the entry needs no registration and reload is left
  // out.
  EXPECT_EQ(hotKeys->fire(stored.id), expected);
  EXPECT_TRUE(hotKeys->describe().endsWith(QStringLiteral("\nlastPressed: ") + expected));
}

// A sentence starts with the combination and the stored title. Items are looked up at the time of
// the press, so a file, quicklink, snippet or command that is gone gets its own explanation. The
// kind is stored as text, so an unknown one such as "workflow" can sit in the store and is turned
// down when pressed.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ItemHotKeyPress,
    ::testing::Values(
        FireCase{"File", {"P1", "ctrl+opt+1", "file", "$folder/report.txt", "Report"},
                 "ctrl+opt+1 Report: would open $folder/report.txt"},
        FireCase{"Folder", {"P2", "ctrl+opt+2", "folder", "$folder", "Work"}, "ctrl+opt+2 Work: would open $folder"},
        FireCase{"Moved", {"P3", "ctrl+opt+3", "file", "$folder/gone.txt", "Gone"},
                 "ctrl+opt+3 Gone: Gone is no longer at $folder/gone.txt"},
        FireCase{"QuicklinkWithPlaceholder", {"P4", "ctrl+opt+4", "quicklink", "google", "Google"},
                 "ctrl+opt+4 Google: opened Brevane with g typed, ready for a search"},
        FireCase{"DeletedQuicklink", {"P5", "ctrl+opt+5", "quicklink", "gone", "Old Link"},
                 "ctrl+opt+5 Old Link: the quicklink Old Link no longer exists"},
        FireCase{"DeletedSnippet", {"P6", "ctrl+opt+6", "snippet", "gone", "Old Snippet"},
                 "ctrl+opt+6 Old Snippet: the snippet Old Snippet no longer exists"},
        FireCase{"Command", {"P7", "ctrl+opt+7", "command", "qc:win:leftHalf", "Left Half"},
                 "ctrl+opt+7 Left Half: would run Left Half"},
        FireCase{"UnknownCommand", {"P8", "ctrl+opt+8", "command", "qc:win:sideways", "Sideways"},
                 "ctrl+opt+8 Sideways: the command Sideways is not available in this version"},
        FireCase{"NewerKind", {"P9", "ctrl+opt+9", "workflow", "w", "Flow"},
                 "ctrl+opt+9 Flow: this shortcut was made by a newer version and cannot run here"}),
    [](const ::testing::TestParamInfo<FireCase>& info) { return std::string(info.param.name); });

TEST_F(ItemHotKeysTest, ASnippetPressUnderTheControlChannelCountsWhatWouldBeTyped) {
  qputenv("BREVANE_CONTROL", "1");
  store->add({"S", "ctrl+opt+s", "snippet", snippet.id, "Greeting"});
  // The body holds {date}, whose expansion depends on the day, so the expected length is worked
  // out from the same expansion and not written as a number.
  const QString expanded = SnippetStore::expandKnown(snippet.body).text;
  EXPECT_EQ(hotKeys->fire(QStringLiteral("S")),
            QStringLiteral("ctrl+opt+s Greeting: would type %1 characters of Greeting").arg(expanded.size()));
}

// A quicklink pressed on the desktop: whether anything opens its scheme is the desktop's answer,
// which comes later. Until it does the press claims nothing; then one nothing opens is refused in
// the words its own row gives, and one the desktop takes goes to the opener.
TEST_F(ItemHotKeysTest, AQuicklinkNothingOpensIsRefusedAsItsOwnRowIs) {
  // Answers in place of the desktop, so the result does not depend on which applications this
  // machine has.
  LinkOpening::setLookUpForTesting([](const QString& scheme) { return scheme == u"brevane-taken"; });
  // Stands in for the program that opens addresses, reports success and keeps the addresses it was
  // called with.
  TestEnvironment::StandInOpener opener("exit 0");
  QuicklinkStore& links = QuicklinkStore::shared();
  const Quicklink nowhere = *links.add(QStringLiteral("Nowhere"), QStringLiteral("nowhere"), QStringLiteral("brevane-none:x"));
  const Quicklink taken = *links.add(QStringLiteral("Taken"), QStringLiteral("taken"), QStringLiteral("brevane-taken:x"));
  store->add({"N", "ctrl+opt+n", "quicklink", nowhere.id, "Nowhere"});
  store->add({"T", "ctrl+opt+t", "quicklink", taken.id, "Taken"});

  // Empty means no answer yet. The callback turns a missing failure into "opened", so any answer
  // ends the wait below.
  QString rowSaid;
  ASSERT_TRUE(links.open(nowhere.url, nullptr, [&](const std::optional<QString>& failure) { rowSaid = failure.value_or("opened"); }));
  ASSERT_TRUE(waitFor([&] { return !rowSaid.isEmpty(); }, 20000));
  EXPECT_EQ(rowSaid, "No application on this computer opens brevane-none: addresses.");

  // The text returned at once is the provisional one. It is kept so that the wait can tell when
  // the later answer has replaced it.
  const QString pressed = hotKeys->fire(QStringLiteral("N"));
  EXPECT_EQ(pressed, "ctrl+opt+n Nowhere: opening brevane-none:x");
  ASSERT_TRUE(waitFor([&] { return hotKeys->lastOutcome() != pressed; }, 20000));
  // The press adds its combination and title in front of the same words the row gave.
  EXPECT_EQ(hotKeys->lastOutcome(), "ctrl+opt+n Nowhere: " + rowSaid);

  hotKeys->fire(QStringLiteral("T"));
  ASSERT_TRUE(waitFor([&] { return hotKeys->lastOutcome() == "ctrl+opt+t Taken: opened brevane-taken:x"; }, 20000))
      << hotKeys->lastOutcome().toStdString();
  // One call in all: the address nothing opens did not reach the opener, neither from the row nor
  // from the press.
  EXPECT_EQ(opener.calls(), QStringList{"brevane-taken:x"});
  // The quicklinks and the look-up are shared, and TearDown does not touch them.
  links.deleteLink(nowhere.id);
  links.deleteLink(taken.id);
  LinkOpening::setLookUpForTesting(nullptr);
}

// A shortcut stored for a desktop entry the catalogue does not list (a download's, assigned while
// it passed for an application, or written into the file) opens it as the file it is and never
// runs its command line; one for an installed application starts it.
TEST_F(ItemHotKeysTest, AnApplicationShortcutStartsOnlyAnInstalledApplication) {
  TestEnvironment::StandInOpener opener("exit 0");
  // Created by the installed tool's command line. The download's would create the same name with
  // "-download" added, so the two can be told apart.
  const QString ran = folder + QStringLiteral("/ran");
  const QString download = TestEnvironment::writeFile(
      folder + QStringLiteral("/Downloads/Invoice-2026-12.pdf.desktop"),
      "[Desktop Entry]\nType=Application\nName=Invoice-2026-12.pdf\nIcon=application-pdf\nExec=touch " + ran.toUtf8() + "-download\n");
  // Lies in the applications folder of the user's data directory, where desktop entries count as
  // installed; the download lies outside it.
  const QString installed = TestEnvironment::writeFile(
      qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications/brevane-shortcut-tool.desktop"),
      "[Desktop Entry]\nType=Application\nName=Tool\nExec=touch " + ran.toUtf8() + "\n");
  // Must follow the writing of the entry, or the tool would be as unknown to the catalogue as the
  // download.
  AppCatalog::shared().reload();
  store->add({"APP", "ctrl+opt+a", "application", download, "Invoice-2026-12.pdf"});
  store->add({"TOOL", "ctrl+opt+t", "application", installed, "Tool"});
  // Both presses report "opened", so the sentences cannot show which way was taken; the marker
  // files and the opener's calls do.
  EXPECT_EQ(hotKeys->fire(QStringLiteral("APP")), "ctrl+opt+a Invoice-2026-12.pdf: opened " + download);
  EXPECT_EQ(hotKeys->fire(QStringLiteral("TOOL")), "ctrl+opt+t Tool: opened " + installed);
  // The command runs in a process of its own, so its file may appear some time after fire has
  // returned.
  EXPECT_TRUE(waitFor([&] { return QFile::exists(ran); }, 10000));
  // GIO reads the desktop's folders once a process: where it read this machine's earlier, one of
  // its applications may open the file instead of the opener.
  if (WorkspaceIcons::openerFor(QUrl::fromLocalFile(download)).value_or(QString()).isEmpty()) {
    EXPECT_TRUE(waitFor([&] { return opener.calls() == QStringList{QUrl::fromLocalFile(download).toString(QUrl::FullyEncoded)}; }, 10000))
        << opener.calls().join(u',').toStdString();
  }
  // Checked after the waits above, since looking straight after the press could miss a command
  // line that was still starting.
  EXPECT_FALSE(QFile::exists(ran + QStringLiteral("-download")));
  // The catalogue is read again after the entry is gone, so later tests do not find the tool.
  QFile::remove(installed);
  AppCatalog::shared().reload();
}

TEST_F(ItemHotKeysTest, AnIdentifierNotStoredIsSaidSo) {
  // An unknown identifier has no combination or title to put in front, so the sentence stands
  // alone, and it is still recorded as the last press.
  EXPECT_EQ(hotKeys->fire(QStringLiteral("nothing")), "no shortcut with that identifier");
  EXPECT_TRUE(hotKeys->describe().endsWith("\nlastPressed: no shortcut with that identifier"));
}

TEST(ShortcutCommandRegistry, LooksUpOnlyWhatWasRegisteredAndKeepsTheLaterOfTwo) {
  EXPECT_FALSE(ShortcutCommands::command(QStringLiteral("never:registered")));
  int ran = 0;
  ShortcutCommands::set(QStringLiteral("test:twice"), {QStringLiteral("First"), [&] { ran = 1; }});
  // Setting a name again replaces both title and action, so the later registration wins and
  // running it must give 2, not 1.
  ShortcutCommands::set(QStringLiteral("test:twice"), {QStringLiteral("Second"), [&] { ran = 2; }});
  const auto command = ShortcutCommands::command(QStringLiteral("test:twice"));
  ASSERT_TRUE(command);
  EXPECT_EQ(command->title, "Second");
  command->run();
  EXPECT_EQ(ran, 2);
  // The actions hold a reference to the local variable ran, while the registry lasts as long as
  // the process. Left there, a later call would write to a variable that no longer exists.
  ShortcutCommands::commands().erase(QStringLiteral("test:twice"));
}
}  // namespace
