#pragma once
// Other applications' accessibility trees through the desktop's AT-SPI bus (over D-Bus): the
// application of a process, its menu bar, menus and menu items, their names, states and key
// bindings, and pressing an item.
#include <QDBusConnection>
#include <QKeySequence>
#include <QString>
#include <optional>

#include "platform/dbus/Accessibility.h"

namespace AtspiBus {
// Whether the session offers an accessibility bus (asked once).
bool available();
// Whether toolkit accessibility is switched on for the session (the bus's IsEnabled).
bool enabled();
// Switches toolkit accessibility on for the session.
void enable();
// The accessibility bus itself, for listeners of its events; nothing when the session has none.
std::optional<QDBusConnection> connection();
// The application element of the process, or nothing when it is not on the bus.
std::optional<AXElement> application(int32_t pid);
// A key binding as the toolkits write it ("<Control><Shift>n", "Ctrl+Shift+N", or the three
// parts "mnemonic;path;accelerator"); nothing when it names no key.
std::optional<QKeySequence> parseKeyBinding(const QString& text);
}  // namespace AtspiBus
