#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QPaintEngine>
#include <QPainter>
#include <cmath>

#include "ui/ThinkingOrb.h"
#include "foundation/BrevaneSettings.h"
#include "foundation/Notifications.h"
#include "ui/IconMotion.h"
#include "shell/ModeIconView.h"
#include "support/TestEnvironment.h"
#include "support/WaitFor.h"

namespace {
// Each test starts with icons on, no override, and a desktop that does not reduce motion.
class Motion : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    BrevaneSettings::shared().setAnimateIcons(true);
    IconMotion::shared().setReduceMotionOverride(std::nullopt);
    IconMotion::setSystemReduceMotionForTesting(false);
  }
};
}  // namespace

TEST(ThinkingOrb, SphereRunsFromPoleToPole) {
  const auto& p = ThinkingOrb::points();
  ASSERT_EQ(p.size(), 900u);
  EXPECT_DOUBLE_EQ(p.front().y, 1);
  EXPECT_NEAR(p.front().x, 0, 1e-12);
  EXPECT_DOUBLE_EQ(p.back().y, -1);
  EXPECT_NEAR(std::hypot(p[450].x, p[450].y, p[450].z), 1, 1e-12);
}

TEST(ThinkingOrb, ProjectionGeometry) {
  // A 40 by 20 view: radius 0.42 × 20 = 8.4; the top pole at phase 0 sits at (cx, cy + R cos 0.42)
  // with y upwards, so R cos 0.42 above the centre in Qt's terms.
  const QRectF rect(0, 0, 40, 20);
  const auto dots = ThinkingOrb::project(rect, 0);
  ASSERT_EQ(dots.size(), 900u);
  for (size_t i = 1; i < dots.size(); ++i) ASSERT_LE(dots[i - 1].depth, dots[i].depth) << "far dots first";
  const auto pole = std::find_if(dots.begin(), dots.end(), [](const auto& d) { return std::abs(d.depth - std::sin(0.42)) < 1e-12; });
  ASSERT_NE(pole, dots.end());
  EXPECT_NEAR(pole->position.x(), 20, 1e-9);
  EXPECT_NEAR(pole->position.y(), 10 - 8.4 * std::cos(0.42), 1e-9);
  // Diameter s × (0.026 t² + 0.008): 0.68 at depth 1, 0.16 at depth −1.
  EXPECT_NEAR(20 * (0.026 + 0.008), 0.68, 1e-12);
  const auto nearest = dots.back();
  const qreal t = (nearest.depth + 1) / 2;
  EXPECT_NEAR(nearest.diameter, 20 * (0.026 * t * t + 0.008), 1e-12);
  EXPECT_NEAR(nearest.opacity, std::pow(t, 2.2) * 0.92 + 0.06, 1e-12);
}

TEST(ThinkingOrb, TheSmallPresetReadsAtIconSize) {
  // At the mode icon's 26 points the fine dots of the full sphere stay under a pixel; the small
  // preset's near dots are at least two pixels across, still a sphere from pole to pole.
  const QRectF icon(0, 0, 26, 26);
  auto largest = [&](ThinkingOrb::Preset preset) {
    return ThinkingOrb::project(icon, 0, ThinkingOrb::State::listening, preset).back().diameter;
  };
  EXPECT_LT(largest(ThinkingOrb::Preset::regular), 1);
  EXPECT_GE(largest(ThinkingOrb::Preset::small), 2);
  const auto& small = ThinkingOrb::points(ThinkingOrb::Preset::small);
  EXPECT_LT(small.size(), ThinkingOrb::points().size());
  EXPECT_DOUBLE_EQ(small.front().y, 1);
  EXPECT_DOUBLE_EQ(small.back().y, -1);
}

namespace {
// A paint device that keeps count of what is drawn on it: pictures, and shapes that have to be
// turned into outlines and filled (circles, paths, polygons, rectangles).
class CountingDevice : public QPaintDevice {
 public:
  explicit CountingDevice(QSize size) : size_(size) {}
  QPaintEngine* paintEngine() const override { return &engine_; }
  int pictures() const { return engine_.pictures; }
  int shapes() const { return engine_.shapes; }

 protected:
  int metric(PaintDeviceMetric metric) const override {
    switch (metric) {
      case PdmWidth: return size_.width();
      case PdmHeight: return size_.height();
      case PdmDpiX: case PdmDpiY: case PdmPhysicalDpiX: case PdmPhysicalDpiY: return 96;
      case PdmDepth: return 32;
      case PdmDevicePixelRatio: return 1;
      case PdmDevicePixelRatioScaled: return int(QPaintDevice::devicePixelRatioFScale());
      default: return QPaintDevice::metric(metric);
    }
  }

 private:
  struct Engine : QPaintEngine {
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    Type type() const override { return User; }
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override { ++pictures; }
    void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override { ++pictures; }
    void drawEllipse(const QRectF&) override { ++shapes; }
    void drawPath(const QPainterPath&) override { ++shapes; }
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override { ++shapes; }
    void drawRects(const QRectF*, int count) override { shapes += count; }
    int pictures = 0;
    int shapes = 0;
  };
  QSize size_;
  mutable Engine engine_;
};

// A frame drawn dot by dot, each a filled circle: what the orb's frame must look like.
QImage referenceFrame(const QSize& size, const QRectF& rect, qreal phase, ThinkingOrb::State state,
                      ThinkingOrb::Preset preset) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  for (const ThinkingOrb::Dot& dot : ThinkingOrb::project(rect, phase, state, preset)) {
    painter.setBrush(QColor::fromRgbF(1, 1, 1, dot.opacity));
    painter.drawEllipse(dot.position, dot.diameter / 2, dot.diameter / 2);
  }
  return image;
}
}  // namespace

TEST(ThinkingOrb, AFrameIsOnePictureOfShapesDrawnOncePerSize) {
  // Thirty frames of the setup tile's orb: no circle is filled for them, each is one picture, and
  // the dots' shapes for this size are drawn at most once (not at all when drawn before).
  CountingDevice device(QSize(80, 80));
  const int before = ThinkingOrb::shapeDrawingsForTesting();
  for (int frame = 0; frame < 30; ++frame) {
    QPainter painter(&device);
    ThinkingOrb::paintFrame(painter, QRectF(4, 4, 72, 72), frame * 0.035, true,
                            frame % 2 ? ThinkingOrb::State::thinking : ThinkingOrb::State::composing);
  }
  EXPECT_EQ(device.shapes(), 0) << "no shape is filled for a frame";
  EXPECT_EQ(device.pictures(), 30) << "each frame is one picture";
  EXPECT_LE(ThinkingOrb::shapeDrawingsForTesting() - before, 1);

  // A size not drawn before gets its shapes once, for every frame after.
  const int atNewSize = ThinkingOrb::shapeDrawingsForTesting();
  for (int frame = 0; frame < 5; ++frame) {
    QPainter painter(&device);
    ThinkingOrb::paintFrame(painter, QRectF(0, 0, 61.5, 61.5), frame * 0.5, false, ThinkingOrb::State::searching);
  }
  EXPECT_EQ(ThinkingOrb::shapeDrawingsForTesting() - atNewSize, 1);
}

TEST(ThinkingOrb, AFrameLooksLikeItsDotsDrawnOneByOne) {
  // Against the frame drawn dot by dot, at sizes and places that put the dots anywhere inside a
  // pixel: the same ink, in the same places, at both presets and on half-pixel rectangles.
  struct Case {
    QSize size;
    QRectF rect;
    qreal phase;
    ThinkingOrb::State state;
    ThinkingOrb::Preset preset;
  };
  const Case cases[] = {
      {{80, 80}, {4, 4, 72, 72}, 0.0, ThinkingOrb::State::thinking, ThinkingOrb::Preset::regular},
      {{80, 80}, {4.5, 3.25, 72, 72}, 1.7, ThinkingOrb::State::composing, ThinkingOrb::Preset::regular},
      {{40, 30}, {2, 2, 36, 26}, 4.2, ThinkingOrb::State::listening, ThinkingOrb::Preset::regular},
      {{26, 26}, {0, 0, 26, 26}, 0.9, ThinkingOrb::State::listening, ThinkingOrb::Preset::small},
      {{30, 30}, {2.5, 2.5, 20, 20}, 2.3, ThinkingOrb::State::thinking, ThinkingOrb::Preset::small},
  };
  for (const Case& c : cases) {
    const QImage reference = referenceFrame(c.size, c.rect, c.phase, c.state, c.preset);
    QImage frame(c.size, QImage::Format_ARGB32_Premultiplied);
    frame.fill(Qt::transparent);
    {
      QPainter painter(&frame);
      ThinkingOrb::paintFrame(painter, c.rect, c.phase, true, c.state, c.preset);
    }
    double ink = 0, referenceInk = 0, apart = 0;
    int largest = 0;
    for (int y = 0; y < c.size.height(); ++y) {
      for (int x = 0; x < c.size.width(); ++x) {
        const int a = qAlpha(frame.pixel(x, y)), b = qAlpha(reference.pixel(x, y));
        ink += a;
        referenceInk += b;
        apart += std::abs(a - b);
        largest = std::max(largest, std::abs(a - b));
        ASSERT_EQ(qRed(frame.pixel(x, y)), a) << "white dots in the dark appearance";
      }
    }
    const QString what = QStringLiteral("%1x%2 at %3,%4").arg(c.rect.width()).arg(c.rect.height()).arg(c.rect.x()).arg(c.rect.y());
    ASSERT_GT(referenceInk, 0);
    EXPECT_NEAR(ink / referenceInk, 1.0, 0.03) << what.toStdString();
    // Dots placed to the nearest quarter of a pixel leave about an eighth of the ink on other
    // pixels than dots drawn where they are; a frame a quarter of a pixel off leaves over a fifth,
    // a pixel off all of it.
    EXPECT_LT(apart / referenceInk, 0.18) << what.toStdString() << ": the ink lies where the dots are";
    EXPECT_LT(largest, 64) << what.toStdString();
  }
}

TEST_F(Motion, AnOrbTurnsOnlyWhileItCanBeSeen) {
  QWidget window;
  window.resize(120, 120);
  auto* orb = new ThinkingOrb(&window);
  orb->setGeometry(24, 24, 72, 72);
  orb->setAnimating(true);
  EXPECT_TRUE(orb->timerRunning()) << "it moves";
  EXPECT_FALSE(orb->ticking()) << "but makes no frames before its window shows";

  window.show();
  EXPECT_TRUE(waitFor([&] { return orb->ticking(); })) << "its window on screen";
  const qreal shown = orb->phase();
  EXPECT_TRUE(waitFor([&] { return orb->phase() > shown; })) << "it turns";

  window.hide();
  EXPECT_FALSE(orb->ticking()) << "its window hidden";
  EXPECT_TRUE(orb->timerRunning()) << "still moving, to go on where it stopped";
  window.show();
  EXPECT_TRUE(waitFor([&] { return orb->ticking(); }));

  orb->hide();
  EXPECT_FALSE(orb->ticking()) << "the orb itself hidden";
  orb->show();
  EXPECT_TRUE(orb->ticking());

  orb->setAnimating(false);
  EXPECT_FALSE(orb->ticking());
  orb->setAnimating(true);
  IconMotion::shared().setReduceMotionOverride(true);
  orb->refreshMotion();
  EXPECT_FALSE(orb->ticking()) << "motion reduced";
}

TEST_F(Motion, OrbMovesOnlyWhenAllowed) {
  ThinkingOrb orb;
  orb.setAnimating(true);
  EXPECT_TRUE(orb.timerRunning());
  orb.setAnimating(true);
  EXPECT_TRUE(orb.timerRunning());
  orb.setAnimating(false);
  EXPECT_FALSE(orb.timerRunning());

  BrevaneSettings::shared().setAnimateIcons(false);
  orb.setAnimating(true);
  EXPECT_FALSE(orb.timerRunning()) << "icons switched off: a still frame";
  BrevaneSettings::shared().setAnimateIcons(true);
  Notifications::shared().post(NotificationNames::iconMotionDidChange);
  QCoreApplication::processEvents();
  EXPECT_TRUE(orb.timerRunning()) << "switching icons back on restarts a visible orb";

  IconMotion::setSystemReduceMotionForTesting(true);
  orb.refreshMotion();
  EXPECT_FALSE(orb.timerRunning()) << "the desktop reduces motion";
  IconMotion::shared().setReduceMotionOverride(false);
  orb.refreshMotion();
  EXPECT_TRUE(orb.timerRunning()) << "the override for full motion wins over the desktop";
  IconMotion::shared().setReduceMotionOverride(true);
  orb.refreshMotion();
  EXPECT_FALSE(orb.timerRunning());
}

TEST_F(Motion, ChangingAnimateIconsPostsTheMotionNotification) {
  IconMotion::shared();
  int posts = 0;
  const int token = Notifications::shared().observe(NotificationNames::iconMotionDidChange, [&](const QVariant&) { ++posts; });
  BrevaneSettings::shared().setAnimateIcons(false);
  QCoreApplication::processEvents();
  EXPECT_EQ(posts, 1);
  BrevaneSettings::shared().setCloseAfterAction(true);
  QCoreApplication::processEvents();
  EXPECT_EQ(posts, 1) << "other settings do not touch motion";
  Notifications::shared().remove(token);
}

TEST_F(Motion, TheDesktopsReduceMotionSwitchPostsTheMotionNotification) {
  IconMotion::setSystemReduceMotionForTesting(std::nullopt);
  int posts = 0;
  const int token = Notifications::shared().observe(NotificationNames::iconMotionDidChange, [&](const QVariant&) { ++posts; });
  const QString settings = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/gtk-3.0/settings.ini");
  auto waitForPosts = [&](int n) {
    QDeadlineTimer deadline(10000);
    while (posts < n && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  };
  for (const auto& [value, reduced] : {std::pair{"false", true}, std::pair{"true", false}}) {
    const int before = posts;
    TestEnvironment::writeFile(settings, QByteArray("[Settings]\ngtk-enable-animations=") + value + "\n");
    waitForPosts(before + 1);
    EXPECT_EQ(posts, before + 1) << value;
    EXPECT_EQ(IconMotion::shared().reducedMotion(), reduced) << value;
  }
  QFile::remove(settings);
  Notifications::shared().remove(token);
}

TEST_F(Motion, ModeIconFadesOnlyOnRealChanges) {
  ModeIconView view;
  view.resize(26, 26);
  using Icon = ModeIconView::Icon;
  view.show(Icon::mode(PanelMode::everything), true);
  EXPECT_EQ(view.fadeCount(), 0) << "the first icon never fades";
  view.show(Icon::mode(PanelMode::everything), true);
  EXPECT_EQ(view.fadeCount(), 0);
  view.show(Icon::symbol(QStringLiteral("filemenu.and.selection")), true);
  view.show(Icon::mode(PanelMode::everything), true);
  EXPECT_EQ(view.fadeCount(), 2) << "back from a navigation symbol counts as a change";
  view.show(Icon::mode(PanelMode::files), false);
  EXPECT_EQ(view.fadeCount(), 2) << "not animated";
  BrevaneSettings::shared().setAnimateIcons(false);
  view.show(Icon::mode(PanelMode::clipboard), true);
  EXPECT_EQ(view.fadeCount(), 2) << "icons switched off change instantly";
}

TEST_F(Motion, ModeIconShowsTheOrbOnlyInAskMode) {
  ModeIconView view;
  view.resize(26, 26);
  using Icon = ModeIconView::Icon;
  view.show(Icon::mode(PanelMode::ask), false);
  EXPECT_TRUE(view.orb()->isVisibleTo(&view));
  EXPECT_FALSE(view.imageShown());
  view.show(Icon::symbol(QStringLiteral("macwindow.on.rectangle")), false);
  EXPECT_FALSE(view.orb()->isVisibleTo(&view));
  EXPECT_TRUE(view.imageShown());
  const QList<QPair<Icon, QString>> names{{Icon::mode(PanelMode::everything), QStringLiteral("everything")},
                                          {Icon::mode(PanelMode::ask), QStringLiteral("thinking orb")},
                                          {Icon::mode(PanelMode::files), QStringLiteral("files")},
                                          {Icon::mode(PanelMode::clipboard), QStringLiteral("clipboard")},
                                          {Icon::symbol(QStringLiteral("x")), QStringLiteral("symbol x")}};
  for (const auto& [icon, name] : names) EXPECT_EQ(icon.name(), name);
}

TEST_F(Motion, AskOrbAnimatesOnlyInAVisibleWindow) {
  AskOrbView loose;
  EXPECT_FALSE(loose.isAnimating()) << "not in a window";
  loose.resize(0, 0);
  EXPECT_EQ(loose.displaySize(), 26) << "zero width still asks for a 26-point orb";

  QWidget window;
  auto* orb = new AskOrbView(&window);
  EXPECT_TRUE(orb->isAnimating());
  orb->hide();
  EXPECT_FALSE(orb->isAnimating());
  orb->show();
  IconMotion::shared().setReduceMotionOverride(true);
  EXPECT_FALSE(orb->isAnimating());
}

TEST(ModeArt, PicturesComeFromTheResources) {
  EXPECT_TRUE(ModeArt::image(QStringLiteral("mode-everything")).has_value());
  EXPECT_TRUE(ModeArt::image(QStringLiteral("mode-clipboard")).has_value());
  EXPECT_FALSE(ModeArt::image(QStringLiteral("mode-nothing")).has_value());
}
