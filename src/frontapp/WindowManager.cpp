/*
 * Works out the frame a layout asks for, moves the window there and reads back the frame it really
 * took. Both apply() overloads pick a window and pass place() a pair of functions to write and
 * read its frame, so own and foreign windows go through the same steps. place() gets its target
 * from targetFrame(), or from the remembered frame for "restore". The remembered frames are keyed
 * by process id, so the windows of one process share one entry.
 */
#include "frontapp/WindowManager.h"

#include <QCoreApplication>
#include <algorithm>
#include <cmath>

#include "foundation/BrevaneLog.h"
#include "foundation/Testing.h"
#include "frontapp/WorkingApplication.h"
#include "updates/UsageData.h"

const QString WindowManager::permissionSentence = QStringLiteral(
    "Brevane needs access to the window system to move and resize windows. Linux lets one application change "
    "another application's windows only in an X11 session (or through XWayland) with a window manager. Brevane "
    "uses this access for nothing else.");

namespace {
qint64 ownPid() { return QCoreApplication::applicationPid(); }

// The edge just past the rectangle. QRect::right() and bottom() give the last pixel inside
// instead: for x 0 and width 100 this returns 100, right() 99.
int rightOf(const QRect& r) { return r.x() + r.width(); }
int bottomOf(const QRect& r) { return r.y() + r.height(); }

// The shared area in pixels, zero when the rectangles only touch. One factor is widened first so
// that the product is computed in 64 bits.
qint64 overlap(const QRect& a, const QRect& b) {
  const int w = std::min(rightOf(a), rightOf(b)) - std::max(a.x(), b.x());
  const int h = std::min(bottomOf(a), bottomOf(b)) - std::max(a.y(), b.y());
  return w > 0 && h > 0 ? qint64(w) * h : 0;
}

// One side of a frame moved back inside [low, high) where it sticks out, the low edge first.
int keptInside(int start, int length, int low, int high) { return std::max(low, std::min(start, high - length)); }
}  // namespace

WindowManager& WindowManager::shared() {
  static WindowManager manager;
  return manager;
}

// Both sources are function members and can be replaced; these are the defaults. The name is known
// only for the process WorkingApplication currently holds, so another id gets the general wording.
WindowManager::WindowManager() {
  displays = [] { return DesktopWindows::shared().displays(); };
  applicationName = [](qint64 pid) {
    const WorkingApplication& working = WorkingApplication::shared();
    return working.pid == pid && !working.name.isEmpty() ? working.name : QStringLiteral("That app");
  };
}

// Halves go away from zero: 683.5 becomes 684 and -0.5 becomes -1.
int WindowManager::round(double value) { return int(std::round(value)); }

// The display sharing the largest area with the frame wins, and on a tie the earlier one in the
// list. A frame that touches no display falls to the main display, or to the first if none is
// marked main. Only an empty list gives nothing.
std::optional<DesktopDisplay> WindowManager::screenHolding(const QRect& frame, const QList<DesktopDisplay>& displays) {
  if (displays.isEmpty()) return std::nullopt;
  qint64 best = 0;
  std::optional<DesktopDisplay> winner;
  for (const DesktopDisplay& d : displays) {
    const qint64 area = overlap(d.frame, frame);
    if (area > best) {
      best = area;
      winner = d;
    }
  }
  if (winner) return winner;
  for (const DesktopDisplay& d : displays)
    if (d.main) return d;
  return displays.first();
}

// With a display 1080 high whose visible part runs from 0 to 1040, the result is 1039 high;
// without a bottom bar the full visible height is kept.
QRect WindowManager::visibleArea(const DesktopDisplay& display) {
  const QRect& v = display.visibleFrame;
  int height = bottomOf(v) - v.y();
  // A bar along the bottom edge: keep the window's lowest row clear of it.
  if (bottomOf(display.frame) > bottomOf(v)) height -= 1;
  return QRect(v.x(), v.y(), rightOf(v) - v.x(), height);
}

// From left to right, and from top to bottom where the left edges are equal. The sort is stable,
// so displays with the same origin keep their given order. The list is taken by value and the
// caller's stays as it was.
QList<DesktopDisplay> WindowManager::orderedScreens(QList<DesktopDisplay> displays) {
  std::stable_sort(displays.begin(), displays.end(), [](const DesktopDisplay& a, const DesktopDisplay& b) {
    if (a.frame.x() != b.frame.x()) return a.frame.x() < b.frame.x();
    return a.frame.y() < b.frame.y();
  });
  return displays;
}

FrameResult WindowManager::targetFrame(WindowCommand command, const QRect& current, const QList<DesktopDisplay>& displays) {
  const std::optional<DesktopDisplay> holding = screenHolding(current, displays);
  if (!holding) return WindowFailure{QStringLiteral("no display holds the frontmost window")};
  if (command == WindowCommand::nextDisplay) return frameOnAdjacentDisplay(current, *holding, +1, displays);
  if (command == WindowCommand::previousDisplay) return frameOnAdjacentDisplay(current, *holding, -1, displays);
  // place() answers "restore" itself, because the frame to go back to is in its remembered state
  // and cannot be worked out from the arguments here.
  if (command == WindowCommand::restore)
    return WindowFailure{WindowCommands::rawValue(command) + QStringLiteral(" is handled before this point")};

  const QRect v = visibleArea(*holding);
  const int vx = v.x(), vy = v.y(), vw = v.width(), vh = v.height();
  // For a usable width of 1366 these give a half of 683, a third of 455 and two thirds of 911.
  const int hw = round(vw / 2.0), hh = round(vh / 2.0), t = round(vw / 3.0), tt = round(2.0 * vw / 3.0);
  switch (command) {
    case WindowCommand::leftHalf: return QRect(vx, vy, hw, vh);
    // Right and bottom layouts are measured back from the far edge, so they end exactly there
    // whatever the rounding. At width 1367 both halves are 684 wide and overlap by one pixel
    // instead of leaving a gap.
    case WindowCommand::rightHalf: return QRect(vx + vw - hw, vy, hw, vh);
    case WindowCommand::topHalf: return QRect(vx, vy, vw, hh);
    case WindowCommand::bottomHalf: return QRect(vx, vy + vh - hh, vw, hh);
    case WindowCommand::topLeftQuarter: return QRect(vx, vy, hw, hh);
    case WindowCommand::topRightQuarter: return QRect(vx + vw - hw, vy, hw, hh);
    case WindowCommand::bottomLeftQuarter: return QRect(vx, vy + vh - hh, hw, hh);
    case WindowCommand::bottomRightQuarter: return QRect(vx + vw - hw, vy + vh - hh, hw, hh);
    case WindowCommand::leftThird: return QRect(vx, vy, t, vh);
    case WindowCommand::centreThird: return QRect(vx + t, vy, t, vh);
    case WindowCommand::rightThird: return QRect(vx + vw - t, vy, t, vh);
    case WindowCommand::firstTwoThirds: return QRect(vx, vy, tt, vh);
    case WindowCommand::lastTwoThirds: return QRect(vx + vw - tt, vy, tt, vh);
    case WindowCommand::maximize: return QRect(vx, vy, vw, vh);
    case WindowCommand::centre:
      // The size stays and only the position changes: a window 600 wide in an area 1000 wide
      // starts 200 from its left edge.
      return QRect(vx + round((vw - current.width()) / 2.0), vy + round((vh - current.height()) / 2.0), current.width(),
                   current.height());
    case WindowCommand::restore:
    case WindowCommand::nextDisplay:
    case WindowCommand::previousDisplay: break;
  }
  // Every enum value has returned by now; this gives a result for a value outside the enum.
  return WindowFailure{QStringLiteral("no display holds the frontmost window")};
}

// Position and size keep their proportions to the usable area. A window at (480, 270) of 960 by
// 540 in an area of 1920 by 1080 at the origin goes to (2240, 180) with 640 by 360 when the next
// area is 1280 by 720 at (1920, 0).
FrameResult WindowManager::frameOnAdjacentDisplay(const QRect& current, const DesktopDisplay& holding, int offset,
                                                  const QList<DesktopDisplay>& displays) {
  const QList<DesktopDisplay> ordered = orderedScreens(displays);
  const qsizetype n = ordered.size();
  if (n < 2) return WindowFailure{QStringLiteral("only one display is connected")};
  const qsizetype i = ordered.indexOf(holding);
  if (i < 0) return WindowFailure{QStringLiteral("no display holds the frontmost window")};
  // The order wraps around at both ends. In C++ the remainder of a negative number is negative,
  // hence the added n: from index 0 of 3 displays, one step back gives -1, then 2, the last
  // display.
  const DesktopDisplay& target = ordered[((i + offset) % n + n) % n];
  const QRect s = visibleArea(holding);
  const QRect d = visibleArea(target);
  const int width = std::min(d.width(), round(double(current.width()) / s.width() * d.width()));
  const int height = std::min(d.height(), round(double(current.height()) / s.height() * d.height()));
  int x = d.x() + round(double(current.x() - s.x()) / s.width() * d.width());
  int y = d.y() + round(double(current.y() - s.y()) / s.height() * d.height());
  // Pulls the right and bottom edges back inside. Width and height were limited to the area
  // before, so this does not push the left or top edge out of it.
  x = std::min(x, rightOf(d) - width);
  y = std::min(y, bottomOf(d) - height);
  return QRect(x, y, width, height);
}

QString WindowManager::numbers(const QRectF& rect) {
  return QStringLiteral("%1 %2 %3 %4")
      .arg(round(rect.x()))
      .arg(round(rect.y()))
      .arg(round(rect.width()))
      .arg(round(rect.height()));
}

bool WindowManager::isTrusted() const { return DesktopWindows::shared().canMoveWindows(); }

void WindowManager::requestPermissionIfNeeded() {
  // The flag keeps repeated calls from asking again while access is still missing.
  if (isTrusted() || hasRequestedPermission) return;
  hasRequestedPermission = true;
  BrevaneLog::trace(QStringLiteral("window: asking for the Accessibility permission"));
}

// The order matters: find the target, remember the current frame, write, read back, correct a
// window that came out too large, and record the result. A failure before the write leaves both
// remembered maps unchanged.
WindowCommandOutcome WindowManager::place(WindowCommand command, qint64 pid, const std::optional<QRect>& current,
                                          const std::function<void(const QRect&)>& write,
                                          const std::function<std::optional<QRect>()>& read) {
  using Kind = WindowCommandOutcome::Kind;
  const QString unreadable = QStringLiteral("could not read the frame of the frontmost window");
  if (!current) return {Kind::failed, {}, unreadable};
  QRect target;
  if (command == WindowCommand::restore) {
    const auto it = previousFrames.find(pid);
    if (it == previousFrames.end())
      return {Kind::failed, {}, QStringLiteral("this window has not been moved yet, so there is nothing to restore")};
    // Copied out here, because the entry is overwritten with the current frame before the target
    // is written.
    target = it->second;
  } else {
    // A window still where the last layout put it, but larger than that layout asked (it keeps a
    // minimum size), moves to another display as the frame asked: scaled from the size it took,
    // it would grow with every move there and back.
    QRect basis = *current;
    // Only an exact match with the frame the window took counts. Once it has been moved or resized
    // since, even by a pixel, its current frame is the basis.
    const auto placed = lastPlaced_.find(pid);
    if ((command == WindowCommand::nextDisplay || command == WindowCommand::previousDisplay) &&
        placed != lastPlaced_.end() && placed->second.took == *current)
      basis = placed->second.asked;
    const FrameResult result = targetFrame(command, basis, displays());
    if (const auto* failure = std::get_if<WindowFailure>(&result)) return {Kind::failed, {}, failure->reason};
    target = std::get<QRect>(result);
  }
  // Remembered before the window is touched, for "restore" too: a second "restore" goes back to
  // where the first one took the window from.
  previousFrames[pid] = *current;
  write(target);
  // The window need not take the frame it was asked to take, so the steps below go by what is read
  // back.
  std::optional<QRect> now = read();
  // The move has been requested by now: previousFrames already has the earlier frame for
  // "restore", while lastPlaced_ keeps its old entry.
  if (!now) return {Kind::failed, {}, unreadable};
  // A window that took more room than asked is placed by the frame it took: kept inside the
  // usable area of the display the target is on, as far as it fits.
  if (now->width() > target.width() || now->height() > target.height()) {
    if (const std::optional<DesktopDisplay> display = screenHolding(target, displays())) {
      const QRect area = visibleArea(*display);
      // If the right half asks for x 960 and width 960 in an area 1920 wide and the window takes
      // 1100, it moves to x 820 so that it ends at 1920. A window larger than the area is set
      // against the left or top edge.
      const QRect inside(keptInside(now->x(), now->width(), area.x(), rightOf(area)),
                         keptInside(now->y(), now->height(), area.y(), bottomOf(area)), now->width(), now->height());
      if (inside != *now) {
        write(inside);
        now = read();
        if (!now) return {Kind::failed, {}, unreadable};
      }
    }
  }
  // Keeps the target as asked beside the final frame, after a correction if there was one; the
  // next move to another display compares against the latter.
  lastPlaced_[pid] = {target, *now};
  BrevaneLog::trace(QStringLiteral("window: %1 put %2 at (%3, %4, %5, %6)")
                        .arg(WindowCommands::rawValue(command))
                        .arg(pid)
                        .arg(now->x())
                        .arg(now->y())
                        .arg(now->width())
                        .arg(now->height()));
  return {Kind::moved, *now, {}};
}

WindowCommandOutcome WindowManager::placeOnOwnWindow(WindowCommand command, qint64 pid) {
  const std::optional<OwnWindow> own = ownFrontWindow ? ownFrontWindow() : std::nullopt;
  // Fails when no source for an own window is set, when it has none to offer, or when the control
  // channel is off.
  if (!own || !Testing::controlEnabled())
    return {WindowCommandOutcome::Kind::failed, {}, QStringLiteral("this process has no window to move")};
  return place(command, pid, own->frame(), own->setFrame, [&] { return std::optional<QRect>(own->frame()); });
}

// The first case that applies decides, and the process id is checked before the desktop is asked
// about its windows. Every path ends in the switch below, so lastOutcome describes the latest
// call, failed ones included.
WindowCommandOutcome WindowManager::apply(WindowCommand command, qint64 pid) {
  using Kind = WindowCommandOutcome::Kind;
  WindowCommandOutcome outcome;
  WorkingApplication& working = WorkingApplication::shared();
  if (permissionMissingForTesting && Testing::controlEnabled()) {
    outcome = {Kind::permissionRequired, {}, permissionSentence};
  } else if (pid == ownPid()) {
    outcome = placeOnOwnWindow(command, pid);
  } else if (pid == 0) {
    outcome = {Kind::failed, {}, QStringLiteral("No other app was in front when Brevane opened")};
  } else if (!working.permits(pid, QStringLiteral("moving a window"))) {
    outcome = {Kind::failed, {}, working.lastRefusal};
  } else {
    // Counts each permitted attempt, also when access turns out to be missing or no window is
    // found.
    ++working.callsToOtherProcesses;
    DesktopWindows& desktop = DesktopWindows::shared();
    if (!isTrusted()) {
      outcome = {Kind::permissionRequired, {}, permissionSentence};
    } else if (const quint64 window = desktop.focusedWindow(pid); !window) {
      outcome = {Kind::failed, {}, applicationName(pid) + QStringLiteral(" has no window that can be moved")};
    } else {
      // The functions capture local variables by reference, which holds because place() calls them
      // only before it returns and does not store them.
      outcome = place(
          command, pid, desktop.frame(window), [&](const QRect& frame) { desktop.setFrame(window, frame); },
          [&] { return desktop.frame(window); });
    }
  }
  const QString raw = WindowCommands::rawValue(command);
  switch (outcome.kind) {
    case Kind::moved:
      lastOutcome = raw + QStringLiteral(" put the window of process %1 at ").arg(pid) + numbers(outcome.frame);
      // Only a window that was really moved counts as use.
      UsageData::shared().record(UsageData::Event::windowCommand);
      break;
    case Kind::permissionRequired: lastOutcome = raw + QStringLiteral(" needs the Accessibility permission"); break;
    case Kind::failed: lastOutcome = raw + QStringLiteral(" failed: ") + outcome.message; break;
  }
  return outcome;
}

// Finds the front application itself instead of being given a process id, and asks for permission
// on its own. Unlike the other overload it leaves lastOutcome alone and records no usage.
WindowCommandOutcome WindowManager::apply(WindowCommand command) {
  using Kind = WindowCommandOutcome::Kind;
  // Under the control channel nothing but this process's own windows is ever moved.
  if (Testing::controlEnabled()) return placeOnOwnWindow(command, ownPid());
  if (!isTrusted()) {
    requestPermissionIfNeeded();
    return {Kind::permissionRequired, {}, permissionSentence};
  }
  DesktopWindows& desktop = DesktopWindows::shared();
  const qint64 pid = desktop.frontApplicationPid();
  if (!pid) return {Kind::failed, {}, QStringLiteral("no other application has a window in front")};
  const quint64 window = desktop.focusedWindow(pid);
  if (!window) return {Kind::failed, {}, QStringLiteral("the frontmost application has no window that can be moved")};
  return place(
      command, pid, desktop.frame(window), [&](const QRect& frame) { desktop.setFrame(window, frame); },
      [&] { return desktop.frame(window); });
}

// Makes the same checks in the same order as apply() without a process id, but moves nothing. The
// area returned is that of the display holding most of the window.
std::variant<WindowManager::Snapshot, WindowFailure> WindowManager::snapshot() {
  if (!isTrusted()) return WindowFailure{permissionSentence};
  DesktopWindows& desktop = DesktopWindows::shared();
  const qint64 pid = desktop.frontApplicationPid();
  if (!pid) return WindowFailure{QStringLiteral("no other application has a window in front")};
  const quint64 window = desktop.focusedWindow(pid);
  if (!window) return WindowFailure{QStringLiteral("the frontmost application has no window that can be moved")};
  const std::optional<QRect> frame = desktop.frame(window);
  if (!frame) return WindowFailure{QStringLiteral("could not read the frame of the frontmost window")};
  const std::optional<DesktopDisplay> display = screenHolding(*frame, displays());
  if (!display) return WindowFailure{QStringLiteral("no display holds the frontmost window")};
  QString name = desktop.windowClass(window);
  // The window class serves as the name; the fallback keeps it from being empty.
  if (name.isEmpty()) name = QStringLiteral("unknown");
  return Snapshot{name, *frame, visibleArea(*display)};
}

QList<QRect> WindowManager::visibleAreas() {
  QList<QRect> out;
  // The same order that the next and previous display commands step through.
  for (const DesktopDisplay& d : orderedScreens(displays())) out << visibleArea(d);
  return out;
}
