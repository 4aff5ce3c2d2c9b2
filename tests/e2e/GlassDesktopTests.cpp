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
}  // namespace
