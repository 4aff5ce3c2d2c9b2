// The AI command panel, its entry for other programs, its saved prompts and the screen-text
// capture, driven through the control channel with the text test host and the fake assistant.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTcpServer>

#include "support/ControlClient.h"
#include "support/TestEnvironment.h"

#define EXPECT_REPLY(reply, expected) EXPECT_EQ(QString(reply).toStdString(), QString(expected).toStdString())

namespace {
const QStringList kBuiltIn{"Fix Spelling and Grammar", "Make Shorter", "Make Friendlier", "Make More Formal",
                           "Summarize", "Explain", "Translate to English", "Translate to Spanish",
                           "Translate to French", "Translate to German", "Translate to Italian",
                           "Translate to Portuguese", "Translate to Japanese", "Translate to Chinese (Simplified)",
                           "Translate to Korean"};
const QString kChoosingFooter = QStringLiteral("Enter  Run     ↑↓  Choose     Esc  Close");

// The report's head for a panel open on the test host.
QString head(const QString& state, const QString& selected, const QString& filter = QString()) {
  return QStringLiteral("aiCommandState: %1\npanelVisible: %2\npanelAlpha: 0.0\npanelIsKey: false\ntarget: Test host\n"
                        "selectedText: %3\nfilter: '%4'")
      .arg(state, state == u"closed" ? QStringLiteral("false") : QStringLiteral("true"), selected, filter);
}

QString rows(const QStringList& names, int selected) {
  QStringList lines{QStringLiteral("rows: %1, selected: %2").arg(names.size()).arg(selected)};
  for (int i = 0; i < names.size(); ++i) lines << QStringLiteral("  ") + (i == selected ? u'>' : u' ') + u' ' + names[i];
  return lines.join(u'\n');
}

QString tail(const QString& footer, const QString& outcome) {
  return QStringLiteral("footer: ") + footer + QStringLiteral("\nlastOutcome: ") + outcome;
}

class AICommandCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(app.started());
    app.send("fake-assistant on");
    app.send("fake-assistant mode upper");
    app.send("fake-assistant delay 0");
  }
  ControlClient app;
};

TEST_F(AICommandCommands, ACommandChosenInThePanelReplacesTheHostsSelection) {
  app.send("host set Please fix thsi sentence.");
  app.send("host select 7 13");
  EXPECT_REPLY(app.send("aicommand press"),
               head("choosing", "fix thsi sent") + u'\n' + rows(kBuiltIn, 0) + u'\n' + tail(kChoosingFooter, "nothing done yet"));
  EXPECT_REPLY(app.send("aicommand filter SHORT"),
               head("choosing", "fix thsi sent", "SHORT") + u'\n' + rows({"Make Shorter"}, 0) + u'\n' +
                   tail(kChoosingFooter, "nothing done yet"));
  EXPECT_REPLY(app.send("aicommand filter translate into klingon"),
               head("choosing", "fix thsi sent", "translate into klingon") + u'\n' + rows({"Translate to Klingon"}, 0) +
                   u'\n' + tail(kChoosingFooter, "nothing done yet"));
  app.send("aicommand filter ");
  EXPECT_REPLY(app.send("aicommand key up"),
               head("choosing", "fix thsi sent") + u'\n' + rows(kBuiltIn, 0) + u'\n' + tail(kChoosingFooter, "nothing done yet"));
  app.send("aicommand key down");
  EXPECT_TRUE(app.send("aicommand snapshot").contains("rows: 15, selected: 1\n    Fix Spelling and Grammar\n  > Make Shorter"));
  EXPECT_REPLY(app.send("aicommand key tab"), "unknown key: tab");
  EXPECT_REPLY(app.send("aicommand choose Nothing Like It"), "no command called Nothing Like It");

  app.send("aicommand choose fix spelling and grammar");
  const QString result = app.waitFor("aicommand snapshot", [](const QString& r) { return r.startsWith("aiCommandState: result"); });
  EXPECT_REPLY(result, head("result", "fix thsi sent") +
                           "\ncommand: Fix Spelling and Grammar\nresult: FIX THSI SENT\n" +
                           tail("Enter  Replace selection     Ctrl+C  Copy     Esc  Cancel", "nothing done yet"));
  EXPECT_REPLY(app.send("aicommand key return"), head("closed", "fix thsi sent") + u'\n' +
                                                     tail("", "replaced directly in the test host"));
  EXPECT_TRUE(app.send("host read").startsWith("hostText: Please FIX THSI SENTence.\n"));
  EXPECT_TRUE(app.send("fake-assistant last").endsWith(
      "Fix the spelling and grammar of the following text. Keep its meaning, tone and formatting. Reply with only the "
      "resulting text, with no preamble, no explanation and no quotation marks around it.\n\nfix thsi sent"));
  EXPECT_REPLY(app.send("aicommand choose Shorter"),
               "not choosing a command\n" + head("closed", "fix thsi sent") + u'\n' + tail("", "replaced directly in the test host"));
}

TEST_F(AICommandCommands, AnEmptySelectionAndCopyingAndCancellingEndAsTheySay) {
  app.send("host set Nothing chosen");
  EXPECT_REPLY(app.send("aicommand press"),
               head("message", "") +
                   "\nmessage: No text is selected in Test host. Select some text first, then try again.\n" +
                   tail("Esc  Close", "nothing done yet"));
  app.send("aicommand key escape");
  app.send("host set caf\u00e9s");
  app.send("host select 0 5");
  app.send("aicommand press");
  app.send("aicommand choose Make Shorter");
  app.waitFor("aicommand snapshot", [](const QString& r) { return r.startsWith("aiCommandState: result"); });
  // Five characters a reader sees, six bytes.
  EXPECT_TRUE(app.send("aicommand key cmd+c").endsWith("lastOutcome: copied 5 characters"));
  app.send("fake-assistant delay 2000");
  app.send("aicommand press");
  EXPECT_TRUE(app.send("aicommand choose Explain").contains("aiCommandState: working\n"));
  EXPECT_TRUE(app.send("aicommand key escape").endsWith("lastOutcome: cancelled"));
}

// Runs Fix Spelling and Grammar on part of the host's text and waits for the panel to settle.
QString runOnTheHost(ControlClient& app) {
  app.send("host set Please fix thsi sentence.");
  app.send("host select 7 13");
  app.send("aicommand press");
  app.send("aicommand choose Fix Spelling and Grammar");
  return app.waitFor("aicommand snapshot", [](const QString& r) { return !r.startsWith("aiCommandState: working"); });
}

// A failed answer is a message: Return and Ctrl+C offer nothing, and the host's text stays as it was.
void expectFailureLeavesTheHostAlone(ControlClient& app, const QString& message) {
  const QString shown = runOnTheHost(app);
  const QString expected = head("message", "fix thsi sent") + "\nmessage: " + message + u'\n' + tail("Esc  Close", "nothing done yet");
  EXPECT_REPLY(shown, expected);
  EXPECT_REPLY(app.send("aicommand key cmd+c"), expected);
  EXPECT_REPLY(app.send("aicommand key return"), head("closed", "fix thsi sent") + u'\n' + tail("", "nothing done yet"));
  EXPECT_TRUE(app.send("host read").startsWith("hostText: Please fix thsi sentence.\n"));
}

TEST_F(AICommandCommands, AFailedAnswerIsAMessageAndNeverReplacesTheSelection) {
  const QString setUp = QStringLiteral(" Set up an assistant in Brevane Settings, under Assistant.");
  const QString claude = app.home() + "/.local/bin/claude";
  struct Case {
    QStringList arrange;
    QString message;
  };
  const Case cases[] = {
      // The fake assistant as a tool that refuses, and as a connection lost after the first piece.
      {{"fake-assistant fail claude failed: not signed in"}, "claude failed: not signed in" + setUp},
      {{"fake-assistant break Could not reach OpenRouter: The remote host closed the connection"},
       "Could not reach OpenRouter: The remote host closed the connection"},
      // The real runner: no tool installed at all, a tool that fails, no key, and a key that
      // cannot be used here.
      // With no tool installed the sentence names the chosen one.
      {{"fake-assistant off", "fake-assistant fail", "assistant codex"},
       "The Codex command line tool was not found." + setUp},
      {{"assistant claude"}, "The Claude Code command line tool was not found." + setUp},
      {{"assistant claude", "assistant hide-tool codex", "write-claude"},
       "claude failed: Invalid API key \u00b7 Please run /login" + setUp},
      {{"assistant apiKey"}, "No OpenRouter key is stored. Add one in settings to use this path." + setUp},
      {{"settings openrouter keychain ok", "key set sk-or-v1-abcdefgh"}, "OpenRouter is not reached under the test channel."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.toStdString());
    for (const QString& command : c.arrange) {
      if (command != u"write-claude") {
        app.send(command);
        continue;
      }
      TestEnvironment::writeFile(claude, "#!/bin/sh\necho 'Invalid API key \u00b7 Please run /login' >&2\nexit 1\n");
      QFile::setPermissions(claude, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    expectFailureLeavesTheHostAlone(app, c.message);
  }
}

TEST(AICommandFailures, AnUnreachableServiceIsAMessage) {
  // A loopback port that nothing listens on any more.
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
  const quint16 port = closed.serverPort();
  closed.close();
  ControlClient::Options options;
  options.extraEnvironment.insert("BREVANE_OPENROUTER_URL", QStringLiteral("http://127.0.0.1:%1/api/v1/").arg(port));
  ControlClient app(options);
  ASSERT_TRUE(app.started());
  app.send("assistant apiKey");
  app.send("settings openrouter keychain ok");
  ASSERT_EQ(app.send("key set sk-or-v1-abcdefgh"), "key stored");
  const QString shown = runOnTheHost(app);
  EXPECT_TRUE(shown.contains("\nmessage: Could not reach OpenRouter: ")) << shown.toStdString();
  EXPECT_FALSE(shown.contains("Set up an assistant")) << shown.toStdString();
  EXPECT_TRUE(shown.contains("\nfooter: Esc  Close\n")) << shown.toStdString();
  app.send("aicommand key return");
  EXPECT_TRUE(app.send("host read").startsWith("hostText: Please fix thsi sentence.\n"));
}

TEST_F(AICommandCommands, TheEntryForOtherProgramsOpensThePanelOnTheTextItIsGiven) {
  EXPECT_REPLY(app.send("aicommand service builtin:fix"), "usage: aicommand service <user data>|<text>");
  app.send("aicommand service builtin:fix|some text");
  EXPECT_TRUE(app.waitFor("aicommand snapshot", [](const QString& r) { return r.contains("result: SOME TEXT"); })
                  .contains("command: Fix Spelling and Grammar"));
  EXPECT_TRUE(app.send("aicommand service choose|other text").contains("aiCommandState: choosing\n"));
  EXPECT_REPLY(app.send("aicommand services"),
               "item: Fix Spelling and Grammar with Brevane -> Fix Spelling and Grammar\n"
               "item: Make Shorter with Brevane -> Make Shorter\n"
               "item: Translate to English with Brevane -> Translate to English\n"
               "item: Run AI Command with Brevane\u2026 -> the command list\n"
               "respondsToMessage: true\nproviderRegistered: false\nlastCall: choose with 10 characters");
}

TEST_F(AICommandCommands, TheShortcutIsStoredOrRefusedAndSavedPromptsFollowTheirCommands) {
  EXPECT_REPLY(app.send("aicommand shortcut"), "aiCommandShortcut: ctrl+cmd+a\nregistered: none");
  EXPECT_REPLY(app.send("aicommand shortcut off"), "aiCommandShortcut: \nregistered: none");
  EXPECT_REPLY(app.send("aicommand shortcut banana"), "refused: banana is not a shortcut.");
  EXPECT_REPLY(app.send("aicommand shortcut ctrl+opt+k"), "aiCommandShortcut: ctrl+opt+k\nregistered: none");

  EXPECT_REPLY(app.send("aicommand prompts add Only"), "usage: aicommand prompts add <name>|<instruction>");
  EXPECT_REPLY(app.send("aicommand prompts add Haiku|Rewrite as a haiku."), "added: Haiku");
  EXPECT_REPLY(app.send("aicommand prompts add Weekly notes|Sum up as notes."), "added: Weekly notes");
  EXPECT_REPLY(app.send("aicommand prompts move Weekly notes 0"), "moved: Weekly notes to 0");
  EXPECT_REPLY(app.send("aicommand prompts move Weekly notes 2"), "could not move");
  EXPECT_REPLY(app.send("aicommand prompts edit Old|New"), "usage: aicommand prompts edit <current name>|<name>|<instruction>");
  EXPECT_REPLY(app.send("aicommand prompts edit Haiku|Haiku 2|Rewrite as two haiku."), "edited: Haiku 2");
  EXPECT_REPLY(app.send("aicommand prompts list"),
               "count: 2\n[0] Weekly notes | Sum up as notes.\n[1] Haiku 2 | Rewrite as two haiku.");
  EXPECT_REPLY(app.send("aicommand prompts delete Nobody"), "no saved prompt called Nobody");
  EXPECT_TRUE(app.send("aicommand list").endsWith("Translate to Korean\nWeekly notes\nHaiku 2"));
  const QString store = app.send("aicommand prompts store");
  EXPECT_TRUE(store.endsWith("permissions: 600")) << store.toStdString();

  app.send("host set Notes to sum up");
  app.send("host select 0 5");
  app.send("aicommand press");
  EXPECT_TRUE(app.send("aicommand filter notes").contains("rows: 1, selected: 0\n  > Weekly notes  (saved prompt)\n"));

  const QString file = TestEnvironment::writeFile(TestEnvironment::makeFolder("prompts") + "/list.json",
                                                  R"([{"name":"A","instruction":"x"},{"id":"B1","name":"B","instruction":"y"}])");
  EXPECT_REPLY(app.send("aicommand prompts readfile " + file), "A | x | id: missing\nB | y | id: present");

  EXPECT_REPLY(app.send("aicommand settings-add |"),
               "A saved prompt needs a name and an instruction.\nsettingsShortcut: ctrl+opt+k\n"
               "settingsPrompts: Weekly notes, Haiku 2\nsettingsTableRows: 2\n"
               "settingsMessage: A saved prompt needs a name and an instruction.");
  EXPECT_REPLY(app.send("aicommand settings-add Pirate|Say it like a pirate."),
               "Added Pirate.\nsettingsShortcut: ctrl+opt+k\nsettingsPrompts: Weekly notes, Haiku 2, Pirate\n"
               "settingsTableRows: 3\nsettingsMessage: Added Pirate.");
}

TEST_F(AICommandCommands, ThePanelIsDrawnAsAPicture) {
  app.send("host set A short text");
  app.send("host select 0 7");
  app.send("aicommand press");
  const QString path = TestEnvironment::makeFolder("aicommand-image") + "/panel.png";
  // Header 57, fifteen rows capped at eight (38 each, plus 8), a one-line preview (30), footer 30.
  EXPECT_REPLY(app.send("aicommand image " + path), "wrote " + path + " (600x429)");
  EXPECT_TRUE(QFileInfo(path).size() > 0);
}

TEST_F(AICommandCommands, ATestImageIsReadBackAsText) {
  const QString folder = TestEnvironment::makeFolder("capture");
  EXPECT_REPLY(app.send("capture make-image " + folder + "/a.png"), "capture make-image <path>|<text>");
  EXPECT_REPLY(app.send("capture make-image " + folder + "/hello.png|Hello world"), "written");
  EXPECT_REPLY(app.send("capture recognise " + folder + "/hello.png"), "recognised: Hello world");
  EXPECT_REPLY(app.send("capture make-image " + folder + "/blank.png|"), "written");
  EXPECT_REPLY(app.send("capture recognize " + folder + "/blank.png"), "no text found");
  TestEnvironment::writeFile(folder + "/not.png", "not an image");
  EXPECT_REPLY(app.send("capture recognise " + folder + "/not.png"), "failed: That image could not be opened.");
  EXPECT_REPLY(app.send("capture results OCR"), "Capture Text From Screen");
  EXPECT_REPLY(app.send("capture results x"), "no capture result offered");
  EXPECT_REPLY(app.send("capture results  capture"), "no capture result offered");
  EXPECT_REPLY(app.send("capture"), "capture permission | make-image | recognise | results");
}
}  // namespace
