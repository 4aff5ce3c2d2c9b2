#pragma once
// Other applications' windows as the window layouts need them: which window of a process is in
// front, its frame as the user sees it (title bar and borders included), moving and resizing it,
// and the displays with the area each leaves for windows. Rectangles are in desktop coordinates:
// origin at the top-left corner of the desktop, y growing downwards.
//
// - X11: the EWMH hints of the window manager (_NET_ACTIVE_WINDOW, _NET_CLIENT_LIST_STACKING,
//   _NET_WM_PID, _NET_FRAME_EXTENTS, _NET_MOVERESIZE_WINDOW, _NET_WORKAREA), a configure request
//   where the window manager lacks the move hint, and the monitors of RandR.
// - Without a desktop (headless runs, the control channel, no display): no other application's
//   window is reachable, and the displays are the program's own screens.
#include <QByteArray>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

struct DesktopDisplay {
  QRect frame;         // the whole display
  QRect visibleFrame;  // without the panels, docks and bars that reserve room at its edges
  bool main = false;   // the primary display
  bool operator==(const DesktopDisplay&) const = default;
};

// One client window of the desktop.
struct DesktopWindowInfo {
  quint64 id = 0;
  qint64 pid = 0;      // 0 when the window does not say
  QString title;
  bool minimized = false;
  bool standard = false;  // a normal, dialog or utility window (not a dock, menu or tooltip)
};

class DesktopWindows {
 public:
  static DesktopWindows& shared();
  static void setSharedForTesting(std::unique_ptr<DesktopWindows> service);
  // nullptr when the display cannot be reached.
  static std::unique_ptr<DesktopWindows> makeX11(const QByteArray& displayName);

  virtual ~DesktopWindows() = default;
  // Whether other applications' windows can be moved from here at all.
  virtual bool canMoveWindows() const = 0;
  // The window of the process that has the focus (or, when another application has it, the
  // process's topmost standard window); 0 when the process has none.
  virtual quint64 focusedWindow(qint64 pid) = 0;
  // The process of the topmost standard window that is not this program's; 0 when none.
  virtual qint64 frontApplicationPid() = 0;
  virtual std::optional<QRect> frame(quint64 window) = 0;
  // Asks for the frame and gives the window manager a moment to carry it out.
  virtual void setFrame(quint64 window, const QRect& frame) = 0;
  // The displays in the system's order; empty when there are none.
  virtual QList<DesktopDisplay> displays() = 0;
  // The window's class (WM_CLASS), empty when unknown.
  virtual QString windowClass(quint64 window) = 0;
  // The names a desktop entry of the window's application may go by: the application id the
  // toolkit gives (_GTK_APPLICATION_ID, _KDE_NET_WM_DESKTOP_FILE), then the class and instance of
  // WM_CLASS; empty when unknown.
  virtual QStringList applicationNames(quint64 window);
  // Every client window, front to back.
  virtual QList<DesktopWindowInfo> clientWindows() = 0;
  // Calls `done` once, on the main thread, when the window manager has let go of the window (a
  // window of ours just hidden or destroyed): its frame is off the screen and what lay under it is
  // uncovered. At once where nobody manages windows, and after `budgetMs` at the latest.
  virtual void whenUnmanaged(quint64 window, int budgetMs, std::function<void()> done);
  // Brings the window forward with the keyboard, switching to its desktop first when it is on
  // another one and showing it again when it is minimised. An accessibility error code
  // (`AXError`): success, or why not.
  virtual int32_t raise(quint64 window);

  // The program's own screens as displays (what Qt reports).
  static QList<DesktopDisplay> ownScreens();
};
