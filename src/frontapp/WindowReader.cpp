/*
 * Lists the windows of the given applications from two kinds of source: snapshots of the program's
 * own windows, carried in the target, and one shared reading of the desktop's client list,
 * filtered by process. Both pass through the same wait, deadline check and filter, then are sorted
 * together and renumbered. An application whose windows could not all be read in time is named in
 * `unanswered`, while the windows already read from it stay in the result.
 */
#include "frontapp/WindowReader.h"

#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <cmath>

#include "foundation/MainThread.h"
#include "platform/x11/DesktopWindows.h"

namespace WindowReader {
std::atomic<double>& delayForTesting() {
  static std::atomic<double> delay{0.0};
  return delay;
}

WindowReading read(const QList<Target>& targets, const QString& route, double limit) {
  return read(targets, route, limit, DesktopWindows::shared());
}

WindowReading read(const QList<Target>& targets, const QString& route, double limit, DesktopWindows& desktop) {
  QElapsedTimer clock;
  clock.start();
  const qint64 limitMs = qint64(std::llround(limit * 1000));
  // The clock started before the desktop was asked, so that time counts too. With a limit of 0.25
  // the reading may use 250 ms, and from 251 ms on each remaining target that has a window ends up
  // in `unanswered`.
  const auto pastDeadline = [&] { return clock.elapsed() > limitMs; };
  constexpr qint64 kNoPosition = std::numeric_limits<qint64>::max();

  // The desktop's windows are read once, front to back; a window's index is its position.
  bool needDesktop = false;
  for (const Target& t : targets) needDesktop = needDesktop || std::holds_alternative<DesktopSource>(t.source);
  // The desktop's connection belongs to the main thread.
  QList<DesktopWindowInfo> onScreen;
  if (needDesktop) {
    if (MainThread::isCurrent()) onScreen = desktop.clientWindows();
    else MainThread::sync([&] { onScreen = desktop.clientWindows(); });
  }

  WindowReading reading;
  reading.route = route;
  for (const Target& target : targets) {
    bool unanswered = false;
    const auto add = [&](const QString& title, bool minimized, bool switchable, qint64 order, WindowHandle handle) {
      if (!switchable) return;
      reading.windows.append({target.name, target.pid, title, minimized, target.hidden, order, std::move(handle),
                              target.bundlePath});
    };
    const auto waitAndCheck = [&] {
      const double delay = delayForTesting().load();
      if (delay > 0) QThread::usleep(qint64(delay * 1e6));
      if (pastDeadline()) unanswered = true;
      return !unanswered;
    };
    if (const auto* own = std::get_if<QList<std::shared_ptr<AppKitWindow>>>(&target.source)) {
      for (const std::shared_ptr<AppKitWindow>& window : *own) {
        if (!waitAndCheck()) break;
        add(window->title, window->minimized, window->minimized || window->standard, window->stacking,
            WindowHandle{0, window});
      }
    } else {
      for (qsizetype i = 0; i < onScreen.size(); ++i) {
        const DesktopWindowInfo& info = onScreen[i];
        if (info.pid != target.pid) continue;
        if (!waitAndCheck()) break;
        // A minimised window is not on screen: it has no position and follows those that do.
        add(info.title, info.minimized, info.minimized || info.standard, info.minimized ? kNoPosition : qint64(i),
            WindowHandle{info.id, nullptr});
      }
    }
    if (unanswered) reading.unanswered << target.name;
  }

  // Own windows bring their `stacking` and desktop windows their list index, compared as one
  // scale. Minimised desktop windows tie at kNoPosition, so name and title decide among them.
  std::stable_sort(reading.windows.begin(), reading.windows.end(), [](const SwitchableWindow& a, const SwitchableWindow& b) {
    if (a.order != b.order) return a.order < b.order;
    if (a.application != b.application) return a.application < b.application;
    return a.title < b.title;
  });
  // Positions may have gaps or the kNoPosition value until here; afterwards `order` equals the
  // index in the list.
  for (qsizetype i = 0; i < reading.windows.size(); ++i) reading.windows[i].order = i;
  std::sort(reading.unanswered.begin(), reading.unanswered.end());
  reading.milliseconds = clock.elapsed();
  return reading;
}
}  // namespace WindowReader
