// The shell through the control channel, headless: the panel's core verbs, the modes, hotkey and
// app families, the status item report and the settings snapshot's shell lines.
#include <gtest/gtest.h>

#include "support/ControlClient.h"

namespace {
const QString kTaken = QStringLiteral("Another application already uses that shortcut. Pick a different one.");

bool hasLine(const QString& reply, const QString& line) { return reply.split(u'\n').contains(line); }

ControlClient::Options withEnvironment(std::initializer_list<std::pair<const char*, const char*>> variables) {
  ControlClient::Options options;
  for (const auto& [name, value] : variables)
    options.extraEnvironment.insert(QString::fromLatin1(name), QString::fromLatin1(value));
  return options;
}

TEST(ShellControl, ShowAnswersTheSnapshotAndHideHidesWithoutFocusingAnything) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  const QString first = app.send("show");
  EXPECT_TRUE(first.startsWith("mode: search\n")) << first.toStdString();
  EXPECT_TRUE(hasLine(first, "panelVisible: true"));
  EXPECT_TRUE(hasLine(first, "panelAlpha: 0.0")) << "headless panels are drawn but never seen";
  EXPECT_TRUE(hasLine(first, "field: ''"));
  EXPECT_TRUE(hasLine(app.send("show"), "panelVisible: true"));
  EXPECT_EQ(app.send("type hello"), "typed");
  EXPECT_TRUE(hasLine(app.send("show"), "field: 'hello'")) << "a second show does not reopen the panel";
  EXPECT_EQ(app.send("hide"), "hidden");
  EXPECT_TRUE(hasLine(app.send("snapshot"), "panelVisible: false"));
  EXPECT_EQ(app.send("hide"), "hidden");
}

TEST(ShellControl, KeyNames) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  app.send("show");
  EXPECT_EQ(app.send("type  x"), "typed");
  EXPECT_TRUE(hasLine(app.send("snapshot"), "field: ' x'")) << "the rest keeps its second blank";
  for (const char* name : {"left", "right", "down", "up", "tab", "shift+tab"}) EXPECT_EQ(app.send(QString("key ") + name), "ok");
  EXPECT_EQ(app.send("key space"), "unknown key: space");
  EXPECT_EQ(app.send("key Escape"), "unknown key: Escape");
  EXPECT_TRUE(hasLine(app.send("snapshot"), "panelVisible: true"));
  EXPECT_EQ(app.send("key escape"), "ok");
  EXPECT_TRUE(hasLine(app.send("snapshot"), "panelVisible: false")) << "Escape in an empty everything search closes";
}

TEST(ShellControl, TabAndEscapeMoveBetweenModes) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  app.send("show");
  app.send("type notes");
  EXPECT_EQ(app.send("key tab"), "ok");
  EXPECT_TRUE(app.send("modes").startsWith("panelMode: ask"));
  EXPECT_EQ(app.send("key tab"), "ok");
  EXPECT_TRUE(app.send("modes report").startsWith("panelMode: files"));
  EXPECT_TRUE(hasLine(app.send("snapshot"), "field: 'notes'"));
  EXPECT_EQ(app.send("key escape"), "ok");
  EXPECT_TRUE(app.send("modes").startsWith("panelMode: everything"));
  EXPECT_TRUE(hasLine(app.send("snapshot"), "panelVisible: true"));
  EXPECT_EQ(app.send("key shift+tab"), "ok");
  EXPECT_TRUE(app.send("modes").startsWith("panelMode: clipboard"));
  EXPECT_EQ(app.send("key tab"), "ok");
  EXPECT_TRUE(app.send("modes").startsWith("panelMode: everything"));
}

TEST(ShellControl, ModesFamily) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  EXPECT_TRUE(app.send("modes set ask").startsWith("panelMode: ask"));
  EXPECT_EQ(app.send("modes set"), "usage: modes set <everything|ask|files|clipboard>");
  EXPECT_EQ(app.send("modes set ask now"), "usage: modes set <everything|ask|files|clipboard>");
  EXPECT_EQ(app.send("modes set Ask"), "usage: modes set <everything|ask|files|clipboard>");
  EXPECT_EQ(app.send("modes reduce-motion maybe"), "usage: modes reduce-motion <on|off|system>");
  EXPECT_EQ(app.send("modes reduce-motion"), "usage: modes reduce-motion <on|off|system>");
  EXPECT_TRUE(app.send("modes reduce-motion on").startsWith("panelMode: "));
  EXPECT_TRUE(app.send("modes reduce-motion system").startsWith("panelMode: "));
  EXPECT_EQ(app.send("modes frobnicate"), "modes commands: report, set <mode>, reduce-motion <on|off|system>");
}

TEST(ShellControl, ResignKey) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  app.send("show");
  EXPECT_EQ(app.send("resignkey"), "panel was dismissed");
  EXPECT_EQ(app.send("resignkey"), "panel was dismissed");
  app.send("show");
  app.send("modes set ask");
  EXPECT_EQ(app.send("resignkey"), "panel was dismissed") << "ask mode before a conversation is no conversation";
}

TEST(ShellControl, HotKeyFamily) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  EXPECT_EQ(app.send("hotkey"), "hotkey commands: set <spec>, reset, press [spec], occupy <spec>, release <spec>");
  EXPECT_EQ(app.send("hotkey press"), "no hotkey registered; panel hidden") << "headless runs register no default";
  EXPECT_EQ(app.send("hotkey set hyper+space"), "not a shortcut: hyper+space");
  EXPECT_EQ(app.send("hotkey occupy cmd+"), "not a shortcut: cmd+");
  EXPECT_EQ(app.send("hotkey set shift+a"),
            "refused shift+a: Add Super, Alt or Ctrl. A shortcut without one would take over an ordinary "
            "key everywhere.\nhotkeyRegistered: none");
  EXPECT_EQ(app.send("hotkey set Space + CTRL"), "hotkey: ctrl+space\nhotkeyRegistered: ctrl+space");
  EXPECT_EQ(app.send("hotkey press opt+space"), "no hotkey registered for opt+space; panel hidden");
  EXPECT_EQ(app.send("hotkey press"), "pressed ctrl+space; panel visible");
  EXPECT_EQ(app.send("hotkey press ctrl+space"), "pressed ctrl+space; panel hidden");

  EXPECT_EQ(app.send("hotkey occupy ctrl+opt+k"), "occupied ctrl+opt+k");
  EXPECT_EQ(app.send("hotkey occupy ctrl+opt+k"), "could not occupy ctrl+opt+k");
  EXPECT_EQ(app.send("hotkey set ctrl+opt+k"), "refused ctrl+opt+k: " + kTaken + "\nhotkeyRegistered: ctrl+space");
  EXPECT_EQ(app.send("hotkey release opt+ctrl+k"), "released ctrl+opt+k");
  EXPECT_EQ(app.send("hotkey release opt+ctrl+k"), "released ctrl+opt+k");
  EXPECT_EQ(app.send("hotkey set ctrl+opt+k"), "hotkey: ctrl+opt+k\nhotkeyRegistered: ctrl+opt+k");
  EXPECT_EQ(app.send("hotkey reset"), "hotkey: opt+space\nhotkeyRegistered: opt+space");

  const QString snapshot = app.send("settings snapshot");
  EXPECT_TRUE(hasLine(snapshot, "hotkey: opt+space"));
  EXPECT_TRUE(hasLine(snapshot, "hotkeyRegistered: opt+space"));
  EXPECT_FALSE(snapshot.contains("hotkeyProblem"));
}

TEST(ShellControl, SettingsSetHotKeyAndTheSnapshotsShellLines) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  const QString before = app.send("settings snapshot");
  EXPECT_TRUE(before.startsWith("window: closed\n"));
  EXPECT_TRUE(hasLine(before, "hotkeyRegistered: none"));
  EXPECT_TRUE(before.endsWith("startAtLogin: true\nstate: unavailable\ninstalledApplication: false\npreference: "
                              "true\napplied: false\nwouldRegisterAtNextLaunch: true"))
      << before.toStdString();
  EXPECT_EQ(app.send("settings close"), before) << "closing what was never opened only reports";
  EXPECT_TRUE(hasLine(app.send("settings open"), "hotkeyRegistered: none"));
  EXPECT_EQ(app.send("settings set hotkey"), "usage: settings set <key> <value>");
  EXPECT_EQ(app.send("settings set hotkey nonsense"), "not a shortcut: nonsense");
  EXPECT_EQ(app.send("settings set  hotkey ctrl+opt+j"), "hotkey: ctrl+opt+j\nhotkeyRegistered: ctrl+opt+j")
      << "blanks before the key are skipped";
  EXPECT_TRUE(app.send("settings set startAtLogin false")
                  .endsWith("This copy is not installed, so it cannot be started at login. The preference is "
                            "saved and will apply once it is installed."));
  EXPECT_TRUE(app.send("settings snapshot").contains("\npreference: false\n"));
}

TEST(ShellControl, SpotlightKeepsCommandSpace) {
  ControlClient app(withEnvironment({{"BREVANE_SPOTLIGHT_SHORTCUT", "on"}}));
  ASSERT_TRUE(app.started());
  EXPECT_EQ(app.send("hotkey set cmd+space"),
            "refused cmd+space: The desktop uses Super+Space. To use it for Brevane, open the desktop's keyboard "
            "settings and turn off its shortcut on Super+Space. Then record Super+Space again.\nhotkeyRegistered: none");
  ControlClient free(withEnvironment({{"BREVANE_SPOTLIGHT_SHORTCUT", "off"}}));
  ASSERT_TRUE(free.started());
  EXPECT_EQ(free.send("hotkey set cmd+space"), "hotkey: cmd+space\nhotkeyRegistered: cmd+space");
}

TEST(ShellControl, AppFamily) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  EXPECT_EQ(app.send("app"), "app policy | menu | dockmenu | statusmenu | reopen | credits | glass | appearance "
                             "<light|dark|system> | windows");
  EXPECT_EQ(app.send("app policy"),
            "showInDock: true\nwantedPolicy: regular\nappliedPolicy: accessory (headless builds never show a Dock "
            "icon)");
  app.send("settings set showInDock false");
  EXPECT_TRUE(app.send("app policy").startsWith("showInDock: false\nwantedPolicy: accessory\n"));
  EXPECT_EQ(app.send("app dockmenu"), "Dock > Open Brevane\nDock > Settings\u2026");
  const QString menu = app.send("app menu");
  EXPECT_TRUE(hasLine(menu, "Brevane > Quit Brevane  Ctrl+Q"));
  EXPECT_TRUE(hasLine(menu, "Edit > Redo  Ctrl+Shift+Z"));
  const QString status = app.send("app statusmenu");
  // The tray menu shows no key beside an item: Ctrl+, and Ctrl+Q do nothing while it is open.
  EXPECT_TRUE(status.startsWith("Status > Open Brevane (no shortcut)\nStatus > Settings\u2026\n"))
      << status.toStdString();
  EXPECT_TRUE(status.endsWith("Status > Quit Brevane\nstatusItemVisible: true")) << status.toStdString();
  EXPECT_FALSE(status.contains("Ctrl+")) << status.toStdString();
  EXPECT_EQ(app.send("app reopen"), "panelVisibleBefore: false\npanelVisibleAfter: true\nreopenReturned: false");
  EXPECT_EQ(app.send("app reopen"), "panelVisibleBefore: false\npanelVisibleAfter: true\nreopenReturned: false")
      << "the dismiss notification hides the panel first";
  EXPECT_TRUE(app.send("app credits").contains("\n\nAcknowledgements\n"));
  const QString glass = app.send("app glass");
  EXPECT_TRUE(glass.startsWith("liquidGlass: false\npanelSurface: GlassSurface\n")) << glass.toStdString();
  EXPECT_EQ(app.send("app appearance"), "app appearance light|dark|system");
  EXPECT_EQ(app.send("app appearance sepia"), "app appearance light|dark|system");
  EXPECT_EQ(app.send("app appearance dark"), "appearance: dark");
  EXPECT_EQ(app.send("app appearance system"), "appearance: system");
}

TEST(ShellControl, MenuBarReport) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  const QString report = app.send("menubar");
  EXPECT_TRUE(report.startsWith("visible: true\nonScreen: false, hidden during checks\nhasIcon: true\nitem: Open "
                                "Brevane (no shortcut)\n"))
      << report.toStdString();
  EXPECT_TRUE(report.endsWith("\nitem: Quit Brevane"));
  app.send("settings set showMenuBarIcon false");
  EXPECT_TRUE(app.send("menubar").startsWith("visible: false\n"));
  EXPECT_TRUE(app.send("app statusmenu").endsWith("statusItemVisible: false"));
}
}  // namespace
