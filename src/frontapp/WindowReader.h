#pragma once
// The window lister: the switchable windows of a list of applications, front to back, within a
// time limit. Other applications' windows come from the desktop (the window manager's client
// list); the program's own windows from snapshots the caller takes on the main thread.
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <atomic>
#include <limits>
#include <memory>
#include <optional>
#include <variant>

class DesktopWindows;

// A snapshot of one of the program's own windows.
struct AppKitWindow {
  QString title;
  bool minimized = false;
  bool standard = false;  // has a title bar
  qint64 stacking = std::numeric_limits<qint64>::max();
  QPointer<QObject> window;
};

// How a listed window is reached: a desktop window, or one of the program's own.
struct WindowHandle {
  quint64 desktopWindow = 0;
  std::shared_ptr<AppKitWindow> appKit;
};

struct SwitchableWindow {
  QString application;
  qint64 pid = 0;
  QString title;
  bool minimized = false;
  bool applicationHidden = false;
  qint64 order = 0;
  WindowHandle handle;
  std::optional<QString> bundlePath;
};

struct WindowReading {
  QList<SwitchableWindow> windows;
  QStringList unanswered;
  std::optional<QString> problem;
  QString route = QStringLiteral("none");
  qint64 milliseconds = 0;
};

namespace WindowReader {
// The process's windows on the desktop.
struct DesktopSource {};
using Source = std::variant<DesktopSource, QList<std::shared_ptr<AppKitWindow>>>;

struct Target {
  qint64 pid = 0;
  QString name;
  bool hidden = false;
  std::optional<QString> bundlePath;
  Source source;
};

// Seconds slept before each window is read; only the control channel sets it.
std::atomic<double>& delayForTesting();

// Blocking; windows ordered front to back, then by application and title, numbered 0, 1, 2, ...
WindowReading read(const QList<Target>& targets, const QString& route, double limit);
WindowReading read(const QList<Target>& targets, const QString& route, double limit, DesktopWindows& desktop);
}  // namespace WindowReader
