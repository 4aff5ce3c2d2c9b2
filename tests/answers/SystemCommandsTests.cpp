// The system command rows: which commands a query offers, the confirmation step, what is
// recorded under the test switch, the row pictures, and ending a process safely.
#include <gtest/gtest.h>

#include "AnswersTestSupport.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <cstring>
#include <memory>
#include <QThread>

#include "answers/DryRun.h"
#include "answers/SystemCommands.h"
#include "platform/dbus/DesktopSettings.h"
#include "platform/dbus/LoginSession.h"
#include "platform/processes/ProcessTable.h"
#include "platform/x11/DesktopApplications.h"
#include "support/TestPrograms.h"
#include "support/XWindowProcess.h"
#include "support/XvfbServer.h"

namespace {
using AnswersTest::titles;
using QuickCommands::Outcome;

SearchResult rowWithID(const QString& id) {
  SearchResult row;
  row.id = id;
  row.kind = ResultKind::command;
  return row;
}

// Every test runs with the control channel's switch on, so nothing is ever carried out for real,
// and over a desktop whose open applications the test sets.
class SystemCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("BREVANE_CONTROL", "1");
    DesktopApplications::setSharedForTesting(DesktopApplications::makeSimulated());
    DryRun::shared().clearEntries();
    // Buses nothing answers on: no session manager, whatever the machine runs.
    LoginSession::useBusesForTesting(QStringLiteral("unix:path=/nonexistent"), QStringLiteral("unix:path=/nonexistent"));
  }
  void TearDown() override {
    LoginSession::useBusesForTesting({}, {});
    qunsetenv("BREVANE_CONTROL");
    DesktopApplications::setSharedForTesting(nullptr);
  }
  static void setApplications(const QList<DesktopApplication>& list) {
    DesktopApplications::shared().setApplicationsForTesting(list);
  }
};

struct MatchCase {
  const char* query;
  QStringList titles;
};

class SystemCommandMatching : public SystemCommandsTest, public ::testing::WithParamInterface<MatchCase> {};

TEST_P(SystemCommandMatching, OffersTheCommandsOfTheQuery) {
  EXPECT_EQ(titles(SystemCommands::results(QString::fromUtf8(GetParam().query))), GetParam().titles) << GetParam().query;
}

INSTANTIATE_TEST_SUITE_P(
    Queries, SystemCommandMatching,
    ::testing::Values(MatchCase{"l", {}}, MatchCase{"lo", {"Lock Screen", "Log Out"}},
                      MatchCase{"sh", {"Shut Down", "Show Hidden Files"}},
                      // Two characters look only at the words of the first keyword.
                      MatchCase{"tu", {}}, MatchCase{"tur", {"Shut Down"}},
                      MatchCase{"app", {"Toggle Dark Mode"}}, MatchCase{"apps", {"Quit All Apps"}},
                      // A later word needs four characters.
                      MatchCase{"mac", {}}, MatchCase{"lock m", {"Lock Screen"}},
                      MatchCase{"  LOCK\t", {"Lock Screen"}}, MatchCase{"end", {"End a Process"}},
                      MatchCase{"kill", {"End a Process"}}, MatchCase{"kill safari", {}},
                      MatchCase{"trash", {"Empty Trash"}}, MatchCase{"dotf", {"Show Hidden Files"}},
                      MatchCase{"", {}}, MatchCase{"zz", {}}));

TEST_F(SystemCommandsTest, ARowCarriesItsCommand) {
  const QList<SearchResult> rows = SystemCommands::results(QStringLiteral("restart"));
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0].id, "qc:sys:restart");
  EXPECT_EQ(rows[0].subtitle, "Asks every app to quit, then restarts. Asks you to confirm");
  EXPECT_EQ(rows[0].kind, ResultKind::command);
  EXPECT_FALSE(rows[0].payload);
  EXPECT_FALSE(rows[0].icon);
  EXPECT_EQ(SystemCommands::results(QStringLiteral("dark mode")).value(0).id, "qc:sys:darkmode");
}

TEST_F(SystemCommandsTest, SubtitlesSayWhatHappensHere) {
  const std::pair<SystemCommand, const char*> cases[] = {
      {SystemCommand::lockScreen, "Locks this session with the desktop's screen locker"},
      {SystemCommand::sleep, "Puts the computer to sleep"},
      {SystemCommand::emptyTrash, "Empties the trash folder of your account. No permission needed"},
      {SystemCommand::quitAllApps, "Asks every open app except the file manager to quit. Apps can ask to save first"},
      {SystemCommand::toggleHiddenFiles, "Changes the file manager's setting, which it follows at once"},
      {SystemCommand::ejectAll, "Ejects external, removable and network disks"},
  };
  for (const auto& [command, subtitle] : cases) EXPECT_EQ(SystemCommands::subtitle(command), subtitle);
}

TEST_F(SystemCommandsTest, DarkModeFollowsTheDesktopSetting) {
  if (DesktopSettings::colourSchemeSetting().isEmpty()) GTEST_SKIP() << "no colour-scheme schema installed";
  ASSERT_TRUE(DesktopSettings::setPrefersDark(true));
  EXPECT_TRUE(SystemCommands::isDark());
  EXPECT_EQ(SystemCommands::subtitle(SystemCommand::toggleDarkMode), "Currently dark. Changes the desktop's appearance setting");
  EXPECT_EQ(SystemCommands::describe(SystemCommand::toggleDarkMode),
            "set dark mode off through GSettings org.gnome.desktop.interface color-scheme (currently on)");
  ASSERT_TRUE(DesktopSettings::setPrefersDark(false));
  EXPECT_EQ(SystemCommands::subtitle(SystemCommand::toggleDarkMode), "Currently light. Changes the desktop's appearance setting");
}

TEST_F(SystemCommandsTest, RawValuesReadBackExactly) {
  for (const SystemCommand command : SystemCommands::allCases())
    EXPECT_EQ(SystemCommands::fromRaw(SystemCommands::rawValue(command)), command);
  EXPECT_FALSE(SystemCommands::fromRaw(QStringLiteral("Lock")));
  EXPECT_FALSE(SystemCommands::fromRaw(QStringLiteral("lockscreen")));
}

TEST_F(SystemCommandsTest, DestructiveCommandsAskFirst) {
  struct Case {
    const char* raw;
    const char* title;
    const char* detail;
    const char* message;
  };
  const Case cases[] = {
      {"restart", "Restart?", "Press Enter to restart. Apps are asked to quit and can ask to save",
       "Confirm restart, or choose Cancel"},
      {"shutdown", "Shut Down?", "Press Enter to shut down. Apps are asked to quit and can ask to save",
       "Confirm shut down, or choose Cancel"},
      {"logout", "Log Out?", "Press Enter to log out. Apps are asked to quit and can ask to save",
       "Confirm log out, or choose Cancel"},
      {"emptytrash", "Empty Trash?", "Press Enter to empty the Trash. This cannot be undone",
       "Confirm empty trash, or choose Cancel"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = SystemCommands::activate(rowWithID(QStringLiteral("qc:sys:") + c.raw));
    ASSERT_EQ(outcome.kind, Outcome::Kind::replace) << c.raw;
    ASSERT_EQ(outcome.rows.size(), 2);
    EXPECT_EQ(outcome.rows[0].id, QStringLiteral("qc:confirm:") + c.raw);
    EXPECT_EQ(outcome.rows[0].title, c.title);
    EXPECT_EQ(outcome.rows[0].subtitle, c.detail);
    EXPECT_EQ(outcome.rows[1].id, "qc:cancel");
    EXPECT_EQ(outcome.rows[1].title, "Cancel");
    EXPECT_EQ(outcome.rows[1].subtitle, "Go back without doing anything");
    EXPECT_EQ(outcome.status, c.message);
  }
  // Nothing ran or was recorded by asking.
  EXPECT_TRUE(DryRun::shared().entries().isEmpty());
  EXPECT_EQ(SystemCommands::activate(rowWithID(QStringLiteral("qc:cancel"))).kind, Outcome::Kind::rerun);
}

TEST_F(SystemCommandsTest, QuitAllCountsTheAppsButTheFileManager) {
  QList<DesktopApplication> open;
  for (int i = 0; i < 5; ++i) open << DesktopApplication{1000 + i, QStringLiteral("App %1").arg(i), QStringLiteral("app%1").arg(i), {}, {}};
  open << DesktopApplication{2000, QStringLiteral("Files"), QStringLiteral("org.gnome.Nautilus"), {}, {}};
  open << DesktopApplication{ProcessTable::currentProcess(), QStringLiteral("Brevane"), QStringLiteral("brevane"), {}, {}};
  setApplications(open);
  const Outcome outcome = SystemCommands::activate(rowWithID(QStringLiteral("qc:sys:quitall")));
  ASSERT_EQ(outcome.kind, Outcome::Kind::replace);
  EXPECT_EQ(outcome.rows[0].subtitle, "Press Enter to ask 5 apps to quit");
  EXPECT_EQ(SystemCommands::finderProcess().value_or(DesktopApplication{}).pid, 2000);
}

TEST_F(SystemCommandsTest, ImmediateCommandsAreRecordedUnderTheTestSwitch) {
  const int executed = DryRun::shared().executed();
  for (const char* raw : {"lock", "sleep", "eject", "darkmode", "hiddenfiles"}) {
    const Outcome outcome = SystemCommands::activate(rowWithID(QStringLiteral("qc:sys:") + raw));
    EXPECT_EQ(outcome.kind, Outcome::Kind::close) << raw;
  }
  const QStringList entries = DryRun::shared().entries();
  ASSERT_EQ(entries.size(), 5);
  EXPECT_EQ(entries[0], "Lock Screen: ask systemd-logind to lock this session (org.freedesktop.login1.Session.Lock)");
  EXPECT_EQ(entries[1], "Sleep: ask systemd-logind to suspend (org.freedesktop.login1.Manager.Suspend)");
  EXPECT_TRUE(entries[2].startsWith("Eject All Disks: unmount and eject with UDisks2: ")) << entries[2].toStdString();
  EXPECT_TRUE(entries[3].startsWith("Toggle Dark Mode: set dark mode ")) << entries[3].toStdString();
  EXPECT_EQ(DryRun::shared().executed(), executed);
}

TEST_F(SystemCommandsTest, ConfirmRowsRunTheirCommand) {
  EXPECT_EQ(SystemCommands::activate(rowWithID(QStringLiteral("qc:confirm:restart"))).kind, Outcome::Kind::close);
  EXPECT_EQ(DryRun::shared().entries().value(0),
            "Restart: ask every window to close, then systemd-logind to restart (org.freedesktop.login1.Manager.Reboot)");
  // A bar before the raw value is an empty piece and dropped; an unknown command does nothing.
  EXPECT_EQ(SystemCommands::activate(rowWithID(QStringLiteral("qc:confirm:|shutdown"))).kind, Outcome::Kind::close);
  EXPECT_EQ(SystemCommands::activate(rowWithID(QStringLiteral("qc:confirm:reboot"))), Outcome::stay(QString()));
  EXPECT_EQ(SystemCommands::activate(rowWithID(QStringLiteral("qc:sys:reboot"))), Outcome::stay(QString()));
  EXPECT_EQ(SystemCommands::activate(rowWithID(QStringLiteral("qc:something"))), Outcome::stay(QString()));
  EXPECT_EQ(SystemCommands::activate(rowWithID(QStringLiteral("qc:sys:endprocess"))),
            Outcome::stay(QStringLiteral("Type the name after kill, such as kill firefox")));
  EXPECT_EQ(DryRun::shared().entries().size(), 2);
}

TEST_F(SystemCommandsTest, RowPictures) {
  struct Case {
    const char* id;
    QuickCommands::Icon icon;
  };
  const Case cases[] = {
      {"qc:proc:none", ResultIcon::symbol("xmark.octagon")},
      {"qc:proc:abc:name", ResultIcon::symbol("xmark.octagon")},
      {"qc:confirm:restart", ResultIcon::symbol("arrow.clockwise")},
      {"qc:confirm:restart|x", ResultIcon::symbol("arrow.clockwise")},
      {"qc:confirm:nothing", ResultIcon::symbol("questionmark.circle")},
      {"qc:sys:nothing", ResultIcon::symbol("terminal")},
      {"qc:sys:lock", ResultIcon::symbol("lock.fill")},
      {"qc:sys:hiddenfiles", ResultIcon::app("com.apple.finder", "eye")},
      {"qc:sys:darkmode", ResultIcon::app("com.apple.systempreferences", "circle.lefthalf.filled")},
      {"qc:sys:emptytrash", QuickCommands::ThemeIcon{"user-trash", "trash"}},
      {"qc:cancel", ResultIcon::symbol("arrow.uturn.backward")},
      {"qc:elsewhere", ResultIcon::symbol("terminal")},
  };
  for (const Case& c : cases) EXPECT_EQ(SystemCommands::icon(rowWithID(c.id)), c.icon) << c.id;
}

TEST_F(SystemCommandsTest, Descriptions) {
  EXPECT_EQ(SystemCommands::describe(SystemCommand::endProcess), "no process chosen");
  EXPECT_EQ(SystemCommands::describe(SystemCommand::endProcess, QStringLiteral("x:y")), "no process chosen");
  EXPECT_EQ(SystemCommands::describe(SystemCommand::endProcess, QStringLiteral("4242:Web: Content")),
            "send SIGTERM to process 4242 (Web: Content)");
  setApplications({DesktopApplication{11, "Editor", "editor", {}, {}}, DesktopApplication{12, "Files", "nautilus", {}, {}}});
  EXPECT_EQ(SystemCommands::describe(SystemCommand::quitAllApps), "ask to quit with _NET_CLOSE_WINDOW: Editor");
  setApplications({});
  EXPECT_EQ(SystemCommands::describe(SystemCommand::quitAllApps), "ask to quit with _NET_CLOSE_WINDOW: none");
}

// ---- Ending a process ------------------------------------------------------------------------

TEST_F(SystemCommandsTest, ProcessQueryWords) {
  struct Case {
    const char* query;
    bool asks;
  };
  const Case cases[] = {{"kill", false},       {"kill ", false},          {"kill   ", false}, {"end", false},
                        {"end a", false},      {"end proc", false},       {"end process ", false},
                        {" kill safari", false}, {"killer", false},       {"kill zzzqqq", true},
                        {"Kill Zzzqqq", true}, {"end zzzqqq", true},      {"force quit   zzzqqq  ", true},
                        {"end process zzzqqq", true}};
  for (const Case& c : cases)
    EXPECT_EQ(SystemCommands::processResults(QString::fromUtf8(c.query)).has_value(), c.asks) << c.query;
  const auto none = SystemCommands::processResults(QStringLiteral("force quit   Zzzqqq  "));
  ASSERT_TRUE(none);
  ASSERT_EQ(none->size(), 1);
  EXPECT_EQ(none->first().id, "qc:proc:none");
  EXPECT_EQ(none->first().title, "No running process matches Zzzqqq");
  EXPECT_EQ(none->first().subtitle, "Only your own processes can be ended");
  EXPECT_EQ(SystemCommands::activate(none->first()), Outcome::stay(QStringLiteral("Type a different name after kill")));
}

TEST_F(SystemCommandsTest, ReadingATarget) {
  struct Case {
    const char* text;
    std::optional<SystemCommands::RunningProcess> process;
  };
  const Case cases[] = {
      {"4242:Safari", SystemCommands::RunningProcess{4242, "Safari", false, {}}},
      {"+42:a:b", SystemCommands::RunningProcess{42, "a:b", false, {}}},
      {"-7:x", SystemCommands::RunningProcess{-7, "x", false, {}}},
      {"4242:", std::nullopt},
      {":Safari", std::nullopt},
      {"x:Safari", std::nullopt},
      {"99999999999:big", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(SystemCommands::process(QString::fromUtf8(c.text)), c.process) << c.text;
}

// A process of the user's in a process group of its own, as any other program would be.
class ChildProcess {
 public:
  ChildProcess() {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Wait until it runs the program, so its name is the program's.
    QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
      const auto read = ProcessTable::read(pid_);
      if (read && read->name == u"sleep") break;
      QThread::msleep(10);
    }
  }
  ~ChildProcess() { end(); }
  qint64 pid() const { return pid_; }
  void end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

TEST_F(SystemCommandsTest, RefusedTargets) {
  const qint64 refused[] = {0, 1, -1, -ProcessTable::currentGroup(), ProcessTable::currentProcess(),
                            ProcessTable::currentGroup()};
  for (const qint64 pid : refused) {
    EXPECT_TRUE(SystemCommands::isRefusedTarget(pid)) << pid;
    const QString target = QString::number(pid) + QStringLiteral(":victim");
    EXPECT_EQ(SystemCommands::activate(rowWithID(QStringLiteral("qc:proc:") + target)),
              Outcome::stay(QStringLiteral("Type a different name after kill")))
        << pid;
    EXPECT_EQ(SystemCommands::activate(rowWithID(QStringLiteral("qc:confirm:endprocess|") + target)),
              Outcome::stay(QStringLiteral("No process was chosen")))
        << pid;
  }
  ChildProcess other;
  EXPECT_FALSE(SystemCommands::isRefusedTarget(other.pid()));
  EXPECT_TRUE(DryRun::shared().entries().isEmpty());
}

TEST_F(SystemCommandsTest, ListsAndConfirmsOnlyTheProcessItListed) {
  ChildProcess child;
  const auto rows = SystemCommands::processResults(QStringLiteral("kill sleep"));
  ASSERT_TRUE(rows);
  const QString id = QStringLiteral("qc:proc:%1:sleep").arg(child.pid());
  const auto row = std::find_if(rows->begin(), rows->end(), [&](const SearchResult& r) { return r.id == id; });
  ASSERT_NE(row, rows->end());
  EXPECT_EQ(row->title, "End sleep");
  EXPECT_EQ(row->subtitle, QStringLiteral("Process %1  \u00b7  Background process  \u00b7  Asks you to confirm").arg(child.pid()));

  const Outcome chosen = SystemCommands::activate(*row);
  ASSERT_EQ(chosen.kind, Outcome::Kind::replace);
  EXPECT_EQ(chosen.rows[0].id, QStringLiteral("qc:confirm:endprocess|%1:sleep").arg(child.pid()));
  EXPECT_EQ(chosen.rows[0].title, "End sleep?");
  EXPECT_EQ(chosen.rows[0].subtitle, QStringLiteral("Press Enter to end process %1. Unsaved work in it is lost").arg(child.pid()));
  EXPECT_EQ(chosen.status, "Confirm end a process, or choose Cancel");

  EXPECT_EQ(SystemCommands::activate(chosen.rows[0]).kind, Outcome::Kind::close);
  EXPECT_EQ(DryRun::shared().entries().value(0),
            QStringLiteral("End a Process: send SIGTERM to process %1 (sleep)").arg(child.pid()));

  // Once the process has gone, its number no longer stands for it.
  const qint64 pid = child.pid();
  child.end();
  EXPECT_EQ(SystemCommands::activate(chosen.rows[0]), Outcome::stay(QStringLiteral("sleep has already ended")));
  // A process never listed is not signalled either, whatever its number.
  ChildProcess unlisted;
  EXPECT_EQ(SystemCommands::activate(rowWithID(QStringLiteral("qc:confirm:endprocess|%1:sleep").arg(unlisted.pid()))),
            Outcome::stay(QStringLiteral("sleep has already ended")));
  EXPECT_EQ(DryRun::shared().entries().size(), 1);
  (void)pid;
}

TEST_F(SystemCommandsTest, ApplicationsComeFirstAndOnce) {
  ChildProcess app, plain;
  setApplications({DesktopApplication{app.pid(), QStringLiteral("Sleepy Editor"), QStringLiteral("sleepy"), {}, {}}});
  const QList<SystemCommands::RunningProcess> found = SystemCommands::runningProcesses(QStringLiteral("SLEEP"));
  ASSERT_GE(found.size(), 2);
  EXPECT_EQ(found[0], (SystemCommands::RunningProcess{app.pid(), QStringLiteral("Sleepy Editor"), true, {}}));
  int appearances = 0;
  for (const auto& process : found) appearances += process.pid == app.pid();
  EXPECT_EQ(appearances, 1);
  EXPECT_TRUE(std::any_of(found.begin(), found.end(), [&](const auto& p) { return p.pid == plain.pid() && !p.isApplication; }));
  for (const auto& process : found) EXPECT_NE(process.pid, ProcessTable::currentProcess());
  // A listed application's row shows that application's picture; a plain process the symbol.
  EXPECT_EQ(SystemCommands::icon(rowWithID(QStringLiteral("qc:proc:%1:Sleepy Editor").arg(app.pid()))),
            QuickCommands::Icon(ResultIcon::app("sleepy", "xmark.octagon")));
  EXPECT_EQ(SystemCommands::icon(rowWithID(QStringLiteral("qc:proc:%1:sleep").arg(plain.pid()))),
            QuickCommands::Icon(ResultIcon::symbol("xmark.octagon")));

  // The application's name comes from its windows; the confirmation and the signal name the
  // process by its own name.
  const Outcome chosen =
      SystemCommands::activate(rowWithID(QStringLiteral("qc:proc:%1:Sleepy Editor").arg(app.pid())));
  ASSERT_EQ(chosen.kind, Outcome::Kind::replace);
  EXPECT_EQ(chosen.rows[0].title, "End sleep?");
  EXPECT_EQ(chosen.rows[0].id, QStringLiteral("qc:confirm:endprocess|%1:sleep").arg(app.pid()));
  EXPECT_EQ(SystemCommands::activate(chosen.rows[0]).kind, Outcome::Kind::close);
  EXPECT_EQ(DryRun::shared().entries().value(0),
            QStringLiteral("End a Process: send SIGTERM to process %1 (sleep)").arg(app.pid()));
}

// Three windows of one terminal program, each a process of its own, on a private X server: the
// rows tell them apart by the titles the windows carry (the desktop's UTF-8 title, or an older
// program's WM_NAME), quoted as the windows' own words.
TEST_F(SystemCommandsTest, WindowsOfOneApplicationAreToldApartByTheirTitles) {
  if (!XvfbServer::available()) GTEST_SKIP() << "Xvfb is not installed";
  XvfbServer server;
  ASSERT_TRUE(server.started());
  const auto terminal = [&] {
    return std::make_unique<XWindowProcess>(QStringLiteral(BREVANE_X_WINDOW), server.display(),
                                            QStringList{QStringLiteral("xterm.XTerm=self")});
  };
  const auto one = terminal(), two = terminal(), three = terminal();
  for (const auto* made : {one.get(), two.get(), three.get()}) ASSERT_EQ(made->ids.size(), 1);

  xcb_connection_t* c = xcb_connect(server.display().toLatin1().constData(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  const auto atom = [c](const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return value;
  };
  const auto set = [&](xcb_window_t window, const char* property, xcb_atom_t type, const QByteArray& value) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(property), type, 8, uint32_t(value.size()), value.constData());
  };
  set(one->ids[0], "_NET_WM_NAME", atom("UTF8_STRING"), QStringLiteral("make \u2014 ~/src").toUtf8());
  set(two->ids[0], "_NET_WM_NAME", atom("UTF8_STRING"), QStringLiteral("notes \u270e").toUtf8());
  set(three->ids[0], "WM_NAME", XCB_ATOM_STRING, "tail -f server.log");
  const xcb_window_t clients[] = {one->ids[0], two->ids[0], three->ids[0]};
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, xcb_setup_roots_iterator(xcb_get_setup(c)).data->root,
                      atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 32, 3, clients);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);

  DesktopApplications::setSharedForTesting(DesktopApplications::makeX11(server.display().toLatin1()));
  const std::optional<QList<SearchResult>> rows = SystemCommands::processResults(QStringLiteral("kill xterm"));
  ASSERT_TRUE(rows);
  // The applications come first; other terminals of the user's may follow as plain processes.
  QStringList seen;
  for (const SearchResult& row : *rows)
    if (row.subtitle.contains(QStringLiteral("  \u00b7  App  \u00b7  "))) seen << row.title + " | " + row.subtitle;
  const auto line = [](const XWindowProcess& p, const QString& title) {
    return QStringLiteral("End XTerm | Process %1  \u00b7  App  \u00b7  \u201c%2\u201d  \u00b7  Asks you to confirm").arg(p.pid()).arg(title);
  };
  EXPECT_EQ(seen, (QStringList{line(*one, QStringLiteral("make \u2014 ~/src")), line(*two, QStringLiteral("notes \u270e")),
                               line(*three, QStringLiteral("tail -f server.log"))}));
}
}  // namespace
