// The application menus and their reports, the credits, and giving the focus back.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QWidget>

#include "platform/x11/RunningApplications.h"
#include "shell/AppShell.h"

namespace {
// Compares the shell's menu reports, shortcut text and credits with exact strings, then runs its
// focus check against a simulated set of running applications. The focus tests feed in records
// built by this helper, whose window number is ten times the process number (500 gives 5000), and
// read back the actions the simulation logged. The fixture replaces the simulation around each
// test, but the shell is one shared object, so a test that changes its hooks has to put them back
// itself.
RunningApplication application(qint64 pid, const char* identifier) {
  RunningApplication a;
  a.processIdentifier = pid;
  a.bundleIdentifier = QString::fromLatin1(identifier);
  a.window = quint64(pid) * 10;
  return a;
}

TEST(AppShellMenus, TheMainMenuReportListsEveryItemWithItsShortcut) {
  AppShell::shared().installMainMenu(nullptr, [] {});
  const QStringList lines = AppShell::shared().describeMainMenu().split(u'\n');
  // Each line is the menu's title, " > ", the item's title and, if it has a shortcut, two spaces
  // and the keys. Services has none, so its line stops at the title. The count of 20 has to change
  // with any item added or removed.
  EXPECT_EQ(lines.first(), "Brevane > About Brevane");
  EXPECT_TRUE(lines.contains(QStringLiteral("Brevane > Quit Brevane  Ctrl+Q")));
  EXPECT_TRUE(lines.contains(QStringLiteral("Brevane > Hide Others  Ctrl+Alt+H")));
  EXPECT_TRUE(lines.contains(QStringLiteral("Edit > Redo  Ctrl+Shift+Z")));
  EXPECT_TRUE(lines.contains(QStringLiteral("Brevane > Services")));
  EXPECT_TRUE(lines.contains(QStringLiteral("Brevane > Settings\u2026  Ctrl+,")));
  EXPECT_EQ(lines.last(), "Help > Brevane Website");
  EXPECT_EQ(lines.size(), 20);
}

TEST(AppShellMenus, AMenuReportSkipsSeparatorsAndHiddenItems) {
  // No menu at all gives a "none" line, while a menu without items gives an empty string, as the
  // last check shows.
  EXPECT_EQ(AppShell::describe(nullptr, QStringLiteral("Status")), "Status: none");
  QMenu menu;
  menu.addAction(QStringLiteral("Open Brevane"));
  menu.addSeparator();
  menu.addAction(QStringLiteral("Hidden"))->setVisible(false);
  QAction* quit = menu.addAction(QStringLiteral("Quit Brevane"));
  quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  EXPECT_EQ(AppShell::describe(&menu, QStringLiteral("Dock")), "Dock > Open Brevane\nDock > Quit Brevane  Ctrl+Q");
  QMenu empty;
  EXPECT_EQ(AppShell::describe(&empty, QStringLiteral("Dock")), "");
}

TEST(AppShellMenus, ShortcutTextPutsTheModifiersInTheirFixedOrder) {
  QAction item;
  EXPECT_FALSE(AppShell::shortcut(&item));
  // Combining the flags with | loses the order they are written in, so the order of the signs
  // comes from the method alone. It returns signs here, unlike the words such as Ctrl+Alt+H in the
  // menu report.
  item.setShortcut(QKeySequence(Qt::META | Qt::ALT | Qt::SHIFT | Qt::CTRL | Qt::Key_K));
  EXPECT_EQ(AppShell::shortcut(&item), QStringLiteral("\u2303\u2325\u21e7\u2318K"));
}

TEST(AppShellMenus, TheCreditsNameTheSiteAndTheAcknowledgements) {
  const QString credits = AppShell::aboutCreditsPlainText();
  EXPECT_TRUE(credits.contains(QStringLiteral("\nbrevane.mirelquist.com\n\nAcknowledgements\n\n")));
  EXPECT_TRUE(credits.endsWith(u'\n'));
  EXPECT_TRUE(AppShell::aboutCredits().contains(AppShell::website()));
}

class StrandedFocusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The simulation must be installed first, because workspace() returns whichever instance is
    // shared at that moment. This process starts as the active one, since the check does nothing
    // otherwise.
    RunningApplications::setSharedForTesting(RunningApplications::makeSimulated());
    workspace().setThisProcessActiveForTesting(true);
  }
  void TearDown() override { RunningApplications::setSharedForTesting(nullptr); }
  static RunningApplications& workspace() { return RunningApplications::shared(); }
};

TEST_F(StrandedFocusTest, TheFocusGoesBackToThePreviousApplication) {
  AppShell::shared().checkStrandedFocusForTesting(application(500, "org.gnome.gedit"));
  EXPECT_EQ(workspace().actionsForTesting(), QStringList{"activate org.gnome.gedit"});
}

TEST_F(StrandedFocusTest, WithThePreviousApplicationGoneTheProgramStepsAside) {
  workspace().setTerminatedForTesting(500, true);
  AppShell::shared().checkStrandedFocusForTesting(application(500, "org.gnome.gedit"));
  EXPECT_FALSE(workspace().thisProcessIsActive());
  // Stepping aside left this process inactive. Without making it active again, the second check
  // would stop early and log no second "hide".
  workspace().setThisProcessActiveForTesting(true);
  AppShell::shared().checkStrandedFocusForTesting(std::nullopt);
  EXPECT_EQ(workspace().actionsForTesting(), (QStringList{"hide", "hide"}));
}

// Each case sets one condition and clears it before the next, so that no other condition can be
// what stops the check. The log is read once at the end and covers all four cases.
TEST_F(StrandedFocusTest, NothingMovesWhileSomethingStillHoldsTheFocus) {
  // Another application is already in front.
  workspace().setThisProcessActiveForTesting(false);
  AppShell::shared().checkStrandedFocusForTesting(application(500, "a"));
  // An application is still starting and will take the focus itself.
  workspace().setThisProcessActiveForTesting(true);
  workspace().setLaunchingForTesting(true);
  AppShell::shared().checkStrandedFocusForTesting(application(500, "a"));
  workspace().setLaunchingForTesting(false);
  // The colour sampler is open.
  AppShell::shared().setSamplerOpenCheck([] { return true; });
  AppShell::shared().checkStrandedFocusForTesting(application(500, "a"));
  // An empty function removes the hook, which would otherwise stay on the shared shell for later
  // tests.
  AppShell::shared().setSamplerOpenCheck({});
  // A window of the program is still on screen to work in.
  QWidget window;
  window.show();
  AppShell::shared().checkStrandedFocusForTesting(application(500, "a"));
  window.hide();
  EXPECT_TRUE(workspace().actionsForTesting().isEmpty()) << workspace().actionsForTesting().join(u',').toStdString();
}

TEST_F(StrandedFocusTest, TheLastOtherApplicationIgnoresThisProcess) {
  const qint64 self = RunningApplications::thisProcessIdentifier();
  workspace().setFrontmostForTesting(application(self, "com.mirelquist.brevane"));
  AppShell::shared().start();
  EXPECT_FALSE(AppShell::shared().lastOtherApplication());
  workspace().setFrontmostForTesting(application(700, "firefox"));
  // Stops the test here if nothing was remembered, as the next line dereferences the value.
  ASSERT_TRUE(AppShell::shared().lastOtherApplication());
  EXPECT_EQ(AppShell::shared().lastOtherApplication()->bundleIdentifier, "firefox");
  // Coming back to the front must not overwrite the remembered application: firefox stays.
  workspace().setFrontmostForTesting(application(self, "com.mirelquist.brevane"));
  EXPECT_EQ(AppShell::shared().lastOtherApplication()->bundleIdentifier, "firefox");
}
}  // namespace
