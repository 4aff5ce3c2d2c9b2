// The user's data survives damaged files, failing writes and a second launch over the same store;
// files named by commands are read only when they are regular files.
#include <gtest/gtest.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <cstring>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include "support/ControlClient.h"
#include "support/TestEnvironment.h"
#include "support/XvfbServer.h"

namespace {
QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList setAside(const QString& path) {
  const QFileInfo info(path);
  return info.dir().entryList({info.fileName() + ".bad-*"}, QDir::Files);
}

// The store suffix of a run, from its data folder ("Brevane<suffix>").
QString suffixOf(const QString& dataFolder) { return QFileInfo(dataFolder).fileName().mid(7); }
}  // namespace

TEST(DataSafety, DamagedStoresAreSetAsideAtLaunchNotOverwritten) {
  const QByteArray damagedPreferences = "{\"hotkey\": \"opt+space\", \"animateIcons\": true,}";
  const QByteArray damagedFrecency = "{\"/home/a.txt\": {\"count\": 3, \"lastUsed\": 1.7e9}";
  ControlClient::Options options;
  options.prepare = [&](const QString& home, const QString& data) {
    TestEnvironment::writeFile(home + "/.config/brevane/com.mirelquist.brevane" + suffixOf(data) + ".json",
                               damagedPreferences);
    TestEnvironment::writeFile(data + "/frecency" + suffixOf(data) + ".json", damagedFrecency);
    QFile::setPermissions(data, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  };
  ControlClient app(options);
  ASSERT_TRUE(app.started());
  EXPECT_EQ(app.send("settings set animateIcons false"), "animateIcons: false");
  // Recent use is read with the first search that ranks files.
  const QString frecency = app.dataFolder() + "/frecency" + app.suffix() + ".json";
  EXPECT_EQ(app.send("type notes"), "typed");
  app.waitFor("snapshot", [&](const QString&) { return !setAside(frecency).isEmpty(); });
  ASSERT_TRUE(app.quit());

  const QString preferences = app.preferencesPath();
  const QStringList preferencesAside = setAside(preferences);
  ASSERT_EQ(preferencesAside.size(), 1);
  EXPECT_EQ(readFile(QFileInfo(preferences).dir().filePath(preferencesAside.first())), damagedPreferences);
  EXPECT_EQ(QJsonDocument::fromJson(readFile(preferences)).object().value("animateIcons"), QJsonValue(false));
  const QStringList frecencyAside = setAside(frecency);
  ASSERT_EQ(frecencyAside.size(), 1);
  EXPECT_EQ(readFile(QFileInfo(frecency).dir().filePath(frecencyAside.first())), damagedFrecency);
}

TEST(DataSafety, AFailedWriteIsReportedInTheReply) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  // The launch has finished (its own writes are done) before the file is broken.
  app.send("settings snapshot");
  // The preferences file became a folder while the program ran.
  QFile::remove(app.preferencesPath());
  ASSERT_TRUE(QDir().mkpath(app.preferencesPath()));
  EXPECT_EQ(app.send("settings set animateIcons false"),
            "animateIcons: false\nnot saved: " + app.preferencesPath() + " (it is not a regular file)");
  // Reported once per failure: a command that writes nothing says nothing more.
  EXPECT_EQ(app.send("settings set nothing here"), "unknown setting: nothing");
}

namespace {
// A second launch over the same data ends at once with status 0, and the first shows its panel.
void expectHandOver(ControlClient& app) {
  EXPECT_EQ(app.send("hide"), "hidden");
  QProcess second;
  QProcessEnvironment env = app.environment();
  env.insert("BREVANE_CONTROL_SOCKET", app.socketPath() + "-second");
  second.setProcessEnvironment(env);
  second.setProcessChannelMode(QProcess::ForwardedChannels);
  second.start(ControlClient::executable(), {});
  ASSERT_TRUE(second.waitForFinished(20000));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_FALSE(QFileInfo::exists(app.socketPath() + "-second"));
  // The first did what a reopen does: the panel is up.
  EXPECT_TRUE(app.waitFor("snapshot", [](const QString& s) { return s.contains("\npanelVisible: true\n"); })
                  .contains("\npanelVisible: true\n"));
}

// Another local user (nobody): a child process that listens on an abstract socket name until it
// is killed, accepting whoever calls and answering nothing.
pid_t listenAsAnotherUser(const QByteArray& name) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only calls that are safe after a fork of a threaded process.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::close(ready[0]);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ::memcpy(address.sun_path + 1, name.constData(), size_t(name.size()));
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(name.size()));
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 16) != 0) ::_exit(2);
    (void)!::write(ready[1], "l", 1);
    for (;;) (void)::accept(fd, nullptr, nullptr);
  }
  ::close(ready[1]);
  char byte = 0;
  const bool listening = pid > 0 && ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  if (pid > 0 && !listening) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}
}  // namespace

TEST(DataSafety, ASecondLaunchOverTheSameStoreHandsOverToTheFirstAndEnds) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  expectHandOver(app);
}

// The place where the running program listens is not a name any local user could take first,
// such as one that follows from the data folder's path.
TEST(DataSafety, AnotherUserListeningFirstDoesNotStopTheHandOver) {
  if (::geteuid() != 0) GTEST_SKIP() << "taking on another user's identity needs root";
  pid_t squatter = -1;
  ControlClient::Options options;
  options.prepare = [&](const QString&, const QString& data) {
    const QByteArray digest = QCryptographicHash::hash(QFile::encodeName(data), QCryptographicHash::Sha256).toHex();
    squatter = listenAsAnotherUser("brevane-instance-" + digest.left(32));
  };
  ControlClient app(options);
  ASSERT_GT(squatter, 0) << "the other user could not listen";
  ASSERT_TRUE(app.started());
  expectHandOver(app);
  ::kill(squatter, SIGKILL);
  ::waitpid(squatter, nullptr, 0);
}

TEST(DataSafety, RefusesToStartWhenNoDataFolderCanBeTrusted) {
  const QString elsewhere = TestEnvironment::makeFolder("elsewhere");
  const QString runtime = TestEnvironment::makeFolder("runtime");
  ControlClient::Options options;
  options.extraEnvironment.insert("XDG_RUNTIME_DIR", runtime);
  options.readyTimeoutMs = 10000;
  options.prepare = [&](const QString&, const QString& data) {
    // Both the data folder and its fallback are links someone else could have planted.
    QDir().mkpath(QFileInfo(data).absolutePath());
    QFile::link(elsewhere, data);
    QFile::link(elsewhere, runtime + "/brevane" + suffixOf(data));
  };
  ControlClient app(options);
  EXPECT_FALSE(app.started());
  ASSERT_TRUE(app.ended());
  EXPECT_EQ(app.process().exitCode(), 2);
  EXPECT_TRUE(QDir(elsewhere).isEmpty());
}

namespace {
QString notSaved(const QString& path, const char* reason) {
  return "Brevane cannot save " + path + " (" + reason + "), so changes to it last only until Brevane quits.";
}
bool statusIs(const QString& snapshot, const QString& status) { return snapshot.contains("\nstatus: '" + status + "'\n"); }
}  // namespace

TEST(DataSafety, TheUserIsToldOnceOnThePanelOfAStoreThatCannotBeSaved) {
  ControlClient::Options options;
  // A FIFO where the snippets belong: this run's snippets live in memory only.
  options.prepare = [](const QString&, const QString& data) {
    QDir().mkpath(data);
    ASSERT_EQ(::mkfifo(QFile::encodeName(data + "/snippets" + suffixOf(data) + ".json").constData(), 0600), 0);
  };
  ControlClient app(options);
  ASSERT_TRUE(app.started());
  const QString snippets = app.dataFolder() + "/snippets" + app.suffix() + ".json";
  EXPECT_TRUE(app.send("snippet add Sig|sig|Best regards").startsWith("added "));
  // Nobody sees an alert in a headless run: the panel says it the next time it opens, once.
  app.send("show");
  const QString expected = notSaved(snippets, "it is not a regular file");
  EXPECT_TRUE(statusIs(app.waitFor("snapshot", [&](const QString& s) { return statusIs(s, expected); }), expected));
  app.send("hide");
  app.send("snippet add Other|oth|Text");
  app.send("show");
  EXPECT_FALSE(app.send("snapshot").contains("\nstatus: "));

  // A file that breaks while the panel is open is told at once: the preferences became a folder.
  QFile::remove(app.preferencesPath());
  ASSERT_TRUE(QDir().mkpath(app.preferencesPath()));
  app.send("settings set animateIcons false");
  const QString broken = notSaved(app.preferencesPath(), "it is not a regular file");
  EXPECT_TRUE(statusIs(app.waitFor("snapshot", [&](const QString& s) { return statusIs(s, broken); }), broken));
}

// On a desktop the user may be anywhere: with the panel closed, an alert names the file.
TEST(DataSafety, OnTheDesktopAnAlertNamesAStoreThatCannotBeSaved) {
  if (!XvfbServer::available() || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
    GTEST_SKIP() << "Xvfb and xdotool are needed";
  XvfbServer server;
  ASSERT_TRUE(server.started());
  ControlClient::Options options = ControlClient::Options::onDisplay(server.display());
  options.prepare = [](const QString& home, const QString& data) {
    QDir().mkpath(data);
    // A user past the setup and the usage notice, so that nothing else opens at launch.
    TestEnvironment::writeFile(data + "/setup" + suffixOf(data) + ".json", R"({"completed":true})");
    TestEnvironment::writeFile(home + "/.config/brevane/com.mirelquist.brevane" + suffixOf(data) + ".json",
                               R"({"usageDataNoticeShown":true})");
    ASSERT_EQ(::mkfifo(QFile::encodeName(data + "/snippets" + suffixOf(data) + ".json").constData(), 0600), 0);
  };
  ControlClient app(options);
  ASSERT_TRUE(app.started());
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("DISPLAY"), server.display());
  const auto alerts = [&] {
    return TestEnvironment::run(environment, QStringLiteral("xdotool"),
                                {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                 QStringLiteral("^Brevane$")});
  };
  EXPECT_TRUE(app.send("snippet add Sig|sig|Best regards").startsWith("added "));
  QDeadlineTimer deadline(10000);
  while (alerts().isEmpty() && !deadline.hasExpired()) QThread::msleep(100);
  const QStringList windows = alerts().split(u'\n', Qt::SkipEmptyParts);
  EXPECT_EQ(windows.size(), 1);
  // The panel, opened afterwards, has nothing more to say about it.
  app.send("show");
  EXPECT_FALSE(app.send("snapshot").contains("\nstatus: "));
}

// A FIFO named like a picture or a store file, handed to every command and attachment path that
// reads a named file: each is refused at once, and the channel goes on answering. Opening a FIFO
// for reading waits for a writer, which would hold the whole program.
TEST(DataSafety, NamedFilesThatAreNotRegularAreRefusedWithoutWaiting) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  const QString folder = TestEnvironment::makeFolder(QStringLiteral("fifos"));
  for (const char* name : {"pic.png", "list.json", "shot.png"})
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder + "/" + name).constData(), 0600), 0) << name;
  app.send("show");
  struct Case {
    QString command;
    QString reply;
  };
  const QList<Case> cases{
      {"chat attach file " + folder + "/pic.png", "nothing attached: pic.png could not be opened as an image."},
      {"chat attach fixture " + folder + "/shot.png", "nothing attached: The fixture image could not be opened."},
      {"clipboard put-files " + folder + "/pic.png", "put files: 1"},
      {"chat attach clipboard", "nothing attached: pic.png could not be opened as an image."},
      {"snippet readfile " + folder + "/list.json", "could not read that file"},
      {"aicommand prompts readfile " + folder + "/list.json", "could not read that file"},
      {"capture recognise " + folder + "/pic.png", "failed: That image could not be opened."},
      {"image " + folder + "/out.png over " + folder + "/pic.png", "could not read " + folder + "/pic.png"},
      {"image " + folder + "/shot.png", "could not write: not a regular file"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app.send(c.command, 5000), c.reply) << c.command.toStdString();
    EXPECT_EQ(app.send("chat state", 2000).isEmpty(), false) << "after " << c.command.toStdString();
  }
}

// A data folder that cannot be written in is no other program's: the launch says what is wrong
// with the folder and starts with the stores as they are there, changing none of them.
TEST(DataSafety, AReadOnlyDataFolderIsSaidSoAndItsStoresAreRead) {
  if (QProcess::execute(QStringLiteral("unshare"), {QStringLiteral("-Urm"), QStringLiteral("true")}) != 0)
    GTEST_SKIP() << "a mount of its own needs user namespaces";
  ControlClient::Options options;
  options.root = TestEnvironment::makeFolder("readonly");
  options.suffix = QStringLiteral("-ro");
  const QString data = options.root + "/tmp/Brevane" + options.suffix;
  const QString history = data + "/clipboard" + options.suffix + ".json";
  const QByteArray stored =
      R"([{"id":"K","kind":"text","text":"kept from before","copiedAt":700000000,"sourceApp":"","pinned":true}])";
  QDir().mkpath(data);
  QFile::setPermissions(data, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  TestEnvironment::writeFile(history, stored);
  // The folder is mounted read-only over itself, in a mount namespace of the program's own.
  options.program = QStringLiteral("unshare");
  options.arguments = {QStringLiteral("-Urm"), QStringLiteral("sh"), QStringLiteral("-c"),
                       QStringLiteral("mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && exec \"$1\""),
                       data, ControlClient::executable()};
  options.captureStandardError = true;
  ControlClient app(options);
  ASSERT_TRUE(app.started()) << app.process().readAllStandardError().toStdString();
  const QString listed = app.send("clipboard list 1");
  EXPECT_TRUE(listed.contains("\n[0] text  pin=yes  sha=-  kept from before")) << listed.toStdString();
  app.send("clipboard put new copy");
  app.send("show");
  const QString told = "Brevane cannot save anything in " + data +
                       " (it is on a read-only file system), so changes last only until Brevane quits.";
  EXPECT_TRUE(statusIs(app.waitFor("snapshot", [&](const QString& s) { return statusIs(s, told); }), told));
  ASSERT_TRUE(app.quit());
  const QString said = QString::fromUtf8(app.process().readAllStandardError());
  EXPECT_TRUE(said.contains("brevane: the data folder " + data +
                            " cannot be written in (it is on a read-only file system); Brevane starts with what it "
                            "holds there and keeps no change."))
      << said.toStdString();
  EXPECT_FALSE(said.contains("another Brevane")) << said.toStdString();
  EXPECT_EQ(readFile(history), stored);
}
