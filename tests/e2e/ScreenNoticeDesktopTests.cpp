// The notice a screen capture leaves on the screen, read back from a real X server without a
// compositor: the whole sentence, on a plain light rectangle (a translucent window's clear pixels
// would show black there).
#include <gtest/gtest.h>

#include <QImage>
#include <QRect>
#include <QStandardPaths>

#include "platform/files/TextRecognition.h"
#include "support/ControlClient.h"
#include "support/PrivateBus.h"
#include "support/TestEnvironment.h"
#include "support/XvfbServer.h"

namespace {
int grey(QRgb p) { return (qRed(p) + qGreen(p) + qBlue(p)) / 3; }
}  // namespace

TEST(ScreenNoticeDesktop, WithoutACompositorTheNoticeIsAPlainRectangleWithItsWholeSentence) {
  if (!XvfbServer::available() || !PrivateBus::available()) GTEST_SKIP() << "Xvfb and dbus-daemon are needed";
  if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) GTEST_SKIP() << "xdotool is needed";
  XvfbServer server;
  ASSERT_TRUE(server.started());
  PrivateBus bus;
  ASSERT_FALSE(bus.address().isEmpty());
  StandInPortal portal(bus.address(), 2);  // light
  ASSERT_TRUE(portal.serving());
  ControlClient::Options options = ControlClient::Options::onDisplay(server.display());
  options.extraEnvironment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
  ControlClient app(options);
  ASSERT_TRUE(app.started());
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("DISPLAY"), server.display());

  // Under the control channel a capture ends at once, and says why on the screen.
  const QString sentence = QStringLiteral("The screen is never captured under the test control channel.");
  app.send("show");
  app.send("type capture");
  ASSERT_FALSE(app.rowsOnceShown("Capture Text From Screen").isEmpty());
  app.send("key return");
  const QString window = TestEnvironment::waitForWindow(environment, QStringLiteral("Brevane Notice"), 15000);
  ASSERT_FALSE(window.isEmpty()) << "no notice showed";
  const QRect frame = TestEnvironment::windowGeometry(environment, window);
  const QImage notice = server.picture(frame);
  ASSERT_FALSE(notice.isNull());
  TestEnvironment::keepScreenshot(server.picture(frame.adjusted(-40, -40, 40, 40) & QRect(0, 0, 1280, 800)), QStringLiteral("capture-notice-without-compositor"));

  // The margins around the text, corners and edges included, are the light surface throughout.
  int darkest = 255;
  QPoint where;
  for (int y = 0; y < notice.height(); ++y)
    for (int x = 0; x < notice.width(); ++x) {
      const bool margin = y < 8 || y >= notice.height() - 8 || x < 8 || x >= notice.width() - 8;
      if (margin && grey(notice.pixel(x, y)) < darkest) {
        darkest = grey(notice.pixel(x, y));
        where = QPoint(x, y);
      }
    }
  EXPECT_GE(darkest, 200) << "a dark pixel at " << where.x() << "," << where.y() << " of the " << frame.width() << "x"
                          << frame.height() << " notice";

  const TextRecognition::Outcome read = TextRecognition::recognize(notice);
  EXPECT_EQ(read.lines.join(u' ').toStdString(), sentence.toStdString());
}
