/*
 * Asks the desktop portal for a screen colour and turns its answer into one call of the callback.
 * No portal gives unavailable; a refusal or an unusable colour gives cancelled.
 */
#include "platform/dbus/ColourPickerPortal.h"

#include <QDBusArgument>

#include "platform/dbus/PortalRequest.h"

namespace ColourPickerPortal {
void pick(std::function<void(Ending, std::optional<QColor>)> done) {
  PortalRequest::call(QStringLiteral("org.freedesktop.portal.Screenshot"), QStringLiteral("PickColor"), {QString()}, {},
                      [done = std::move(done)](const PortalRequest::Answer& answer) {
    if (answer.kind == PortalRequest::Answer::Kind::unavailable) {
      done(Ending::unavailable, std::nullopt);
      return;
    }
    if (answer.code != 0) {
      done(Ending::cancelled, std::nullopt);
      return;
    }
    // "color" is three doubles, red, green and blue from 0 to 1, in sRGB.
    const QDBusArgument argument = answer.results.value(QStringLiteral("color")).value<QDBusArgument>();
    // -1 lies outside the valid range, so a component the answer did not fill fails the check
    // below instead of passing as black.
    double rgb[3] = {-1, -1, -1};
    // Reads rather than writes because the argument is const.
    argument.beginStructure();
    for (double& component : rgb) argument >> component;
    argument.endStructure();
    for (const double component : rgb) {
      if (component < 0 || component > 1) {
        done(Ending::cancelled, std::nullopt);
        return;
      }
    }
    done(Ending::picked, QColor::fromRgbF(float(rgb[0]), float(rgb[1]), float(rgb[2])));
  });
}
}  // namespace ColourPickerPortal
