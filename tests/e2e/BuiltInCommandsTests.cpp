// The built-in command rows driven through the control channel: the rows a query yields, what
// Return on them records instead of doing, the colour picks, the emoji catalogue and picks, the
// process list, and the emoji row copying to a real X display's clipboard.
#include <gtest/gtest.h>

#include <signal.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include "support/ControlClient.h"
#include "support/PrivateBus.h"
#include "support/TestEnvironment.h"
#include "support/XvfbServer.h"

namespace {
// Each test starts its own ControlClient, sends it text commands and compares the text replies.
// Panel tests follow one path: show, type, wait for the expected row, press Return, then read back
// the dry-run log or the pasteboard. Commands that would touch the session, the screen or a
// process are checked through that log, where the executed count has to stay at 0. Sleeper
// provides a real process to find, PrivateBus a session bus and XvfbServer a display. The constant
// below is the spaced middle dot that rows put between the parts of their subtitle.
const QString kDot = QStringLiteral("  \u00b7  ");

// Waits until the panel's first row is the expected one (rows are published a moment after the
// text is typed, and the rows of the text typed so far come first).
bool firstRowBecomes(ControlClient& app, const QString& expected) {
  // The predicate also has to hold for a panel that has no rows yet, so it tests for an empty list
  // before it looks at the first row.
  const QString snapshot = app.waitFor(QStringLiteral("snapshot"), [&](const QString& snap) {
    const QStringList rows = ControlClient::rowsOf(snap);
    return !rows.isEmpty() && rows.first() == expected;
  });
  const QStringList rows = ControlClient::rowsOf(snapshot);
  // The rows are checked again because a wait that ran out of time must not count as success.
  if (!rows.isEmpty() && rows.first() == expected) return true;
  // ADD_FAILURE is used because the ASSERT macros need a function returning void. Callers wrap the
  // call in ASSERT_TRUE, which stops the test before Return is pressed on the wrong row.
  ADD_FAILURE() << "the rows shown:\n" << rows.join(u'\n').toStdString();
  return false;
}

// A program of the user's under a name nothing else has, sleeping until it is ended.
class Sleeper {
 public:
  // Runs a copy of the sleep program under the given name, since the kernel takes a process's name
  // from the file it executes. The constructor returns once that name is visible in /proc, or
  // after the deadline has passed.
  explicit Sleeper(const QString& name) : name_(name) {
    const QString copy = TestEnvironment::makeFolder(QStringLiteral("bin")) + u'/' + name;
    QFile::copy(QStringLiteral("/bin/sleep"), copy);
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::ExeOwner);
    // The 120 seconds outlast the test, yet end the process by itself if the destructor never
    // runs.
    process_.start(copy, {QStringLiteral("120")});
    process_.waitForStarted(5000);
    // Until it has replaced the forked test process, /proc still names the test.
    QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
      QFile comm(QStringLiteral("/proc/%1/comm").arg(pid()));
      // The kernel keeps at most 15 bytes of the name and the file ends in a newline, hence
      // left(15) and trimmed(). "brevanesleeper" has 14 characters, so it is compared whole.
      if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name.left(15).toUtf8()) break;
      QThread::msleep(20);
    }
  }
  ~Sleeper() {
    // Killing and then waiting reaps the child here, before the QProcess member is destroyed.
    process_.kill();
    process_.waitForFinished(5000);
  }
  qint64 pid() const { return process_.processId(); }
  // The state is tested first because waitForFinished also returns false for a process that is not
  // running. The 200 ms wait gives a signal sent a moment ago time to take effect and lets
  // QProcess notice the exit.
  bool running() { return process_.state() == QProcess::Running && !process_.waitForFinished(200); }

 private:
  QString name_;
  QProcess process_;
};

// These queries are answered without opening the panel. Whole replies are compared, so the count,
// the order of the rows and their wording all matter.
TEST(BuiltInCommands, ResultsForAQuery) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  EXPECT_EQ(app.send("quick results lo"),
            "results: 2\n"
            "qc:sys:lock  |  Lock Screen  |  Locks this session with the desktop's screen locker\n"
            "qc:sys:logout  |  Log Out  |  Asks every app to quit, then logs out. Asks you to confirm");
  // Two letters find nothing and a third brings up Shut Down, although "tur" stands neither in its
  // title nor in its subtitle.
  EXPECT_EQ(app.send("quick results tu"), "results: 0");
  EXPECT_EQ(app.send("quick results tur"),
            "results: 1\nqc:sys:shutdown  |  Shut Down  |  Asks every app to quit, then shuts down. Asks you to confirm");
  EXPECT_EQ(app.send("quick results symbol cmd"),
            "results: 1\nqc:emoji:s:\u2318  |  Command Key  |  Symbol" + kDot + "Enter to copy");
  // A process search without a match still yields one row, which repeats the name asked for, so
  // the count is 1 and not 0.
  EXPECT_EQ(app.send("quick results kill zzzqqqxx"),
            "results: 1\nqc:proc:none  |  No running process matches zzzqqqxx  |  Only your own processes can be ended");
  EXPECT_EQ(app.send("quick results colo"),
            "results: 1\nqc:colour:pick  |  Pick Color  |  Pick any color on screen with the system color sampler. No permission "
            "needed");
}

TEST(BuiltInCommands, ReturnRecordsWhatWouldHappen) {
  // No session bus, so no session manager: the restart is recorded as the windows-first one.
  ControlClient::Options options;
  // This replaces an address inherited from the desktop running the tests, where a real session
  // manager would change the recorded text.
  options.extraEnvironment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
  ControlClient app(options);
  ASSERT_TRUE(app.started());
  // The log starts empty, so the entries counted below come from this test's own Returns.
  EXPECT_EQ(app.send("quick dry-run"), "executed: 0\nentries: 0");
  app.send("show");
  app.send("type lock");
  // The wait has to come before Return: while only "lo" has been taken in, Log Out is listed as
  // well.
  ASSERT_TRUE(firstRowBecomes(app, "Lock Screen  |  Locks this session with the desktop's screen locker  |  command"));
  app.send("key return");
  EXPECT_EQ(app.send("quick dry-run"),
            "executed: 0\nentries: 1\n"
            "would: Lock Screen: ask systemd-logind to lock this session (org.freedesktop.login1.Session.Lock)");

  // A restart asks first: the list becomes the confirm row and Cancel.
  app.send("show");
  app.send("type restart");
  ASSERT_TRUE(firstRowBecomes(app, "Restart  |  Asks every app to quit, then restarts. Asks you to confirm  |  command"));
  app.send("key return");
  const QString snapshot = app.send("snapshot");
  // The list is compared whole: the confirm row stands first, which is why a second Return
  // confirms.
  EXPECT_EQ(ControlClient::rowsOf(snapshot),
            (QStringList{"Restart?  |  Press Enter to restart. Apps are asked to quit and can ask to save  |  command",
                         "Cancel  |  Go back without doing anything  |  command"}));
  EXPECT_TRUE(snapshot.contains("Confirm restart, or choose Cancel")) << snapshot.toStdString();
  // The second line of the reply still counts one entry, the one from Lock Screen: asking for
  // confirmation records nothing.
  EXPECT_EQ(app.send("quick dry-run").section(u'\n', 1, 1), "entries: 1");
  app.send("key return");
  // Sections count from 0, so 3 skips the executed line, the entries line and the Lock Screen
  // entry, leaving the restart.
  EXPECT_EQ(app.send("quick dry-run").section(u'\n', 3),
            "would: Restart: ask every window to close, then systemd-logind to restart (org.freedesktop.login1.Manager.Reboot)");

  EXPECT_EQ(app.send("quick dry-run clear"), "dry run log cleared");
  EXPECT_EQ(app.send("quick dry-run"), "executed: 0\nentries: 0");
}

// A session manager on the program's session bus takes restart, shut down and log out; under the
// channel each is recorded as going to it, and the stand-in is never called.
TEST(BuiltInCommands, ASessionManagerIsNamedAndNeverCalledUnderTheChannel) {
  if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) GTEST_SKIP() << "dbus-daemon is needed";
  PrivateBus bus;
  ASSERT_FALSE(bus.address().isEmpty());
  // Answers whatever call reaches it, notes the method's name and sends an empty reply. Returning
  // true marks the call as handled, so one made by mistake would show up in the list.
  struct StandIn : QDBusVirtualObject {
    QStringList calls;
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
      calls << message.member();
      connection.send(message.createReply());
      return true;
    }
  } manager;
  // The service is registered before the program starts, so the program finds a session manager on
  // the bus from the beginning.
  QDBusConnection session = QDBusConnection::connectToBus(bus.address(), QStringLiteral("session-manager-stand-in"));
  ASSERT_TRUE(session.registerService(QStringLiteral("org.gnome.SessionManager")));
  ASSERT_TRUE(session.registerVirtualObject(QStringLiteral("/org/gnome/SessionManager"), &manager));

  ControlClient::Options options;
  options.extraEnvironment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
  ControlClient app(options);
  ASSERT_TRUE(app.started());
  // Each pair holds the text to type and the full row it must bring up first; the confirm row's
  // title is derived from that row below.
  const std::pair<const char*, const char*> commands[] = {
      {"restart", "Restart  |  Asks every app to quit, then restarts. Asks you to confirm  |  command"},
      {"shutdown", "Shut Down  |  Asks every app to quit, then shuts down. Asks you to confirm  |  command"},
      {"logout", "Log Out  |  Asks every app to quit, then logs out. Asks you to confirm  |  command"}};
  for (const auto& [query, row] : commands) {
    app.send("show");
    app.send("type " + QString::fromLatin1(query));
    ASSERT_TRUE(firstRowBecomes(app, QString::fromUtf8(row)));
    app.send("key return");  // the confirmation step
    // The part before the first separator is the title, so the "Shut Down" row gives "Shut Down?".
    // The second Return is sent only once that row is shown.
    ASSERT_FALSE(app.rowsOnceShown(QString::fromUtf8(row).section(QStringLiteral("  |  "), 0, 0) + u'?').isEmpty());
    app.send("key return");  // confirmed
  }
  // Section 2 onwards leaves out the executed and entries lines; the three records follow the
  // order of the commands.
  EXPECT_EQ(app.send("quick dry-run").section(u'\n', 2),
            "would: Restart: ask the session manager to restart (org.gnome.SessionManager.Reboot)\n"
            "would: Shut Down: ask the session manager to shut down (org.gnome.SessionManager.Shutdown)\n"
            "would: Log Out: ask the session manager to log out (org.gnome.SessionManager.Logout)");
  QCoreApplication::processEvents();
  EXPECT_TRUE(manager.calls.isEmpty()) << manager.calls.join(u' ').toStdString();
  app.quit();
  QDBusConnection::disconnectFromBus(QStringLiteral("session-manager-stand-in"));
}

TEST(BuiltInCommands, EndingAProcessIsConfirmedAndRecorded) {
  // The process is started before the program, and under its final name, so the first search can
  // already find it.
  Sleeper sleeper(QStringLiteral("brevanesleeper"));
  ControlClient app;
  ASSERT_TRUE(app.started());
  EXPECT_EQ(app.send("quick processes"), "usage: quick processes <name>");
  EXPECT_EQ(app.send("quick processes zzzqqqxx"), "processes: 0");
  // Upper case and a shortened name still match, and the reply carries the process id, which ties
  // the result to this very process.
  EXPECT_EQ(app.send("quick processes BREVANESLEEP"), QStringLiteral("processes: 1\n%1  brevanesleeper  process").arg(sleeper.pid()));

  app.send("show");
  app.send("type kill brevanesleeper");
  ASSERT_TRUE(firstRowBecomes(app, QStringLiteral("End brevanesleeper  |  Process %1") .arg(sleeper.pid()) + kDot +
                                       "Background process" + kDot + "Asks you to confirm  |  command"));
  app.send("key return");
  // The first Return only swaps in this confirm row, so the test waits for it before pressing
  // Return again.
  ASSERT_TRUE(firstRowBecomes(app, QStringLiteral("End brevanesleeper?  |  Press Enter to end process %1. Unsaved work in it is "
                                                  "lost  |  command")
                                       .arg(sleeper.pid())));
  app.send("key return");
  EXPECT_EQ(app.send("quick dry-run"),
            QStringLiteral("executed: 0\nentries: 1\nwould: End a Process: send SIGTERM to process %1 (brevanesleeper)").arg(sleeper.pid()));
  // The log only says what was recorded; this checks on the process itself that no signal ended
  // it.
  EXPECT_TRUE(sleeper.running());
}

TEST(BuiltInCommands, PickedColours) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  const QString file = app.dataFolder() + "/colours" + app.suffix() + ".json";
  // Listing the colours does not create the file, so its permissions read as missing until the
  // first pick.
  EXPECT_EQ(app.send("quick colours"), "colours: 0\npath: " + file + "\npermissions: missing");
  // The cases are no value, three digits, a sign before five digits and letters beyond F. The
  // signed one has six characters and would pass a check of length alone.
  for (const char* bad : {"quick colour", "quick colour #abc", "quick colour +a1b2c", "quick color #GGGGGG"})
    EXPECT_EQ(app.send(bad), "usage: quick colour #RRGGBB") << bad;
  EXPECT_EQ(app.send("quick colour #FF8800"), "picked: #FF8800");
  const QStringList rows = app.send("quick results colour").split(u'\n');
  // Seven lines are the count, five notations of the colour and the picker row. ASSERT is needed
  // because the lines are indexed next.
  ASSERT_EQ(rows.size(), 7);
  EXPECT_EQ(rows[0], "results: 6");
  EXPECT_EQ(rows[1], "qc:colour:hex:#FF8800  |  #FF8800  |  Hex" + kDot + "Enter to copy");
  EXPECT_EQ(rows[2], "qc:colour:rgb:#FF8800  |  rgb(255, 136, 0)  |  RGB" + kDot + "Enter to copy");
  // With red 255, green 136 and blue 0 the hue is 60 * 136 / 255 = 32; the extremes 255 and 0 give
  // full saturation and a lightness of 50%.
  EXPECT_EQ(rows[3], "qc:colour:hsl:#FF8800  |  hsl(32, 100%, 50%)  |  HSL" + kDot + "Enter to copy");
  // The components are divided by 255 and given to three places: 136 / 255 = 0.533.
  EXPECT_EQ(rows[4], "qc:colour:swiftui:#FF8800  |  Color(red: 1.000, green: 0.533, blue: 0.000)  |  SwiftUI" + kDot +
                         "Enter to copy");
  EXPECT_EQ(rows[5], "qc:colour:nscolor:#FF8800  |  NSColor(srgbRed: 1.000, green: 0.533, blue: 0.000, alpha: 1)  |  NSColor" +
                         kDot + "Enter to copy");
  EXPECT_EQ(rows[6], "qc:colour:pick  |  Pick Color  |  Pick any color on screen with the system color sampler. No permission "
                     "needed");

  // The leading # may be left out and the digits may be lower case; the stored form has the # and
  // capitals.
  EXPECT_EQ(app.send("quick color 7f7f7f"), "picked: #7F7F7F");
  // The newest pick comes first, and the file now exists, readable and writable by its owner
  // alone.
  EXPECT_EQ(app.send("quick colours"), "colours: 2\npath: " + file + "\npermissions: 600\ncolour: #7F7F7F\ncolour: #FF8800");
  const QStringList newer = app.send("quick results colour").split(u'\n');
  ASSERT_EQ(newer.size(), 8);
  // Equal components have no hue or saturation, and 127 / 255 = 49.8% is rounded to 50%.
  EXPECT_EQ(newer[3], "qc:colour:hsl:#7F7F7F  |  hsl(0, 0%, 50%)  |  HSL" + kDot + "Enter to copy");
  // The earlier colour follows as a history row. Only its beginning is compared; what comes after
  // "Picked" is left open.
  EXPECT_TRUE(newer[7].startsWith("qc:colour:history:#FF8800  |  #FF8800  |  Picked ")) << newer[7].toStdString();

  // Each pick reopened the panel on "color picker"; Return on the first row copies the hex.
  ASSERT_TRUE(firstRowBecomes(app, "#7F7F7F  |  Hex" + kDot + "Enter to copy  |  command"));
  app.send("key return");
  EXPECT_EQ(app.send("quick pasteboard"), "pasteboard: #7F7F7F\nprivate: true");
  // The sampler is only recorded.
  app.send("show");
  app.send("type pick colour");
  ASSERT_TRUE(firstRowBecomes(app, "Pick Color  |  Pick any color on screen with the system color sampler. No permission needed  |  "
                                   "command"));
  app.send("key return");
  // The single entry is the sampler's: copying the hex above was carried out and left nothing in
  // this log.
  EXPECT_EQ(app.send("quick dry-run"), "executed: 0\nentries: 1\nwould: Pick Color: open the system color sampler");
}

TEST(BuiltInCommands, EmojiPicksAndTheCatalogue) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  EXPECT_EQ(app.send("quick pasteboard"), "pasteboard: (empty)\nprivate: true");
  // The catalogue may still be building just after the start, so the test asks until it reports
  // itself ready.
  const QString ready = app.waitFor("quick emoji-catalog", [](const QString& r) { return r.startsWith("catalog: ready"); });
  EXPECT_TRUE(ready.contains("\nbuilt in ")) << ready.toStdString();
  // The one string spans a line break, so it checks that the build ran off the main thread and
  // that no bare word has been looked up yet.
  EXPECT_TRUE(ready.contains(" ms, on the main thread: no\nfirst bare word: none yet")) << ready.toStdString();

  const QString file = app.dataFolder() + "/emoji-recent" + app.suffix() + ".json";
  EXPECT_EQ(app.send("quick emoji-recent"), "recent: \npath: " + file + "\npermissions: missing");
  app.send("show");
  app.send("type emoji thumbs up");
  ASSERT_TRUE(firstRowBecomes(app, "Thumbs Up  |  Emoji" + kDot + "Enter to copy  |  command"));
  app.send("key return");
  // The character lies beyond the 16-bit range, so the literal holds a surrogate pair, which
  // fromUtf16 reads up to the terminating null.
  const QString thumbs = QString::fromUtf16(u"\U0001F44D");
  EXPECT_EQ(app.send("quick pasteboard"), "pasteboard: " + thumbs + "\nprivate: true");
  EXPECT_EQ(app.send("quick emoji-recent"), "recent: " + thumbs + "\npath: " + file + "\npermissions: 600");

  // A bare word adds up to three emoji rows after the others.
  app.send("show");
  app.send("type heart");
  // The heart may stand below other rows, so the test waits for the row anywhere in the list
  // instead of using firstRowBecomes.
  EXPECT_FALSE(app.rowsOnceShown("Red Heart  |  Emoji" + kDot + "Enter to copy  |  command").isEmpty());
  EXPECT_TRUE(app.send("quick emoji-catalog").contains("\nfirst bare word: "));
  EXPECT_FALSE(app.send("quick emoji-catalog").endsWith("none yet"));
}

TEST(BuiltInCommands, TheCatalogueReportsItsBuild) {
  ControlClient::Options options;
  // Holds the build back so that the next replies are read while it is still under way.
  options.extraEnvironment.insert(QStringLiteral("BREVANE_EMOJI_CATALOG_DELAY"), QStringLiteral("3"));
  ControlClient app(options);
  ASSERT_TRUE(app.started());
  EXPECT_EQ(app.send("quick emoji-catalog"), "catalog: building\nnot built\nfirst bare word: none yet");
  // A bare word while the catalogue is still building finds nothing and says so.
  app.send("show");
  app.send("type heart");
  // The last line stops being "none yet" once the typed word has been looked up, which is the
  // moment to wait for.
  const QString building = app.waitFor("quick emoji-catalog", [](const QString& r) { return !r.endsWith("none yet"); });
  EXPECT_TRUE(building.endsWith(" emoji, catalog still building")) << building.toStdString();
  EXPECT_TRUE(building.contains(" \u00b5s, 0 emoji, ")) << building.toStdString();
  // The build was held back on purpose, so this wait is given its own limit of 30 seconds.
  const QString ready =
      app.waitFor("quick emoji-catalog", [](const QString& r) { return r.startsWith("catalog: ready"); }, 30000);
  EXPECT_TRUE(ready.startsWith("catalog: ready, ")) << ready.toStdString();
}

TEST(BuiltInCommands, FactsTheCommandsRead) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  // An empty list still leaves its label and the space after it, so "ejectable: " has to keep its
  // trailing space.
  EXPECT_EQ(app.send("quick state"), "darkMode: false\nhiddenFilesShown: false\nfinder: 0\nejectable: \nappsToQuit: 0");
}

// On a real X display, with the control channel on: Return on an emoji row leaves the character
// on the display's clipboard, where any other program reads it.
TEST(BuiltInCommands, EmojiReachesTheDisplaysClipboard) {
  if (!XvfbServer::available() || QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty())
    GTEST_SKIP() << "Xvfb and xclip are needed";
  XvfbServer server;
  ASSERT_TRUE(server.started());
  ControlClient::Options options = ControlClient::Options::onDisplay(server.display());
  ControlClient app(options);
  ASSERT_TRUE(app.started());
  app.send("show");
  app.send("type :grinning face");
  ASSERT_TRUE(firstRowBecomes(app, "Grinning Face  |  Emoji" + kDot + "Enter to copy  |  command"));
  app.send("key return");
  const QString grin = QString::fromUtf16(u"\U0001F600");
  const QString pasteboard = app.send("quick pasteboard");
  // Here private is false, unlike in the tests without a display: the copy goes to the display's
  // clipboard.
  EXPECT_EQ(pasteboard, "pasteboard: " + grin + "\nprivate: false") << pasteboard.toStdString();

  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // xclip has to look at the test's X server and not at a display inherited from the desktop.
  environment.insert(QStringLiteral("DISPLAY"), server.display());
  QString read;
  QDeadlineTimer deadline(10000);
  // Under X11 the program that copied hands the text over on request, so it has to be running
  // while xclip reads. Reading is repeated, with a new xclip each time, until the character
  // arrives or ten seconds have passed.
  while (!deadline.hasExpired() && read != grin) {
    QProcess xclip;
    xclip.setProcessEnvironment(environment);
    xclip.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    xclip.waitForFinished(5000);
    read = QString::fromUtf8(xclip.readAllStandardOutput());
    if (read != grin) QThread::msleep(100);
  }
  // The loop also ends at the deadline, so the last text read is compared once more.
  EXPECT_EQ(read, grin) << read.toStdString();
}
}  // namespace
