// Capture Text From Screen on a real display with a tray (trayer) and a window manager: whether
// the capture is cancelled with Escape or a region is dragged out, the tray icon stays in the
// tray.
#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QRect>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>
#include <cstdlib>
#include <functional>

#include "support/ControlClient.h"
#include "support/OpenboxDesktop.h"
#include "support/TestEnvironment.h"
#include "support/TestPrograms.h"
#include "support/WaitFor.h"

namespace {

class ScreenCaptureDesktop : public OpenboxDesktopTest {
 protected:
  void SetUp() override {
    if (QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty()) GTEST_SKIP() << "trayer is needed";
    OpenboxDesktopTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    tray.setProcessEnvironment(environment);
    tray.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                                          QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("pixel"),
                                          QStringLiteral("--width"), QStringLiteral("100"), QStringLiteral("--height"),
                                          QStringLiteral("24")});
    ASSERT_TRUE(tray.waitForStarted(10000));
    ASSERT_TRUE(waitFor([&] { return !(trayWindow = search(QStringLiteral("--class"), QStringLiteral("trayer"))).isEmpty(); }, 15000));

    // No session bus: no portal (the program's own picker) and the tray is the X11 one above. The
    // capture has a shortcut of its own, as a user may give it.
    ASSERT_TRUE(startProgram(program, QStringLiteral("capture"), QStringLiteral("unix:path=/nonexistent/bus"),
                             [](const QString& data) {
                               TestEnvironment::writeFile(
                                   data + QStringLiteral("/item-shortcuts-capture.json"),
                                   R"([{"id":"C1","hotkey":"ctrl+opt+c","kind":"command","target":"capture:screen",)"
                                   R"("title":"Capture Text From Screen"}])");
                             }));
  }

  void TearDown() override {
    TestEnvironment::stop({&program, &tray});
    OpenboxDesktopTest::TearDown();
  }

  QString search(const QString& by, const QString& what) {
    return xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), by, what}).section(u'\n', 0, 0);
  }

  QRect geometry(const QString& id) { return TestEnvironment::windowGeometry(environment, id); }

  // The program's icon, shown inside the tray.
  bool iconInTheTray() {
    const QRect inside = geometry(trayWindow);
    const QStringList ids = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"),
                                     QStringLiteral("brevane")})
                                .split(u'\n', Qt::SkipEmptyParts);
    for (const QString& id : ids) {
      const QRect icon = geometry(id);
      if (icon.width() > 0 && icon.width() < 64 && inside.contains(icon.center())) return true;
    }
    return false;
  }

  // Opens the panel by its shortcut, types the command and presses Return, as a user starts a
  // capture, and waits for the capture's window.
  void startCapture() {
    ASSERT_TRUE(TestEnvironment::pressUntilShown(environment, QStringLiteral("ctrl+alt+b"), QStringLiteral("Brevane"), 400))
        << "the shortcut never opened the panel";
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("100"), QStringLiteral("capture")});
    QThread::msleep(1500);
    key(QStringLiteral("Return"));
    ASSERT_TRUE(waitFor([&] { return !TestEnvironment::visibleWindow(environment, QStringLiteral("Brevane Screen Capture")).isEmpty(); }, 15000))
        << "the capture never started";
    QThread::msleep(500);
  }

  void key(const QString& keys) {
    xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("120"), keys});
    QThread::msleep(120);
  }

  QString clipboard() {
    return TestEnvironment::run(environment, QStringLiteral("xclip"),
                                {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
  }

  QString trayWindow;
  QProcess tray, program;
};

TEST_F(ScreenCaptureDesktop, TheTrayIconStaysThroughACapture) {
  ASSERT_TRUE(waitFor([&] { return iconInTheTray(); }, 40000)) << "the icon never reached the tray";
  const struct {
    const char* how;
    std::function<void()> end;
  } captures[] = {
      {"cancelled with Escape", [&] { key(QStringLiteral("Escape")); }},
      {"a dragged region",
       [&] {
         xdotool({QStringLiteral("mousemove"), QStringLiteral("200"), QStringLiteral("300")});
         xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
         for (int step = 1; step <= 5; ++step) {
           xdotool({QStringLiteral("mousemove_relative"), QStringLiteral("--"), QStringLiteral("40"), QStringLiteral("16")});
           QThread::msleep(50);
         }
         xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
       }},
  };
  for (const auto& capture : captures) {
    SCOPED_TRACE(capture.how);
    ASSERT_NO_FATAL_FAILURE(startCapture());
    capture.end();
    ASSERT_TRUE(waitFor([&] { return TestEnvironment::visibleWindow(environment, QStringLiteral("Brevane Screen Capture")).isEmpty(); }, 15000));
    EXPECT_TRUE(waitFor([&] { return iconInTheTray(); }, 5000)) << "the tray icon is gone";
    // Still there a moment later.
    QThread::msleep(1500);
    EXPECT_TRUE(iconInTheTray());
    if (!TestEnvironment::visibleWindow(environment, QStringLiteral("Brevane"), 400).isEmpty()) key(QStringLiteral("Escape"));
  }
}

// A capture over a terminal's small bitmap text: the text read lands on the clipboard, and since
// no window of the program is shown by then, a notice on the screen says so, without taking the
// keyboard from the terminal, and goes away by itself.
TEST_F(ScreenCaptureDesktop, ATerminalsTextGoesToTheClipboardAndTheScreenSaysSo) {
  if (QStandardPaths::findExecutable(QStringLiteral("xterm")).isEmpty() ||
      QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty())
    GTEST_SKIP() << "xterm and xclip are needed";
  QProcess terminal;
  terminal.setProcessEnvironment(environment);
  // Low on the screen, away from the panel; the cursor is hidden, so the drag holds only the text.
  terminal.start(QStringLiteral("xterm"),
                 {QStringLiteral("-geometry"), QStringLiteral("70x6+40+560"), QStringLiteral("-e"), QStringLiteral("sh"),
                  QStringLiteral("-c"),
                  QStringLiteral("printf '\\033[?25lgit status --short\\nBuild finished: 442 targets\\n"
                                 "Deployed 3 services at 14:05\\n'; exec sleep 600")});
  ASSERT_TRUE(terminal.waitForStarted(10000));
  QString window;
  ASSERT_TRUE(waitFor([&] { return !(window = search(QStringLiteral("--class"), QStringLiteral("xterm"))).isEmpty(); }, 20000));
  const QRect text = geometry(window);
  ASSERT_GT(text.width(), 300) << "the terminal never showed";
  ASSERT_TRUE(waitFor([&] { return iconInTheTray(); }, 40000)) << "the program never started";

  ASSERT_NO_FATAL_FAILURE(startCapture());
  // Dragged over the three lines in steps, as a hand would.
  const int width = std::min(460, text.width() - 2), height = 50;
  xdotool({QStringLiteral("mousemove"), QString::number(text.x() + 1), QString::number(text.y() + 1)});
  xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
  for (int step = 1; step <= 5; ++step) {
    xdotool({QStringLiteral("mousemove"), QString::number(text.x() + 1 + width * step / 5),
             QString::number(text.y() + 1 + height * step / 5)});
    QThread::msleep(60);
  }
  xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});

  QString notice;
  ASSERT_TRUE(waitFor([&] { return !(notice = TestEnvironment::visibleWindow(environment, QStringLiteral("Brevane Notice"))).isEmpty(); }, 60000))
      << "nothing on the screen said what became of the text";
  EXPECT_NE(xdotool({QStringLiteral("getactivewindow")}), notice) << "the notice took the keyboard";
  // How well each line reads is the recogniser's own test; here the dragged text reaches the clipboard.
  // The first notice may be the one saying the region is being read, so the clipboard is awaited.
  QString copied;
  EXPECT_TRUE(waitFor([&] { return (copied = clipboard()).contains(QStringLiteral("Deployed 3 services at 14:05")); }, 30000))
      << copied.toStdString();
  EXPECT_TRUE(waitFor([&] { return TestEnvironment::visibleWindow(environment, QStringLiteral("Brevane Notice")).isEmpty(); }, 15000))
      << "the notice stayed";
  TestEnvironment::stop({&terminal});
}
// A capture started by its own shortcut while the panel shows a calculation: the panel comes back
// as it was, with the rows of the text it shows (Return copies the answer at once), and its glass
// frosts the screen behind it, not the capture's dimmed copy of the screen.
TEST_F(ScreenCaptureDesktop, ThePanelComesBackAsItWasAfterACaptureByItsShortcut) {
  if (QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty()) GTEST_SKIP() << "xclip is needed";
  QImage white(1, 1, QImage::Format_RGB32);
  white.fill(Qt::white);
  server->paintDesktop(white);
  // Under the panel, a window of a toolkit that leaves its background to the application: where
  // the capture's dimmed copy of the screen lay over it, the server shows that copy until the
  // window has painted itself again.
  QProcess page;
  QProcessEnvironment pageEnvironment = environment;
  pageEnvironment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  page.setProcessEnvironment(pageEnvironment);
  page.start(QStringLiteral(BREVANE_TEXT_WINDOW), {QStringLiteral("--lines")});
  ASSERT_TRUE(page.waitForStarted(10000));
  QString pageWindow;
  ASSERT_TRUE(waitFor([&] { return !(pageWindow = TestEnvironment::visibleWindow(environment, QStringLiteral("Brevane Text Window"))).isEmpty(); }, 20000));
  xdotool({QStringLiteral("windowsize"), pageWindow, QStringLiteral("1000"), QStringLiteral("560")});
  xdotool({QStringLiteral("windowmove"), pageWindow, QStringLiteral("140"), QStringLiteral("60")});
  ASSERT_TRUE(waitFor([&] { return geometry(pageWindow).width() == 1000; }, 5000));
  ASSERT_TRUE(waitFor([&] { return iconInTheTray(); }, 40000)) << "the program never started";
  ASSERT_TRUE(TestEnvironment::pressUntilShown(environment, QStringLiteral("ctrl+alt+b"), QStringLiteral("Brevane"), 400));
  xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("100"), QStringLiteral("2+2")});
  QThread::msleep(1500);
  const QRect panel = geometry(TestEnvironment::visibleWindow(environment, QStringLiteral("Brevane"), 400));
  // The glass above the field, beside the rounded corners.
  const QRect glass(panel.x() + 40, panel.y() + 4, panel.width() - 80, 9);
  const QImage before = server->picture(glass);

  key(QStringLiteral("ctrl+alt+c"));
  ASSERT_TRUE(waitFor([&] { return !TestEnvironment::visibleWindow(environment, QStringLiteral("Brevane Screen Capture")).isEmpty(); }, 15000))
      << "the shortcut started no capture";
  QThread::msleep(500);
  key(QStringLiteral("Escape"));
  ASSERT_TRUE(waitFor([&] { return TestEnvironment::visibleWindow(environment, QStringLiteral("Brevane Screen Capture")).isEmpty(); }, 15000));
  ASSERT_FALSE(TestEnvironment::waitForWindow(environment, QStringLiteral("Brevane"), 5000).isEmpty())
      << "the panel did not come back";
  QThread::msleep(1000);

  const QImage after = server->picture(glass);
  ASSERT_EQ(after.size(), before.size());
  double difference = 0;
  for (int y = 0; y < after.height(); ++y)
    for (int x = 0; x < after.width(); ++x) {
      const QRgb a = after.pixel(x, y), b = before.pixel(x, y);
      difference += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
    }
  difference /= 3.0 * after.width() * after.height();
  EXPECT_LT(difference, 8) << "the glass changed by " << difference << " on average with the capture";

  TestEnvironment::run(environment, QStringLiteral("sh"),
                       {QStringLiteral("-c"), QStringLiteral("printf nothing | xclip -selection clipboard")});
  ASSERT_TRUE(waitFor([&] { return clipboard() == u"nothing"; }, 5000));
  key(QStringLiteral("Return"));
  EXPECT_TRUE(waitFor([&] { return clipboard() == u"4"; }, 10000)) << "Return copied " << clipboard().toStdString();
  TestEnvironment::stop({&page});
}
}  // namespace
