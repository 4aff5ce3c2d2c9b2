// Item shortcuts through the control channel: a file row given a shortcut from the panel's
// actions, recorded in the Shortcuts pane, pressed, kept across a restart and removed; clashes
// refused with their sentence; damaged and foreign files left as they were; and, on a private X
// server, a shortcut pressed with real keys that starts an application.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <unistd.h>

#include "support/ControlClient.h"
#include "support/TestEnvironment.h"
#include "support/XvfbServer.h"

namespace {
QByteArray contents(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString storePath(const ControlClient& app) { return app.dataFolder() + "/item-shortcuts" + app.suffix() + ".json"; }

const QString kHeadless = QStringLiteral("assigned, not registered by a build under test");

TEST(ItemShortcutCommands, AFileRowGetsAShortcutThatIsPressedKeptAndRemoved) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  const QString file = TestEnvironment::writeFile(app.home() + "/Projects/Plan.txt", "plan");
  EXPECT_EQ(app.send("frecency record " + file), "recorded");
  app.send("show");
  ASSERT_FALSE(app.rowsOnceShown("Plan.txt").isEmpty());
  app.send("action Assign Shortcut");
  EXPECT_EQ(app.send("shortcut pane"),
            "shortcutsPending: Plan.txt\n"
            "shortcutsPrompt: Press the shortcut for Plan.txt. Escape cancels.\n"
            "shortcutsRecording: true\n"
            "shortcutsMessage: \n"
            "shortcutsRows: 0\n"
            "shortcutsWindowCommands: 18");
  EXPECT_TRUE(app.send("snapshot").contains("\npanelVisible: false\n"));

  EXPECT_EQ(app.send("shortcut record ctrl+opt+p"),
            "message: Plan.txt now has Ctrl+Alt+P.\n"
            "shortcutsPending: none\n"
            "shortcutsPrompt: \n"
            "shortcutsRecording: false\n"
            "shortcutsMessage: Plan.txt now has Ctrl+Alt+P.\n"
            "shortcutsRows: 1\n"
            "shortcutsWindowCommands: 18\n"
            "itemShortcuts: 1\n"
            "registered: 0\n"
            "  ctrl+opt+p  file  Plan.txt  " + file + "  " + kHeadless + "\n"
            "lastPressed: nothing has been pressed");
  EXPECT_EQ(app.send("shortcut press  ctrl+opt+p \t"), "pressed: ctrl+opt+p Plan.txt: would open " + file);

  // The main shortcut is refused with its sentence, and nothing changes.
  EXPECT_EQ(app.send("shortcut select ctrl+opt+p"), "selected Plan.txt");
  EXPECT_TRUE(app.send("shortcut record opt+space")
                  .startsWith("message: Alt+Space opens Brevane itself. Pick a different one.\n"));
  EXPECT_TRUE(app.send("shortcut list").contains("\n  ctrl+opt+p  file  Plan.txt  "));
  EXPECT_EQ(app.send("shortcut store"),
            "path: " + storePath(app) + "\npermissions: 600");
  ASSERT_TRUE(app.quit());

  ControlClient::Options again;
  again.root = app.root();
  again.suffix = app.suffix();
  ControlClient second(again);
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.send("shortcut list"),
            "itemShortcuts: 1\nregistered: 0\n  ctrl+opt+p  file  Plan.txt  " + file + "  " + kHeadless +
                "\nlastPressed: nothing has been pressed");
  EXPECT_EQ(second.send("shortcut remove ctrl+opt+p"),
            "message: Plan.txt no longer has a shortcut.\nitemShortcuts: 0\nregistered: 0\nlastPressed: nothing has been pressed");
}

TEST(ItemShortcutCommands, AWindowLayoutGetsAShortcutThatItsRowShows) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  EXPECT_EQ(app.send("shortcut window  left half "),
            "shortcutsPending: Left Half\n"
            "shortcutsPrompt: Press the shortcut for Left Half. Escape cancels.\n"
            "shortcutsRecording: true\n"
            "shortcutsMessage: \n"
            "shortcutsRows: 0\n"
            "shortcutsWindowCommands: 18");
  EXPECT_TRUE(app.send("shortcut record ctrl+opt+left").startsWith("message: Left Half now has Ctrl+Alt+\u2190.\n"));
  EXPECT_EQ(app.send("shortcut press ctrl+opt+left"), "pressed: ctrl+opt+left Left Half: would run Left Half");
  app.send("show");
  app.send("type left half");
  const QStringList rows = app.rowsOnceShown("Left Half");
  ASSERT_FALSE(rows.isEmpty());
  EXPECT_TRUE(rows.first().contains("Ctrl+Alt+\u2190")) << rows.first().toStdString();
  // A second item cannot take the same combination.
  EXPECT_TRUE(app.send("shortcut window right half").startsWith("shortcutsPending: Right Half\n"));
  EXPECT_TRUE(app.send("shortcut record ctrl+opt+left")
                  .startsWith("message: Ctrl+Alt+\u2190 is already assigned to Left Half. Remove it there first, or "
                              "pick a different one.\nshortcutsPending: Right Half\n"));
}

TEST(ItemShortcutCommands, ThePaneListsTheSnippetsOwnShortcutsAndShowsNoneWithNothingChosen) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  EXPECT_TRUE(app.send("shortcut pane").contains("\nshortcutsRows: 0\n"));
  // With nothing highlighted the recorder shows no shortcut as if it were one's.
  QString texts = app.send("settings texts");
  EXPECT_TRUE(texts.contains("\nlabel: None\n")) << texts.toStdString();
  EXPECT_FALSE(texts.contains("Alt+Space")) << texts.toStdString();

  // A shortcut given to a snippet under Snippets is listed here too, and changed and removed here.
  const QString id = app.send("snippet add Sign-off|signoff|Best regards").section(u' ', 1);
  ASSERT_FALSE(id.isEmpty());
  app.send("snippet hotkey " + id + " ctrl+opt+s");
  app.send("settings section general");
  EXPECT_TRUE(app.send("shortcut pane").contains("\nshortcutsRows: 1\n"));
  EXPECT_EQ(app.send("shortcut select ctrl+opt+s"), "selected Sign-off");
  EXPECT_TRUE(app.send("settings texts").contains("\nlabel: Ctrl+Alt+S\n"));
  EXPECT_TRUE(app.send("shortcut record ctrl+opt+t").startsWith("message: Sign-off now has Ctrl+Alt+T.\n"));
  EXPECT_TRUE(app.send("snippet shortcuts").contains("\n  ctrl+opt+t  Sign-off  "));
  // Taken by another item: refused, and the snippet keeps its own.
  app.send("shortcut window left half");
  EXPECT_TRUE(app.send("shortcut record ctrl+opt+t")
                  .startsWith("message: Ctrl+Alt+T already types the snippet Sign-off. Pick a different one.\n"));
  EXPECT_EQ(app.send("shortcut remove ctrl+opt+t").section(u'\n', 0, 0), "message: Sign-off no longer has a shortcut.");
  EXPECT_FALSE(app.send("snippet shortcuts").contains("Sign-off"));
  EXPECT_TRUE(app.send("shortcut pane").contains("\nshortcutsRows: 0\n"));
  EXPECT_TRUE(app.send("settings texts").contains("\nlabel: None\n"));
}

struct ReplyCase {
  const char* command;
  const char* reply;  // "$folder" stands for the test's folder
};

TEST(ItemShortcutCommands, RepliesWhenThereIsNothingToActOn) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  const QString folder = TestEnvironment::makeFolder("shortcut-files");
  TestEnvironment::writeFile(folder + "/empty.json", "[]");
  TestEnvironment::writeFile(folder + "/object.json", "{\"id\":\"A\"}");
  TestEnvironment::writeFile(folder + "/two.json",
                             R"([{"id":"A","hotkey":"ctrl+opt+a","kind":"file","target":"/a","title":"A"},{"title":"B"}])");
  const ReplyCase cases[] = {
      {"shortcut", "shortcut list | pane | record <spec> | select <spec> | remove <spec> | press <spec> | readfile <path> | store"},
      {"shortcut press hello", "not a shortcut: hello"},
      {"shortcut select hello", "no item has hello"},
      {"shortcut remove ctrl+opt+q", "no item has ctrl+opt+q"},
      {"shortcut press Opt + Q", "no item has opt+q"},
      {"shortcut record ctrl+opt+q", "the Shortcuts pane is not showing"},
      {"shortcut window sideways", "unknown window command: sideways"},
      {"shortcut readfile $folder/empty.json", ""},
      {"shortcut readfile $folder/two.json", "A | hotkey: 'ctrl+opt+a' | kind: 'file' | target: '/a'\nB | hotkey: '' | kind: '' | target: ''"},
      {"shortcut readfile $folder/missing.json", "could not read that file"},
      {"shortcut list", "itemShortcuts: 0\nregistered: 0\nlastPressed: nothing has been pressed"},
  };
  for (const ReplyCase& c : cases) {
    QString command = QString::fromUtf8(c.command);
    command.replace("$folder", folder);
    EXPECT_EQ(app.send(command), QString::fromUtf8(c.reply)) << c.command;
  }
  EXPECT_TRUE(app.send("shortcut readfile " + folder + "/object.json").startsWith("could not decode: "));
  // The settings window on another pane: recording there assigns nothing.
  app.send("settings open");
  app.send("settings section general");
  EXPECT_EQ(app.send("shortcut record ctrl+opt+q"), "the Shortcuts pane is not showing");
}

TEST(ItemShortcutCommands, ADamagedFileIsKeptByteForByteThroughALaunchAndAnAssignment) {
  const QByteArray damaged = R"([{"id":"A","hotkey":"ctrl+opt+a","kind":"file","target":"/a")";
  ControlClient::Options options;
  options.prepare = [&](const QString&, const QString& data) {
    const QString suffix = QFileInfo(data).fileName().mid(7);
    TestEnvironment::writeFile(data + "/item-shortcuts" + suffix + ".json", damaged);
  };
  ControlClient app(options);
  ASSERT_TRUE(app.started());
  EXPECT_EQ(app.send("shortcut list"), "itemShortcuts: 0\nregistered: 0\nlastPressed: nothing has been pressed");
  app.send("shortcut window maximize");
  EXPECT_TRUE(app.send("shortcut record ctrl+opt+m").startsWith("message: Maximize Window now has Ctrl+Alt+M.\n"));
  app.send("shortcut store");
  const QStringList aside = QDir(app.dataFolder()).entryList({"item-shortcuts" + app.suffix() + ".json.bad-*"}, QDir::Files);
  ASSERT_EQ(aside.size(), 1);
  EXPECT_EQ(contents(app.dataFolder() + u'/' + aside[0]), damaged);
  EXPECT_TRUE(contents(storePath(app)).contains("\"target\":\"qc:win:maximize\""));
}

TEST(ItemShortcutCommands, AFileThatCannotBeReadIsNeverWritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving the file to another user needs root";
  ControlClient app;
  ASSERT_TRUE(app.started());
  const QByteArray theirs = R"([{"id":"A","hotkey":"ctrl+opt+a","kind":"file","target":"/a","title":"A"}])";
  const QString path = TestEnvironment::writeFile(storePath(app), theirs);
  ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
  EXPECT_TRUE(app.send("shortcut list").startsWith("itemShortcuts: 0\n"));
  app.send("shortcut window centre");
  EXPECT_TRUE(app.send("shortcut record ctrl+opt+c").contains("\nitemShortcuts: 1\n"));
  app.send("shortcut store");
  EXPECT_EQ(contents(path), theirs);
}

TEST(ItemShortcutDesktop, AShortcutPressedWithRealKeysStartsItsApplication) {
  for (const char* tool : {"xdotool", "openbox"})
    if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) GTEST_SKIP() << tool << " is needed";
  if (!XvfbServer::available()) GTEST_SKIP() << "Xvfb is needed";
  XvfbServer server;
  ASSERT_TRUE(server.started());
  const QString root = TestEnvironment::makeFolder("item-shortcut-desktop");
  const QProcessEnvironment environment = server.programEnvironment(root, "-items");
  const QString marker = root + "/touched";
  const QString entry = TestEnvironment::writeFile(
      root + "/home/.local/share/applications/toucher.desktop",
      ("[Desktop Entry]\nType=Application\nName=Toucher\nExec=/usr/bin/touch " + marker + "\n").toUtf8());
  const QString data = root + "/tmp/Brevane-items";
  ASSERT_TRUE(QDir().mkpath(data));
  QFile::setPermissions(data, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  TestEnvironment::writeFile(data + "/item-shortcuts-items.json",
                             (R"([{"id":"T","hotkey":"ctrl+opt+k","kind":"application","target":")" + entry +
                              R"(","title":"Toucher"}])")
                                 .toUtf8());

  QProcess manager, program;
  manager.setProcessEnvironment(environment);
  manager.start("openbox", {"--sm-disable"});
  ASSERT_TRUE(manager.waitForStarted(5000));
  program.setProcessEnvironment(environment);
  program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  program.start(ControlClient::executable(), {});
  ASSERT_TRUE(program.waitForStarted(10000));

  // Pressed until the program has taken the shortcut and the entry's command has run.
  QDeadlineTimer deadline(30000);
  while (!QFile::exists(marker) && !deadline.hasExpired()) {
    QProcess key;
    key.setProcessEnvironment(environment);
    key.start("xdotool", {"key", "ctrl+alt+k"});
    key.waitForFinished(5000);
    QThread::msleep(500);
  }
  EXPECT_TRUE(QFile::exists(marker));
  TestEnvironment::stop({&program, &manager});
}
}  // namespace
