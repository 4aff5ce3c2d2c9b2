#pragma once
// The eleven built-in system commands: their catalogue, the rows a query yields, what each would
// do, the confirmation step of the commands that end the user's work or destroy data, the test
// switch that records a command instead of running it, and the Linux services that carry them
// out (systemd-logind and the session manager, the trash folder, UDisks2, the desktop's
// settings, the window manager's close request). Ending a process by name lives here too.
//
// Everything runs on the main thread; what can block (emptying the trash, unmounting disks) is
// handed to a worker, and a failure comes back as an alert.
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "answers/QuickCommands.h"
#include "foundation/SearchResult.h"
#include "platform/files/RemovableVolumes.h"
#include "platform/x11/DesktopApplications.h"

enum class SystemCommand {
  lockScreen,
  sleep,
  restart,
  shutDown,
  logOut,
  emptyTrash,
  ejectAll,
  toggleDarkMode,
  quitAllApps,
  toggleHiddenFiles,
  endProcess,
};

namespace SystemCommands {
// ---- The catalogue ----
const QList<SystemCommand>& allCases();
QString rawValue(SystemCommand command);
// Exactly one of the eleven raw values, case-sensitive.
std::optional<SystemCommand> fromRaw(const QString& raw);
QString title(SystemCommand command);  // reads the hidden-files state for that command
const QStringList& keywords(SystemCommand command);
QString symbol(SystemCommand command);
QString subtitle(SystemCommand command);  // reads the colour scheme for dark mode
QString confirmation(SystemCommand command);  // counts the applications for quit all

// ---- Rows ----
// The command rows a query yields, in catalogue order.
QList<SearchResult> results(const QString& query);
// The picture of a system command, confirmation, cancel or process row.
QuickCommands::Icon icon(const SearchResult& row);
// One line saying what carrying the command out does now.
QString describe(SystemCommand command, const std::optional<QString>& target = std::nullopt);

// ---- State readers (read afresh at every call) ----
bool hiddenFilesShown();
bool isDark();
QList<RemovableVolumes::Volume> ejectableVolumes();
// The applications quit all asks to close: every open application but the file manager.
QList<DesktopApplication> appsToQuit();
// The running file manager, or nothing.
std::optional<DesktopApplication> finderProcess();

// ---- Carrying out ----
QuickCommands::Outcome activate(const SearchResult& row);
// Runs (or, under the test switches, records) a command.
QuickCommands::Outcome run(SystemCommand command, const std::optional<QString>& target = std::nullopt);

// ---- Ending a process ----
struct RunningProcess {
  qint64 pid = 0;
  QString name;
  bool isApplication = false;
  QString windowTitle;  // an application's first window's title; empty for a plain process
  bool operator==(const RunningProcess&) const = default;
};
// The end-process rows of a query such as "kill firefox", or nothing when the query does not
// ask to end a process.
std::optional<QList<SearchResult>> processResults(const QString& query);
// The user's own applications and processes whose names contain the fragment, applications
// first, each group by name.
QList<RunningProcess> runningProcesses(const QString& fragment);
// "<pid>:<name>" read back; the name may hold further colons.
std::optional<RunningProcess> process(const QString& text);
// Why a process identifier may never be signalled from a row: it is not a user process (0, 1, a
// negative number that would address a group), or it is this program or its group's leader.
bool isRefusedTarget(qint64 pid);

// Where failures are shown: an alert with a message and an informative text. The shell installs
// it; without it the failure is only traced.
void setAlertPresenter(std::function<void(const QString& message, const QString& informative)> presenter);
}  // namespace SystemCommands
