/*
 * Joins two sources of change, the desktop's preference and the "animateIcons" setting, into one
 * iconMotionDidChange notification. The values are read afresh at each question. The observers are
 * set up by the first call of shared(), so no change is passed on before that.
 */
#include "ui/IconMotion.h"

#include "foundation/BrevaneSettings.h"
#include "foundation/Notifications.h"
#include "platform/files/ReduceMotion.h"

namespace {
std::optional<bool> gSystemOverrideForTesting;

QEasingCurve bezier(qreal c1x, qreal c1y, qreal c2x, qreal c2y) {
  QEasingCurve curve(QEasingCurve::BezierSpline);
  // The curve runs from (0, 0) to (1, 1), with the arguments as its two control points.
  curve.addCubicBezierSegment(QPointF(c1x, c1y), QPointF(c2x, c2y), QPointF(1, 1));
  return curve;
}
}  // namespace

IconMotion& IconMotion::shared() {
  static IconMotion* motion = new IconMotion;
  return *motion;
}

IconMotion::IconMotion() {
  // The desktop's reduce-motion preference changed.
  ReduceMotion::observe([] { Notifications::shared().post(NotificationNames::iconMotionDidChange); });
  // Only a change of "animateIcons" can change motion among the settings.
  Notifications::shared().observe(
      NotificationNames::settingsDidChange,
      [](const QVariant& object) {
        if (object.toString() == u"animateIcons") Notifications::shared().post(NotificationNames::iconMotionDidChange);
      },
      Notifications::Delivery::main);
}

bool IconMotion::reducedMotion() const {
  // The first value that is set wins, even when it is false: an override of false allows motion
  // although the desktop asks for less.
  if (reduceMotionOverride_) return *reduceMotionOverride_;
  if (gSystemOverrideForTesting) return *gSystemOverrideForTesting;
  return ReduceMotion::systemPrefersReducedMotion();
}

bool IconMotion::animateIcons() const { return BrevaneSettings::shared().animateIcons(); }

// Starts at a slope of 1 / 0.23, over four times the even pace, and ends flat.
QEasingCurve IconMotion::easeOut() { return bezier(0.23, 1, 0.32, 1); }
QEasingCurve IconMotion::drawer() { return bezier(0.32, 0.72, 0, 1); }

void IconMotion::setSystemReduceMotionForTesting(std::optional<bool> value) { gSystemOverrideForTesting = value; }
