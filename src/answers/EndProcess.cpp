// Ending one of the user's processes by name: "kill firefox" lists the matching applications and
// processes, a row asks to confirm, and the confirm row sends SIGTERM.
//
// A process is known by its identifier and name inside the row identifiers, but an identifier
// can be reused once its process ends. So every listing remembers what it saw of each process
// (the kernel's name and the start time), and the confirmation signals only a process that is
// still that very one and still the user's.
#include <QCollator>
#include <QHash>
#include <QSet>
#include <cerrno>

#include "answers/SystemCommandSteps.h"
#include "foundation/Characters.h"
#include "foundation/Text.h"
#include "platform/processes/ProcessTable.h"

namespace SystemCommands {
namespace {
using QuickCommands::Outcome;

const QString kSeparator = QStringLiteral("  \u00b7  ");
const char* const kQueryWords[] = {"end process ", "force quit ", "kill ", "end "};
constexpr int kRowLimit = 15;
// A window title longer than this is cut in a row, so the row's own words still show.
constexpr qsizetype kLongestTitle = 60;
// Listings remembered at most; beyond it the oldest listings are forgotten.
constexpr int kRemembered = 2048;

struct Identity {
  QString command;
  quint64 startTime = 0;
  QString desktopId;  // the desktop entry of a listed application, for its row's picture
};

QHash<qint64, Identity>& listed() {
  static QHash<qint64, Identity> seen;
  return seen;
}

void remember(const ProcessTable::Process& process, const QString& desktopId = QString()) {
  QHash<qint64, Identity>& seen = listed();
  if (seen.size() >= kRemembered && !seen.contains(process.pid)) seen.clear();
  seen.insert(process.pid, {process.name, process.startTime, desktopId});
}

// The process as it is now, when it is the one a listing saw and still belongs to the user.
bool isStillListed(qint64 pid) {
  const auto it = listed().constFind(pid);
  if (it == listed().constEnd()) return false;
  const std::optional<ProcessTable::Process> now = ProcessTable::read(pid);
  return now && now->uid == ProcessTable::currentUser() && now->name == it->command && now->startTime == it->startTime;
}

void sortByName(QList<RunningProcess>& list) {
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  std::stable_sort(list.begin(), list.end(),
                   [&](const RunningProcess& a, const RunningProcess& b) { return collator.compare(a.name, b.name) < 0; });
}

SearchResult processRow(const RunningProcess& process) {
  SearchResult row;
  row.id = QStringLiteral("qc:proc:") + QString::number(process.pid) + u':' + process.name;
  row.title = QStringLiteral("End ") + process.name;
  // Several windows of one application (three terminals) are told apart by their titles, quoted
  // as the window's own words.
  const QString title = Text::oneLine(process.windowTitle).trimmed();
  const QString shownTitle =
      title.isEmpty() ? QString()
                      : QStringLiteral("\u201c") +
                            (Characters::endOfFirst(title, kLongestTitle) ? Characters::first(title, kLongestTitle) + u'\u2026'
                                                                          : title) +
                            QStringLiteral("\u201d") + kSeparator;
  row.subtitle = QStringLiteral("Process ") + QString::number(process.pid) + kSeparator +
                 (process.isApplication ? QStringLiteral("App") : QStringLiteral("Background process")) + kSeparator +
                 shownTitle + QStringLiteral("Asks you to confirm");
  row.kind = ResultKind::command;
  return row;
}

// A signed 32-bit decimal number with an optional sign, as the row identifiers carry it.
std::optional<qint64> readIdentifier(const QString& text) {
  bool ok = false;
  const int value = text.toInt(&ok, 10);
  if (!ok) return std::nullopt;
  return value;
}
}  // namespace

bool isRefusedTarget(qint64 pid) {
  // Below 2 (and every negative number, which kill reads as a whole process group) is never one
  // process of the user's; the program and the leader of its process group end only by its own
  // hand or the user's shell.
  return pid <= 1 || pid == ProcessTable::currentProcess() || pid == ProcessTable::currentGroup();
}

QString listedDesktopId(qint64 pid) { return listed().value(pid).desktopId; }

std::optional<RunningProcess> process(const QString& text) {
  const qsizetype colon = text.indexOf(u':');
  if (colon <= 0 || colon + 1 >= text.size()) return std::nullopt;
  const std::optional<qint64> pid = readIdentifier(text.left(colon));
  if (!pid) return std::nullopt;
  return RunningProcess{*pid, text.mid(colon + 1), false, {}};
}

QList<RunningProcess> runningProcesses(const QString& fragment) {
  const QString q = fragment.toLower();
  const qint64 me = ProcessTable::currentProcess();
  const qint64 user = ProcessTable::currentUser();
  QList<RunningProcess> applications, processes;
  QSet<qint64> seen;
  for (const DesktopApplication& application : DesktopApplications::shared().applications()) {
    if (application.pid == me || application.name.isEmpty() || isRefusedTarget(application.pid)) continue;
    if (!application.name.toLower().contains(q)) continue;
    const std::optional<ProcessTable::Process> read = ProcessTable::read(application.pid);
    if (!read || read->uid != user) continue;
    remember(*read, application.desktopId);
    applications << RunningProcess{application.pid, application.name, true, application.title};
    seen.insert(application.pid);
  }
  for (const qint64 pid : ProcessTable::identifiers()) {
    if (pid < 2 || pid == me || seen.contains(pid)) continue;
    // A first look at the user and the kernel's name leaves most processes behind cheaply; a
    // name the kernel cut short is read in full before it is judged.
    const std::optional<ProcessTable::Glance> first = ProcessTable::glance(pid);
    if (!first || first->uid != user || (!first->cut && !first->command.toLower().contains(q))) continue;
    const std::optional<ProcessTable::Process> read = ProcessTable::read(pid);
    if (!read || read->uid != user || isRefusedTarget(pid)) continue;
    if (!read->name.toLower().contains(q)) continue;
    remember(*read);
    processes << RunningProcess{pid, read->name, false, {}};
  }
  sortByName(applications);
  sortByName(processes);
  return applications + processes;
}

std::optional<QList<SearchResult>> processResults(const QString& query) {
  const QString lq = query.toLower();
  if (QStringLiteral("end a process").startsWith(lq) || QStringLiteral("end process").startsWith(lq)) return std::nullopt;
  for (const char* word : kQueryWords) {
    const QString prefix = QString::fromLatin1(word);
    if (!lq.startsWith(prefix)) continue;
    const QString name = Text::trimBlanks(query.mid(prefix.size()));
    if (name.isEmpty()) return std::nullopt;
    const QList<RunningProcess> found = runningProcesses(name);
    if (found.isEmpty()) {
      SearchResult none;
      none.id = QStringLiteral("qc:proc:none");
      none.title = QStringLiteral("No running process matches ") + name;
      none.subtitle = QStringLiteral("Only your own processes can be ended");
      none.kind = ResultKind::command;
      return QList<SearchResult>{none};
    }
    QList<SearchResult> rows;
    for (const RunningProcess& process : found.mid(0, kRowLimit)) rows << processRow(process);
    return rows;
  }
  return std::nullopt;
}

Outcome chooseProcess(const QString& target) {
  const std::optional<RunningProcess> chosen = process(target);
  if (!chosen || isRefusedTarget(chosen->pid)) return Outcome::stay(QStringLiteral("Type a different name after kill"));
  // The row may carry an application's name, which comes from its windows; what is about to be
  // ended is named by the process's own name, as the system knows it.
  const auto seen = listed().constFind(chosen->pid);
  const QString name = seen != listed().constEnd() && !seen->command.isEmpty() ? seen->command : chosen->name;
  return confirm(SystemCommand::endProcess, QStringLiteral("End ") + name + u'?',
                 QStringLiteral("Press Enter to end process ") + QString::number(chosen->pid) +
                     QStringLiteral(". Unsaved work in it is lost"),
                 QString::number(chosen->pid) + u':' + name);
}

std::optional<QString> refuseStaleTarget(const std::optional<QString>& target) {
  const std::optional<RunningProcess> chosen = target ? process(*target) : std::nullopt;
  if (!chosen || isRefusedTarget(chosen->pid)) return QStringLiteral("No process was chosen");
  if (!isStillListed(chosen->pid)) return chosen->name + QStringLiteral(" has already ended");
  return std::nullopt;
}

Outcome endProcessNow(const std::optional<QString>& target) {
  if (const auto refusal = refuseStaleTarget(target)) return Outcome::stay(*refusal);
  const RunningProcess chosen = *process(*target);
  switch (ProcessTable::terminate(chosen.pid)) {
    case 0: return Outcome::close();
    case ESRCH: return Outcome::stay(chosen.name + QStringLiteral(" has already ended"));
    default: return Outcome::stay(chosen.name + QStringLiteral(" cannot be ended from your account"));
  }
}
}  // namespace SystemCommands
