// Process entry: the display platform, the application object and its delegate.
#include <QApplication>
#include <QTimer>

#include "foundation/Shutdown.h"
#include "foundation/Testing.h"
#include "shell/CommandLine.h"
#include "shell/AppDelegate.h"

namespace {
// Headless runs, and machines without a display, use Qt's offscreen platform: the same widgets
// and code paths with nothing on screen.
void choosePlatform() {
  if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) return;
  const bool noDisplay = qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
  if (Testing::isHeadless() || noDisplay) qputenv("QT_QPA_PLATFORM", "offscreen");
}
}  // namespace

int main(int argc, char** argv) {
  if (const auto status = CommandLine::answerWithoutStarting(argc, argv)) return *status;
  choosePlatform();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Brevane"));
  QApplication::setApplicationVersion(QStringLiteral(BREVANE_VERSION));
  QApplication::setOrganizationDomain(QStringLiteral("mirelquist.com"));
  // The program's windows name its desktop entry, so the desktop (and focus return) knows them.
  QGuiApplication::setDesktopFileName(QStringLiteral("com.mirelquist.brevane"));
  // A launcher lives in the tray: closing its last window must not end it.
  QApplication::setQuitOnLastWindowClosed(false);

  AppDelegate delegate;
  QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, &AppDelegate::applicationWillTerminate);
  QTimer::singleShot(0, &delegate, &AppDelegate::applicationDidFinishLaunching);
  Shutdown::quitOnTerminationSignals();
  app.exec();
  // Queues may still be busy; the stores finish their writes and the process ends here.
  Shutdown::exitProcess(0);
}
