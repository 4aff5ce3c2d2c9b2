/*
 * Keeps one process-wide guarded pointer to a menu bar, which reads as null once that menu is
 * destroyed.
 */
#include "platform/dbus/ApplicationMenu.h"

#include <QMenuBar>
#include <QPointer>

namespace {
QPointer<QMenuBar>& slot() {
  static QPointer<QMenuBar> menu;
  return menu;
}
}  // namespace

namespace ApplicationMenu {
QMenuBar* current() { return slot().data(); }
void set(QMenuBar* menu) { slot() = menu; }
}  // namespace ApplicationMenu
