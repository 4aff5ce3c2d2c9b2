// The tray menu: its items, the index line, the clipboard submenu and the assistant choice.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPalette>
#include <QMenu>
#include <QPointer>

#include "foundation/Notifications.h"
#include "platform/x11/Pasteboard.h"
#include "shell/AppShell.h"
#include "shell/ShellTestSupport.h"
#include "shell/StatusItem.h"
#include "support/TestEnvironment.h"
#include "ui/Glass.h"

namespace {
// A clipboard row with n in every text: clip(3) has the title "copied 3" and the payload "text 3",
// so a test can tell the title that is shown from the text that is copied.
SearchResult clip(int n) {
  SearchResult row;
  row.id = QStringLiteral("clip:%1").arg(n);
  row.title = QStringLiteral("copied %1").arg(n);
  row.payload = QStringLiteral("text %1").arg(n);
  row.kind = ResultKind::clipboard;
  return row;
}

// The menu as a list of texts with "-" for a separator, so one comparison checks items, order and
// grouping.
QStringList titles(const QMenu* menu) {
  QStringList out;
  for (const QAction* a : menu->actions()) out << (a->isSeparator() ? QStringLiteral("-") : a->text());
  return out;
}

class StatusItemTest : public DelegateTest {
 protected:
  // The base must run first, since it creates the delegate that builds the status item and hands
  // out the pointer kept here.
  void SetUp() override {
    DelegateTest::SetUp();
    delegate->buildStatusItem();
    item = delegate->statusItem();
  }
  QMenu* clipboardMenu() const { return item->item(StatusItem::clipboardTag)->menu(); }
  // Index 9 counts the separators too: "Assistant" is the tenth action in the order the first test
  // checks. Adding or moving an item above it means changing this index, here and in the
  // StatusItemAssistant test.
  QMenu* assistantMenu() const { return item->menu()->actions().at(9)->menu(); }
  StatusItem* item = nullptr;
};

TEST_F(StatusItemTest, TheMenuHasItsItemsInOrder) {
  EXPECT_EQ(titles(item->menu()),
            (QStringList{"Open Brevane", "Settings\u2026", "Run Setup Again\u2026", "-", "Indexing\u2026",
                         "Rebuild Index Now", "-", "Recent Clipboard", "-", "Assistant", "-", "Quit Brevane"}));
  // The index line only informs, so it cannot be picked.
  EXPECT_FALSE(item->item(StatusItem::indexTag)->isEnabled());
  EXPECT_TRUE(item->hasIcon());
  EXPECT_EQ(titles(assistantMenu()),
            (QStringList{"ChatGPT through Codex  (gpt-5.6-luna)", "Claude through Claude Code",
                         "OpenRouter  (openai/gpt-5.6-luna)"}));
}

// The lines show what they count as the menu opens; the clipboard submenu also as the history
// changes.
TEST_F(StatusItemTest, TheIndexLineCountsTheIndexedFilesAsTheMenuOpens) {
  qint64 count = 0;
  // Only the count has a source here; the clipboard one stays empty. The lambda holds count by
  // reference, so the new value below is seen without calling setSources again.
  item->setSources({[&count] { return count; }, {}});
  // Emitting the signal stands in for opening the menu. A count of 0 keeps the "Indexing…" text
  // rather than showing zero files.
  Q_EMIT item->menu()->aboutToShow();
  EXPECT_EQ(item->item(StatusItem::indexTag)->text(), "Indexing\u2026");
  count = 12345;
  Q_EMIT item->menu()->aboutToShow();
  EXPECT_EQ(item->item(StatusItem::indexTag)->text(), "12,345 files indexed");
  Q_EMIT item->menu()->aboutToHide();
}

TEST_F(StatusItemTest, TheClipboardSubmenuFollowsTheHistory) {
  QList<SearchResult> history;
  item->setSources({{}, [&history](int limit) { return history.mid(0, limit); }});
  Q_EMIT item->menu()->aboutToShow();
  EXPECT_EQ(titles(clipboardMenu()), QStringList{"Nothing copied yet"});
  history << clip(1);
  // No second aboutToShow follows: the notification alone must update the submenu, and before
  // post() returns, since the next line already checks it.
  Notifications::shared().post(NotificationNames::clipboardDidChange);
  EXPECT_EQ(titles(clipboardMenu()), QStringList{"copied 1"});
}

TEST_F(StatusItemTest, TheClipboardSubmenuListsTheEightNewestEntries) {
  QList<SearchResult> history;
  item->setSources({{}, [&history](int limit) { return history.mid(0, limit); }});
  item->refreshClipboardMenu();
  ASSERT_EQ(titles(clipboardMenu()), QStringList{"Nothing copied yet"});
  // The placeholder is disabled, as there is no entry behind it to copy.
  EXPECT_FALSE(clipboardMenu()->actions().first()->isEnabled());
  // A QPointer turns null when its object is deleted, so it reveals whether the second refresh
  // threw the placeholder away and made another.
  const QPointer<QAction> nothing = clipboardMenu()->actions().first();
  item->refreshClipboardMenu();
  EXPECT_TRUE(nothing) << "still nothing copied leaves the submenu untouched";

  // Counts down so that clip(8), the newest, stands first; the menu shows the entries in the order
  // the source gives them.
  for (int i = 8; i >= 1; --i) history << clip(i);
  item->refreshClipboardMenu();
  const QList<QAction*> shown = clipboardMenu()->actions();
  ASSERT_EQ(shown.size(), 8);
  EXPECT_EQ(shown.first()->text(), "copied 8");
  // The same entries leave the submenu untouched.
  item->refreshClipboardMenu();
  // These lists hold pointers, so equality means the very same actions and not just equal titles.
  EXPECT_EQ(clipboardMenu()->actions(), shown);

  // With nine entries, clip(9) enters at the front and clip(1) falls off the end, leaving 9 down
  // to 2.
  history.prepend(clip(9));
  item->refreshClipboardMenu();
  EXPECT_EQ(clipboardMenu()->actions().size(), 8);
  EXPECT_EQ(clipboardMenu()->actions().first()->text(), "copied 9");
  EXPECT_EQ(clipboardMenu()->actions().last()->text(), "copied 2");

  // Picking an entry copies its payload, "text 9", and not the title "copied 9".
  clipboardMenu()->actions().first()->trigger();
  EXPECT_EQ(Pasteboards::general().string(), "text 9");

  // An ampersand in a copied title is shown as it was copied, not taken as a mnemonic.
  SearchResult ampersand = clip(10);
  ampersand.title = QStringLiteral("R&D notes");
  history.prepend(ampersand);
  item->refreshClipboardMenu();
  const QList<QAction*> withAmpersand = clipboardMenu()->actions();
  // Unless set separately, iconText() is text() with the mnemonic markers stripped. An escaped
  // "R&&D notes" comes back as "R&D notes", while an unescaped title would come back as "RD
  // notes".
  EXPECT_EQ(withAmpersand.first()->iconText(), "R&D notes");
  item->refreshClipboardMenu();
  EXPECT_EQ(clipboardMenu()->actions(), withAmpersand) << "the same entries leave the submenu untouched";
}

// The ticked item, by its raw value ("none" without a tick, the raw values joined with more than one).
QString ticked(const QMenu* assistants) {
  // Gathers every ticked choice instead of stopping at the first, so an old tick left behind shows
  // up as "codex,claude" and fails the comparison.
  QStringList raws;
  for (const QAction* choice : assistants->actions())
    if (choice->isChecked()) raws << choice->data().toString();
  return raws.isEmpty() ? QStringLiteral("none") : raws.join(u',');
}

TEST_F(StatusItemTest, PickingAnAssistantStoresItAndMovesTheCheckMark) {
  // Choices 0 and 1 are the Codex and Claude Code entries, in the order the first test checks.
  const QList<QAction*> choices = assistantMenu()->actions();
  choices.at(0)->trigger();
  EXPECT_EQ(BrevaneSettings::shared().defaults().stringValue(QStringLiteral("assistant")), "codex");
  choices.at(1)->trigger();
  EXPECT_EQ(BrevaneSettings::shared().defaults().stringValue(QStringLiteral("assistant")), "claude");
  EXPECT_EQ(ticked(assistantMenu()), "claude");
  // Picking the ticked item again leaves it ticked.
  choices.at(1)->trigger();
  EXPECT_EQ(ticked(assistantMenu()), "claude");
  // Chosen elsewhere (Settings, the setup window): the menu ticks it as it opens.
  BrevaneSettings::shared().setAssistant(QStringLiteral("apiKey"));
  Q_EMIT assistantMenu()->aboutToShow();
  EXPECT_EQ(ticked(assistantMenu()), "apiKey");
}

TEST_F(StatusItemTest, TheReportListsVisibilityIconAndTitles) {
  // Whole lines are matched wherever they stand, so the order of the report is not fixed here. The
  // index line reads "Indexing…" because this test sets no sources.
  const QStringList lines = MenuBarReport::describe().split(u'\n');
  ASSERT_GE(lines.size(), 3);
  EXPECT_TRUE(lines.contains(QStringLiteral("hasIcon: true")));
  EXPECT_TRUE(lines.contains(QStringLiteral("item: Quit Brevane")));
  EXPECT_TRUE(lines.contains(QStringLiteral("item: Indexing\u2026")));
}
}  // namespace

// The tick is on the assistant that answers: the stored one, or the installed tool standing in for
// a chosen tool that is missing, or Claude Code, which a failure names when nothing was chosen.
TEST(StatusItemAssistant, TheTickIsOnTheAssistantThatAnswers) {
  // "codex" stored with only claude installed moves the tick to claude, but "claude" stored with
  // nothing installed keeps it, as no other tool can stand in. "gemini" is not among the menu's
  // choices and gives codex when both tools are there. "apiKey" stays ticked even with both tools
  // installed.
  const struct {
    const char* stored;  // nullptr: nothing stored
    QStringList installed;
    const char* ticked;
  } cases[] = {
      {nullptr, {}, "claude"},
      {nullptr, {"codex"}, "codex"},
      {nullptr, {"claude"}, "claude"},
      {"gemini", {"codex", "claude"}, "codex"},
      {"codex", {"claude"}, "claude"},
      {"codex", {"codex", "claude"}, "codex"},
      {"claude", {"codex"}, "codex"},
      {"claude", {}, "claude"},
      {"apiKey", {"codex", "claude"}, "apiKey"},
  };
  // Only the tools in this run's own home count under the control channel.
  qputenv("BREVANE_CONTROL", "1");
  // This test does not use the fixture, so it installs the simulated hot keys itself and clears
  // them at the end.
  GlobalHotKeys::setSharedForTesting(GlobalHotKeys::makeSimulated());
  const QString bin = QDir::homePath() + QStringLiteral("/.local/bin");
  QDir().mkpath(bin);
  for (const auto& c : cases) {
    SCOPED_TRACE(QStringLiteral("%1 stored, %2 installed")
                     .arg(c.stored ? c.stored : "nothing", c.installed.join(u'+'))
                     .toStdString());
    // Each row starts from empty settings; otherwise a nullptr row would see the choice stored by
    // an earlier one.
    BrevaneSettings::shared().defaults().resetForTesting();
    if (c.stored) BrevaneSettings::shared().defaults().set(QStringLiteral("assistant"), QString::fromLatin1(c.stored));
    for (const QString& tool : {QStringLiteral("codex"), QStringLiteral("claude")}) {
      // Removed first, so a tool written for an earlier row does not count as installed in this
      // one.
      QFile::remove(bin + u'/' + tool);
      if (c.installed.contains(tool)) {
        TestEnvironment::writeFile(bin + u'/' + tool, "#!/bin/sh\nexit 0\n");
        // The stub gets the owner's execute permission, so that it is a program that can be run
        // and not just a file of the right name.
        QFile::setPermissions(bin + u'/' + tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
      }
    }
    // Built only after the settings and the tools are in place, and anew for each row. No
    // aboutToShow is emitted, so the tick must be right as soon as buildStatusItem() returns.
    AppDelegate delegate;
    delegate.buildStatusItem();
    QMenu* assistants = delegate.statusItem()->menu()->actions().at(9)->menu();
    EXPECT_EQ(ticked(assistants), c.ticked);
  }
  // Clears the stubs, settings and environment for tests that run later in the same process. The
  // delegates are already gone, being local to the loop.
  for (const QString& tool : {QStringLiteral("codex"), QStringLiteral("claude")}) QFile::remove(bin + u'/' + tool);
  BrevaneSettings::shared().defaults().resetForTesting();
  GlobalHotKeys::setSharedForTesting(nullptr);
  qunsetenv("BREVANE_CONTROL");
}

// Tries four trays with four requested colours on a light and a dark desktop, 4 × 4 × 2 = 32
// combinations. An empty optional means that the tray's colour is unknown or that the tray asks
// for nothing.
TEST(StatusItemIcon, TheGlassStandsOutFromTheCircleAndTheCircleFromTheTray) {
  const QColor darkTray(31, 31, 31), lightTray(0xe6, 0xe6, 0xe6), greyTray(0x80, 0x80, 0x80);
  const QColor light(0xee, 0xee, 0xee), dark(0x10, 0x10, 0x10), blue(0x80, 0xc0, 0xff);
  for (const std::optional<QColor>& tray : {std::optional<QColor>(), std::optional(darkTray), std::optional(lightTray),
                                            std::optional(greyTray)}) {
    for (const std::optional<QColor>& asks :
         {std::optional<QColor>(), std::optional(light), std::optional(dark), std::optional(blue)}) {
      for (const bool darkDesktop : {false, true}) {
        const StatusItem::TrayLook look = StatusItem::trayLook(tray, asks, darkDesktop);
        const std::string which = (tray ? tray->name() : QStringLiteral("unknown tray")).toStdString() + ", asks " +
                                  (asks ? asks->name() : QStringLiteral("nothing")).toStdString() +
                                  (darkDesktop ? ", dark desktop" : ", light desktop");
        // Required in every combination, since the glass is drawn on the circle whatever the tray
        // is.
        EXPECT_GE(Glass::contrastRatio(look.glass, look.circle), 3.0) << which;
        if (tray) {
          EXPECT_GE(Glass::contrastRatio(look.circle, *tray), 3.0) << which;
          // The colour the tray asks for is kept wherever it stands out.
          if (asks && Glass::contrastRatio(*asks, *tray) >= 3) {
            // The light request, 0xee, is far above 3 on the dark tray and must be kept. On the
            // light tray, 0xe6, it is close to 1, so only the contrast check above applies and
            // another colour has to be used.
            EXPECT_EQ(look.circle, *asks) << which;
          }
        } else if (asks) {
          EXPECT_EQ(look.circle, *asks) << "the tray knows its panel: " << which;
        } else {
          // With neither a tray colour nor a request to go by, the desktop decides: a light circle
          // on a dark desktop, a dark one on a light desktop.
          EXPECT_EQ(look.circle.lightness() > 128, darkDesktop) << which;
        }
      }
    }
  }
  // Measured on the drawn icon: the circle and the glass are the look's colours, and the corners
  // are left to the tray.
  const StatusItem::TrayLook look = StatusItem::trayLook(darkTray, std::nullopt, false);
  const QImage picture = StatusItem::trayIcon(look).pixmap(64, 64).toImage();
  // The sample points depend on how the icon is drawn at 64 × 64, so a change to its geometry may
  // mean moving them. QColor::rgb() leaves out transparency, which is why the corner is checked by
  // its alpha instead.
  EXPECT_EQ(picture.pixelColor(16, 48).rgb(), look.circle.rgb());
  EXPECT_EQ(picture.pixelColor(38, 28).rgb(), look.glass.rgb()) << "on the glass's ring";
  EXPECT_EQ(picture.pixelColor(1, 1).alpha(), 0);
}
