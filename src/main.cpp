// Process entry: the display platform, the application object and its delegate.
#include <QApplication>
#include <QFileInfo>
#include <QTimer>

#include "bench/BenchmarkModes.h"
#include "control/ControlChannel.h"
#include "foundation/Defaults.h"
#include "foundation/LocalePatterns.h"
#include "foundation/PrivateStore.h"
#include "foundation/Shutdown.h"
#include "foundation/Testing.h"
#include "importer/LegacyMigration.h"
#include "platform/processes/RunningInstance.h"
#include "search/BrowserSearch.h"
#include "shell/AppDelegate.h"
#include "shell/CommandLine.h"

namespace {
// Headless runs, and machines without a display, use Qt's offscreen platform: the same widgets
// and code paths with nothing on screen.
void choosePlatform(int argc, char** argv) {
  if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) return;
  // A display named on the command line (-display) counts as much as one in the environment.
  const bool noDisplay = qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
                         !CommandLine::namesDisplay(argc, argv);
  if (Testing::isHeadless() || noDisplay) qputenv("QT_QPA_PLATFORM", "offscreen");
}
}  // namespace

int main(int argc, char** argv) {
  // Dates and times are worded as the C library words them: LC_TIME may name another locale
  // than the messages' language.
  LocalePatterns::followEnvironmentForTimes();
  // A benchmark switch runs its mode instead of the application.
  if (const auto status = BenchmarkModes::runIfAsked(argc, argv)) Shutdown::exitProcess(*status);
  if (const auto status = CommandLine::answerWithoutStarting(argc, argv)) return *status;
  choosePlatform(argc, argv);
  QApplication app(argc, argv);
  // Qt has taken its own switches; anything else is a mistake, refused before any file is touched.
  if (const auto status = CommandLine::refuseLeftovers(QCoreApplication::arguments().mid(1))) return *status;
  // The earlier edition's data and preferences come over before any store reads its file.
  LegacyMigration::runAtLaunch();
  QApplication::setApplicationName(QStringLiteral("Brevane"));
  QApplication::setApplicationVersion(QStringLiteral(BREVANE_VERSION));
  QApplication::setOrganizationDomain(QStringLiteral("mirelquist.com"));
  // The program's windows name its desktop entry, so the desktop (and focus return) knows them.
  QGuiApplication::setDesktopFileName(QStringLiteral("com.mirelquist.brevane"));
  // A launcher lives in the tray: closing its last window must not end it.
  QApplication::setQuitOnLastWindowClosed(false);

  // Without a folder only the user can reach, nothing the user does could be kept safely; the
  // reason is already on stderr and in the log.
  if (PrivateStore::folderProblem()) return 2;
  // One program per data folder: a second launch hands over to the first and ends.
  const QString folder = PrivateStore::directory();
  RunningInstance::Problem problem;
  const std::unique_ptr<RunningInstance> instance = RunningInstance::claim(folder, &problem);
  using Problem = RunningInstance::Problem::Kind;
  if (problem.kind == Problem::heldByAnother) {
    if (RunningInstance::askToReopen(folder)) return 0;
    qWarning("brevane: another Brevane is running over %s and does not answer; this one ends.", qUtf8Printable(folder));
    return 1;
  }
  if (problem.kind == Problem::failed) {
    qWarning("brevane: the data folder %s cannot be held by this launch (%s); this one ends.", qUtf8Printable(folder),
             qUtf8Printable(problem.reason));
    return 1;
  }
  if (problem.kind == Problem::unwritable) {
    // Without a lock file another launch may run over the folder already, as this one is about to.
    if (!instance && RunningInstance::askToReopen(folder, 1000)) return 0;
    qWarning("brevane: the data folder %s cannot be written in (%s); Brevane starts with what it holds there and keeps "
             "no change.",
             qUtf8Printable(folder), qUtf8Printable(problem.reason));
    PrivateStore::keepFolderAsItIs(problem.reason);
  }
  if (instance) {
    // Only this instance writes in these folders now: what interrupted writes left can go.
    PrivateStore::removeLeftovers(folder);
    // The preferences folder holds the files of other store suffixes too: only ours is cleaned.
    const QFileInfo preferences(PrivateStore::defaults().filePath());
    PrivateStore::removeLeftovers(preferences.absolutePath(), preferences.fileName());
    BrowserSearch::removeLeftovers();
  }

  AppDelegate delegate;
  ControlChannel channel(delegate);
  if (instance) instance->listen([&delegate] { delegate.applicationShouldHandleReopen(delegate.panelIsVisible()); });
  // The channel closes first: a reply already being made (to "quit", say) is still written.
  QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, [&channel] { channel.stop(); });
  QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, &AppDelegate::applicationWillTerminate);
  QTimer::singleShot(0, &delegate, [&delegate, &channel] {
    delegate.applicationDidFinishLaunching();
    channel.start();
  });
  Shutdown::quitOnTerminationSignals();
  app.exec();
  // Queues may still be busy; the stores finish their writes and the process ends here.
  Shutdown::exitProcess(0);
}
