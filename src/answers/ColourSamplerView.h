#pragma once
// Our own screen colour sampler for X11 desktops without the portal's picker: the screens are
// frozen as they were, a magnifying loupe follows the pointer with the colour's hex text below
// it, a click picks the colour under the pointer and Escape (or the right button) cancels.
#include <QColor>
#include <functional>
#include <optional>

namespace ColourSamplerView {
// Opens a sampler window on every screen; `done` runs once on the main thread.
void open(std::function<void(std::optional<QColor>)> done);
}  // namespace ColourSamplerView
