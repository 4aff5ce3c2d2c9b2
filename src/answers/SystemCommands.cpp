/*
 * Offers desktop actions such as locking, restarting or emptying the trash as rows, and carries
 * out the one chosen. `results` matches the typed text against a fixed table; `activate` reads the
 * prefix of the chosen row's id and answers with a confirm step, a message or a call to `run`.
 * `run` puts the action into words, only records them under the control channel or when headless,
 * and otherwise goes on to `execute`. Nothing is remembered between the steps except in the row
 * ids, so the functions that write and read them must agree on their form. Failures that appear
 * after the panel has closed reach the user through the alert presenter, which has to be set
 * beforehand.
 */
#include "answers/SystemCommands.h"

#include <QHash>

#include "answers/DryRun.h"
#include "answers/SystemCommandSteps.h"
#include "foundation/BrevaneLog.h"
#include "foundation/Characters.h"
#include "foundation/MainThread.h"
#include "foundation/SerialQueue.h"
#include "foundation/Testing.h"
#include "foundation/Text.h"
#include "platform/dbus/DesktopSettings.h"
#include "platform/dbus/LoginSession.h"
#include "platform/files/TrashFolder.h"
#include "platform/processes/ProcessTable.h"
#include "updates/UsageData.h"

namespace SystemCommands {
namespace {
using QuickCommands::Outcome;

struct Entry {
  SystemCommand command;
  // Written into row ids after `qc:sys:` or `qc:confirm:` and read back by `fromRaw`, so it must
  // be unique and hold no bar, which divides the command from its target.
  QString raw;
  // Used as it stands in confirm steps and in the trace; list rows go through `title`, which may
  // word it differently.
  QString title;
  // In lower case, because `results` lowers the query and not these. There must be at least one:
  // `matches` takes the first without checking, and two-character queries look at that one only.
  QStringList keywords;
  QString symbol;
};

const QList<Entry>& catalogue() {
  // The order here is also the order of the rows in `results` and of `allCases`.
  static const QList<Entry> table = {
      {SystemCommand::lockScreen, "lock", "Lock Screen", {"lock screen", "lock mac", "lock"}, "lock.fill"},
      {SystemCommand::sleep, "sleep", "Sleep", {"sleep", "sleep mac"}, "moon.fill"},
      {SystemCommand::restart, "restart", "Restart", {"restart", "reboot"}, "arrow.clockwise"},
      {SystemCommand::shutDown, "shutdown", "Shut Down", {"shut down", "shutdown", "power off", "turn off"}, "power"},
      {SystemCommand::logOut, "logout", "Log Out", {"log out", "logout", "sign out"}, "rectangle.portrait.and.arrow.right"},
      {SystemCommand::emptyTrash, "emptytrash", "Empty Trash", {"empty trash", "trash", "empty bin"}, "trash"},
      {SystemCommand::ejectAll, "eject", "Eject All Disks", {"eject all disks", "eject", "unmount"}, "eject.fill"},
      {SystemCommand::toggleDarkMode, "darkmode", "Toggle Dark Mode",
       {"toggle dark mode", "dark mode", "light mode", "appearance"}, "circle.lefthalf.filled"},
      {SystemCommand::quitAllApps, "quitall", "Quit All Apps", {"quit all apps", "quit all", "close all apps"}, "xmark.square"},
      {SystemCommand::toggleHiddenFiles, "hiddenfiles", "Show Hidden Files",
       {"show hidden files", "hide hidden files", "hidden files", "dotfiles"}, "eye"},
      {SystemCommand::endProcess, "endprocess", "End a Process", {"end a process", "end process", "kill", "force quit"},
       "xmark.octagon"},
  };
  return table;
}

// The enum's number is the index, so the table must have one entry for each value, in the enum's
// order and starting from zero. A misplaced entry would show one command's title and run another.
const Entry& entry(SystemCommand command) { return catalogue()[int(command)]; }

const QString kContinue = QStringLiteral("Press Enter to continue");

// Handed out by reference so that `setAlertPresenter` can assign to it. There is no lock: the
// trash and eject jobs return to the main thread before they call `alert`.
std::function<void(const QString&, const QString&)>& alertPresenter() {
  static std::function<void(const QString&, const QString&)> presenter;
  return presenter;
}

// Traced first, so the message is kept even when no presenter is set and nothing can be shown.
void alert(const QString& message, const QString& informative) {
  BrevaneLog::trace(message + QStringLiteral(": ") + informative);
  if (alertPresenter()) alertPresenter()(message, informative);
}

// What stopped a request to the login session, shown after the panel has closed: the service's
// refusal, or the windows that did not close (nothing was ended over them).
LoginSession::Done alertOnFailure(const QString& what) {
  // `what` is copied into the callback, which may run long after this returns. It has to read well
  // after "could not", as "lock the screen" does.
  return [what](const std::optional<LoginSession::Problem>& problem) {
    // No problem means the request went through, and success is not announced.
    if (!problem) return;
    const QString message = QStringLiteral("Brevane could not ") + what;
    // Open windows come first: when there are some, the refusal text is not shown.
    if (!problem->openWindows.isEmpty()) {
      alert(message, QStringLiteral("These programs still have windows open: ") + problem->openWindows.join(QStringLiteral(", ")) +
                         QStringLiteral(". Save your work in them and close them, then try again."));
      return;
    }
    alert(message, QStringLiteral("The desktop refused the request: ") + problem->refusal);
  };
}

QString onOff(bool on) { return on ? QStringLiteral("on") : QStringLiteral("off"); }

QString namesOrNone(const QStringList& names) { return names.isEmpty() ? QStringLiteral("none") : names.join(QStringLiteral(", ")); }

SearchResult row(SystemCommand command) {
  SearchResult result;
  result.id = QStringLiteral("qc:sys:") + rawValue(command);
  // Title and subtitle are asked for each time a row is made, so those that name a present state,
  // such as dark or light, match the moment of listing.
  result.title = title(command);
  result.subtitle = subtitle(command);
  result.kind = ResultKind::command;
  return result;
}

// Says whether the lowered query `q`, of `n` characters, finds the entry. The longer the query,
// the looser the match may be, which keeps short queries from filling the list.
bool matches(const Entry& e, const QString& q, qsizetype n) {
  // Two characters must begin a word of the first keyword: "sc" finds Lock Screen through "lock
  // screen", while "of" does not find Shut Down, whose "power off" comes later in its list.
  if (n == 2) {
    for (const QString& word : e.keywords.first().split(u' ', Qt::SkipEmptyParts))
      if (word.startsWith(q)) return true;
    return false;
  }
  for (const QString& keyword : e.keywords) {
    if (keyword.startsWith(q)) return true;
    // From four characters on, a later word may match too. "down" finds "shut down", but "mac"
    // does not find "lock mac". The blank put before `q` ties the match to the start of a word, so
    // "creen" finds nothing.
    if (n >= 4 && keyword.contains(u' ' + q)) return true;
  }
  return false;
}

QStringList namesOf(const QList<DesktopApplication>& applications) {
  QStringList names;
  // Falls back from the name to the desktop id and then to "unknown", so that the result has one
  // name per application and a nameless one is not silently left out.
  for (const DesktopApplication& application : applications)
    names << (!application.name.isEmpty() ? application.name
                                          : !application.desktopId.isEmpty() ? application.desktopId : QStringLiteral("unknown"));
  return names;
}

// Restart, shut down and log out: the session manager asks the applications; without one every
// window is asked to close first, and logind acts only once all have.
QString endingSession(const QString& verb, LoginSession::Request request) {
  const QString route = QStringLiteral(" (") + LoginSession::route(request) + u')';
  // Both branches name the route, but only the second promises that the windows are closed first,
  // since there the session manager is not there to ask the applications.
  if (LoginSession::hasSessionManager()) return QStringLiteral("ask the session manager to ") + verb + route;
  return QStringLiteral("ask every window to close, then systemd-logind to ") + verb + route;
}

QStringList volumeNames(const QList<RemovableVolumes::Volume>& volumes) {
  QStringList names;
  for (const auto& volume : volumes) names << volume.name();
  return names;
}

// Declared ahead because `run` calls it before its body appears. The unnamed namespace further
// down is the same one, so this is the same function.
Outcome execute(SystemCommand command, const std::optional<QString>& target);
}  // namespace

// ---- The catalogue --------------------------------------------------------------------------

const QList<SystemCommand>& allCases() {
  // Built from the table, so a command added there is listed here with no second place to edit.
  static const QList<SystemCommand> list = [] {
    QList<SystemCommand> out;
    for (const Entry& e : catalogue()) out << e.command;
    return out;
  }();
  return list;
}

QString rawValue(SystemCommand command) { return entry(command).raw; }

// Compares exactly, case included. An unknown word gives nothing, and `activate` then stays
// without a message.
std::optional<SystemCommand> fromRaw(const QString& raw) {
  for (const Entry& e : catalogue())
    if (e.raw == raw) return e.command;
  return std::nullopt;
}

QString title(SystemCommand command) {
  // The row names what choosing it will do, so it reads "Hide" while hidden files are shown.
  // `confirm` and `run` use the table's fixed title instead.
  if (command == SystemCommand::toggleHiddenFiles)
    return hiddenFilesShown() ? QStringLiteral("Hide Hidden Files") : QStringLiteral("Show Hidden Files");
  return entry(command).title;
}

const QStringList& keywords(SystemCommand command) { return entry(command).keywords; }

QString symbol(SystemCommand command) { return entry(command).symbol; }

QString subtitle(SystemCommand command) {
  // There is no default case, so the compiler can warn when a command is added to the enum and
  // forgotten here.
  switch (command) {
    case SystemCommand::lockScreen:
      return QStringLiteral("Locks this session with the desktop's screen locker");
    case SystemCommand::sleep: return QStringLiteral("Puts the computer to sleep");
    case SystemCommand::restart: return QStringLiteral("Asks every app to quit, then restarts. Asks you to confirm");
    case SystemCommand::shutDown: return QStringLiteral("Asks every app to quit, then shuts down. Asks you to confirm");
    case SystemCommand::logOut: return QStringLiteral("Asks every app to quit, then logs out. Asks you to confirm");
    case SystemCommand::emptyTrash:
      return QStringLiteral("Empties the trash folder of your account. No permission needed");
    case SystemCommand::ejectAll: return QStringLiteral("Ejects external, removable and network disks");
    case SystemCommand::toggleDarkMode:
      return QStringLiteral("Currently ") + (isDark() ? QStringLiteral("dark") : QStringLiteral("light")) +
             QStringLiteral(". Changes the desktop's appearance setting");
    case SystemCommand::quitAllApps:
      return QStringLiteral("Asks every open app except the file manager to quit. Apps can ask to save first");
    case SystemCommand::toggleHiddenFiles:
      return QStringLiteral("Changes the file manager's setting, which it follows at once");
    case SystemCommand::endProcess: return QStringLiteral("Type a name after kill or end, such as kill firefox");
  }
  return {};
}

QString confirmation(SystemCommand command) {
  switch (command) {
    case SystemCommand::restart: return QStringLiteral("Press Enter to restart. Apps are asked to quit and can ask to save");
    case SystemCommand::shutDown: return QStringLiteral("Press Enter to shut down. Apps are asked to quit and can ask to save");
    case SystemCommand::logOut: return QStringLiteral("Press Enter to log out. Apps are asked to quit and can ask to save");
    case SystemCommand::emptyTrash: return QStringLiteral("Press Enter to empty the Trash. This cannot be undone");
    case SystemCommand::quitAllApps:
      // Counted when the confirm row is made. `execute` lists the applications again, so the
      // number asked in the end can differ if some open or close in between.
      return QStringLiteral("Press Enter to ask ") + QString::number(appsToQuit().size()) + QStringLiteral(" apps to quit");
    // `activate` asks only for the five commands above, so this text is for other callers.
    default: return kContinue;
  }
}

// ---- Rows -----------------------------------------------------------------------------------

QList<SearchResult> results(const QString& query) {
  const QString q = Text::trimBlanks(query.toLower());
  const qsizetype n = Characters::count(q);
  // `matches` relies on this: it handles a count of two by itself and treats any other as three or
  // more. A single character would otherwise match every keyword it begins.
  if (n < 2) return {};
  QList<SearchResult> rows;
  for (const Entry& e : catalogue())
    if (matches(e, q, n)) rows << row(e.command);
  return rows;
}

QuickCommands::Icon icon(const SearchResult& result) {
  const QString& id = result.id;
  // Shared by the list rows and the confirm rows, so a command keeps its picture when its
  // confirmation replaces the list.
  const auto commandIcon = [](SystemCommand command) -> QuickCommands::Icon {
    switch (command) {
      case SystemCommand::toggleHiddenFiles: return ResultIcon::app(QStringLiteral("com.apple.finder"), QStringLiteral("eye"));
      case SystemCommand::toggleDarkMode:
        return ResultIcon::app(QStringLiteral("com.apple.systempreferences"), QStringLiteral("circle.lefthalf.filled"));
      case SystemCommand::emptyTrash: return QuickCommands::ThemeIcon{QStringLiteral("user-trash"), QStringLiteral("trash")};
      default: return ResultIcon::symbol(symbol(command));
    }
  };
  if (id.startsWith(u"qc:sys:")) {
    // 7 is the length of `qc:sys:`, as 11 is of `qc:confirm:` and 8 of `qc:proc:`. `activate` cuts
    // at the same places, so a changed prefix needs its number changed in both.
    if (const auto command = fromRaw(id.mid(7))) return commandIcon(*command);
    return ResultIcon::symbol(QStringLiteral("terminal"));
  }
  if (id.startsWith(u"qc:confirm:")) {
    // Splitting at every bar is enough here, since only the first piece, the command, is used;
    // `activate` must take more care because it needs the target whole.
    const QStringList pieces = id.mid(11).split(u'|', Qt::SkipEmptyParts);
    if (const auto command = fromRaw(pieces.value(0))) return commandIcon(*command);
    return ResultIcon::symbol(QStringLiteral("questionmark.circle"));
  }
  if (id.startsWith(u"qc:proc:")) {
    bool ok = false;
    // The process identifier stands before the first colon. If that piece is missing or is no
    // number, `ok` is false and the row gets the general symbol.
    const qint64 pid = id.mid(8).split(u':', Qt::SkipEmptyParts).value(0).toInt(&ok);
    // The listing that made the row knows the application; the desktop is not read again.
    if (const QString desktopId = ok ? listedDesktopId(pid) : QString(); !desktopId.isEmpty())
      return ResultIcon::app(desktopId, QStringLiteral("xmark.octagon"));
    return ResultIcon::symbol(QStringLiteral("xmark.octagon"));
  }
  if (id == u"qc:cancel") return ResultIcon::symbol(QStringLiteral("arrow.uturn.backward"));
  return ResultIcon::symbol(QStringLiteral("terminal"));
}

// Says what `execute` would do, from the state at the time of the call. `run` uses it for both the
// dry-run record and the trace, so a change to what a command does needs the same change here.
QString describe(SystemCommand command, const std::optional<QString>& target) {
  using LoginSession::Request;
  const auto through = [](Request request) { return QStringLiteral(" (") + LoginSession::route(request) + u')'; };
  switch (command) {
    case SystemCommand::lockScreen: return QStringLiteral("ask systemd-logind to lock this session") + through(Request::lock);
    case SystemCommand::sleep: return QStringLiteral("ask systemd-logind to suspend") + through(Request::suspend);
    case SystemCommand::restart: return endingSession(QStringLiteral("restart"), Request::reboot);
    case SystemCommand::shutDown: return endingSession(QStringLiteral("shut down"), Request::powerOff);
    case SystemCommand::logOut: return endingSession(QStringLiteral("log out"), Request::logOut);
    case SystemCommand::emptyTrash:
      return QStringLiteral("delete everything in the trash folder ") + TrashFolder::path() + QStringLiteral(" (files and info)");
    case SystemCommand::ejectAll:
      return QStringLiteral("unmount and eject with UDisks2: ") + namesOrNone(volumeNames(ejectableVolumes()));
    case SystemCommand::toggleDarkMode: {
      // Read once, so that the new value and the current one in the same sentence cannot
      // contradict each other.
      const bool dark = isDark();
      const QString setting = DesktopSettings::colourSchemeSetting();
      return QStringLiteral("set dark mode ") + onOff(!dark) +
             (setting.isEmpty() ? QStringLiteral(", but the desktop has no colour-scheme setting")
                                : QStringLiteral(" through GSettings ") + setting) +
             QStringLiteral(" (currently ") + onOff(dark) + u')';
    }
    case SystemCommand::quitAllApps:
      return QStringLiteral("ask to quit with _NET_CLOSE_WINDOW: ") + namesOrNone(namesOf(appsToQuit()));
    case SystemCommand::toggleHiddenFiles: {
      const QStringList settings = DesktopSettings::hiddenFilesSettings();
      if (settings.isEmpty()) return QStringLiteral("nothing: no file chooser or file manager setting for hidden files is installed");
      return QStringLiteral("set ") + settings.join(QStringLiteral(", ")) + QStringLiteral(" to ") +
             Text::boolean(!hiddenFilesShown());
    }
    case SystemCommand::endProcess:
      // A missing target and one that `process` no longer finds end in the same answer below.
      if (target) {
        if (const auto chosen = process(*target))
          return QStringLiteral("send SIGTERM to process ") + QString::number(chosen->pid) + QStringLiteral(" (") + chosen->name + u')';
      }
      return QStringLiteral("no process chosen");
  }
  return {};
}

// ---- State readers --------------------------------------------------------------------------

bool hiddenFilesShown() { return DesktopSettings::hiddenFilesShown(); }
bool isDark() { return DesktopSettings::prefersDark(); }
QList<RemovableVolumes::Volume> ejectableVolumes() { return RemovableVolumes::ejectable(); }

// The one rule for which applications are asked to quit: the confirm text counts this list,
// `describe` names it and `execute` walks it. Brevane's own process is left out, since it would
// otherwise ask itself to close, and so is the file manager, as the command's subtitle promises.
QList<DesktopApplication> appsToQuit() {
  QList<DesktopApplication> out;
  for (const DesktopApplication& application : DesktopApplications::shared().applications())
    if (application.pid != ProcessTable::currentProcess() && !DesktopApplications::isFileManager(application)) out << application;
  return out;
}

// Gives the first file manager in the list when several are running, and nothing when there is
// none.
std::optional<DesktopApplication> finderProcess() {
  for (const DesktopApplication& application : DesktopApplications::shared().applications())
    if (DesktopApplications::isFileManager(application)) return application;
  return std::nullopt;
}

// ---- Carrying out ---------------------------------------------------------------------------

Outcome activate(const SearchResult& result) {
  const QString& id = result.id;
  if (id == u"qc:cancel") return Outcome::rerun();
  if (id.startsWith(u"qc:proc:")) return chooseProcess(id.mid(8));
  if (id.startsWith(u"qc:confirm:")) {
    // Split at the first bar only, empty pieces dropped: the target may itself hold bars.
    const QString rest = id.mid(11);
    const qsizetype bar = rest.indexOf(u'|');
    QStringList pieces = bar < 0 ? QStringList{rest} : QStringList{rest.left(bar), rest.mid(bar + 1)};
    // `endprocess|12|a` gives `endprocess` and `12|a`. With empty pieces gone, `restart|` is read
    // as having no target rather than an empty one.
    pieces.removeAll(QString());
    const auto command = fromRaw(pieces.value(0));
    if (!command) return Outcome::stay(QString());
    const std::optional<QString> target = pieces.size() > 1 ? std::optional<QString>(pieces[1]) : std::nullopt;
    if (*command == SystemCommand::endProcess) {
      // The confirm row may have waited a while, and the system can give a finished process's
      // identifier to a new one. Checking here, just before `run`, keeps the signal from going to
      // a process the user never saw.
      if (const auto refusal = refuseStaleTarget(target)) return Outcome::stay(*refusal);
    }
    return run(*command, target);
  }
  if (id.startsWith(u"qc:sys:")) {
    const auto command = fromRaw(id.mid(7));
    if (!command) return Outcome::stay(QString());
    // The first five go to a confirm row, whose id leads back into the branch above with the same
    // command. Ending a process has no target at this point, so it only prompts for a name. The
    // rest, sleep and eject included, run at once.
    switch (*command) {
      case SystemCommand::restart:
      case SystemCommand::shutDown:
      case SystemCommand::logOut:
      case SystemCommand::emptyTrash:
      case SystemCommand::quitAllApps:
        return confirm(*command, entry(*command).title + u'?', confirmation(*command), std::nullopt);
      case SystemCommand::endProcess: return Outcome::stay(QStringLiteral("Type the name after kill, such as kill firefox"));
      default: return run(*command, std::nullopt);
    }
  }
  return Outcome::stay(QString());
}

Outcome confirm(SystemCommand command, const QString& title, const QString& detail, const std::optional<QString>& target) {
  SearchResult yes;
  // The id holds all that the confirmed step needs: `qc:confirm:restart`, or
  // `qc:confirm:endprocess|` followed by the target. No raw word contains a bar, so the first bar
  // is the dividing one whatever the target holds.
  yes.id = QStringLiteral("qc:confirm:") + rawValue(command) + (target ? u'|' + *target : QString());
  yes.title = title;
  yes.subtitle = detail;
  yes.kind = ResultKind::command;
  SearchResult cancel;
  // `activate` answers this id by running the query again, which brings back the list that the
  // confirm step replaced.
  cancel.id = QStringLiteral("qc:cancel");
  cancel.title = QStringLiteral("Cancel");
  cancel.subtitle = QStringLiteral("Go back without doing anything");
  cancel.kind = ResultKind::command;
  return Outcome::replace({yes, cancel}, QStringLiteral("Confirm ") + entry(command).title.toLower() + QStringLiteral(", or choose Cancel"));
}

Outcome run(SystemCommand command, const std::optional<QString>& target) {
  // Must come before `execute`: the text is made from the present state, and after a toggle it
  // would announce the opposite change.
  const QString description = describe(command, target);
  UsageData::shared().record(UsageData::Event::systemCommand);
  const QString line = entry(command).title + QStringLiteral(": ") + description;
  // Everything that touches the desktop lies beyond this point. The usage event has been recorded
  // by now, so it counts dry runs as well.
  if (Testing::controlEnabled() || Testing::isHeadless()) {
    DryRun::shared().record(line);
    return Outcome::close();
  }
  BrevaneLog::trace(QStringLiteral("running ") + line);
  // Counted before the outcome is known, so a command that then finds nothing to do, such as
  // ejecting with no disks, is included.
  DryRun::shared().countExecuted();
  return execute(command, target);
}

// Takes the place of the presenter set before. An empty function is allowed and leaves alerts in
// the trace only.
void setAlertPresenter(std::function<void(const QString&, const QString&)> presenter) {
  alertPresenter() = std::move(presenter);
}

namespace {
// Starts the command and returns without waiting for slow work, so a closing outcome means
// started, not finished. `target` matters only for ending a process.
Outcome execute(SystemCommand command, const std::optional<QString>& target) {
  using LoginSession::Request;
  switch (command) {
    case SystemCommand::lockScreen: LoginSession::send(Request::lock, alertOnFailure(QStringLiteral("lock the screen"))); break;
    case SystemCommand::sleep: LoginSession::send(Request::suspend, alertOnFailure(QStringLiteral("sleep"))); break;
    case SystemCommand::restart: LoginSession::send(Request::reboot, alertOnFailure(QStringLiteral("restart"))); break;
    case SystemCommand::shutDown: LoginSession::send(Request::powerOff, alertOnFailure(QStringLiteral("shut down"))); break;
    case SystemCommand::logOut: LoginSession::send(Request::logOut, alertOnFailure(QStringLiteral("log out"))); break;
    case SystemCommand::emptyTrash: {
      // The path is settled here and copied into the job, which may still be running after this
      // call has returned.
      const QString trash = TrashFolder::path();
      GlobalQueue::async([trash] {
        const TrashFolder::Result result = TrashFolder::empty(trash);
        if (result.problem.isEmpty() && result.failed.isEmpty()) return;
        // A problem with the trash folder as a whole is reported in place of the single items that
        // could not be removed.
        const QString informative = !result.problem.isEmpty()
                                        ? result.problem
                                        : QStringLiteral("These items could not be removed: ") + result.failed.join(QStringLiteral(", "));
        // The presenter has no lock, so the job goes back to the main thread to raise the alert.
        runOnMain([informative] { alert(QStringLiteral("Brevane could not empty the Trash"), informative); });
      });
      break;
    }
    case SystemCommand::ejectAll: {
      const QList<RemovableVolumes::Volume> volumes = ejectableVolumes();
      // Checked before any work is queued, while the panel is still open and can show the
      // sentence. The job gets this same list, not a second listing.
      if (volumes.isEmpty()) return Outcome::stay(QStringLiteral("There are no disks to eject"));
      GlobalQueue::async([volumes] {
        const QStringList failed = RemovableVolumes::eject(volumes);
        // `failed` names the disks that stayed; the others are not mentioned, and full success is
        // silent.
        if (failed.isEmpty()) return;
        runOnMain([failed] {
          alert(QStringLiteral("Brevane could not eject ") + failed.join(QStringLiteral(", ")),
                QStringLiteral("A disk that is in use cannot be ejected until the app using it lets go."));
        });
      });
      break;
    }
    case SystemCommand::toggleDarkMode:
      // Sets the opposite of what is read at this moment. A failure is raised as an alert and the
      // panel still closes, unlike the hidden files setting below, which keeps it open with a
      // sentence.
      if (!DesktopSettings::setPrefersDark(!isDark()))
        alert(QStringLiteral("Brevane could not switch dark mode"),
              QStringLiteral("This desktop has no colour-scheme setting that Brevane can change."));
      break;
    case SystemCommand::quitAllApps:
      // A request, not a kill: an application may ask to save or keep its windows, and the loop
      // does not wait to find out.
      for (const DesktopApplication& application : appsToQuit()) DesktopApplications::shared().requestClose(application);
      break;
    case SystemCommand::toggleHiddenFiles:
      if (!DesktopSettings::setHiddenFilesShown(!hiddenFilesShown()))
        return Outcome::stay(QStringLiteral("No file chooser or file manager setting for hidden files is installed"));
      break;
    // Hands on its own outcome, since ending the process may fail in ways the panel has to show.
    case SystemCommand::endProcess: return endProcessNow(target);
  }
  // Reached by the cases that end in `break`, including those whose requests or jobs are still
  // under way.
  return Outcome::close();
}
}  // namespace
}  // namespace SystemCommands
