// The front application's menus and windows driven through the control channel: the navigation
// test host stands in for the application in front, and nothing outside this process is touched.
#include <gtest/gtest.h>

#include "support/ControlClient.h"

#define EXPECT_REPLY(reply, expected) EXPECT_EQ(QString(reply).toStdString(), QString(expected).toStdString())

namespace {
const QString kHelp = QStringLiteral(
    "nav host | open menus|windows | status | rows | pills | pressed | slow <ms> | refresh | cache-clear | "
    "shortcut-text <character> <glyph> <modifiers> | refuse <pid>");
const QString kSep = QStringLiteral(" \u203a ");

// The line of a report that begins with `key`.
QString line(const QString& report, const QString& key) {
  for (const QString& l : report.split(u'\n'))
    if (l.startsWith(key)) return l;
  return QString();
}

QString settled(ControlClient& app) {
  return app.waitFor("nav status", [](const QString& s) { return s.contains("\nloading: false\n"); });
}
}  // namespace

TEST(NavigationCommands, HelpUsageLinesAndGuards) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  const QString own = QString::number(app.process().processId());
  const struct {
    QString command;
    QString reply;
  } cases[] = {
      {"nav", kHelp},
      {"nav sideways", kHelp},
      {"nav open", "usage: nav open menus|windows"},
      {"nav open tabs", "usage: nav open menus|windows"},
      {"nav pressed", "no host"},
      {"nav pages-menu", "no host"},
      {"nav slow 250", "delay: 250 ms per item"},
      {"nav slow 2.5", "delay: 2 ms per item"},
      {"nav slow fast", "usage: nav slow <milliseconds>"},
      {"nav slow 0", "delay: 0 ms per item"},
      {"nav route AppKit", "usage: nav route appkit|auto"},
      {"nav shortcut-text k 0", "usage: nav shortcut-text <character|-> <glyph> <modifiers>"},
      {"nav shortcut-text k x 0", "usage: nav shortcut-text <character|-> <glyph> <modifiers>"},
      {"nav shortcut-text - 0 0", "drawn: ''"},
      {"nav refuse", "usage: nav refuse <another pid>"},
      {"nav refuse 12ab", "usage: nav refuse <another pid>"},
      {"nav refuse " + own, "usage: nav refuse <another pid>"},
  };
  for (const auto& c : cases) EXPECT_REPLY(app.send(c.command), c.reply);
}

TEST(NavigationCommands, PressingOrRaisingInAnotherProcessIsRefused) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  const QStringList reply = app.send("nav refuse 1").split(u'\n');
  ASSERT_GE(reply.size(), 3);
  EXPECT_REPLY(reply[0], "press: stayed refused pressing a menu command aimed at process 1: the test channel only acts on this process");
  EXPECT_REPLY(reply[1], "raise: stayed refused raising a window aimed at process 1: the test channel only acts on this process");
  EXPECT_TRUE(reply.contains("refusals: 2"));
}

TEST(NavigationCommands, TheHostsMenusAreSearchedAndPressed) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  EXPECT_TRUE(app.send("nav host")
                  .startsWith("hostMenu: Navcheck Host, File, Format, Window\n"
                              "hostWindows: Navcheck Quarterly Report, Navcheck Inbox, Navcheck Project Plan, "
                              "Navcheck Travel Notes\n"
                              "hostFrontWindow: Navcheck Travel Notes\nhostWindowsKey: false\n"
                              "hostWindowsVisibleAlpha: false\nhostPressed: none\n"));
  const QString opened = app.send("nav open menus");
  EXPECT_REPLY(line(opened, "scope: "), "scope: menus");
  EXPECT_REPLY(line(opened, "openedFromList: "), "openedFromList: false");

  const QString status = settled(app);
  EXPECT_REPLY(line(status, "menuRoute: "), "menuRoute: appkit");
  EXPECT_REPLY(line(status, "menuCommands: "), "menuCommands: 13");
  EXPECT_REPLY(line(status, "status: "), "status: 13 commands in the menus of Test host");

  app.send("type bold");
  const QString rows = app.waitFor("nav rows", [](const QString& r) { return r.startsWith("rows: 1\n"); });
  EXPECT_REPLY(rows, "rows: 1\n> Bold  |  Format" + kSep + "Font" + kSep + "Bold  |  Super+B");
  EXPECT_REPLY(line(app.send("nav status"), "status: "), "status: 1 of 13 commands in the menus of Test host");
  EXPECT_REPLY(app.send("key return"), "ok");
  EXPECT_REPLY(line(app.send("nav pressed"), "hostPressed: "), "hostPressed: Format" + kSep + "Font" + kSep + "Bold");
  EXPECT_REPLY(line(app.send("nav status"), "lastOutcome: "),
               "lastOutcome: ran Format" + kSep + "Font" + kSep + "Bold through AppKit in this process");

  // The word processor's menus, read in-process only.
  app.send("nav pages-menu");
  EXPECT_REPLY(app.send("nav route appkit"), "appKitOnly: true");
  app.send("nav open menus");
  const QString pages = settled(app);
  EXPECT_REPLY(line(pages, "menuCommands: "), "menuCommands: 15");
  EXPECT_REPLY(line(pages, "accessibilityProblem: "), "accessibilityProblem: the test channel asked for the AppKit route");
}

TEST(NavigationCommands, TheHostsWindowsAreListedFrontToBackAndRaised) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  app.send("nav host");
  app.send("nav open windows");
  const QString status = settled(app);
  EXPECT_REPLY(line(status, "windowRoute: "), "windowRoute: appkit");
  EXPECT_REPLY(line(status, "windows: "), "windows: 4");
  EXPECT_REPLY(line(status, "accessibilityProblem: "), "accessibilityProblem: the application answered with none of its windows");
  EXPECT_REPLY(line(status, "status: "), "status: 4 open windows on all workspaces");
  EXPECT_REPLY(app.send("nav rows"),
               "rows: 4\n"
               "> Navcheck Travel Notes  |  Test host  |  Window\n"
               "  Navcheck Project Plan  |  Test host  |  Window\n"
               "  Navcheck Inbox  |  Test host  |  Window\n"
               "  Navcheck Quarterly Report  |  Test host  |  Window");

  app.send("type inbox");
  app.waitFor("nav rows", [](const QString& r) { return r.startsWith("rows: 1\n"); });
  EXPECT_REPLY(app.send("key return"), "ok");
  EXPECT_REPLY(line(app.send("nav pressed"), "hostFrontWindow: "), "hostFrontWindow: Navcheck Inbox");
  EXPECT_REPLY(line(app.send("nav status"), "lastOutcome: "),
               "lastOutcome: brought Navcheck Inbox forward through AppKit in this process");
}

TEST(NavigationCommands, InlineRowsOfferTheHostsCommandsAndWindowsAmongOrdinaryResults) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  app.send("nav host");
  app.send("show");
  const QString ready = app.waitFor("nav inline", [](const QString& r) {
    return r.contains("inlineMenusReady: true") && r.contains("inlineWindowsReady: true");
  });
  EXPECT_REPLY(ready,
               "inlineMenusReady: true\ninlineMenuCommands: 13\ninlineMenuApplication: Test host\n"
               "inlineWindowsReady: true\ninlineWindows: 4\ninlineLastOutcome: nothing run yet");

  app.send("type zoom navcheck");
  const QString menu = app.waitFor("nav rows", [](const QString& r) { return r.contains("Zoom Navcheck"); });
  EXPECT_TRUE(menu.contains("Zoom Navcheck  |  Window" + kSep + "Zoom Navcheck  \u00b7  Test host  |  Menu")) << menu.toStdString();

  app.send("type project plan");
  const QString window = app.waitFor("nav rows", [](const QString& r) { return r.contains("Navcheck Project Plan"); });
  EXPECT_TRUE(window.contains("Navcheck Project Plan  |  Test host  |  Window")) << window.toStdString();
}

TEST(NavigationCommands, EntryRowsOpenAScopeAndEscapeGoesBack) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  app.send("nav host");
  app.send("show");
  app.send("type switch windows");
  const QString rows = app.waitFor("nav rows", [](const QString& r) { return r.contains("Switch Windows"); });
  EXPECT_TRUE(rows.contains("> Switch Windows  |  Find any open window by app or title and bring it forward  |  Command"))
      << rows.toStdString();
  EXPECT_REPLY(app.send("key return"), "ok");
  const QString entered = settled(app);
  EXPECT_REPLY(line(entered, "scope: "), "scope: windows");
  EXPECT_REPLY(line(entered, "openedFromList: "), "openedFromList: true");
  EXPECT_REPLY(line(entered, "windows: "), "windows: 4");
  EXPECT_TRUE(app.send("snapshot").contains("\nplaceholder: 'Search open windows by app or title'\n"));
  // Escape goes back to the ordinary results and leaves the panel open.
  EXPECT_REPLY(app.send("key escape"), "ok");
  EXPECT_REPLY(line(app.send("nav status"), "scope: "), "scope: none");
  const QString snapshot = app.send("snapshot");
  EXPECT_TRUE(snapshot.contains("\npanelVisible: true\n")) << snapshot.toStdString();
  EXPECT_TRUE(snapshot.contains("\nplaceholder: 'Search files, apps, clipboard, or ask anything'\n")) << snapshot.toStdString();
}
