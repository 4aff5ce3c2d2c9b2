// Opening as the program does it: in the application GIO names for the item, the one its row
// shows, and through xdg-open only where GIO names none; xdg-open's answer then decides whether
// something was opened, so a desktop with no browser or file manager is never taken to have opened
// anything.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>

#include "answers/QuicklinkStore.h"
#include "platform/dbus/Workspace.h"
#include "platform/files/DesktopEntry.h"
#include "platform/files/WorkspaceIcons.h"
#include "support/PrivateBus.h"
#include "support/TestEnvironment.h"
#include "support/WaitFor.h"

using TestEnvironment::StandInOpener;

namespace {
// GIO reads the desktop's folders once a process: where it read this machine's earlier in this
// one, an application of the machine's would open what these cases give the stand-in opener.
bool gioNamesNothing(const QStringList& addresses) {
  for (const QString& address : addresses)
    if (!WorkspaceIcons::openerFor(Workspace::address(address)).value_or(QString()).isEmpty()) return false;
  return true;
}

// A desktop laid out for a test in a folder of its own, with no desktop session named (as under
// openbox or i3) and no session bus: each application writes its name and what it was given to
// `started`; the types come from the system's shared MIME database, and no application of the
// system's is seen. For a process of its own (GIO reads the desktop's folders once a process).
struct OwnDesktop {
  QString root = TestEnvironment::makeFolder(QStringLiteral("opening-desktop"));
  QString started = root + "/started";
  QString record = TestEnvironment::writeFile(
      root + "/bin/record", "#!/bin/sh\nprintf '%s %s\\n' \"$1\" \"$2\" >> '" + QFile::encodeName(started) + "'\n");

  OwnDesktop() {
    QFile::setPermissions(record, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDir().mkpath(root + "/types");
    QFile::link(QStringLiteral("/usr/share/mime"), root + "/types/mime");
    qputenv("XDG_DATA_DIRS", QFile::encodeName(root + "/data:" + root + "/types"));
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(root + "/etc"));
    qputenv("PATH", "/usr/bin:/bin");
    qputenv("DBUS_SESSION_BUS_ADDRESS", QFile::encodeName("unix:path=" + root + "/no-bus"));
    for (const char* name : {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                             "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID", "WAYLAND_DISPLAY"})
      qunsetenv(name);
    // A display is named (xdg-open looks for an application only with one), one nobody serves.
    qputenv("DISPLAY", ":9999");
  }
  // An application entry that records its name and the address or path it was given.
  void application(const QString& file, const char* name, const QByteArray& more = {}) const {
    TestEnvironment::writeFile(root + "/data/applications/" + file, "[Desktop Entry]\nType=Application\nName=" +
                                                                         QByteArray(name) + "\nExec=" + QFile::encodeName(record) +
                                                                         ' ' + name + " %u\n" + more);
  }
  void defaults(const QByteArray& mimeapps) const {
    TestEnvironment::writeFile(qEnvironmentVariable("XDG_CONFIG_HOME") + "/mimeapps.list", mimeapps);
  }
  // What the applications wrote, a line each.
  QStringList lines() const {
    QFile f(started);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts) : QStringList();
  }
  // Opens as the program does (a link through its quicklink, a file as its row does) and waits
  // for the verdict.
  static std::optional<bool> open(const QString& target) {
    std::optional<bool> opened;
    if (!target.startsWith(u'/'))
      QuicklinkStore::shared().open(target, nullptr, [&](const std::optional<QString>& failure) { opened = !failure; });
    else if (!Workspace::open(target, [&](bool done) { opened = done; }))
      opened = false;
    waitFor([&] { return opened.has_value(); }, 15000);
    return opened;
  }
};

// Every case is opened as the program opens it, and must start the application GIO names, the one
// the row shows; $BROWSER names one of its own.
[[noreturn]] void openOnADesktopOfItsOwn() {
  const OwnDesktop desktop;
  const QString& root = desktop.root;
  const QString& started = desktop.started;
  const QString browser = TestEnvironment::writeFile(root + "/bin/browser-variable", "#!/bin/sh\nexec '" +
                                                                                         QFile::encodeName(desktop.record) + "' '$BROWSER' \"$1\"\n");
  QFile::setPermissions(browser, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const auto application = [&](const QString& file, const char* name, const QByteArray& more = {}) {
    desktop.application(file, name, more);
  };
  application("added.desktop", "added");
  application("markdown.desktop", "markdown", "MimeType=text/markdown;\n");
  application("plain.desktop", "plain", "MimeType=text/plain;\n");
  application("csv.desktop", "csv");
  application("vendor/archiver.desktop", "archiver");
  application("odt.desktop", "odt");
  application("yaml.desktop", "yaml");
  application("files.desktop", "files");
  application("browser.desktop", "browser");
  application("mail.desktop", "mail");
  desktop.defaults("[Default Applications]\n"
                   "text/markdown=markdown.desktop\n"
                   "text/plain=plain.desktop\n"
                   "text/csv=missing.desktop;csv.desktop;\n"
                   "application/x-compressed-tar=vendor-archiver.desktop\n"
                   "application/vnd.oasis.opendocument.text=odt.desktop\n"
                   "application/x-yaml=yaml.desktop\n"
                   "application/yaml=yaml.desktop\n"
                   "inode/directory=files.desktop\n"
                   "x-scheme-handler/https=browser.desktop\n"
                   "x-scheme-handler/mailto=mail.desktop\n"
                   "[Added Associations]\n"
                   "x-scheme-handler/brevane-note=added.desktop;\n");
  const QString files = root + "/files";
  QDir().mkpath(files + "/folder");
  TestEnvironment::writeFile(files + "/README.md", "# Notes\n\nSome *words*.\n");
  TestEnvironment::writeFile(files + "/notes.txt", "plain words\n");
  TestEnvironment::writeFile(files + "/table.csv", "name,count\napples,3\n");
  TestEnvironment::writeFile(files + "/archive.tar.gz", QByteArray::fromHex("1f8b08000000000000ff") + QByteArray(20, '\0'));
  TestEnvironment::writeFile(files + "/config.yaml", "name: brevane\ncount: 3\n");
  TestEnvironment::writeFile(files + "/letter.odt", "PK\x03\x04" + QByteArray(26, '\0') +
                                                         "mimetypeapplication/vnd.oasis.opendocument.text");
  qputenv("BROWSER", QFile::encodeName(browser));

  struct Case {
    QString target;     // a link (opened as a quicklink) or a file
    const char* opens;  // the application that must start
  };
  const Case cases[] = {
      {"brevane-note:hello", "added"},  // only an added association names it: not $BROWSER
      {files + "/README.md", "markdown"},  // the type's own default, not text/plain's
      {files + "/notes.txt", "plain"},
      {files + "/table.csv", "csv"},  // a list whose first application is not installed
      {files + "/archive.tar.gz", "archiver"},  // an application in a sub-folder, by its id
      {files + "/letter.odt", "odt"},
      {files + "/config.yaml", "yaml"},
      {files + "/folder", "files"},
      {"https://example.com/page", "browser"},
      {"mailto:someone@example.com", "mail"},
  };
  int agreeing = 0;
  int wrong = 0;
  for (const Case& c : cases) {
    QFile::remove(started);
    const bool link = !c.target.startsWith(u'/');
    std::optional<bool> opened;
    if (link) {
      QuicklinkStore::shared().open(c.target, nullptr, [&](const std::optional<QString>& failure) { opened = !failure; });
    } else {
      Workspace::open(c.target, [&](bool done) { opened = done; });
    }
    // The answer, and what started: the first line its application wrote.
    QString ran;
    waitFor(
        [&] {
          QFile f(started);
          if (f.open(QIODevice::ReadOnly)) ran = QString::fromUtf8(f.readLine()).section(u' ', 0, 0);
          return opened && (!ran.isEmpty() || !*opened);
        },
        15000);
    const std::optional<QString> entry = WorkspaceIcons::openerFor(Workspace::address(c.target));
    const auto named = entry ? DesktopEntry::read(*entry) : std::nullopt;
    const QString shows = named ? named->name : QStringLiteral("(none)");
    if (!ran.isEmpty() && ran == shows) ++agreeing;
    if (ran == QLatin1String(c.opens) && shows == QLatin1String(c.opens) && opened == true) continue;
    std::fprintf(stderr, "%s: expected %s; the row shows %s, %s started, told %s\n", qPrintable(c.target), c.opens,
                 qPrintable(shows), ran.isEmpty() ? "nothing" : qPrintable(ran),
                 !opened ? "nothing" : (*opened ? "opened" : "not opened"));
    ++wrong;
  }
  std::fprintf(stderr, "agreeing: %d of %zu\n", agreeing, std::size(cases));
  std::fflush(stderr);
  std::_Exit(wrong == 0 ? 0 : 1);
}
}  // namespace

TEST(WorkspaceOpener, AnItemOpensInTheApplicationItsRowShows) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(openOnADesktopOfItsOwn(), ::testing::ExitedWithCode(0), "");
}

namespace {
// Each case opened as the program opens it: the verdict it must tell and the lines the desktop's
// applications and xdg-open must have written, in order.
struct Expected {
  QString target;
  bool opened;
  QStringList lines;
};

// Opens every case and says on the error output where one went otherwise; the number that did.
int openAndCheck(const OwnDesktop& desktop, const QList<Expected>& cases,
                               const std::function<QStringList()>& busCalls = nullptr, const QStringList& expectedCalls = {}) {
  int wrong = 0;
  for (const Expected& c : cases) {
    QFile::remove(desktop.started);
    const std::optional<bool> opened = OwnDesktop::open(c.target);
    // What started had its time while the verdict came: an application started later than that
    // is still waited for.
    waitFor([&] { return desktop.lines().size() >= c.lines.size(); }, c.lines.isEmpty() ? 0 : 15000);
    if (opened == c.opened && desktop.lines() == c.lines) continue;
    std::fprintf(stderr, "%s: expected %s and [%s]; told %s, [%s] started\n", qPrintable(c.target),
                 c.opened ? "opened" : "not opened", qPrintable(c.lines.join(u'|')),
                 !opened ? "nothing" : (*opened ? "opened" : "not opened"), qPrintable(desktop.lines().join(u'|')));
    ++wrong;
  }
  if (busCalls && busCalls() != expectedCalls) {
    std::fprintf(stderr, "the bus took [%s]\n", qPrintable(busCalls().join(u'|')));
    ++wrong;
  }
  std::fflush(stderr);
  return wrong;
}

// An xdg-open on the PATH that says what it was given and opens it.
void recordingOpener(const OwnDesktop& desktop) {
  const QString opener = TestEnvironment::writeFile(desktop.root + "/bin/xdg-open",
                                                    "#!/bin/sh\nexec '" + QFile::encodeName(desktop.record) + "' xdg-open \"$1\"\n");
  QFile::setPermissions(opener, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  qputenv("PATH", QFile::encodeName(desktop.root + "/bin") + ":/usr/bin:/bin");
}

// Applications the desktop starts over the session bus, with nothing on the bus to take the call
// but one: what nothing took runs its own command line on the item, or is said not to have opened;
// what the bus took is not started again.
[[noreturn]] void openThroughTheBus() {
  const OwnDesktop desktop;
  int wrong = 0;
  {
    // Gone before the process ends: the bus's daemon holds what the test's parent reads.
    PrivateBus bus;
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    recordingOpener(desktop);
    StandInApplication taker(bus.address(), QStringLiteral("org.example.BrevaneTaker"));
    desktop.application("org.example.BrevaneMissing.desktop", "missing", "DBusActivatable=true\n");
    desktop.application("org.example.BrevaneTaker.desktop", "taker", "DBusActivatable=true\n");
    TestEnvironment::writeFile(desktop.root + "/data/applications/org.example.BrevaneSilent.desktop",
                               "[Desktop Entry]\nType=Application\nName=silent\nDBusActivatable=true\n");
    desktop.defaults("[Default Applications]\n"
                     "x-scheme-handler/brevane-missing=org.example.BrevaneMissing.desktop\n"
                     "x-scheme-handler/brevane-taker=org.example.BrevaneTaker.desktop\n"
                     "x-scheme-handler/brevane-silent=org.example.BrevaneSilent.desktop\n"
                     "text/plain=org.example.BrevaneMissing.desktop\n");
    const QString notes = TestEnvironment::writeFile(desktop.root + "/files/notes.txt", "plain words\n");
    wrong = openAndCheck(desktop,
                         {{"brevane-missing:hello", true, {"missing brevane-missing:hello"}},
                          {notes, true, {"missing " + notes}},
                          {"brevane-taker:hi", true, {}},
                          {"brevane-silent:x", false, {}}},
                         [&] { return taker.calls(); },
                         {"/org/example/BrevaneTaker org.freedesktop.Application.Open asa{sv} brevane-taker:hi"});
  }
  std::_Exit(wrong == 0 ? 0 : 1);
}

// The user removed the one application of a type and of a scheme ([Removed Associations]): GIO
// names none, and xdg-open, which would open them anyway on a desktop it does not know, is not
// asked. Types no application lists still go to xdg-open.
[[noreturn]] void openWhatTheUserRemoved() {
  const OwnDesktop desktop;
  recordingOpener(desktop);
  desktop.application("editor.desktop", "editor", "MimeType=text/plain;x-scheme-handler/brevane-removed;\n");
  desktop.defaults("[Removed Associations]\n"
                   "text/plain=editor.desktop;\n"
                   "x-scheme-handler/brevane-removed=editor.desktop;\n");
  const QString notes = TestEnvironment::writeFile(desktop.root + "/files/notes.txt", "plain words\n");
  const QString markdown = TestEnvironment::writeFile(desktop.root + "/files/README.md", "# Notes\n");  // a kind of text/plain
  const QString unknown = TestEnvironment::writeFile(desktop.root + "/files/data.brevane-unknown", QByteArray("\x01\x02\xff\x00", 4));
  const auto address = [](const QString& path) { return QString::fromLatin1(Workspace::address(path).toEncoded()); };
  const int wrong = openAndCheck(desktop, {{notes, false, {}},
                                           {markdown, false, {}},
                                           {"brevane-removed:x", false, {}},
                                           {unknown, true, {"xdg-open " + address(unknown)}}});
  std::_Exit(wrong == 0 ? 0 : 1);
}
}  // namespace

TEST(WorkspaceOpener, WhatTheBusDoesNotTakeRunsItsCommandLineOrIsNotOpened) {
  if (!PrivateBus::available()) GTEST_SKIP() << "dbus-daemon is needed";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(openThroughTheBus(), ::testing::ExitedWithCode(0), "");
}

TEST(WorkspaceOpener, WhatTheUserRemovedStaysRemoved) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(openWhatTheUserRemoved(), ::testing::ExitedWithCode(0), "");
}

TEST(WorkspaceOpener, WhatTheOpenerAnswersIsWhatOpeningAnswers) {
  const QString file = TestEnvironment::writeFile(TestEnvironment::makeFolder("opened") + "/notes.txt", "notes");
  const QString address = QStringLiteral("https://www.google.com/search?q=cats");
  struct Case {
    const char* name;
    QByteArray script;
    bool opens;
  };
  const Case cases[] = {
      {"no method available", "echo \"xdg-open: no method available for opening '$1'\" >&2\nexit 3", false},
      {"the file does not exist for it", "exit 2", false},
      {"opened and returned", "exit 0", true},
      // An opener that runs the application in its own foreground has found one.
      {"still running the application", "exec sleep 10", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandInOpener opener(c.script);
    if (!gioNamesNothing({address, file, QFileInfo(file).absolutePath()})) GTEST_SKIP() << "GIO read this machine's applications earlier in this process";
    QList<std::optional<bool>> verdicts(3);
    const auto keep = [&verdicts](int i) { return [&verdicts, i](bool opened) { verdicts[i] = opened; }; };
    EXPECT_TRUE(Workspace::open(address, keep(0)));
    EXPECT_TRUE(Workspace::open(file, keep(1)));
    // Without a file manager on the session bus, showing a file opens its folder.
    EXPECT_TRUE(Workspace::reveal(file, keep(2)));
    // Nothing is told inside the call: the answer comes through the main loop.
    EXPECT_EQ(verdicts, QList<std::optional<bool>>(3));
    ASSERT_TRUE(waitFor([&] { return verdicts[0] && verdicts[1] && verdicts[2]; }, 20000));
    EXPECT_EQ(verdicts, QList<std::optional<bool>>(3, c.opens));
    // Each address reaches the opener whole, as one argument (the three run side by side).
    QStringList calls = opener.calls();
    calls.sort();
    QStringList expected{address, QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded),
                         QUrl::fromLocalFile(QFileInfo(file).absolutePath()).toString(QUrl::FullyEncoded)};
    expected.sort();
    EXPECT_EQ(calls, expected);
  }
}

// The wait for the opener's answer is no pause of the program: the panel keeps drawing and
// taking keys while the desktop decides.
TEST(WorkspaceOpener, TheMainLoopTurnsWhileTheDesktopDecides) {
  StandInOpener opener("sleep 1\nexit 3");
  if (!gioNamesNothing({"https://example.com/"})) GTEST_SKIP() << "GIO read this machine's applications earlier in this process";
  std::optional<bool> verdict;
  bool turned = false;
  QTimer::singleShot(0, [&] { turned = true; });
  EXPECT_TRUE(Workspace::open(QStringLiteral("https://example.com/"), [&](bool opened) {
    verdict = opened;
    EXPECT_TRUE(turned) << "the main loop ran before the answer came";
  }));
  EXPECT_FALSE(turned);
  ASSERT_TRUE(waitFor([&] { return verdict.has_value(); }, 20000));
  EXPECT_FALSE(*verdict);
}

TEST(WorkspaceOpener, NoOpenerAtAllOpensNothing) {
  StandInOpener opener("exit 0");
  if (!gioNamesNothing({"https://example.com/"})) GTEST_SKIP() << "GIO read this machine's applications earlier in this process";
  QFile::remove(opener.folder() + "/bin/xdg-open");
  const QByteArray path = qgetenv("PATH");
  qputenv("PATH", QFile::encodeName(opener.folder() + "/bin"));
  bool told = false;
  EXPECT_FALSE(Workspace::open(QStringLiteral("https://example.com/"), [&](bool) { told = true; }));
  QCoreApplication::processEvents();
  EXPECT_FALSE(told) << "a false return is the whole answer";
  qputenv("PATH", path);
}
