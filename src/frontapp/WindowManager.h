#pragma once
// Window layouts: the geometry that turns a window's frame into the frame of a layout, and
// applying a layout to a real window (another application's through the desktop, or a window of
// this process under the control channel), with the frame it had remembered for "restore".
//
// Rectangles are in desktop coordinates: origin at the top-left corner of the desktop, y growing
// downwards, in whole pixels.
#include <QList>
#include <QRect>
#include <QRectF>
#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <variant>

#include "frontapp/WindowCommand.h"
#include "platform/x11/DesktopWindows.h"

struct WindowFailure {
  QString reason;
  bool operator==(const WindowFailure&) const = default;
};

// A frame, or why there is none.
using FrameResult = std::variant<QRect, WindowFailure>;

struct WindowCommandOutcome {
  enum class Kind { moved, permissionRequired, failed };
  Kind kind = Kind::failed;
  QRect frame;      // moved: where the window is now, read back
  QString message;  // permissionRequired, failed
};

class WindowManager {
 public:
  static WindowManager& shared();

  // ---- Geometry (pure: the displays are given) ----
  // The number taken to the nearest whole number, halves away from zero.
  static int round(double value);
  // The display that holds most of the frame; the main display (or the first) when it meets
  // none; nothing without displays.
  static std::optional<DesktopDisplay> screenHolding(const QRect& frame, const QList<DesktopDisplay>& displays);
  // The display's usable area in whole pixels; one row less when something occupies the bottom
  // of the display.
  static QRect visibleArea(const DesktopDisplay& display);
  // Left to right, then top to bottom.
  static QList<DesktopDisplay> orderedScreens(QList<DesktopDisplay> displays);
  static FrameResult targetFrame(WindowCommand command, const QRect& current, const QList<DesktopDisplay>& displays);
  // offset +1 is the next display, -1 the previous; the order wraps at both ends.
  static FrameResult frameOnAdjacentDisplay(const QRect& current, const DesktopDisplay& holding, int offset,
                                            const QList<DesktopDisplay>& displays);
  // x, y, width and height, each rounded, separated by single spaces.
  static QString numbers(const QRectF& rect);

  // ---- Applying ----
  // The layout on the focused window of the process; records `lastOutcome`.
  WindowCommandOutcome apply(WindowCommand command, qint64 pid);
  // The control channel's variant: the front application's focused window (under the control
  // channel only a window of this process); records nothing.
  WindowCommandOutcome apply(WindowCommand command);

  struct Snapshot {
    QString application;
    QRect frame;
    QRect visibleArea;
  };
  std::variant<Snapshot, WindowFailure> snapshot();
  // The usable areas of every display, in display order.
  QList<QRect> visibleAreas();
  // There is nothing to grant on this desktop: the first ask of a run is written to the trace
  // log so that a user who wonders why a layout did nothing can find the reason.
  void requestPermissionIfNeeded();
  // Whether other applications' windows can be moved from here.
  bool isTrusted() const;

  static const QString permissionSentence;

  std::map<qint64, QRect> previousFrames;
  bool hasRequestedPermission = false;
  bool permissionMissingForTesting = false;
  QString lastOutcome = QStringLiteral("nothing applied yet");

  // A window of this process that stands in for the front application under the control
  // channel (the navigation test host's front window), set by whoever owns such windows.
  struct OwnWindow {
    std::function<QRect()> frame;
    std::function<void(const QRect&)> setFrame;
  };
  std::function<std::optional<OwnWindow>()> ownFrontWindow;

  // The displays the geometry works on (the desktop's, unless a test sets others).
  std::function<QList<DesktopDisplay>()> displays;
  // The application's name for a process ("That app" when unknown).
  std::function<QString(qint64 pid)> applicationName;

 private:
  WindowManager();
  // Per process, the frame the last layout asked for and the one the window took.
  struct Placed {
    QRect asked;
    QRect took;
  };
  std::map<qint64, Placed> lastPlaced_;
  WindowCommandOutcome place(WindowCommand command, qint64 pid, const std::optional<QRect>& current,
                             const std::function<void(const QRect&)>& write, const std::function<std::optional<QRect>()>& read);
  WindowCommandOutcome placeOnOwnWindow(WindowCommand command, qint64 pid);
};
