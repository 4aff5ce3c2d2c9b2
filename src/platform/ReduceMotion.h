#pragma once
// Whether the desktop asks programs to reduce motion: GNOME-style toolkits say so with
// "gtk-enable-animations=false" in their settings file, KDE with an animation speed factor of 0.
namespace ReduceMotion {
bool systemPrefersReducedMotion();
}
