#pragma once
// The program's main menu, in place of an application's menu bar: the menus whose commands the
// program offers for its own process. The shell installs one at launch; the navigation test host
// replaces it with its fake menus. Main thread only.
class QMenuBar;

namespace ApplicationMenu {
// The menu now in place, or nullptr when there is none (or it was destroyed).
QMenuBar* current();
// Puts a menu in place; the caller keeps ownership.
void set(QMenuBar* menu);
}  // namespace ApplicationMenu
