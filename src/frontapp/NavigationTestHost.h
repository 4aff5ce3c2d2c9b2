#pragma once
// The navigation test host: a fake menu bar put in place of the program's main menu, and
// invisible windows of this process that never take the keyboard, standing in for the front
// application's menus and windows under the control channel, so that menu search, window
// switching and window layouts driven through the channel act on something of our own. Every
// press of a fake menu command is recorded.
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <memory>

#include "frontapp/WindowReader.h"

class QMenu;
class QMenuBar;

// A window that never becomes the active (key) window.
class NeverKeyWindow final : public QWidget {
 public:
  explicit NeverKeyWindow(const QString& title);
};

class NavigationTestHost {
 public:
  static NavigationTestHost* existing();
  // Made on first use; lives until the process ends.
  static NavigationTestHost& ensure();

  static const QStringList windowTitles;

  const QList<NeverKeyWindow*>& windows() const { return windows_; }
  // The host window nearest the front, or nullptr when none is on screen.
  NeverKeyWindow* frontWindow() const;
  // Brings a host window to the front of the host's stacking order.
  void orderFront(NeverKeyWindow* window);
  // The same for a window known only as an object; false when it is not a host window.
  bool orderFront(QObject* window);
  // A window's position from the front (0 = frontmost), or the largest 64-bit value when it is
  // not on screen.
  qint64 stacking(const NeverKeyWindow* window) const;

  // The windows as the window lister reads this process's own windows, in creation order.
  QList<std::shared_ptr<AppKitWindow>> snapshot() const;

  // The host's report: menus, windows, the front window, key and alpha state, presses.
  QString describe() const;

  // Puts the second fake menu bar (a word processor's) in place of the first.
  void usePagesMenu();

  // The menu path of every fake command pressed, oldest first.
  QStringList pressed;

 private:
  NavigationTestHost();
  std::unique_ptr<QMenuBar> buildFirstMenu();
  std::unique_ptr<QMenuBar> buildPagesMenu();
  // A command that records its menu path when pressed.
  void addCommand(QMenu* menu, const QStringList& path, const QString& title, const QKeySequence& key,
                  bool enabled = true);
  void install(std::unique_ptr<QMenuBar> menu);

  QList<NeverKeyWindow*> windows_;
  QList<NeverKeyWindow*> frontToBack_;
  QList<std::shared_ptr<QMenuBar>> menus_;  // every fake menu bar made, kept for the process
};
