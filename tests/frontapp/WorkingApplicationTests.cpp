// The working application: the control channel's guard, the text test host, key delivery in
// pieces, the check that the target still has the keyboard, borrowing the clipboard, and reading
// another application's selection without a key where no key may go.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QClipboard>
#include <QMimeData>
#include <QPlainTextEdit>

#include "foundation/HotKeySpec.h"
#include "frontapp/ClipboardSnapshot.h"
#include "frontapp/TestHostWindow.h"
#include "frontapp/WorkingApplication.h"
#include "platform/x11/Pasteboard.h"
#include "platform/x11/SyntheticKeys.h"
#include "search/AppCatalog.h"
#include "support/DesktopDoubles.h"
#include "support/TestEnvironment.h"
#include "support/WaitFor.h"

namespace {
// A process id for the application that is not ours. A target set by this id alone is named
// "process 4242" in the refusals.
constexpr qint64 kOther = 4242;

// The object under test is shared by the whole process, so SetUp resets it and replaces its ways
// of asking the desktop with lambdas that read this fixture's fields. A test changes a field and
// the next call sees the new value.
class WorkingApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The control channel is switched by this environment variable. Tests start with it off and
    // call controlOn when they need it.
    qunsetenv("BREVANE_CONTROL");
    working().resetForTesting();
    // Read through this at call time, so a test can grant trust halfway through.
    working().isTrusted = [this] { return trusted; };
    working().canPostKeys = [] { return true; };
    working().frontWindowNames = [this] { return QStringList{frontClass}; };
    // Answers before returning, so a read of the PRIMARY selection needs no event loop.
    working().primaryText = [this](auto done) { done(primary); };
    working().toolkitCopies = [this] { return toolkitCopies; };
    working().pasteboard = &board;
    auto recording = std::make_unique<RecordingKeys>();
    // The raw pointer is taken before ownership moves to SyntheticKeys. It is good for looking at
    // the log until TearDown replaces the shared keys.
    keys = recording.get();
    // The recorder asks for the front process on each check, which lets a test move the keyboard
    // elsewhere by assigning front.
    keys->front = [this] { return front; };
    SyntheticKeys::setSharedForTesting(std::move(recording));
  }
  void TearDown() override {
    qunsetenv("BREVANE_CONTROL");
    // The recorder belongs to SyntheticKeys, so keys must not be used after this.
    SyntheticKeys::setSharedForTesting(nullptr);
    working().resetForTesting();
  }
  static WorkingApplication& working() { return WorkingApplication::shared(); }
  // The outcome of a replacement or paste, which a clipboard in memory gives at once.
  using Replacement = WorkingApplication::Replacement;
  // Turns a callback into a return value. The callback writes to a local through a reference, so
  // it has to run before start returns; if it did not run, the expectation fails and a default
  // outcome is returned instead of reading an empty optional.
  static Replacement settled(const std::function<void(std::function<void(const Replacement&)>)>& start) {
    std::optional<Replacement> outcome;
    start([&](const Replacement& r) { outcome = r; });
    EXPECT_TRUE(outcome.has_value()) << "a clipboard in memory is read at once";
    return outcome.value_or(Replacement{});
  }
  static Replacement replaced(const QString& text) {
    return settled([&](auto done) { working().replaceSelection(text, std::move(done)); });
  }
  static Replacement pasted(const QString& text) {
    return settled([&](auto done) { working().paste(text, std::move(done)); });
  }
  static void controlOn() { qputenv("BREVANE_CONTROL", "1"); }
  static qint64 own() { return QCoreApplication::applicationPid(); }
  // Makes Gedit the target and also puts it in front, the state in which keys may be sent. A test
  // that wants the keyboard lost assigns another pid to front afterwards.
  void targetOther() {
    RunningApplication app;
    app.processIdentifier = kOther;
    app.localizedName = QStringLiteral("Gedit");
    working().remember(app);
    front = kOther;
  }

  bool trusted = false;
  // The pid that has the keyboard according to the recorder; 0 matches no target until targetOther
  // sets it.
  qint64 front = 0;
  QString frontClass = QStringLiteral("Gedit");
  // Without a value the window holds no PRIMARY selection, which is not the same as a selection
  // that could not be read.
  std::optional<QString> primary;
  // Whether the target's toolkit is known to copy with the copy keystroke.
  bool toolkitCopies = true;
  RecordingKeys* keys = nullptr;
  MemoryPasteboard board;
};

TEST_F(WorkingApplicationTest, PiecesAreSixteenCharactersAndAClusterCountsOnce) {
  const QString forty(40, u'a');
  // Forty characters split into 16, 16 and 8. The next lines check the edges: exactly 16 gives one
  // piece with no empty one after it, and an empty text gives none.
  EXPECT_EQ(WorkingApplication::chunks(forty, 16), QStringList({QString(16, u'a'), QString(16, u'a'), QString(8, u'a')}));
  EXPECT_EQ(WorkingApplication::chunks(QString(16, u'b'), 16).size(), 1);
  EXPECT_TRUE(WorkingApplication::chunks(QString(), 16).isEmpty());
  // A family emoji (several code points joined) and an e with a combining accent: one each.
  const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
  const QString accented = QStringLiteral("e\u0301");
  // The limit counts clusters, not code units: the family takes 8 UTF-16 units and the accented e
  // takes 2, yet together they fill a piece of two, and x starts the next.
  EXPECT_EQ(WorkingApplication::chunks(family + accented + u'x', 2), QStringList({family + accented, QStringLiteral("x")}));
}

TEST_F(WorkingApplicationTest, AFreshReportAndTheRememberingRules) {
  working().isTrusted = [] { return false; };
  EXPECT_EQ(working().describe(),
            "target:  (pid 0, another process)\naccessibilityPermission: false\naccessibilityCallsToOwnProcess: 0\n"
            "accessibilityCallsToOtherProcesses: 0\nlastAccessibilityProblem: none\nrefusals: 0\nlastRefusal: none\n"
            "lastRead: none\nlastDelivery: none\nlastReplacement: nothing replaced yet");
  // With the channel off, having no application in front leaves the target as it was, here pid 0.
  working().remember(std::nullopt);
  EXPECT_EQ(working().pid, 0);
  RunningApplication self;
  // The program itself is not remembered as a target, since it would then send its text to itself.
  self.processIdentifier = own();
  working().remember(self);
  EXPECT_EQ(working().pid, 0);
  RunningApplication nameless;
  nameless.processIdentifier = 77;
  working().remember(nameless);
  EXPECT_EQ(working().name, "the application in front");
  // Another program's name is shown as it stands, placeholders and all.
  RunningApplication percent;
  percent.processIdentifier = 78;
  percent.localizedName = QStringLiteral("%2 and %3 Editor");
  working().remember(percent);
  // A name substituted first and then searched again for the pid would have its own %2 replaced;
  // the untouched name shows that does not happen.
  EXPECT_EQ(working().describe().section(u'\n', 0, 0), "target: %2 and %3 Editor (pid 78, another process)");
  controlOn();
  // With the channel on, the same empty report selects this process, under the name of the test
  // host.
  working().remember(std::nullopt);
  EXPECT_EQ(working().pid, own());
  EXPECT_EQ(working().name, "Test host");
}

TEST_F(WorkingApplicationTest, UnderTheControlChannelAnotherProcessIsRefusedEveryTime) {
  controlOn();
  // Sets the pid without a name, so the name is made from the number.
  working().setTargetForTesting(kOther);
  EXPECT_EQ(working().name, "process 4242");
  const QString sentence = QStringLiteral("refused reading the selection aimed at process 4242: the test channel only acts on this process");
  const WorkingApplication::Selection selection = working().selectionByAccessibility();
  EXPECT_EQ(selection.kind, WorkingApplication::Selection::Kind::refused);
  EXPECT_EQ(selection.text, sentence);
  EXPECT_EQ(replaced("x").describe(),
            "refused replacing the selection aimed at process 4242: the test channel only acts on this process");
  EXPECT_EQ(working().type("x").describe(),
            "refused(\"refused typing aimed at process 4242: the test channel only acts on this process\")");
  // A count below one posts nothing and asks nobody.
  EXPECT_EQ(working().deleteBackward(0).describe(), "posted");
  // Reading, replacing and typing count one refusal each. The deletion of zero characters returns
  // before the guard and adds none.
  EXPECT_EQ(working().refusals, 3);
  EXPECT_TRUE(keys->log.isEmpty());
  // The refused typing that came later did not overwrite this: only replacements are reported
  // here. The first 17 characters cover the two words.
  EXPECT_EQ(working().lastReplacement.left(17), "refused replacing");
}

TEST_F(WorkingApplicationTest, WithoutTheHostTheOwnProcessHasNothingToEdit) {
  controlOn();
  // The guard lets the own process through, so the calls get as far as looking for the host. This
  // test has not called TestHostWindow::ensure, and both calls report that instead of crashing.
  working().setTargetForTesting(own());
  EXPECT_EQ(working().type("x").describe(), "failed(\"the test host window has not been created\")");
  EXPECT_EQ(replaced("x").describe(), "failed: the test host window has not been created");
}

TEST_F(WorkingApplicationTest, TheHostIsEditedDirectlyWithoutTrustAndThroughMarkedKeysWithIt) {
  controlOn();
  working().setTargetForTesting(own());
  TestHostWindow& host = TestHostWindow::ensure();
  host.setText("hello world");
  ASSERT_TRUE(host.select(0, 5));

  // Without trust the host's text is edited directly. Typing over the selected "hello" gives
  // "howdy world", two deletions give "how world", and Return puts a line break after "how".
  EXPECT_EQ(working().type("howdy").describe(), "direct");
  EXPECT_EQ(working().deleteBackward(2).describe(), "direct");
  EXPECT_EQ(working().pressReturn().describe(), "direct");
  EXPECT_EQ(host.textView()->toPlainText(), "how\n world");
  EXPECT_EQ(working().lastDelivery, "direct");
  // Direct edits do not pass through key events, so the host's counter stays at zero.
  EXPECT_EQ(host.keystrokesReceived(), 0);

  // From here on the same calls go through key events to the host.
  trusted = true;
  EXPECT_EQ(working().type(QString(20, u'z')).describe(), "posted");  // two pieces
  EXPECT_EQ(working().moveLeft(3).describe(), "posted");
  EXPECT_EQ(working().type("!").describe(), "posted");
  // Posted keys arrive through the event loop, hence the wait. Twenty characters make two pieces
  // (16 and 4), moving left makes three keys and the exclamation mark one: six in all.
  ASSERT_TRUE(waitFor([&] { return host.keystrokesReceived() == 6; }));
  // The cursor stood after the twenty z's and moved back three, so the mark lands after the
  // seventeenth.
  EXPECT_EQ(host.textView()->toPlainText(), "how\n" + QString(17, u'z') + "!zzz world");
  EXPECT_EQ(working().lastDelivery, "posted");
  EXPECT_TRUE(keys->log.isEmpty()) << "nothing left the process";
}

TEST_F(WorkingApplicationTest, KeysForAnotherApplicationGoOnlyWhileItHasTheKeyboard) {
  targetOther();
  EXPECT_EQ(working().type(QString(40, u'q')).describe(), "posted");
  EXPECT_EQ(keys->log, QStringList({"text " + QString(40, u'q')}));
  EXPECT_EQ(working().pressReturn().describe(), "posted");
  // The log writes a key as its code, a slash and its modifier flags; Return goes without
  // modifiers.
  EXPECT_EQ(keys->log.last(), "key 36/0");

  // Another window took the keyboard: typing there could run a command in a terminal.
  keys->log.clear();
  // The target is still Gedit; only the keyboard has moved. Each way of sending keys has to
  // compare the two again when it is called.
  front = 999;
  const QString sentence = QStringLiteral("Gedit is no longer the application in front, so Brevane sent it no keys");
  for (const auto& delivery : {working().type("rm -rf ~"), working().pressReturn(), working().deleteBackward(3)})
    EXPECT_EQ(delivery.describe(), "failed(\"" + sentence + "\")");
  // The optional separates a callback that said false from one that was not called at all; both
  // would look alike in a plain bool.
  std::optional<bool> pressed;
  // Here the caller names the process that must be in front, and the answer comes through the
  // callback at once.
  working().press(9, HotKeySpec::control, kOther, [&](bool sent) { pressed = sent; });
  EXPECT_EQ(pressed, false);
  EXPECT_TRUE(keys->log.isEmpty());
}

// What the expander and the snippet shortcuts put in: typed where typing is quick, pasted where
// a long text or one of many characters no key gives would take long, never into a terminal; a
// control character that is no line break or tab is never sent.
TEST_F(WorkingApplicationTest, APlacementIsTypedOrPastedAsItsTextNeeds) {
  using Placement = WorkingApplication::Placement;
  const QString paste = QStringLiteral("key 9/%1").arg(HotKeySpec::control);
  const QString greek = QStringLiteral("\u03b1\u03b2\u03b3\u03b4\u03b5\u03b6\u03b7\u03b8\u03b9\u03ba");
  // A placement gives the characters to delete first, the text, whether Return follows and how far
  // the cursor then moves left: 4 gives four deletions, 2 gives two moves. In the second case the
  // two control characters vanish and the CRLF becomes one line break. Its literal is split
  // because b is a hex digit and would otherwise join the escape before it. The long texts are one
  // character over kMostTyped, so they are pasted, except in a terminal, where they are still
  // typed.
  const struct {
    const char* name;
    QString window;
    Placement placement;
    QStringList keys;
  } cases[] = {
      {"a short text", "Gedit", {4, "Dear Sir or Madam", false, 0, {}}, {"key 51/0", "key 51/0", "key 51/0", "key 51/0", "text Dear Sir or Madam"}},
      {"a cursor and control characters", "Gedit", {1, "a\x15" "b\x03\r\nc", false, 2, {}}, {"key 51/0", "text ab\nc", "key 123/0", "key 123/0"}},
      {"Return after it", "Gedit", {0, "ok", true, 0, {}}, {"text ok", "key 36/0"}},
      {"a long text", "Gedit", {1, QString(WorkingApplication::kMostTyped + 1, u'x'), false, 0, {}}, {"key 51/0", paste}},
      {"many characters no key gives", "Gedit", {0, greek, false, 0, {}}, {paste}},
      {"a long text into a terminal", "XTerm", {0, QString(WorkingApplication::kMostTyped + 1, u'x'), false, 0, {}},
       {"text " + QString(WorkingApplication::kMostTyped + 1, u'x')}},
  };
  targetOther();
  // A zero delay still leaves the restore to the event loop, so the pasted text is on the
  // clipboard until the test waits.
  working().pasteRestoreDelayMs = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    frontClass = c.window;
    keys->log.clear();
    // Each case starts from the user's own text, so the check at the end shows that a paste
    // restored it or that typing left it alone.
    board.write({{Pasteboard::kText, "mine"}});
    std::optional<WorkingApplication::KeyDelivery> outcome;
    working().place(c.placement, [&](const auto& d) { outcome = d; });
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->describe(), "posted");
    // The order matters as well as the keys: deletions come before the text, Return or cursor
    // moves after it.
    EXPECT_EQ(keys->log, c.keys);
    ASSERT_TRUE(waitFor([&] { return board.string() == "mine"; })) << "the clipboard is put back";
  }
}

TEST_F(WorkingApplicationTest, APasteBorrowsTheClipboardMarkedAndPutsItBack) {
  targetOther();
  working().pasteRestoreDelayMs = 0;
  board.write({{Pasteboard::kText, "mine"}, {"text/html", "<b>mine</b>"}});
  // Every form with its data, so the comparison later also catches a lost HTML form or a mark left
  // behind.
  const auto saved = board.items;

  EXPECT_EQ(pasted("borrowed").kind, WorkingApplication::Replacement::Kind::pasted);
  EXPECT_EQ(keys->log, QStringList({QStringLiteral("key 9/%1").arg(HotKeySpec::control)}));
  // The event loop has not run since the paste, so the borrowed text is still there and its marks
  // can be checked. They ask clipboard managers that honour them not to keep it.
  EXPECT_EQ(board.string(), "borrowed");
  EXPECT_TRUE(PasteboardMarks::isConcealed(board));
  EXPECT_TRUE(board.types().contains(PasteboardMarks::transient));
  EXPECT_EQ(board.data(PasteboardMarks::passwordManagerHint), "secret");
  ASSERT_TRUE(waitFor([&] { return board.items == saved; }));

  // Into a terminal the paste is Ctrl+Shift+V; a copy the user makes before the restore stays.
  frontClass = QStringLiteral("XTerm");
  keys->log.clear();
  // Long enough for the user's copy below to be written before the restore comes due.
  working().pasteRestoreDelayMs = 50;
  pasted("borrowed");
  EXPECT_EQ(keys->log, QStringList({QStringLiteral("key 9/%1").arg(HotKeySpec::control | HotKeySpec::shift)}));
  board.write({{Pasteboard::kText, "copied meanwhile"}});
  // The restore has looked at the pasteboard and left the user's copy there.
  const int looked = board.looks;
  ASSERT_TRUE(waitFor([&] { return board.looks > looked; }));
  EXPECT_EQ(board.string(), "copied meanwhile");
}

// A terminal is known by its desktop entry (TerminalEmulator among its categories), by the id or
// the window class the entry names, and by name where no entry says so.
TEST_F(WorkingApplicationTest, ASelectionInATerminalIsNeverReplacedOnlyCopied) {
  // Gives the catalogue a terminal that only this entry describes. The list below tries it by its
  // window class, BrevaneTerm, and by its id, brevane-term.
  const QString entry = TestEnvironment::writeFile(
      qEnvironmentVariable("XDG_DATA_HOME") + "/applications/brevane-term.desktop",
      "[Desktop Entry]\nType=Application\nName=Brevane Term\nExec=/bin/true\nCategories=System;TerminalEmulator;\n"
      "StartupWMClass=BrevaneTerm\n");
  // The catalogue has to read the entry before any window is matched against it.
  AppCatalog::shared().reload();
  targetOther();
  // With or without the accessibility bus, in each kind of terminal.
  for (const bool trust : {false, true}) {
    for (const char* terminal : {"XTerm", "konsole", "gnome-terminal-server", "kitty", "BrevaneTerm", "brevane-term",
                                 "com.mitchellh.ghostty", "org.kde.konsole", "io.elementary.terminal", "org.gnome.Ptyxis",
                                 "Tabby", "Hyper"}) {
      SCOPED_TRACE(terminal);
      trusted = trust;
      frontClass = QString::fromLatin1(terminal);
      keys->log.clear();
      board.write({{Pasteboard::kText, "mine"}});
      // The line break at the end would run the command if this reached a shell, which is why the
      // text is left for the user to paste.
      const WorkingApplication::Replacement result = replaced("rm -rf ~\n");
      EXPECT_EQ(result.kind, WorkingApplication::Replacement::Kind::copied);
      EXPECT_EQ(result.describe(), "copied to the clipboard instead, since the window is a terminal");
      EXPECT_TRUE(keys->log.isEmpty()) << keys->log.join(u',').toStdString();
      EXPECT_EQ(board.string(), "rm -rf ~\n");
      // Unlike a borrowed clipboard, this text is meant to be kept, so it carries no concealing
      // mark.
      EXPECT_FALSE(PasteboardMarks::isConcealed(board)) << "it stays on the clipboard for the user";
    }
  }
  // Elsewhere the replacement is still a paste.
  frontClass = QStringLiteral("Gedit");
  trusted = false;
  working().pasteRestoreDelayMs = 0;
  EXPECT_EQ(replaced("text").kind, WorkingApplication::Replacement::Kind::pasted);
  // With the entry gone and the catalogue reloaded, the same window class is no longer a terminal.
  // That shows the recognition came from the entry's category and not from the name.
  QFile::remove(entry);
  AppCatalog::shared().reload();
  frontClass = QStringLiteral("BrevaneTerm");
  EXPECT_FALSE(working().targetIsTerminal());
}

// The clipboard's owner does not hand over every form it offers: taking the clipboard for the
// paste would lose what was not saved. The text is typed instead and the clipboard left with its
// owner; a text that typing would change (a line break presses Return) is still pasted, and then
// what was saved whole is put back, or, with nothing saved, the pasted text stays: the clipboard
// is never left empty, and the outcome never says it was put back.
TEST_F(WorkingApplicationTest, AClipboardThatCannotBeSavedWholeIsNeverTakenForAPasteItCanType) {
  using Items = QList<std::pair<QString, QByteArray>>;
  using Kind = WorkingApplication::Replacement::Kind;
  const Items held{{Pasteboard::kText, "mine"}, {"text/html", "<b>mine</b>"}};
  const QString paste = QStringLiteral("key 9/%1").arg(HotKeySpec::control);
  // The column unanswered lists the forms the owner offers but does not hand over. An empty after
  // column means nothing could be saved, so the pasted text is expected to stay.
  const struct {
    const char* name;
    QStringList unanswered;
    QString text;
    Kind kind;
    QStringList keys;
    Items after;  // once the paste is over
  } cases[] = {
      {"one form not handed over", {"text/html"}, "borrowed", Kind::typed, {"text borrowed"}, held},
      {"nothing handed over", {Pasteboard::kText, "text/html"}, "borrowed", Kind::typed, {"text borrowed"}, held},
      {"a line break, one form not handed over", {"text/html"}, "two\nlines", Kind::pastedUnkept, {paste},
       {{Pasteboard::kText, "mine"}}},
      {"a line break, nothing handed over", {Pasteboard::kText, "text/html"}, "two\nlines", Kind::pastedUnkept, {paste},
       {}},
      {"everything handed over", {}, "borrowed", Kind::pasted, {paste}, held},
  };
  targetOther();
  working().pasteRestoreDelayMs = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    keys->log.clear();
    board.write(held);
    // Set for every case, so a refusal from the case before does not carry over.
    board.unanswered = c.unanswered;
    // Taken after the test's own write, so any later change is the work of the paste.
    const qint64 changes = board.changes;
    const Replacement result = pasted(c.text);
    EXPECT_EQ(result.kind, c.kind) << result.describe().toStdString();
    EXPECT_EQ(keys->log, c.keys);
    // Typing schedules no restore, so waiting for a look at the pasteboard here would run into the
    // time limit. The change count shows that the clipboard was not even taken for a moment.
    if (c.kind == Kind::typed) {
      EXPECT_EQ(board.changes, changes) << "the clipboard was never taken";
    } else {
      // The paste itself has looked at the pasteboard already; only a look beyond this count can
      // be the restore.
      const int looked = board.looks;
      ASSERT_TRUE(waitFor([&] { return board.looks > looked; })) << "the restore looks at the pasteboard";
    }
    if (c.after.isEmpty())
      EXPECT_EQ(board.string(), c.text) << "the pasted text stays rather than nothing";
    else
      EXPECT_EQ(board.items, c.after);
  }
  EXPECT_EQ((Replacement{Kind::typed, {}}.describe()),
            "replaced by typing, since what the clipboard held could not all be saved, and the clipboard was left as "
            "it was");
  EXPECT_EQ((Replacement{Kind::pastedUnkept, {}}.describe()),
            "replaced by pasting, but what the clipboard held before could not all be kept");
}

TEST_F(WorkingApplicationTest, AnUnsentPasteKeystrokeRestoresAtOnce) {
  targetOther();
  // The clipboard is taken before the keystroke is tried, and the keystroke then fails because 999
  // has the keyboard.
  front = 999;
  board.write({{Pasteboard::kText, "mine"}});
  const WorkingApplication::Replacement result = pasted("borrowed");
  EXPECT_EQ(result.describe(), "failed: could not send the paste keystroke");
  // No wait here: with no paste to serve, the old content must be back by the time the outcome is
  // given.
  EXPECT_EQ(board.string(), "mine");
  EXPECT_FALSE(PasteboardMarks::isConcealed(board));
}

TEST_F(WorkingApplicationTest, ARestoredEmptyClipboardStaysEmpty) {
  // The in-memory board hands over its forms at once, so the restore has run when take returns. An
  // empty snapshot must not put back an empty text, which would count as a form.
  ClipboardSnapshot::take(board, [&](const ClipboardSnapshot& snapshot) { snapshot.restore(board); });
  EXPECT_TRUE(board.types().isEmpty());
}

TEST_F(WorkingApplicationTest, ThePasteRehearsalPastesIntoTheHostAndLeavesTheClipboardAsItWas) {
  // Returns what the rehearsal reported. It relies on the report arriving before the call returns,
  // since the callback writes to a local.
  const auto rehearse = [](const QString& text) {
    QString said;
    working().pasteIntoTestHost(text, [&](const QString& line) { said = line; });
    return said;
  };
  // The channel is still off here, so the rehearsal declines before it touches the clipboard.
  EXPECT_EQ(rehearse("x"), "the paste rehearsal only runs against the test host");
  controlOn();
  TestHostWindow& host = TestHostWindow::ensure();
  host.setText("hello world");
  // Start and length: this selects "world", which the paste turns into "there".
  host.select(6, 5);
  board.write({{Pasteboard::kText, "mine"}});
  bool sawConcealed = false;
  // Called while the borrowed text is on the clipboard, the moment a clipboard history could
  // record it. The flag starts false, so it also shows that the hook was called.
  working().pollClipboardHistory = [&] { sawConcealed = PasteboardMarks::isConcealed(board); };
  EXPECT_EQ(rehearse("there"), "replaced by pasting, and the clipboard was put back");
  EXPECT_TRUE(sawConcealed);
  EXPECT_EQ(host.textView()->toPlainText(), "hello there");
  EXPECT_EQ(board.items, (QList<std::pair<QString, QByteArray>>{{Pasteboard::kText, "mine"}}));
  EXPECT_EQ(working().lastReplacement, "replaced by pasting, and the clipboard was put back");
}

TEST_F(WorkingApplicationTest, AKeystrokeCopyOfTheHostReadsItsSelectionAndRestoresTheClipboard) {
  controlOn();
  working().setTargetForTesting(own());
  // The host's text view copies to the desktop's clipboard, which the program's general board
  // stands in for only outside the test channel: read the desktop's clipboard itself here.
  const std::unique_ptr<Pasteboard> desktop = Pasteboards::makeSystem();
  working().pasteboard = desktop.get();
  Pasteboard& general = *desktop;
  // The user's content, which has to be back once the copied selection has been read.
  general.setString("before");
  TestHostWindow& host = TestHostWindow::ensure();
  host.setText("hello world");
  host.select(0, 5);
  std::optional<WorkingApplication::Selection> read;
  working().copySelectionByKeystroke([&](const WorkingApplication::Selection& s) { read = s; });
  // The host answers the copy through the event loop, so this read does not finish within the
  // call.
  ASSERT_TRUE(waitFor([&] { return read.has_value(); }));
  EXPECT_EQ(read->kind, WorkingApplication::Selection::Kind::text);
  EXPECT_EQ(read->text, "hello");
  EXPECT_EQ(general.string(), "before");
  EXPECT_EQ(working().lastReadPath, "copy");
}

TEST_F(WorkingApplicationTest, TheHostReportsItsTextSelectionAndRanges) {
  controlOn();
  TestHostWindow& host = TestHostWindow::ensure();
  host.setText("first line\nsecond");
  // The text is 10 characters, a line break and 6 more, 17 in all. A length of 18 runs past the
  // end and a negative start is refused, while a length of zero just places the cursor.
  EXPECT_TRUE(host.select(0, 17));
  EXPECT_FALSE(host.select(0, 18));
  EXPECT_FALSE(host.select(-1, 2));
  EXPECT_TRUE(host.select(3, 0));
  // The report shows the line break as a symbol to keep the text on one line. The selection is the
  // last accepted one, 3,0.
  EXPECT_EQ(host.describe().toStdString(),
            "hostText: first line\u23CEsecond\nhostSelection: 3,0\nhostSelected: \nhostKeystrokesReceived: 0\n"
            "hostIsKey: false\nhostAlpha: 0.0");
}

// The PRIMARY selection the window holds comes first; the copy keystroke goes only where the
// toolkit copies with it, and never into a terminal, where Ctrl+C or Ctrl+Shift+C reaches the
// running program as an interrupt.
TEST_F(WorkingApplicationTest, TheSelectionIsReadWithoutAKeyWhereNoKeyMayGo) {
  using Kind = WorkingApplication::Selection::Kind;
  const QString copy = QStringLiteral("key 8/%1").arg(HotKeySpec::control);
  // The read path tells two empty results apart: "none" means no key was tried, "copy" means the
  // keystroke went out and brought nothing. The Qt terminal holding nothing shows that being a
  // terminal outweighs a toolkit that copies.
  const struct {
    const char* what;
    QString windowClass;
    std::optional<QString> primary;
    bool toolkitCopies;
    Kind kind;
    QString text;
    QStringList keys;
    QString readPath;
  } cases[] = {
      {"a terminal's selection", QStringLiteral("XTerm"), QStringLiteral("word"), false, Kind::text, "word", {}, "primary"},
      {"a terminal drawn with Qt", QStringLiteral("konsole"), QStringLiteral("word"), true, Kind::text, "word", {}, "primary"},
      {"a terminal holding nothing", QStringLiteral("XTerm"), std::nullopt, false, Kind::empty, "", {}, "none"},
      {"a Qt terminal holding nothing", QStringLiteral("konsole"), std::nullopt, true, Kind::empty, "", {}, "none"},
      {"an editor's selection", QStringLiteral("Gedit"), QStringLiteral("line one\nline two"), true, Kind::text,
       "line one\nline two", {}, "primary"},
      {"an editor whose selection went elsewhere", QStringLiteral("Gedit"), std::nullopt, true, Kind::empty, "", {copy}, "copy"},
      {"an unknown toolkit", QStringLiteral("Xclock"), std::nullopt, false, Kind::empty, "", {}, "none"},
  };
  // Nothing answers the keystroke in this test, so there is no point in waiting for a copy.
  working().copyWaitMs = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The path is cleared before each case, or a read that finds nothing could show the path of
    // the case before.
    working().lastReadPath = QStringLiteral("none");
    keys->log.clear();
    targetOther();
    frontClass = c.windowClass;
    primary = c.primary;
    toolkitCopies = c.toolkitCopies;
    std::optional<WorkingApplication::Selection> read;
    working().readSelection([&](const WorkingApplication::Selection& s) { read = s; });
    ASSERT_TRUE(waitFor([&] { return read.has_value(); }));
    EXPECT_EQ(read->kind, c.kind);
    EXPECT_EQ(read->text, c.text);
    EXPECT_EQ(keys->log, c.keys);
    EXPECT_EQ(working().lastReadPath, c.readPath);
  }
}

TEST_F(WorkingApplicationTest, UnderTheControlChannelAnotherProcessSelectionIsNeitherReadNorCopied) {
  controlOn();
  working().setTargetForTesting(kOther);
  // There is something to read, so a missing guard would show up as this text in the result.
  primary = QStringLiteral("secret");
  std::optional<WorkingApplication::Selection> read;
  working().readSelection([&](const WorkingApplication::Selection& s) { read = s; });
  // Asserted without waiting: the refusal comes before any route is started.
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->kind, WorkingApplication::Selection::Kind::refused);
  EXPECT_EQ(read->text, "refused reading the selection aimed at process 4242: the test channel only acts on this process");
  EXPECT_TRUE(keys->log.isEmpty());
}
}  // namespace
