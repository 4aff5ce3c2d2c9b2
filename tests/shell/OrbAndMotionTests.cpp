#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <cmath>

#include "ui/ThinkingOrb.h"
#include "foundation/BrevaneSettings.h"
#include "foundation/Notifications.h"
#include "ui/IconMotion.h"
#include "shell/ModeIconView.h"
#include "support/TestEnvironment.h"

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
