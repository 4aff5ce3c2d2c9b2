#pragma once
// The end of the process. Background queues may still be working when the program quits, so the
// process ends without running static destructors under their feet: stores first finish the
// writes they owe (the hooks below), then the process exits at once.
#include <QString>
#include <QStringList>
#include <functional>

namespace Shutdown {
// A store's last writes; run once, in the order registered, when the process ends.
void onExit(std::function<void()> finish);
// Runs every hook that has not run yet.
void runHooks();
// Runs the hooks, flushes the standard streams and ends the process with this status.
[[noreturn]] void exitProcess(int status);
// After the hooks, start this program in place of the ending process (an installed update).
// The new process starts only once this one has gone, so it never meets the old one's shortcut
// grabs or sockets, and it inherits no open file other than the standard three.
void relaunchAtExit(const QString& program, const QStringList& arguments);
// SIGTERM, SIGINT and SIGHUP ask the application to quit, so a logout or a kill still saves.
void quitOnTerminationSignals();
}  // namespace Shutdown
