// The desktop's opener as the program uses it: xdg-open's answer decides whether something was
// opened, so a desktop with no browser or file manager is never taken to have opened anything.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>
#include <optional>

#include "platform/dbus/Workspace.h"
#include "support/TestEnvironment.h"
#include "support/WaitFor.h"

using TestEnvironment::StandInOpener;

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
  QFile::remove(opener.folder() + "/bin/xdg-open");
  const QByteArray path = qgetenv("PATH");
  qputenv("PATH", QFile::encodeName(opener.folder() + "/bin"));
  bool told = false;
  EXPECT_FALSE(Workspace::open(QStringLiteral("https://example.com/"), [&](bool) { told = true; }));
  QCoreApplication::processEvents();
  EXPECT_FALSE(told) << "a false return is the whole answer";
  qputenv("PATH", path);
}
