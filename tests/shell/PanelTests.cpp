// The launcher panel: placement and height, showing and hiding, losing focus, and key routing.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <cmath>

#include <QAction>

#include "answers/QuickLookView.h"
#include "clipboard/ClipboardHistory.h"
#include "engine/SearchEngine.h"
#include "foundation/MainThread.h"
#include "foundation/Notifications.h"
#include "platform/x11/Pasteboard.h"
#include "shell/AppShell.h"
#include "ui/BrevaneTextField.h"
#include "ui/KeyHintsView.h"
#include "ui/ResultCellView.h"
#include "shell/LauncherPanel.h"
#include "shell/PanelContentView.h"
#include "shell/ShellTestSupport.h"
#include "support/TestEnvironment.h"
#include "support/WaitFor.h"

namespace {
SearchResult row(const char* id, const char* title, ResultKind kind = ResultKind::file) {
  SearchResult r;
  r.id = QString::fromLatin1(id);
  r.title = QString::fromLatin1(title);
  r.kind = kind;
  return r;
}

class PanelTest : public DelegateTest {
 protected:
  void SetUp() override {
    DelegateTest::SetUp();
    delegate->buildPanel();
    panel = delegate->panel();
  }
  SearchEngine& engine() { return *delegate->engine; }
  BrevaneTextField* field() { return panel->content()->searchField(); }
  AppDelegate::PanelKey key(uint32_t code, bool shift = false, const char* characters = "") {
    AppDelegate::PanelKey k;
    k.keyCode = code;
    k.shift = shift;
    k.characters = QString::fromLatin1(characters);
    return k;
  }
  AppDelegate::PanelKey command(const char* characters, bool shift = false, bool option = false) {
    AppDelegate::PanelKey k = key(0xFFFF, shift, characters);
    k.command = true;
    k.option = option;
    return k;
  }
  LauncherPanel* panel = nullptr;
};

TEST_F(PanelTest, OpensCentredOnTheScreenUnderTheMouseBelowItsTop) {
  delegate->show();
  const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(panel->width(), 720);
  EXPECT_EQ(panel->x(), int(std::lround(visible.center().x() + 0.5 - 360)));
  EXPECT_EQ(panel->y(), int(std::lround(visible.y() + 0.18 * visible.height())));
  EXPECT_EQ(panel->fieldTopY, panel->y() + 17);
}

TEST_F(PanelTest, TheHeightFollowsTheContentWithinItsBoundsAndTheFieldStaysPut) {
  delegate->show();
  const int top = panel->y();
  const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
  // Never taller than 760, and never past the bottom of the screen's work area.
  panel->setContentHeight(900);
  EXPECT_EQ(panel->height(), std::min(760, visible.y() + visible.height() - top));
  EXPECT_EQ(panel->y(), top);
  panel->setContentHeight(10);
  EXPECT_EQ(panel->height(), 60);
  panel->setContentHeight(288.4);
  EXPECT_EQ(panel->height(), 288);
  EXPECT_EQ(panel->y(), top) << "in search mode the panel grows downwards";
  const QRect before = panel->geometry();
  panel->setContentHeight(288);
  EXPECT_EQ(panel->geometry(), before);
}

TEST_F(PanelTest, ALongListEndsAtTheWorkAreasBottomAndKeepsItsFooterOnScreen) {
  delegate->show();
  QList<SearchResult> rows;
  for (int i = 0; i < 25; ++i) rows << row(qPrintable(QStringLiteral("file:%1").arg(i)), "notes.txt");
  engine().setResults(rows);
  engine().setSelection(0);
  engine().setStatus(QStringLiteral("25 files"));
  PanelContentView* content = panel->content();
  ASSERT_TRUE(waitFor([&] { return !content->footerLabel()->isHidden() && !content->statusLabel()->isHidden(); }));
  QCoreApplication::processEvents();
  const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
  ASSERT_GT(content->preferredHeight(), visible.y() + visible.height() - panel->y()) << "the content wants more room";
  EXPECT_EQ(panel->y() + panel->height(), visible.y() + visible.height()) << "the panel ends at the work area's bottom";
  EXPECT_EQ(panel->y() + 17, panel->fieldTopY) << "and the field stays where it is";
  // The list gives way: its bottom, the status line and the footer all lie inside the panel.
  const QRect table = content->table()->geometry();
  const QRect status = content->statusLabel()->geometry();
  const QRect footer = content->footerLabel()->geometry();
  EXPECT_LT(table.bottom(), status.top());
  EXPECT_LT(status.bottom(), footer.top());
  EXPECT_LE(footer.bottom(), content->height() - 1);
  EXPECT_GE(table.height(), 3 * 56);
}

TEST_F(PanelTest, AConversationKeepsAtLeastTwoHundredPointsAndGrowsUpwards) {
  delegate->show();
  engine().setMode(SearchEngine::Mode::conversation);
  const int visibleTop = QGuiApplication::primaryScreen()->availableGeometry().y();
  panel->fieldTopY = visibleTop + 20;
  panel->setContentHeight(534);
  EXPECT_EQ(panel->height(), 200);
  // The field line sits 47 points above the panel's bottom.
  EXPECT_EQ(panel->y() + panel->height() - 47, panel->fieldTopY);

  panel->fieldTopY = visibleTop + 560;
  panel->setContentHeight(534);
  EXPECT_EQ(panel->height(), 534);
  EXPECT_EQ(panel->y() + panel->height() - 47, panel->fieldTopY);
}

TEST_F(PanelTest, ShowingRemembersTheApplicationInFrontAndHidingGivesItBack) {
  RunningApplications::shared().setFrontmostForTesting(application(321, "org.gnome.gedit"));
  delegate->show();
  EXPECT_TRUE(delegate->panelIsVisible());
  EXPECT_TRUE(delegate->monitorsInstalled());
  ASSERT_TRUE(delegate->previousApp());
  EXPECT_EQ(delegate->previousApp()->bundleIdentifier, "org.gnome.gedit");

  delegate->hide(true);
  EXPECT_FALSE(delegate->panelIsVisible());
  EXPECT_FALSE(delegate->monitorsInstalled());
  EXPECT_FALSE(delegate->previousApp());
  EXPECT_EQ(RunningApplications::shared().actionsForTesting(), QStringList{"activate org.gnome.gedit"});
}

TEST_F(PanelTest, OpeningWhileThisProgramIsInFrontReturnsToTheLastOtherApplication) {
  RunningApplications::shared().setFrontmostForTesting(application(654, "firefox"));
  AppShell::shared().start();
  RunningApplications::shared().setFrontmostForTesting(
      application(RunningApplications::thisProcessIdentifier(), "com.mirelquist.brevane"));
  delegate->show();
  ASSERT_TRUE(delegate->previousApp());
  EXPECT_EQ(delegate->previousApp()->bundleIdentifier, "firefox");
}

TEST_F(PanelTest, LosingFocusHidesThePanelUnlessAMenuOrAnActionHoldsIt) {
  delegate->show();
  delegate->isShowingActionsMenu = true;
  delegate->windowDidResignKey();
  EXPECT_TRUE(delegate->panelIsVisible());
  delegate->isShowingActionsMenu = false;

  delegate->keepOpenThrough(ResultAction::revealInFinder);
  delegate->windowDidResignKey();
  EXPECT_TRUE(delegate->panelIsVisible()) << "the first loss within the window is ignored";
  EXPECT_FALSE(delegate->ignoreNextResignKey);

  delegate->keepOpenThrough(ResultAction::copyPath);
  EXPECT_FALSE(delegate->ignoreNextResignKey) << "copying opens no window";

  engine().setMode(SearchEngine::Mode::conversation);
  delegate->windowDidResignKey();
  EXPECT_TRUE(delegate->panelIsVisible()) << "a conversation survives clicks elsewhere";
  engine().setMode(SearchEngine::Mode::search);

  delegate->windowDidResignKey();
  EXPECT_FALSE(delegate->panelIsVisible());
}

TEST_F(PanelTest, ASecondActionKeepsThePanelForItsOwnTwoSeconds) {
  delegate->show();
  delegate->keepOpenThrough(ResultAction::open);
  MainThread::pump(1500);
  QElapsedTimer sinceSecond;
  sinceSecond.start();
  delegate->keepOpenThrough(ResultAction::preview);
  MainThread::pump(1000);  // past the first action's two seconds, inside the second's
  const bool inTime = sinceSecond.elapsed() < 1800;
  delegate->windowDidResignKey();
  if (!inTime) GTEST_SKIP() << "the event loop ran too late to tell";
  EXPECT_TRUE(delegate->panelIsVisible()) << "the end of the first action's two seconds does not end the second's";
}

TEST_F(PanelTest, TabCyclesTheModesKeepingTheText) {
  delegate->show();
  field()->setText(QStringLiteral("abc"));
  const QList<PanelMode> forward{PanelMode::ask, PanelMode::files, PanelMode::clipboard, PanelMode::everything};
  for (PanelMode expected : forward) {
    EXPECT_TRUE(delegate->routePanelKey(key(48)));
    EXPECT_EQ(engine().panelMode(), expected);
  }
  EXPECT_TRUE(delegate->routePanelKey(key(48, true)));
  EXPECT_EQ(engine().panelMode(), PanelMode::clipboard);
}

TEST_F(PanelTest, EscapeLeavesAModeThenClosesThePanel) {
  RunningApplications::shared().setFrontmostForTesting(application(99, "org.kde.kate"));
  delegate->show();
  engine().switchMode(PanelMode::files, QString());
  field()->setText(QStringLiteral("report"));
  EXPECT_TRUE(delegate->routePanelKey(key(53)));
  EXPECT_EQ(engine().panelMode(), PanelMode::everything);
  EXPECT_EQ(field()->text(), "report");
  EXPECT_TRUE(delegate->panelIsVisible());

  EXPECT_TRUE(delegate->routePanelKey(key(53)));
  EXPECT_FALSE(delegate->panelIsVisible());
  EXPECT_EQ(RunningApplications::shared().actionsForTesting(), QStringList{"activate org.kde.kate"});
}

TEST_F(PanelTest, ArrowsMoveTheSelectionOnlyInSearchMode) {
  delegate->show();
  engine().setResults({row("a", "A"), row("b", "B"), row("c", "C")});
  engine().setSelection(0);
  EXPECT_TRUE(delegate->routePanelKey(key(125)));
  EXPECT_TRUE(delegate->routePanelKey(key(125)));
  EXPECT_TRUE(delegate->routePanelKey(key(125)));
  EXPECT_EQ(engine().selection(), 2);
  EXPECT_TRUE(delegate->routePanelKey(key(126)));
  EXPECT_EQ(engine().selection(), 1);
  // Right arrow with the caret inside the query moves the caret.
  EXPECT_FALSE(delegate->routePanelKey(key(123)));
  engine().setMode(SearchEngine::Mode::conversation);
  EXPECT_FALSE(delegate->routePanelKey(key(125)));
  EXPECT_EQ(engine().selection(), 1);
}

TEST_F(PanelTest, CommandKeysOutsideTheTableContinueAsPlainKeys) {
  delegate->show();
  engine().setResults({row("a", "A"), row("b", "B")});
  engine().setSelection(0);
  AppDelegate::PanelKey down = key(125);
  down.command = true;
  EXPECT_EQ(delegate->handleCommandKey(down), AppDelegate::CommandKeyOutcome::notHandled);
  EXPECT_TRUE(delegate->routePanelKey(down));
  EXPECT_EQ(engine().selection(), 1);
  EXPECT_EQ(delegate->handleCommandKey(command("q")), AppDelegate::CommandKeyOutcome::notHandled);
  EXPECT_EQ(delegate->handleCommandKey(key(0)), AppDelegate::CommandKeyOutcome::notHandled);
}

TEST_F(PanelTest, CommandCCopiesTheSelectedQueryTextOrInAConversationTheLastAnswer) {
  delegate->show();
  field()->setText(QStringLiteral("hello world"));
  field()->setSelection(0, 5);
  const qint64 changes = Pasteboards::general().changeCount();
  EXPECT_EQ(delegate->handleCommandKey(command("c")), AppDelegate::CommandKeyOutcome::consumed);
  EXPECT_EQ(Pasteboards::general().string(), "hello");
  EXPECT_EQ(Pasteboards::general().changeCount(), changes + 1) << "one change, never an empty clipboard between";

  engine().setMode(SearchEngine::Mode::conversation);
  engine().setTranscript({SearchEngine::Turn{QStringLiteral("q"), QStringLiteral("the answer"), {}}});
  EXPECT_EQ(delegate->handleCommandKey(command("c")), AppDelegate::CommandKeyOutcome::consumed);
  EXPECT_EQ(Pasteboards::general().string(), "the answer");
}

TEST_F(PanelTest, TheClipboardViewsCommandKeysComeFirst) {
  delegate->show();
  QStringList asked;
  delegate->clipboardCommandKey = [&asked](const QString& key, SearchEngine&) -> std::optional<bool> {
    asked << key;
    if (key == u"p") return true;
    if (key == u"d") return false;
    return std::nullopt;
  };
  EXPECT_EQ(delegate->handleCommandKey(command("p")), AppDelegate::CommandKeyOutcome::consumed);
  EXPECT_EQ(delegate->handleCommandKey(command("d")), AppDelegate::CommandKeyOutcome::passedOn);
  EXPECT_EQ(delegate->handleCommandKey(command("q")), AppDelegate::CommandKeyOutcome::notHandled);
  EXPECT_EQ(asked, (QStringList{"p", "d", "q"}));
}

// A key that names an action runs it only on a row that offers it. On a window layout, a
// quicklink, the ask row or a system command (whose owners carry out their own activation,
// whatever was asked) Ctrl+C, Ctrl+Shift+C and Ctrl+Y, and the control channel's cmd+c, leave
// everything as it was; Ctrl+C copies what a row offers to copy, and the file keys still work on
// a file. The world is read through the control channel: the panel, the window layouts, what was
// opened or would have run, and the clipboard.
TEST_F(PanelTest, AKeyRunsOnlyTheActionItNamesWhereTheRowOffersIt) {
  qputenv("BREVANE_CONTROL", "1");  // every outward effect recorded
  const auto with = [](SearchResult r, const char* payload, std::optional<QString> path = std::nullopt) {
    if (payload) r.payload = QString::fromUtf8(payload);
    r.path = std::move(path);
    return r;
  };
  const QString file = QStringLiteral("/nowhere/notes.txt");
  const struct Case {
    SearchResult row;
    // What each key leaves on the clipboard: nothing where the key names nothing the row offers.
    std::optional<QString> control, controlShift, controlY, channel;
  } cases[] = {
      {row("qc:win:rightHalf", "Right Half", ResultKind::command), {}, {}, {}, {}},
      {with(row("quicklink:g", "Google: hello", ResultKind::hint), "https://www.google.com/search?q=hello"), {}, {}, {}, {}},
      {with(row("hint:ask", "Ask Claude: hello", ResultKind::hint), "hello"), {}, {}, {}, {}},
      {row("qc:sys:lock", "Lock Screen", ResultKind::command), {}, {}, {}, {}},
      {with(row("browser:1", "A page", ResultKind::hint), "https://example.org/page"), "https://example.org/page", {}, {},
       "https://example.org/page"},
      {with(row("qc:emoji:\u2600", "sun", ResultKind::command), "\u2600"), "\u2600", {}, {}, "\u2600"},
      {with(row(file.toUtf8().constData(), "notes.txt", ResultKind::file), nullptr, file), file, file, {}, file},
      // A snippet row's own activation is the copy of its text.
      {with(row("snippet:s1", "Greeting: Hello there", ResultKind::hint), "Hello there"), "Hello there", {}, {},
       "Hello there"},
  };
  const struct {
    const char* name;
    std::function<void()> press;
    std::optional<QString> Case::*expected;
  } keys[] = {
      {"Ctrl+C", [&] { delegate->routePanelKey(command("c")); }, &Case::control},
      {"Ctrl+Shift+C", [&] { delegate->routePanelKey(command("c", true)); }, &Case::controlShift},
      {"Ctrl+Y", [&] { delegate->routePanelKey(command("y")); }, &Case::controlY},
      {"key cmd+c", [&] { delegate->handleControlCommand(QStringLiteral("key cmd+c")); }, &Case::channel},
  };
  const auto world = [&] {
    QStringList lines;
    for (const char* command : {"snapshot", "window outcome", "opened", "quick dry-run"})
      lines << delegate->handleControlCommand(QString::fromLatin1(command));
    lines << QString::number(int(engine().mode())) << Pasteboards::general().string();
    return lines.join(u'\n');
  };
  for (const Case& c : cases) {
    for (const auto& key : keys) {
      SCOPED_TRACE(c.row.title.toStdString() + " with " + key.name);
      delegate->show();
      engine().setResults({c.row});
      engine().setSelection(0);
      Pasteboards::general().setString(QStringLiteral("as it was"));
      const QString before = world();
      key.press();
      if (const std::optional<QString>& copied = c.*key.expected) {
        EXPECT_EQ(Pasteboards::general().string(), *copied);
      } else {
        EXPECT_EQ(world(), before);
      }
    }
  }
}

TEST_F(PanelTest, ReturnOnTheSettingsRowHidesWithoutReturningFocus) {
  RunningApplications::shared().setFrontmostForTesting(application(77, "org.gnome.Terminal"));
  delegate->show();
  engine().setResults({row("hint:settings", "Brevane Settings", ResultKind::hint)});
  engine().setSelection(0);
  EXPECT_TRUE(delegate->routePanelKey(key(36)));
  EXPECT_FALSE(delegate->panelIsVisible());
  EXPECT_TRUE(RunningApplications::shared().actionsForTesting().isEmpty());
}
}  // namespace

namespace {
using LaunchTest = DelegateTest;

TEST_F(LaunchTest, ThePanelRequestsOfTheFeaturesReachTheDelegate) {
  delegate->applicationDidFinishLaunching();
  ASSERT_TRUE(delegate->panel());
  Notifications::shared().post(NotificationNames::showQuery, QVariant(42));
  EXPECT_TRUE(delegate->panelIsVisible());
  EXPECT_EQ(delegate->panel()->content()->searchField()->text(), "") << "a non-text object types nothing";
  Notifications::shared().post(NotificationNames::showQuery, QStringLiteral("#ff0000"));
  EXPECT_EQ(delegate->panel()->content()->searchField()->text(), "#ff0000");
  Notifications::shared().post(NotificationNames::dismiss);
  EXPECT_FALSE(delegate->panelIsVisible());

  EXPECT_EQ(delegate->activationPolicy(), AppDelegate::ActivationPolicy::regular);
  BrevaneSettings::shared().setShowInDock(false);
  EXPECT_EQ(delegate->activationPolicy(), AppDelegate::ActivationPolicy::accessory);
  // The application menu's Quit is one of the panel's own shortcuts.
  bool quit = false;
  for (const QAction* action : delegate->panel()->actions())
    quit = quit || action->shortcut() == QKeySequence(Qt::CTRL | Qt::Key_Q);
  EXPECT_TRUE(quit);
}
}  // namespace

namespace {
// The paste rehearsal runs the history's poll while the borrowed text is on the clipboard: the
// history takes that change (so its poll never records it later) and records nothing of it.
TEST_F(LaunchTest, ThePasteRehearsalPollsTheClipboardHistoryWhichSkipsTheBorrowedText) {
  delegate->applicationDidFinishLaunching();
  qputenv("BREVANE_CONTROL", "1");
  delegate->handleControlCommand(QStringLiteral("host set hello world"));
  delegate->handleControlCommand(QStringLiteral("host select 6 5"));
  delegate->handleControlCommand(QStringLiteral("workapp target-host"));
  EXPECT_EQ(delegate->handleControlCommand(QStringLiteral("clipboard put mine")), "put text: mine");
  ClipboardHistory& history = ClipboardHistory::shared();
  const qint64 before = history.lastChangeCount();
  EXPECT_EQ(delegate->handleControlCommand(QStringLiteral("workapp paste-rehearsal borrowed words")),
            "replaced by pasting, and the clipboard was put back");
  // The poll saw the borrowed change, and the clipboard changed again when it was put back.
  EXPECT_GT(history.lastChangeCount(), before);
  EXPECT_LT(history.lastChangeCount(), history.pasteboard().changeCount());
  history.flushCaptures();
  for (const ClipboardHistory::Item& item : history.items()) EXPECT_NE(item.text, "borrowed words");
  EXPECT_EQ(history.pasteboard().string(), "mine");
  EXPECT_TRUE(delegate->handleControlCommand(QStringLiteral("host read")).startsWith("hostText: hello borrowed words\n"));
}

TEST_F(PanelTest, TheClipboardToggleOpensTheBrowserAndClosesItAgain) {
  RunningApplications::shared().setFrontmostForTesting(application(55, "org.gnome.Calculator"));
  delegate->show();
  field()->setText(QStringLiteral("leftover"));
  engine().setResults({row("a", "A")});
  delegate->toggleClipboardView();
  ASSERT_TRUE(engine().clipboardBrowse());
  EXPECT_TRUE(engine().clipboardBrowse()->isExplicit);
  EXPECT_EQ(engine().panelMode(), PanelMode::clipboard);
  EXPECT_EQ(field()->text(), "");
  EXPECT_TRUE(delegate->panelIsVisible());

  delegate->toggleClipboardView();
  EXPECT_FALSE(delegate->panelIsVisible());
  EXPECT_EQ(RunningApplications::shared().actionsForTesting(), QStringList{"activate org.gnome.Calculator"});

  // From a hidden panel the toggle opens it on the browser.
  delegate->toggleClipboardView();
  EXPECT_TRUE(delegate->panelIsVisible());
  EXPECT_EQ(engine().panelMode(), PanelMode::clipboard);
}
}  // namespace

namespace {
TEST_F(PanelTest, SpacePreviewsTheSelectedFileAndSpaceOrEscapeClosesThePreview) {
  const QString folder = TestEnvironment::makeFolder(QStringLiteral("space-preview"));
  const QString path = TestEnvironment::writeFile(folder + QStringLiteral("/notes.txt"), "some notes\n");
  delegate->show();
  SearchResult file = row("file", "notes.txt");
  file.path = path;
  engine().setResults({file});
  engine().setSelection(0);

  // A space that can still be part of the query is typed, not taken.
  field()->setText(QStringLiteral("notes"));
  EXPECT_FALSE(delegate->routePanelKey(key(49)));
  EXPECT_FALSE(QuickLookView::isShown());

  // In an empty field, or after a space already typed, Space previews the selected file.
  field()->setText(QString());
  EXPECT_TRUE(delegate->routePanelKey(key(49)));
  EXPECT_TRUE(QuickLookView::isShown());
  EXPECT_EQ(engine().status(), "previewing notes.txt");
  EXPECT_TRUE(delegate->routePanelKey(key(49)));
  EXPECT_FALSE(QuickLookView::isShown());
  EXPECT_EQ(engine().status(), "");

  field()->setText(QStringLiteral("notes "));
  EXPECT_TRUE(delegate->routePanelKey(key(49)));
  EXPECT_TRUE(QuickLookView::isShown());
  // Escape closes the preview first and keeps the panel; hiding the panel closes it too.
  EXPECT_TRUE(delegate->routePanelKey(key(53)));
  EXPECT_FALSE(QuickLookView::isShown());
  EXPECT_TRUE(delegate->panelIsVisible());
  EXPECT_TRUE(delegate->routePanelKey(key(49)));
  EXPECT_TRUE(QuickLookView::isShown());
  delegate->hide(false);
  EXPECT_FALSE(QuickLookView::isShown());
}
}  // namespace
