// The file preview through the control channel: headless it records what it would show; on a
// real X server the window beside the panel shows the picture and the PDF (read back as pixels).
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QThread>

#include "support/ControlClient.h"
#include "support/TestEnvironment.h"
#include "support/XvfbServer.h"

namespace {
// The two colours share blue 86 but swap 18 and 196 between red and green, so a pixel within the
// tolerance of one cannot also count for the other.
const QColor kPictureColour(18, 196, 86);
const QColor kPageColour(196, 18, 86);

QString writePicture(const QString& folder) {
  QImage image(240, 160, QImage::Format_RGB32);
  image.fill(kPictureColour);
  const QString path = folder + QStringLiteral("/green.png");
  image.save(path);
  return path;
}

QString writePdf(const QString& folder) {
  const QString path = folder + QStringLiteral("/report.pdf");
  QPdfWriter writer(path);
  // At 72 dots an inch one painter unit is one point, so the 400 by 600 block fills much of the
  // page; at the writer's default of 1200 it would be a third of an inch wide.
  writer.setResolution(72);
  QPainter painter(&writer);
  painter.fillRect(QRect(QPoint(0, 0), QSize(400, 600)), kPageColour);
  painter.end();
  return path;
}

// How many pixels of the screen are within a small distance of the colour.
int pixelsOf(const QString& display, const QColor& colour) {
  xcb_connection_t* connection = xcb_connect(display.toLatin1().constData(), nullptr);
  // -1 stands for a screen that could not be read, apart from 0 for no match, so a check for
  // exactly 0 also fails when the display is out of reach.
  if (xcb_connection_has_error(connection)) return -1;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  // Reading the root window takes in the windows shown on top of it, so the count is of what is
  // visible on the screen.
  xcb_get_image_reply_t* image = xcb_get_image_reply(
      connection,
      xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0, screen->width_in_pixels,
                    screen->height_in_pixels, ~0u),
      nullptr);
  int count = -1;
  if (image && image->depth == 24) {
    count = 0;
    const uint8_t* data = xcb_get_image_data(image);
    const int length = xcb_get_image_data_length(image);
    for (int i = 0; i + 3 < length; i += 4) {  // 32 bits a pixel: blue, green, red, unused
      // A difference of up to 5 passes in each channel: the picture's green matches from 191 to
      // 201, which leaves room for rounding when the image is drawn or scaled.
      if (std::abs(data[i] - colour.blue()) < 6 && std::abs(data[i + 1] - colour.green()) < 6 &&
          std::abs(data[i + 2] - colour.red()) < 6)
        ++count;
    }
  }
  std::free(image);
  xcb_disconnect(connection);
  return count;
}

// Polls until the colour covers enough of the screen, because drawing may lag behind the channel's
// reply. An unreadable screen gives -1, which is below the minimum and is tried again until the
// time is up.
bool waitForPixels(const QString& display, const QColor& colour, int atLeast) {
  QDeadlineTimer deadline(15000);
  while (!deadline.hasExpired()) {
    if (pixelsOf(display, colour) >= atLeast) return true;
    QThread::msleep(100);
  }
  return false;
}
}  // namespace

TEST(PreviewCommands, HeadlessRunsRecordThePreview) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  const QString folder = TestEnvironment::makeFolder(QStringLiteral("preview"));
  const QString picture = writePicture(folder);
  EXPECT_EQ(app.send("previewing"), "nothing");
  EXPECT_EQ(app.send("preview " + folder), "There is nothing to preview for " + QFileInfo(folder).fileName() + ".");
  EXPECT_EQ(app.send("preview " + folder + "/missing.txt"), "There is nothing to preview for missing.txt.");
  QDir().mkpath(folder + "/Tool.app");
  EXPECT_EQ(app.send("preview " + folder + "/Tool.app"), "There is nothing to preview for Tool.app.");
  // The three refusals above must leave no trace in the record.
  EXPECT_EQ(app.send("previewing"), "nothing");
  EXPECT_EQ(app.send("preview " + picture), "would preview green.png");
  EXPECT_EQ(app.send("previewing"), picture);
}

TEST(PreviewCommands, TheWindowShowsThePictureAndThePdfOnScreen) {
  if (!XvfbServer::available()) GTEST_SKIP() << "Xvfb is needed";
  XvfbServer server;
  ASSERT_TRUE(server.started());
  ControlClient::Options options = ControlClient::Options::onDisplay(server.display());
  ControlClient app(options);
  ASSERT_TRUE(app.started());
  const QString folder = TestEnvironment::makeFolder(QStringLiteral("preview-x"));
  const QString picture = writePicture(folder);
  const QString pdf = writePdf(folder);

  app.send("show");
  // Nothing on the bare panel may resemble the picture, or the pixel counts below would prove
  // nothing.
  ASSERT_EQ(pixelsOf(server.display(), kPictureColour), 0);
  EXPECT_EQ(app.send("preview " + picture), "previewing green.png");
  // The whole picture is drawn (240 by 160, or scaled down to fit beside the panel).
  EXPECT_TRUE(waitForPixels(server.display(), kPictureColour, 12000));
  EXPECT_EQ(app.send("preview " + pdf), "previewing report.pdf");
  EXPECT_EQ(app.send("previewing"), pdf);
  // The limit leaves room for a scaled page: at a third of its size the block still covers about
  // 133 by 200, some 26,600 pixels.
  EXPECT_TRUE(waitForPixels(server.display(), kPageColour, 20000));
  EXPECT_EQ(pixelsOf(server.display(), kPictureColour), 0) << "the second file replaces the first";
  // Escape closes the preview and leaves the panel open.
  EXPECT_EQ(app.send("key escape"), "ok");
  // The window may take a moment to go, so the page's colour is polled until it is gone; the check
  // after the loop decides.
  QDeadlineTimer deadline(10000);
  while (!deadline.hasExpired() && pixelsOf(server.display(), kPageColour) > 0) QThread::msleep(100);
  EXPECT_EQ(pixelsOf(server.display(), kPageColour), 0);
  EXPECT_TRUE(app.send("snapshot").contains("panelVisible: true"));
}
