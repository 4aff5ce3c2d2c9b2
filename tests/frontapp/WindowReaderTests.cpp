// The window lister over a desktop of our own making: front-to-back order, what is switchable,
// the test host's windows, renumbering and the deadline.
#include <gtest/gtest.h>

#include "frontapp/WindowReader.h"
#include "platform/x11/DesktopWindows.h"

namespace {
// Stands in for the desktop so a test decides which windows exist. Apart from the window list the
// answers are inert: no focus, no frames, no displays.
class FakeDesktop final : public DesktopWindows {
 public:
  bool canMoveWindows() const override { return true; }
  quint64 focusedWindow(qint64) override { return 0; }
  qint64 frontApplicationPid() override { return 0; }
  std::optional<QRect> frame(quint64) override { return std::nullopt; }
  void setFrame(quint64, const QRect&) override {}
  QList<DesktopDisplay> displays() override { return {}; }
  QString windowClass(quint64) override { return {}; }
  QList<DesktopWindowInfo> clientWindows() override { return windows; }
  // Filled by each test in front-to-back order; the reader takes that order as the stacking.
  QList<DesktopWindowInfo> windows;
};

// The DesktopSource alternative makes the reader ask the desktop for this pid's windows; the host
// test below hands its windows over in a list instead.
WindowReader::Target target(qint64 pid, const QString& name) { return {pid, name, false, std::nullopt, WindowReader::DesktopSource{}}; }

// Joining application and title lets one comparison check both order and owner. An untitled window
// shows as "Pages/".
QStringList titles(const WindowReading& reading) {
  QStringList out;
  for (const SwitchableWindow& w : reading.windows) out << w.application + u'/' + w.title;
  return out;
}

class WindowReaderTest : public ::testing::Test {
 protected:
  // The delay is reached through a reference and outlives the test, so it is set back to zero lest
  // it slow later tests.
  void TearDown() override { WindowReader::delayForTesting() = 0; }
  FakeDesktop desktop;
};

TEST_F(WindowReaderTest, WindowsComeFrontToBackAndMinimisedOnesLast) {
  // The last two fields are minimised and switchable. Window 13 has the second flag false yet is
  // listed because it is minimised, while 14 has both false and is dropped.
  desktop.windows = {
      {11, 200, "Inbox", false, true},       {12, 100, "Report", false, true},  {13, 100, "", true, false},
      {14, 100, "Tooltip", false, false},    {15, 300, "Other", false, true},   {16, 200, "Archive", true, true},
      {17, 100, "Draft", true, true},
  };
  // Pages is asked for first, but Mail/Inbox leads the result: the desktop's order decides, not
  // the order of the targets.
  const WindowReading reading =
      WindowReader::read({target(100, "Pages"), target(200, "Mail")}, QStringLiteral("accessibility"), 1.5, desktop);
  // The tooltip is not switchable; the other process is not asked for; minimised windows follow
  // by application, then title.
  EXPECT_EQ(titles(reading), QStringList({"Mail/Inbox", "Pages/Report", "Mail/Archive", "Pages/", "Pages/Draft"}));
  for (qsizetype i = 0; i < reading.windows.size(); ++i) EXPECT_EQ(reading.windows[i].order, i);
  EXPECT_EQ(reading.windows[0].handle.desktopWindow, 11u);
  EXPECT_TRUE(reading.unanswered.isEmpty());
  EXPECT_EQ(reading.route, "accessibility");
  EXPECT_FALSE(reading.problem);
}

// A lower stacking number is nearer the front: 1 comes before 2, and the largest qint64 sorts
// last. The panel has the lowest number, 0, but is not standard and so is left out.
TEST_F(WindowReaderTest, OwnWindowsArePlacedByTheirStacking) {
  auto make = [](const char* title, bool standard, bool minimized, qint64 stacking) {
    auto w = std::make_shared<AppKitWindow>();
    w->title = title;
    w->standard = standard;
    w->minimized = minimized;
    w->stacking = stacking;
    return w;
  };
  WindowReader::Target host{42, "Test host", false, std::nullopt,
                            QList<std::shared_ptr<AppKitWindow>>{make("Back", true, false, 2), make("Panel", false, false, 0),
                                                                 make("Off", true, false, std::numeric_limits<qint64>::max()),
                                                                 make("Front", true, false, 1)}};
  const WindowReading reading = WindowReader::read({host}, QStringLiteral("appkit"), 1.5, desktop);
  EXPECT_EQ(titles(reading), QStringList({"Test host/Front", "Test host/Back", "Test host/Off"}));
  ASSERT_TRUE(reading.windows[0].handle.appKit);
}

// A delay of 0.02 against a deadline of 0.001 makes Alpha and Zed late before any of their windows
// is listed.
TEST_F(WindowReaderTest, PastTheDeadlineATargetIsUnansweredAndKeepsWhatItRead) {
  desktop.windows = {{1, 100, "One", false, true}, {2, 200, "Two", false, true}};
  WindowReader::delayForTesting() = 0.02;
  const WindowReading reading =
      WindowReader::read({target(200, "Zed"), target(100, "Alpha"), target(300, "Empty")}, "inline", 0.001, desktop);
  EXPECT_TRUE(reading.windows.isEmpty());
  // Sorted, and the application without windows still answered.
  EXPECT_EQ(reading.unanswered, QStringList({"Alpha", "Zed"}));
  // With no targets there is nothing to wait for, so the result is empty even while the delay is
  // still set.
  EXPECT_TRUE(WindowReader::read({}, "inline", 1.5, desktop).windows.isEmpty());
}
}  // namespace
