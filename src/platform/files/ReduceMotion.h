#pragma once
// Whether the desktop asks programs to reduce motion: GNOME-style toolkits say so with
// "gtk-enable-animations=false" in their settings file, KDE with an animation speed factor of 0.
#include <functional>

namespace ReduceMotion {
bool systemPrefersReducedMotion();
// Calls `onChange` on the main thread whenever the desktop's preference changes (the settings
// files are watched from the first call on). Call it on the main thread.
void observe(std::function<void()> onChange);
}  // namespace ReduceMotion
