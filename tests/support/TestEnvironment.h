#pragma once
// The private folders a test process runs in.
#include <QByteArray>
#include <QImage>
#include <QMap>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <initializer_list>
#include <optional>

class QProcess;

namespace TestEnvironment {
// How many times the memory of a plain build a process of this build takes for the same work: a
// bound on a process's memory is multiplied by it, so that it holds in the build it runs in. The
// sanitizers keep shadow memory, red zones around each block and a quarantine of freed blocks.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr int kMemoryOverhead = 3;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr int kMemoryOverhead = 3;
#else
inline constexpr int kMemoryOverhead = 1;
#endif
#else
inline constexpr int kMemoryOverhead = 1;
#endif

// Runs the process's stores under a store suffix from here on (the shared key store refuses the
// user's own item under the control channel without one); `clear` forgets it again.
void useStoreSuffix(const QString& suffix);
void clearStoreSuffix();
// Makes a fresh folder and points HOME, TMPDIR and the XDG folders into it; pins LANG and TZ.
void setUpProcess();
void tearDownProcess();
// The process's private root folder.
QString root();
// A new empty folder inside the root.
QString makeFolder(const QString& name);
// Writes a file (making its folders); returns its path.
QString writeFile(const QString& path, const QByteArray& contents);

// Keeps a picture of what a desktop test saw, for a person to look at, as
// screenshots/<name>.png beside the test programs in the build folder (tests/screenshots/);
// returns its path, after saying it on the test's output.
QString keepScreenshot(const QImage& picture, const QString& name);
// Writes "<dataFolder>/applications/<file>", an application entry named `name` (further
// "Key=value" lines may follow the name after a line break); returns its path.
QString writeDesktopEntry(const QString& dataFolder, const QString& file, const QString& name);
// The environment of the real program on the X server `display`: this machine's environment with
// HOME, TMPDIR and the XDG folders under `root`, the xcb platform and the store suffix.
QProcessEnvironment desktopProgram(const QString& root, const QString& display, const QString& suffix);
// A user of that program past the setup: its data folder (owner-only, as the program keeps it)
// says the setup is done, and its preferences file holds `preferences` — by default a main
// shortcut the window manager leaves free (openbox keeps Alt+Space) and the usage notice seen, so
// that no window or alert holds the launch.
void pastTheSetup(const QString& root, const QString& suffix,
                  const QByteArray& preferences = R"({"hotkey":"ctrl+opt+b","usageDataNoticeShown":true})");
// Ends each process still running: asked first, killed when it does not end within 5 s.
void stop(std::initializer_list<QProcess*> processes);
// Starts openbox in `environment` and waits until it has taken the screen. On a loaded machine
// it now and then gives up while a new display is still settling; it is then started again.
bool startWindowManager(QProcess& manager, const QProcessEnvironment& environment);
// Runs a tool in `environment` to its end (10 s at most); its standard output, trimmed.
QString run(const QProcessEnvironment& environment, const QString& program, const QStringList& arguments);
// A visible window whose title is exactly `title` and which is at least this wide (the tray
// icon is titled like the panel, but is a small square); its id as xdotool gives it, or empty.
QString visibleWindow(const QProcessEnvironment& environment, const QString& title, int minimumWidth = 0);
// Where a window stands on the screen and its size, as xdotool gives them (empty when it does not
// know the window).
QRect windowGeometry(const QProcessEnvironment& environment, const QString& window);
// `visibleWindow`, asked again until it finds the window or `timeoutMs` have passed.
QString waitForWindow(const QProcessEnvironment& environment, const QString& title, int timeoutMs);

// Presses `keys` (xdotool's names) until a window `visibleWindow` finds shows, giving each press
// ample time, so that a program still starting is not answered with a second press; false after
// 40 s.
bool pressUntilShown(const QProcessEnvironment& environment, const QString& keys, const QString& title,
                     int minimumWidth = 0);

// While it lives, this process's xdg-open is a stand-in shell script (alone on PATH), no default
// application is named anywhere and no session bus is reached: the desktop opens only what the
// script says it does. It writes each call's arguments, one a line, to `calls()`.
class StandInOpener {
 public:
  // The script's body after "#!/bin/sh"; the argument lines are written before it runs.
  explicit StandInOpener(const QByteArray& body);
  ~StandInOpener();
  QString folder() const { return folder_; }  // holds bin/xdg-open: put it first on a PATH
  QStringList calls() const;

 private:
  QString folder_;
  QMap<QByteArray, std::optional<QByteArray>> saved_;
};
}  // namespace TestEnvironment
