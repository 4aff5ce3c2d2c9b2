#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFileInfo>

#include "support/ControlClient.h"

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

TEST(ControlChannel, QuitEndsTheProgram) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  EXPECT_EQ(app.send("quit"), "quitting");
  EXPECT_TRUE(app.process().waitForFinished(10000));
  EXPECT_EQ(app.process().exitCode(), 0);
}
