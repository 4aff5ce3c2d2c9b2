#pragma once
// The desktop portal's screen colour picker (org.freedesktop.portal.Screenshot.PickColor): the
// desktop shows its own sampler and hands back the colour the user clicked. Works on Wayland and
// on X11 desktops that run the portal.
#include <QColor>
#include <functional>
#include <optional>

namespace ColourPickerPortal {
enum class Ending { picked, cancelled, unavailable };
// Starts the portal's picker; `done` runs once on the main thread: `picked` with the colour,
// `cancelled` when the user backed out, `unavailable` when no portal offers a picker (the caller
// then opens a sampler of its own).
void pick(std::function<void(Ending, std::optional<QColor>)> done);
}  // namespace ColourPickerPortal
