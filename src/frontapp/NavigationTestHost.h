#pragma once
// The navigation test host: invisible windows of this process that never take the keyboard,
// standing in for the front application's windows under the control channel, so that window
// layouts and window switching driven through the channel act on something of our own.
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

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
  // A window's position from the front (0 = frontmost), or the largest 64-bit value when it is
  // not on screen.
  qint64 stacking(const NeverKeyWindow* window) const;

  // The host's report: menus, windows, the front window, key and alpha state, presses.
  QString describe() const;

  QStringList pressed;
  // The top-level titles of the menu bar that stands in for the front application's, empty
  // while there is none.
  QStringList menuTitles;

 private:
  NavigationTestHost();
  QList<NeverKeyWindow*> windows_;
  QList<NeverKeyWindow*> frontToBack_;
};
