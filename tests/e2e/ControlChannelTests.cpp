#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFileInfo>

#include "support/ControlClient.h"
#include "support/TestEnvironment.h"

namespace {
const QString kHelp = QStringLiteral(
    "commands: show, hide, type <text>, key <return|escape|tab|shift+tab|down|up|left|right|cmd+return|cmd+c>, "
    "action <name>, snapshot, opened, image <path> [over <picture>], resignkey, assistant "
    "<codex|claude|hide-tool \u2026>, settings <\u2026>, hotkey <\u2026>, quit");

mode_t modeOf(const QString& path) {
  struct stat st{};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return 0;
  return st.st_mode & 0777;
}
}  // namespace

TEST(ControlChannel, BlankAndUnknownCommandsGetTheHelpText) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  EXPECT_EQ(app.send("   "), kHelp);
  EXPECT_EQ(app.send("Show"), kHelp);
  EXPECT_EQ(app.send("frobnicate now"), kHelp);
}

TEST(ControlChannel, AssistantCommand) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  EXPECT_EQ(app.send("assistant claude"), "assistant is now Claude through Claude Code");
  EXPECT_EQ(app.send("assistant apiKey"), "assistant is now OpenRouter API Key");
  EXPECT_EQ(app.send("assistant Claude"), "unknown assistant");
  EXPECT_EQ(app.send("assistant hide-tool"), "unknown assistant");
  EXPECT_EQ(app.send("assistant hide-tool codex"), "hidden tools: codex");
  EXPECT_EQ(app.send("assistant hide-tool both"), "usage: assistant hide-tool claude|codex|none");
  EXPECT_TRUE(app.send("settings snapshot").contains("\nassistant: apiKey\n"));
}

TEST(ControlChannel, SocketAndDataFolderAreOwnerOnly) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  EXPECT_EQ(modeOf(app.socketPath()), 0600u);
  EXPECT_TRUE(QFileInfo(app.dataFolder()).isDir());
  EXPECT_EQ(modeOf(app.dataFolder()), 0700u);
}

TEST(ControlChannel, CommandSplitOverTwoWritesIsReadWhole) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  const QByteArray reply = app.sendRaw({"assistant cl", "aude\n"}, 300);
  EXPECT_EQ(reply, "assistant is now Claude through Claude Code\n");
}

TEST(ControlChannel, ALongSocketPathIsCutToItsFirst104Bytes) {
  ControlClient::Options options;
  options.socketPath = TestEnvironment::makeFolder("long-socket") + "/" + QString(120, u's') + ".sock";
  const QString listening = QFile::decodeName(QFile::encodeName(options.socketPath).left(104));
  ControlClient app(options);
  ASSERT_TRUE(app.started());
  EXPECT_EQ(app.send("assistant codex"), "assistant is now ChatGPT through Codex");
  EXPECT_EQ(modeOf(listening), 0600u);
  EXPECT_FALSE(QFileInfo::exists(options.socketPath));
}

TEST(ControlChannel, QuitEndsTheProgram) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  EXPECT_EQ(app.send("quit"), "quitting");
  EXPECT_TRUE(app.process().waitForFinished(10000));
  EXPECT_EQ(app.process().exitCode(), 0);
}

TEST(ControlChannel, NoSocketWithoutTheSwitch) {
  ControlClient::Options options;
  options.extraEnvironment.insert("BREVANE_CONTROL", "0");
  options.readyTimeoutMs = 1500;
  ControlClient app(options);
  EXPECT_FALSE(app.started());
  EXPECT_FALSE(QFileInfo::exists(app.socketPath()));
}

TEST(ControlChannel, SettingsFamilyWithoutAWindow) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  EXPECT_EQ(app.send("settings"),
            "settings commands: open, close, snapshot, set <key> <value>, section <name>, key <spec>, focus next, "
            "openrouter <command>");
  EXPECT_TRUE(app.send("settings snapshot").startsWith("window: closed\nhotkey: opt+space\n"));
  const std::pair<const char*, const char*> sets[] = {
      {"settings set showInDock", "usage: settings set <key> <value>"},
      {"settings set nothing here", "unknown setting: nothing"},
      {"settings set showInDock NO", "showInDock: false"},
      // Blanks before the key are skipped; blanks before the value belong to it.
      {"settings set   animateIcons off", "animateIcons: false"},
      {"settings set showInDock  yes", "not a true or false value:  yes"},
  };
  for (const auto& [command, reply] : sets) EXPECT_EQ(app.send(command), reply) << command;
  EXPECT_EQ(app.send("settings section nowhere"), "unknown section: nowhere");
  EXPECT_TRUE(app.send("settings section about").contains("\nsection: about"));
  EXPECT_EQ(app.send("settings focus"), "usage: settings focus next");
  // Preferences of a suffixed run live in their own suite, owner-only.
  const QString prefs = app.home() + "/.config/brevane/com.mirelquist.brevane" + app.suffix() + ".json";
  EXPECT_TRUE(QFileInfo::exists(prefs));
  EXPECT_EQ(modeOf(prefs), 0600u);
}

TEST(ControlChannel, TerminationSignalQuitsAndKeepsTheLastCounts) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  EXPECT_EQ(app.send("usage record search 2"), "recorded search 2");
  // The counts wait a second before they are saved; a kill right away must not lose them.
  app.process().terminate();
  ASSERT_TRUE(app.process().waitForFinished(10000));
  EXPECT_EQ(app.process().exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(app.process().exitCode(), 0);
  QFile stored(app.dataFolder() + "/usage-data" + app.suffix() + ".json");
  ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
  EXPECT_TRUE(stored.readAll().contains("\"search\":2"));
}
