#include "settings/SpotlightShortcut.h"

#include <QByteArray>

#include "foundation/HotKeySpec.h"
#include "platform/x11/GlobalHotKeys.h"

namespace SpotlightShortcut {
bool holdsCommandSpace() {
  const QByteArray forced = qgetenv("BREVANE_SPOTLIGHT_SHORTCUT");
  if (forced == "on") return true;
  if (forced == "off") return false;
  return GlobalHotKeys::shared().heldByAnotherProgram(49, HotKeySpec::command).value_or(true);
}
}  // namespace SpotlightShortcut
