#pragma once
// The program's own windows as the updater's quiet-moment rule sees them, and the watch on
// the user's activity inside the program.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

namespace AppWindows {
struct Window {
  QPointer<QObject> object;
  QString title;
  QString className;
};
// Every top-level window of the program that is visible now (the tray icon's own window aside),
// in stacking-independent order.
QList<Window> visible();
// Calls `activity` on the main thread for every key press, mouse-button press and scroll the
// program receives, and whenever one of its windows becomes active, stops being active or is
// about to close. Installed once; later calls do nothing and answer false.
bool watchActivity(std::function<void()> activity);
}  // namespace AppWindows
