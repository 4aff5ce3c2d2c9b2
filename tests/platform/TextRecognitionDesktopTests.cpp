// Text recognition of what a real terminal shows, on a private X server: xterm's small bitmap
// font, grabbed from the screen as a dragged region would be.
#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include "platform/files/TextRecognition.h"
#include "support/WaitFor.h"
#include "support/XvfbServer.h"

namespace {
QProcessEnvironment onDisplay(const XvfbServer& server) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("DISPLAY"), server.display());
  return environment;
}

// The screen's pixels in the rectangle, as the X server has them.
QImage grab(const XvfbServer& server, const QRect& r) {
  QProcess import;
  import.setProcessEnvironment(onDisplay(server));
  import.start(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-crop"),
                                          QStringLiteral("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y()),
                                          QStringLiteral("png:-")});
  if (!import.waitForFinished(20000)) return {};
  return QImage::fromData(import.readAllStandardOutput(), "PNG");
}

int darkPixels(const QImage& image) {
  int dark = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) dark += qGray(image.pixel(x, y)) < 128;
  return dark;
}

// Three lines in xterm's own bitmap font, nine pixels to a capital letter, read from a region
// dragged over them: each line as written, where the picture at its own size read as junk.
TEST(TextRecognitionDesktop, ATerminalsSmallBitmapTextReadsAsWritten) {
  if (!XvfbServer::available()) GTEST_SKIP() << "Xvfb is not installed";
  for (const char* tool : {"xterm", "import"})
    if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) GTEST_SKIP() << tool << " is needed";
  XvfbServer server;
  ASSERT_TRUE(server.started());
  QProcess terminal;
  terminal.setProcessEnvironment(onDisplay(server));
  // The cursor is hidden, so the region holds only the text.
  terminal.start(QStringLiteral("xterm"),
                 {QStringLiteral("-geometry"), QStringLiteral("70x6+0+0"), QStringLiteral("-e"), QStringLiteral("sh"),
                  QStringLiteral("-c"),
                  QStringLiteral("printf '\\033[?25lgit status --short\\nBuild finished: 442 targets\\n"
                                 "Deployed 3 services at 14:05\\n'; exec sleep 120")});
  ASSERT_TRUE(terminal.waitForStarted(10000));
  const QRect region(0, 0, 460, 52);
  // Drawn once its third line is: dark pixels where that line stands.
  ASSERT_TRUE(waitFor([&] { return darkPixels(grab(server, QRect(0, 30, 300, 14))) > 40; }, 30000))
      << "the terminal never showed its text";
  QThread::msleep(300);
  const QImage picture = grab(server, region);
  ASSERT_EQ(picture.size(), region.size());

  const TextRecognition::Outcome read = TextRecognition::recognize(picture);
  EXPECT_EQ(read.error, QString());
  EXPECT_EQ(read.lines, (QStringList{QStringLiteral("git status --short"), QStringLiteral("Build finished: 442 targets"),
                                     QStringLiteral("Deployed 3 services at 14:05")}));
  terminal.kill();
  terminal.waitForFinished(5000);
}
}  // namespace
