#include <gtest/gtest.h>

#include <QImage>
#include <QMouseEvent>
#include <QWidget>
#include <memory>
#include <vector>

#include "ui/Glass.h"
#include "support/TestEnvironment.h"

namespace {
const QString kValues = QStringLiteral(
    "panelCornerRadius: 26.0\nrowCornerRadius: 14.0\nstageCornerRadius: 8.0\npillCornerRadius: 7.0\n"
    "tintDark: 16,18,22,0.52 to 16,18,22,0.70\ntintLight: 246,249,252,0.46 to 246,249,252,0.62\n"
    "rimDark: 255,255,255,0.45 to 255,255,255,0.18\nrimLight: 255,255,255,0.95 to 255,255,255,0.55\n"
    "rimAngle: -50.0");
}

TEST(Glass, ValueReportListsTheStyleExactly) { EXPECT_EQ(Glass::describeValues(), kValues); }

TEST(Glass, DescribeNamesTheSurfaceKind) {
  EXPECT_EQ(Glass::describe(nullptr),
            QStringLiteral("glassStyle: material\nclippedToCorners: false\ntintAndRim: false\n") + kValues);
  QWidget content;
  content.resize(720, 60);
  std::unique_ptr<QWidget> surface(Glass::surface(&content, Glass::panelCornerRadius));
  EXPECT_EQ(Glass::describe(surface.get()),
            QStringLiteral("glassStyle: popover material\nclippedToCorners: true\ntintAndRim: true\n") + kValues);
  content.setParent(nullptr);
}

TEST(Glass, AdaptiveColoursFollowTheWindowAppearance) {
  QWidget window;
  QWidget child(&window);
  Glass::setAppearance(&window, true);
  EXPECT_TRUE(Glass::isDark(&child));
  EXPECT_EQ(Glass::tintTop().in(&child), Glass::tintTop().dark);
  Glass::setAppearance(&window, false);
  EXPECT_FALSE(Glass::isDark(&child));
  EXPECT_EQ(Glass::tintTop().in(&child), Glass::tintTop().light);
  Glass::setAppearance(&window, std::nullopt);
  EXPECT_EQ(Glass::isDark(&child), Glass::systemIsDark());
}

TEST(Glass, RimNeverTakesClicks) {
  QWidget content;
  content.resize(200, 100);
  std::unique_ptr<Glass::GlassSurface> surface(Glass::surface(&content, 26));
  surface->resize(200, 100);
  QWidget* top = surface->pane()->childAt(100, 50);
  EXPECT_EQ(top, &content);
  content.setParent(nullptr);
}

class GlassExport : public ::testing::Test {
 protected:
  QString folder = TestEnvironment::makeFolder(QStringLiteral("glass-export"));
};

TEST_F(GlassExport, WithoutBackdropThePictureIsThePanelOnTheStandIn) {
  QWidget view;
  view.resize(720, 60);
  Glass::setAppearance(&view, false);
  const QString path = folder + QStringLiteral("/plain.png");
  EXPECT_EQ(Glass::writeImage(&view, 26, path, std::nullopt), QStringLiteral("wrote ") + path + QStringLiteral(" (720x60)"));
  // The path is the caller's: a placeholder in it is reported as written.
  const QString odd = folder + QStringLiteral("/%2 and %3.png");
  EXPECT_EQ(Glass::writeImage(&view, 26, odd, std::nullopt), QStringLiteral("wrote ") + odd + QStringLiteral(" (720x60)"));
  const QImage image(path);
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), QSize(720, 60));
  EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << "outside the rounded corner stays clear";
  EXPECT_EQ(qAlpha(image.pixel(360, 30)), 255) << "the panel is opaque";
}

TEST_F(GlassExport, WithBackdropTheCanvasGrowsByTheMargins) {
  QWidget view;
  view.resize(720, 60);
  QImage backdrop(400, 300, QImage::Format_RGB32);
  backdrop.fill(QColor(200, 40, 40));
  const QString path = folder + QStringLiteral("/over.png");
  EXPECT_EQ(Glass::writeImage(&view, 26, path, backdrop), QStringLiteral("wrote ") + path + QStringLiteral(" (880x230)"));
  const QImage image(path);
  EXPECT_EQ(image.size(), QSize(880, 230));
  EXPECT_EQ(qAlpha(image.pixel(2, 2)), 255) << "the backdrop fills the canvas";
}

TEST_F(GlassExport, FailuresAreMessagesAndWriteNothing) {
  QWidget empty;
  empty.resize(0, 60);
  const QString zero = folder + QStringLiteral("/zero.png");
  EXPECT_EQ(Glass::writeImage(&empty, 26, zero, std::nullopt), QStringLiteral("could not create image"));
  EXPECT_FALSE(QFile::exists(zero));

  QWidget view;
  view.resize(100, 60);
  const QString missing = folder + QStringLiteral("/no/such/folder/x.png");
  EXPECT_TRUE(Glass::writeImage(&view, 26, missing, std::nullopt).startsWith(QStringLiteral("could not write: ")));
  EXPECT_FALSE(QFile::exists(missing));
}

TEST(Glass, FrostedCopyFollowsTheWindowAcrossTheScreen) {
  // A screen red on the left and blue on the right; the panel shows what lies behind it wherever
  // it stands, also after it was dragged beyond where it first opened.
  QImage screen(800, 400, QImage::Format_RGB32);
  screen.fill(QColor(220, 30, 30));
  for (int y = 0; y < 400; ++y)
    for (int x = 400; x < 800; ++x) screen.setPixel(x, y, qRgb(30, 30, 220));
  QWidget content;
  content.resize(200, 100);
  std::unique_ptr<Glass::GlassSurface> surface(Glass::surface(&content, 26));
  surface->move(40, 100);
  surface->useScreen(screen, QRect(0, 0, 800, 400));
  auto middle = [&] {
    QImage out(surface->size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    surface->render(&out, QPoint(), QRegion(), QWidget::RenderFlags());
    return QColor(out.pixel(100, 50));
  };
  const QColor left = middle();
  EXPECT_GT(left.red(), left.blue());
  surface->move(560, 200);
  const QColor right = middle();
  EXPECT_GT(right.blue(), right.red());
  content.setParent(nullptr);
}

TEST(Glass, AScreenWhoseUnusedByteIsZeroFrostsOpaque) {
  // An X server hands its 24-bit screen over as 32-bit words whose top byte is 0; an RGB32
  // picture of those words is still an opaque screen, and the glass covers what lies behind it.
  const int width = 800, height = 400;
  std::vector<uint32_t> words(size_t(width) * height, 0x00dc1e1eu);
  for (const bool fromServer : {false, true}) {
    SCOPED_TRACE(fromServer ? "top byte 0" : "top byte 0xff");
    QImage screen = fromServer ? QImage(reinterpret_cast<const uchar*>(words.data()), width, height, width * 4,
                                        QImage::Format_RGB32)
                               : QImage(width, height, QImage::Format_RGB32);
    if (!fromServer) screen.fill(QColor(220, 30, 30));
    QWidget content;
    content.resize(200, 100);
    std::unique_ptr<Glass::GlassSurface> surface(Glass::surface(&content, 26));
    surface->move(300, 150);
    surface->useScreen(screen, QRect(0, 0, width, height));
    QImage out(surface->size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    surface->render(&out, QPoint(), QRegion(), QWidget::RenderFlags());
    const QColor middle = QColor::fromRgba(out.pixel(100, 50));
    EXPECT_EQ(middle.alpha(), 255);
    EXPECT_GT(middle.red(), middle.blue() + 40);
    content.setParent(nullptr);
  }
}

TEST(Glass, FrostingKeepsSizeAndSoftensEdges) {
  QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::black);
  for (int y = 0; y < 64; ++y)
    for (int x = 32; x < 64; ++x) image.setPixel(x, y, qRgb(255, 255, 255));
  const QImage soft = Glass::blurred(image, 4);
  EXPECT_EQ(soft.size(), image.size());
  const int edge = qRed(soft.pixel(32, 32));
  EXPECT_GT(edge, 60);
  EXPECT_LT(edge, 200);
  EXPECT_EQ(qRed(soft.pixel(0, 32)), 0);
  EXPECT_EQ(qRed(soft.pixel(63, 32)), 255);
}
