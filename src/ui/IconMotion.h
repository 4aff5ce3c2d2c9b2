#pragma once
// The program-wide motion rule every animated icon obeys: icons move only while the setting
// "animateIcons" is on and motion is not reduced (by the override, else by the desktop).
#include <QEasingCurve>
#include <optional>

class IconMotion {
 public:
  static IconMotion& shared();

  std::optional<bool> reduceMotionOverride() const { return reduceMotionOverride_; }
  // Stores the override; the caller posts the change notification.
  void setReduceMotionOverride(std::optional<bool> value) { reduceMotionOverride_ = value; }

  // The override when set, else the desktop's preference.
  bool reducedMotion() const;
  bool animateIcons() const;
  bool iconsMayMove() const { return animateIcons() && !reducedMotion(); }

  static QEasingCurve easeOut();
  static QEasingCurve drawer();

  // Tests stand in for the desktop's preference.
  static void setSystemReduceMotionForTesting(std::optional<bool> value);

 private:
  IconMotion();
  std::optional<bool> reduceMotionOverride_;
};
