/*
 * Exercises the control channel itself: the Unix socket a running application listens on, how a
 * command is delimited on it, and what remains at the path afterwards. Ordinary commands go
 * through ControlClient; raw connections are used where input is split, cut short, silent or too
 * long. A command is complete at its line feed or when the client closes its sending side. Tests
 * about a path that is already taken prepare it before they start the application, and tests about
 * an ending check that the process has ended before they look at its exit code or at the files it
 * leaves.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include <QDir>
#include <QFileInfo>
#include <QThread>

#include "support/ControlClient.h"
#include "support/TestEnvironment.h"

namespace {
const QString kHelp = QStringLiteral(
    "commands: show, hide, type <text>, key <return|escape|tab|shift+tab|down|up|left|right|cmd+return|cmd+c>, "
    "action <name>, snapshot, opened, image <path> [over <picture>], resignkey, assistant "
    "<codex|claude|hide-tool \u2026>, settings <\u2026>, hotkey <\u2026>, quit");

// lstat judges a symbolic link itself and not its target. A failure gives 0, which equals none of
// the modes expected in the tests, so a missing path fails the comparison. The mask keeps the nine
// permission bits and drops the file type.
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
  // Command names are matched with their case: "show" is in the help text, "Show" is not.
  EXPECT_EQ(app.send("Show"), kHelp);
  EXPECT_EQ(app.send("frobnicate now"), kHelp);
}

TEST(ControlChannel, AssistantCommand) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  EXPECT_EQ(app.send("assistant claude"), "assistant is now Claude through Claude Code");
  EXPECT_EQ(app.send("assistant apiKey"), "assistant is now OpenRouter API Key");
  EXPECT_EQ(app.send("assistant Claude"), "unknown assistant");
  // Without a tool name this is not read as the hide-tool command but as the name of an assistant,
  // hence the different refusal from the one for "both".
  EXPECT_EQ(app.send("assistant hide-tool"), "unknown assistant");
  EXPECT_EQ(app.send("assistant hide-tool codex"), "hidden tools: codex");
  EXPECT_EQ(app.send("assistant hide-tool both"), "usage: assistant hide-tool claude|codex|none");
  // The refused names above changed nothing: the last accepted choice, apiKey, is still in force.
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
  // The cut falls inside the word "claude", so acting on the first part alone would give "unknown
  // assistant".
  const QByteArray reply = app.sendRaw({"assistant cl", "aude\n"}, 300);
  EXPECT_EQ(reply, "assistant is now Claude through Claude Code\n");
}

TEST(ControlChannel, ACommandIsWholeAtItsLineFeedOrWhereTheClientStopsSending) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  // A client that writes its command and closes its sending side is answered.
  EXPECT_EQ(app.sendRaw({"help"}), (kHelp + u'\n').toUtf8());
  // "quicklink delete g" is the start of "quicklink delete gh": cut short by the time limit, it
  // runs nothing. The rest is sent only once the refusal has come.
  const int fd = ControlClient::connectRaw(app.socketPath());
  ASSERT_GE(fd, 0);
  // 18 is the length of the text without a line feed. MSG_NOSIGNAL turns a connection closed by
  // the other side into an error result, where SIGPIPE would end the test program.
  ASSERT_EQ(::send(fd, "quicklink delete g", 18, MSG_NOSIGNAL), 18);
  // The sending side stays open while this reads to the end, so it is the application's time limit
  // that finishes the exchange.
  const QByteArray refusal = ControlClient::readToEnd(fd);
  ::send(fd, "h\n", 2, MSG_NOSIGNAL);
  ::close(fd);
  EXPECT_EQ(refusal, "command incomplete: end it with a line feed, or close the sending side, within the time limit\n");
  const QString list = app.send("quicklink list");
  // All five quicklinks are still there, g and gh among them, so the cut command deleted neither.
  // The two complete commands further down bring the count from 5 to 3.
  EXPECT_TRUE(list.startsWith("count: 5\n")) << list.toStdString();
  EXPECT_TRUE(list.contains("] g  Google  https://www.google.com/search?q={query}  id=google\n")) << list.toStdString();
  EXPECT_TRUE(list.contains("] gh  GitHub  https://github.com/search?q={query}  id=github\n")) << list.toStdString();
  // Ended by the client, the same words are the whole command; so are they with a line feed.
  EXPECT_EQ(app.sendRaw({"quicklink delete g"}), "deleted: g\n");
  EXPECT_EQ(app.send("quicklink delete gh"), "deleted: gh");
  EXPECT_TRUE(app.send("quicklink list").startsWith("count: 3\n"));
  // A connection that sends nothing is closed without a reply.
  EXPECT_EQ(app.sendRaw({}), QByteArray());
}

// Each case prepares its path, starts an application on it and expects exit code 2 with a single
// line that names the path and the reason.
TEST(ControlChannel, ASocketThatCannotBeMadeEndsTheProgramWithOneLine) {
  struct Case {
    const char* name;
    std::function<QString(const QString& folder)> plant;  // makes the path; returns it
    // Null means the reason depends on the path's length and is put together in the loop.
    const char* reason;
  };
  // Makes a socket that really listens and returns its descriptor still open; the caller has to
  // keep it open for as long as the path should count as in use, and close it afterwards.
  const auto liveSocket = [](const QString& path, uid_t owner) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must be shorter than sun_path, 108 bytes on Linux. The zeroed structure supplies
    // the null that ends it.
    std::memcpy(address.sun_path, QFile::encodeName(path).constData(), size_t(QFile::encodeName(path).size()));
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(::listen(fd, 1), 0);
    // Giving a file to another user takes root rights, so the call is made only when the owner
    // differs.
    if (owner != ::geteuid()) { EXPECT_EQ(::chown(QFile::encodeName(path).constData(), owner, owner), 0); }
    return fd;
  };
  // Holds the listening descriptors until the loop is over. Closed any earlier, the "live" case
  // would leave a dead socket file instead of a program that listens.
  std::vector<int> listening;
  // The link points at a name that is not created, so the check must look at the link itself. The
  // long name alone has 120 + 5 = 125 bytes, over the limit of 107 whatever the folder is called.
  const Case cases[] = {
      {"file", [](const QString& f) { return TestEnvironment::writeFile(f + "/c.sock", "notes"); },
       "a file that is not a socket is there"},
      {"link", [](const QString& f) { QFile::link(f + "/elsewhere", f + "/c.sock"); return f + "/c.sock"; },
       "a symbolic link is there"},
      {"folder", [](const QString& f) { QDir().mkpath(f + "/c.sock"); return f + "/c.sock"; }, "a folder is there"},
      {"live", [&](const QString& f) { listening.push_back(liveSocket(f + "/c.sock", ::geteuid())); return f + "/c.sock"; },
       "another program is listening there"},
      {"long", [](const QString& f) { return f + "/" + QString(120, u's') + ".sock"; }, nullptr},
  };
  for (const Case& c : cases) {
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("sock-") + c.name);
    ControlClient::Options options;
    options.socketPath = c.plant(folder);
    options.captureStandardError = true;
    options.readyTimeoutMs = 10000;
    ControlClient app(options);
    // Fatal, because an exit code means nothing while the process still runs.
    ASSERT_TRUE(app.ended()) << c.name;
    EXPECT_EQ(app.process().exitCode(), 2) << c.name;
    const QString reason = c.reason ? QString::fromUtf8(c.reason)
                                     : QStringLiteral("the path is %1 bytes long; a socket address holds at most 107")
                                           .arg(QFile::encodeName(options.socketPath).size());
    // Standard error may carry other output, so just the lines about the control channel are kept.
    // Comparing the whole list also checks that there is exactly one.
    const QStringList lines = QString::fromUtf8(app.process().readAllStandardError()).split(u'\n', Qt::SkipEmptyParts)
                                  .filter("control channel");
    EXPECT_EQ(lines, QStringList{"brevane: the control channel cannot listen at " + options.socketPath + ": " + reason})
        << c.name;
  }
  for (int fd : listening) ::close(fd);
}

TEST(ControlChannel, ASocketOfAnotherUserIsNeitherReplacedNorUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a socket to another user";
  const QString path = TestEnvironment::makeFolder("sock-foreign") + "/c.sock";
  TestEnvironment::writeFile(path, "");
  // bind fails on a path that already exists, so the file has to be gone before the socket is
  // made.
  QFile::remove(path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, QFile::encodeName(path).constData(), size_t(QFile::encodeName(path).size()));
  // The socket is bound but never listens, so the refusal has to come from its owner and not from
  // a program answering there.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // The id just has to differ from root's, under which this test and the application run.
  ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
  ControlClient::Options options;
  options.socketPath = path;
  options.captureStandardError = true;
  options.readyTimeoutMs = 10000;
  ControlClient app(options);
  ASSERT_TRUE(app.ended());
  EXPECT_EQ(app.process().exitCode(), 2);
  EXPECT_TRUE(QString::fromUtf8(app.process().readAllStandardError())
                  .contains("cannot listen at " + path + ": a socket of another user is there"));
  ::close(fd);
}

TEST(ControlChannel, ACommandLongerThanTheLimitRunsNothing) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  // With "type " the command is 8205 bytes long, past the limit of 8192.
  const QByteArray tooLong = "type " + QByteArray(8200, 'x') + "\n";
  EXPECT_EQ(app.sendRaw({tooLong}), "command too long\n");
  // The field is still empty, so not even the part that would have fitted was typed.
  EXPECT_TRUE(app.send("snapshot").contains("\nfield: ''\n"));
  // The limit itself is allowed.
  QByteArray longest = "assistant codex";
  // "assistant codex" has 15 bytes, so 8177 blanks fill it up to exactly 8192. The line feed added
  // when sending does not count towards the limit, and the trailing blanks do not change the
  // command.
  longest += QByteArray(8192 - longest.size(), ' ');
  EXPECT_EQ(app.sendRaw({longest + "\n"}), "assistant is now ChatGPT through Codex\n");
}

TEST(ControlChannel, ASlowOrSilentClientHoldsUpNobody) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be used in
  // a function that returns one.
  const auto connect = [&] {
    const int fd = ControlClient::connectRaw(app.socketPath());
    EXPECT_GE(fd, 0);
    return fd;
  };
  // Five connections that say nothing, and one that drips a byte at a time for as long as the
  // test runs, are open while another client asks.
  std::vector<int> idle;
  for (int i = 0; i < 5; ++i) idle.push_back(connect());
  // Atomic because this thread sets it while the sending thread reads it.
  std::atomic<bool> finished{false};
  const int drip = connect();
  std::thread dripper([&] {
    while (!finished) {
      // No line feed is ever sent, so this command never becomes complete. If the application
      // drops the connection, send fails and the loop ends early.
      if (::send(drip, "s", 1, MSG_NOSIGNAL) != 1) break;
      QThread::msleep(300);
    }
  });
  // A client that asks and never reads its reply.
  const int deaf = connect();
  ASSERT_EQ(::send(deaf, "snapshot\n", 9, MSG_NOSIGNAL), 9);
  // Each request has ten seconds, and three in a row show that the waiting connections do not
  // block the channel after the first answer either.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(app.send("assistant codex", 10000), "assistant is now ChatGPT through Codex");
  finished = true;
  // Joined before the descriptors are closed, so the thread cannot send on a number that has been
  // closed or given to something else.
  dripper.join();
  for (int fd : idle) ::close(fd);
  ::close(drip);
  ::close(deaf);
}

TEST(ControlChannel, QuitEndsTheProgramAndTakesItsSocketAlong) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  // Checked while the program runs, so that the missing file at the end shows a removal and not a
  // socket that never existed.
  EXPECT_TRUE(QFileInfo::exists(app.socketPath()));
  EXPECT_EQ(app.send("quit"), "quitting");
  EXPECT_TRUE(app.ended());
  EXPECT_EQ(app.process().exitCode(), 0);
  EXPECT_FALSE(QFileInfo::exists(app.socketPath()));
}

TEST(ControlChannel, ASocketAnotherProgramPutAtThePathStaysAtTheEnd) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  // Another program takes the path over while this one runs.
  const QByteArray native = QFile::encodeName(app.socketPath());
  // Unlinking removes the name and leaves the application's own socket open. It is needed because
  // bind refuses a path that exists.
  ASSERT_EQ(::unlink(native.constData()), 0);
  const int other = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
  ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // On Unix this sends SIGTERM, which the program answers with an orderly end, so its clean-up
  // runs while the other socket is at the path.
  app.process().terminate();
  ASSERT_TRUE(app.ended());
  // The name alone is not enough to decide on removal: the program has to leave a socket there
  // that it did not make.
  EXPECT_TRUE(QFileInfo::exists(app.socketPath()));
  ::close(other);
  ::unlink(native.constData());
}

TEST(ControlChannel, NoSocketWithoutTheSwitch) {
  ControlClient::Options options;
  options.extraEnvironment.insert("BREVANE_CONTROL", "0");
  // The start is expected to fail here, so a short limit keeps the test from waiting out a longer
  // one.
  options.readyTimeoutMs = 1500;
  ControlClient app(options);
  EXPECT_FALSE(app.started());
  EXPECT_FALSE(QFileInfo::exists(app.socketPath()));
}

TEST(ControlChannel, SettingsFamilyWithoutAWindow) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  EXPECT_EQ(app.send("settings"),
            "settings commands: open, close, snapshot, texts, set <key> <value>, section <name>, key <spec>, focus next, "
            "openrouter <command>");
  // Settings can be read and changed while the window is closed; no step in this test opens it.
  EXPECT_TRUE(app.send("settings snapshot").startsWith("window: closed\nhotkey: opt+space\n"));
  const std::pair<const char*, const char*> sets[] = {
      {"settings set showInDock", "usage: settings set <key> <value>"},
      {"settings set nothing here", "unknown setting: nothing"},
      {"settings set showInDock NO", "showInDock: false"},
      // Blanks before the key are skipped; blanks before the value belong to it.
      {"settings set   animateIcons off", "animateIcons: false"},
      {"settings set showInDock  yes", "not a true or false value:  yes"},
  };
  // The command is printed with a failure, since all the cases share this line.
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
  ASSERT_TRUE(app.ended());
  // A process killed by the signal itself would be reported as a crash, so a normal exit with code
  // 0 shows that the signal was handled.
  EXPECT_EQ(app.process().exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(app.process().exitCode(), 0);
  EXPECT_FALSE(QFileInfo::exists(app.socketPath()));
  QFile stored(app.dataFolder() + "/usage-data" + app.suffix() + ".json");
  ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
  // The match has no blank after the colon, so it relies on the file being written as compact
  // JSON.
  EXPECT_TRUE(stored.readAll().contains("\"search\":2"));
}
