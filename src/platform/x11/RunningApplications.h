#pragma once
// The applications of the desktop as the launcher needs them: which one is in front, activating
// one again, whether one is still running, and news of every activation.
//
// - X11: the window manager's active window (_NET_ACTIVE_WINDOW) with its process and class;
//   activation asks the window manager (or, without one, sets the input focus).
// - Simulated (headless runs, the control channel, no display): nothing on the desktop is read
//   or activated; the front application is whatever a test set, and every activation is recorded.
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

struct RunningApplication {
  qint64 processIdentifier = 0;
  // The desktop-file identifier the window names, else its window class ("org.gnome.Nautilus",
  // "firefox"); empty when the window says neither.
  QString bundleIdentifier;
  QString localizedName;
  // The window that was active, so that activation returns to that very window.
  quint64 window = 0;

  bool operator==(const RunningApplication&) const = default;
};

class RunningApplications {
 public:
  using ActivationHandler = std::function<void(const RunningApplication&)>;

  static RunningApplications& shared();
  static void setSharedForTesting(std::unique_ptr<RunningApplications> service);
  static std::unique_ptr<RunningApplications> makeSimulated();
  // nullptr when the display cannot be reached.
  static std::unique_ptr<RunningApplications> makeX11(const QByteArray& displayName);

  virtual ~RunningApplications() = default;

  virtual std::optional<RunningApplication> frontmostApplication() = 0;
  // Brings the application's window to the front with the keyboard; false when it could not.
  virtual bool activate(const RunningApplication& application) = 0;
  virtual bool isTerminated(const RunningApplication& application) = 0;
  // Whether this process holds the keyboard focus (one of its windows, or no window at all
  // after one of its windows went away).
  virtual bool thisProcessIsActive() = 0;
  // Gives the focus away to whatever window the desktop would choose next.
  virtual void hideThisProcess() = 0;
  // Whether an application is still starting up. X11 has no such state to read, so only the
  // simulated service can say yes.
  virtual bool anyApplicationLaunching() { return false; }
  virtual bool isSimulated() const = 0;
  // The applications with an ordinary window on the desktop, in the desktop's order, each once
  // (X11: the window manager's client list); none on the simulated service.
  virtual QList<RunningApplication> regularApplications() { return {}; }
  // The application of a process, when one of its windows is on the desktop (the simulated
  // service knows only the front application).
  virtual std::optional<RunningApplication> application(qint64 processIdentifier);

  // Every activation of any application, on the main thread. Observers stay for the process.
  int observeActivations(ActivationHandler handler);

  // Test controls of the simulated service (no effect elsewhere).
  virtual void setFrontmostForTesting(std::optional<RunningApplication>) {}
  virtual void setLaunchingForTesting(bool) {}
  virtual void setTerminatedForTesting(qint64, bool) {}
  virtual void setThisProcessActiveForTesting(bool) {}
  // What was activated or hidden, one line each: "activate <identifier>", "hide".
  virtual QStringList actionsForTesting() const { return {}; }

  static qint64 thisProcessIdentifier();

 protected:
  void announceActivation(const RunningApplication& application);

 private:
  std::map<int, ActivationHandler> observers_;
  int nextToken_ = 1;
};
