// The panel's frosted glass on a real X server with openbox and no compositor, read back from the
// screen's own pixels: what lies behind the panel shows only as a blur, in light and dark alike.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QThread>
#include <cstdlib>

#include "support/ControlClient.h"
#include "support/OpenboxDesktop.h"
#include "support/PrivateBus.h"
#include "support/TestEnvironment.h"
#include "support/WaitFor.h"

namespace {
constexpr int kScreenWidth = 1280;
constexpr int kStripesEnd = 640;  // black and white stripes to here, plain white beyond

class GlassDesktopTest : public OpenboxDesktopTest {
 protected:
  void SetUp() override {
    OpenboxDesktopTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!PrivateBus::available()) GTEST_SKIP() << "dbus-daemon is needed";
    paintDesktop();
  }

  void TearDown() override {
    TestEnvironment::stop({&program});
    OpenboxDesktopTest::TearDown();
  }

  // The desktop's picture: 8-pixel black and white stripes on the left half, white on the right.
  void paintDesktop() {
    QImage tile(kScreenWidth, 1, QImage::Format_RGB32);
    tile.fill(Qt::white);
    for (int x = 0; x < kStripesEnd; x += 16)
      for (int i = 0; i < 8; ++i) tile.setPixel(x + i, 0, qRgb(0, 0, 0));
    server->paintDesktop(tile);
  }

  // The largest difference of one colour channel between two neighbouring pixels of a row.
  static int largestStep(const QImage& image, int y) {
    int largest = 0;
    for (int x = 0; x + 1 < image.width(); ++x) {
      const QRgb a = image.pixel(x, y), b = image.pixel(x + 1, y);
      largest = std::max({largest, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                          std::abs(qBlue(a) - qBlue(b))});
    }
    return largest;
  }

  static int grey(QRgb p) { return (qRed(p) + qGreen(p) + qBlue(p)) / 3; }

  // The program started as a user starts it, on a session bus whose desktop portal says the
  // colour scheme, opened by its shortcut; the panel's frame on the screen (empty when it never
  // opened).
  QRect opened(const QString& busAddress) {
    if (!startProgram(program, QStringLiteral("glass"), busAddress) ||
        !TestEnvironment::pressUntilShown(environment, QStringLiteral("ctrl+alt+b"), QStringLiteral("Brevane"), 400))
      return {};
    return TestEnvironment::windowGeometry(environment,
                                           TestEnvironment::visibleWindow(environment, QStringLiteral("Brevane"), 400));
  }

  // The band of the panel above its field, beside the rounded corners: only glass is drawn there.
  static QRect upperGlass(const QRect& panel) { return QRect(panel.x() + 40, panel.y() + 4, panel.width() - 80, 9); }

  // The band once the panel has drawn it and it holds still.
  QImage settled(const QRect& band, const QImage& desktop) {
    QImage last;
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
      const QImage now = server->picture(band);
      if (!now.isNull() && now != desktop && now == last) return now;
      last = now;
      QThread::msleep(300);
    }
    return last;
  }

  // The panel's frame once it shows rows below what it showed bare (`bare`) and they have held
  // still over a few looks: what a key then acts on is the row drawn. Empty when it never did.
  QRect panelWithRows(const QRect& bare) {
    QDeadlineTimer deadline(20000);
    QImage last;
    int still = 0;
    while (!deadline.hasExpired()) {
      const QRect now = TestEnvironment::windowGeometry(
          environment, TestEnvironment::visibleWindow(environment, QStringLiteral("Brevane"), 400));
      if (now.height() > bare.height()) {
        const QImage rows = server->picture(QRect(now.x(), now.y() + bare.height(), now.width(), now.height() - bare.height()));
        still = !rows.isNull() && rows == last ? still + 1 : 0;
        if (still >= 3) return now;
        last = rows;
      }
      QThread::msleep(150);
    }
    return {};
  }

  // Whether the window has the keyboard's focus.
  bool focused(const QString& window) {
    return xdotool({QStringLiteral("getactivewindow")}).trimmed() == window.trimmed();
  }

  QProcess program;
};

TEST_F(GlassDesktopTest, StripesBehindThePanelShowOnlyAsABlur) {
  const struct {
    const char* scheme;
    uint portalValue;
  } schemes[] = {{"light", 2}, {"dark", 1}};
  for (const auto& s : schemes) {
    SCOPED_TRACE(s.scheme);
    PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    StandInPortal portal(bus.address(), s.portalValue);
    ASSERT_TRUE(portal.serving());
    const QRect panel = opened(bus.address());
    ASSERT_FALSE(panel.isEmpty()) << "the shortcut never opened the panel";
    ASSERT_LT(panel.left() + 40, kStripesEnd - 100) << "the panel does not stand over the stripes";
    ASSERT_GT(panel.right() - 40, kStripesEnd + 100) << "the panel does not reach the plain white";
    const QRect band = upperGlass(panel);

    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    QImage desktop;
    ASSERT_TRUE(waitFor([&] {
      desktop = server->picture(band);
      return TestEnvironment::visibleWindow(environment, QStringLiteral("Brevane"), 400).isEmpty() &&
             largestStep(desktop, 0) == 255;
    }, 15000))
        << "the stripes never showed where the panel stood";

    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+b")});
    ASSERT_FALSE(TestEnvironment::waitForWindow(environment, QStringLiteral("Brevane"), 20000).isEmpty());
    const QImage glass = settled(band, desktop);
    ASSERT_FALSE(glass.isNull());
    TestEnvironment::keepScreenshot(server->picture(QRect(0, 0, kScreenWidth, 800)),
                                    QStringLiteral("glass-over-stripes-") + QLatin1String(s.scheme));
    int worst = 0, worstRow = 0;
    for (int y = 0; y < glass.height(); ++y)
      if (const int step = largestStep(glass, y); step > worst) {
        worst = step;
        worstRow = band.y() + y;
      }
    EXPECT_LE(worst, 8) << "the stripes show through the glass: a step of " << worst << " in row " << worstRow;
    // Frosted, not covered: the side over the stripes is a blend of black and white, darker than
    // the side over plain white.
    const int middle = glass.height() / 2;
    EXPECT_LT(grey(glass.pixel(0, middle)) + 20, grey(glass.pixel(glass.width() - 1, middle)))
        << "the glass does not follow what lies behind it";
    TestEnvironment::stop({&program});
  }
}

// The file chooser the importer asks with stands where the panel comes back with the import's
// rows. Once it has gone the glass shows what lies behind the panel, a dark desktop, as it does
// when the panel simply opens there: the light chooser is in none of it, neither in the frost nor
// in the corners.
TEST_F(GlassDesktopTest, ThePanelBackFromTheImportersChooserShowsNoneOfIt) {
  QImage dark(kScreenWidth, 1, QImage::Format_RGB32);
  dark.fill(qRgb(20, 24, 32));
  server->paintDesktop(dark);
  PrivateBus bus;
  ASSERT_FALSE(bus.address().isEmpty());
  const QString exports = TestEnvironment::makeFolder(QStringLiteral("glass-exports"));
  const QString file = TestEnvironment::writeFile(exports + QStringLiteral("/export.json"),
                                                  R"([{"name":"Greeting","text":"Hello","keyword":"hi"},
                                                      {"name":"Farewell","text":"Bye","keyword":"bye"},
                                                      {"name":"Thanks","text":"Thank you","keyword":"ty"},
                                                      {"name":"Address","text":"1 Main St","keyword":"addr"},
                                                      {"name":"Phone","text":"555 0100","keyword":"tel"}])");
  // The bare desktop, then the frost of the panel over it.
  const QImage desktop = server->picture(QRect(0, 0, kScreenWidth, 800));
  const QRect panel = opened(bus.address());
  ASSERT_FALSE(panel.isEmpty()) << "the shortcut never opened the panel";
  const QRect band = upperGlass(panel);
  const QImage plain = settled(band, desktop.copy(band));
  ASSERT_FALSE(plain.isNull());
  const int frost = grey(plain.pixel(plain.width() / 2, plain.height() / 2));

  xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("60"), QStringLiteral("import from raycast")});
  ASSERT_FALSE(panelWithRows(panel).isEmpty()) << "the import's row never showed";
  xdotool({QStringLiteral("key"), QStringLiteral("Return")});
  const QString chooser = TestEnvironment::waitForWindow(environment, QStringLiteral("Import from Raycast"), 20000);
  ASSERT_FALSE(chooser.isEmpty()) << "the chooser never showed";
  const QRect chooserFrame = TestEnvironment::windowGeometry(environment, chooser);
  ASSERT_TRUE(waitFor([&] { return focused(chooser); }, 20000)) << "the chooser never took the keyboard";
  xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), file});
  xdotool({QStringLiteral("key"), QStringLiteral("Return")});
  ASSERT_FALSE(TestEnvironment::waitForWindow(environment, QStringLiteral("Brevane"), 20000).isEmpty());
  ASSERT_FALSE(settled(band, desktop.copy(band)).isNull());
  const QRect after = TestEnvironment::windowGeometry(
      environment, TestEnvironment::visibleWindow(environment, QStringLiteral("Brevane"), 400));
  const QImage screen = server->picture(QRect(0, 0, kScreenWidth, 800));
  TestEnvironment::keepScreenshot(screen, QStringLiteral("glass-after-the-import-chooser"));

  // Between the rows' texts and their pills only glass is drawn, over where the chooser stood:
  // frost of the dark desktop, as bright as above the field.
  const QRect glass = QRect(QPoint(after.x() + 480, after.y() + 135), QPoint(after.right() - 85, after.bottom() - 65))
                          .intersected(chooserFrame);
  ASSERT_GT(glass.width(), 40);
  ASSERT_GT(glass.height(), 100);
  int brightest = 0;
  QPoint at;
  for (int y = glass.top(); y <= glass.bottom(); ++y)
    for (int x = glass.left(); x <= glass.right(); ++x)
      if (const int g = grey(screen.pixel(x, y)); g > brightest) {
        brightest = g;
        at = QPoint(x, y);
      }
  EXPECT_LE(brightest, frost + 12) << "the chooser shows in the frost at " << at.x() << "," << at.y() << ": " << brightest
                                    << " where the frost is " << frost;
  // The corner pixels outside the rounded shape are the desktop's.
  int corners = 0;
  for (const QPoint corner : {after.topLeft(), QPoint(after.right(), after.top()), QPoint(after.left(), after.bottom()),
                              after.bottomRight()}) {
    const QRgb shown = screen.pixel(corner), expected = desktop.pixel(corner);
    corners += std::max({std::abs(qRed(shown) - qRed(expected)), std::abs(qGreen(shown) - qGreen(expected)),
                         std::abs(qBlue(shown) - qBlue(expected))}) > 8;
  }
  EXPECT_EQ(corners, 0) << "a corner shows something other than the desktop";
}
}  // namespace
