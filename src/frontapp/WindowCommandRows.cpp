/*
 * Offers window layouts as rows for a typed query and applies a layout when its row or its
 * shortcut is run. The row identifier, prefix plus raw value, is what carries the command: row()
 * builds it, and activate() and iconName() read it back. A row acts on the application already
 * held by WorkingApplication, while a shortcut first records the one in front at that moment.
 */
#include "frontapp/WindowCommandRows.h"

#include <QCoreApplication>

#include "frontapp/AppNavigation.h"
#include "frontapp/ShortcutCommands.h"
#include "frontapp/WindowManager.h"
#include "frontapp/WorkingApplication.h"
#include "platform/x11/DesktopWindows.h"
#include "platform/x11/RunningApplications.h"

namespace {
const QString kSeparator = QStringLiteral("  \u00b7  ");

// The rest after the prefix must be an exact raw value: "qc:win:left-half" gives leftHalf, and
// other text gives nothing.
std::optional<WindowCommand> commandOf(const QString& identifier) {
  if (!identifier.startsWith(WindowCommandRows::kPrefix)) return std::nullopt;
  return WindowCommands::fromRaw(identifier.mid(WindowCommandRows::kPrefix.size()));
}

// Brings the working application's window back to the front after the panel took the focus.
void bringForward(qint64 pid, const QString& name) {
  // A layout applied to this process's own window leaves no other application to bring forward.
  if (pid == QCoreApplication::applicationPid()) return;
  RunningApplication application;
  application.processIdentifier = pid;
  application.localizedName = name;
  // Looked up again after the move; zero means no window was found, and then nothing is activated.
  application.window = DesktopWindows::shared().focusedWindow(pid);
  if (application.window) RunningApplications::shared().activate(application);
}
}  // namespace

namespace WindowCommandRows {
// Each typed word must begin some word of the title, in whatever order, so "half left" still finds
// Left Half.
QList<SearchResult> results(const QString& query) {
  QString normalised = query.toLower();
  qsizetype start = 0, end = normalised.size();
  while (start < end && (normalised[start] == u' ' || normalised[start] == u'\t')) ++start;
  while (end > start && (normalised[end - 1] == u' ' || normalised[end - 1] == u'\t')) --end;
  normalised = normalised.mid(start, end - start);
  normalised.replace(QStringLiteral("center"), QStringLiteral("centre"));
  normalised.replace(QStringLiteral("maximise"), QStringLiteral("maximize"));
  const QStringList words = normalised.split(u' ', Qt::SkipEmptyParts);
  // The length is that of the whole trimmed query, not of each word: "le" gives no rows, but "l h"
  // has three characters and finds Left Half.
  if (normalised.size() < 3 || words.isEmpty()) return {};

  // Titles that begin with the whole query go first, and both lists keep the table order. For
  // "left" that is Left Half and Left Third, then Top Left Quarter and Bottom Left Quarter.
  QList<WindowCommand> leading, others;
  for (const WindowCommand command : WindowCommands::allCases()) {
    const QString title = WindowCommands::title(command).toLower();
    const QStringList titleWords = title.split(u' ', Qt::SkipEmptyParts);
    const bool matches = std::all_of(words.begin(), words.end(), [&](const QString& word) {
      return std::any_of(titleWords.begin(), titleWords.end(), [&](const QString& t) { return t.startsWith(word); });
    });
    if (!matches) continue;
    (title.startsWith(normalised) ? leading : others) << command;
  }
  QList<SearchResult> rows;
  for (const WindowCommand command : leading + others) {
    // Short words can match more than fit: "t t" matches ten titles, and the first six are shown.
    if (rows.size() == 6) break;
    rows << row(command);
  }
  return rows;
}

SearchResult row(WindowCommand command) {
  SearchResult result;
  result.id = kPrefix + WindowCommands::rawValue(command);
  result.title = WindowCommands::title(command);
  const QString& application = WorkingApplication::shared().name;
  result.subtitle = application.isEmpty() ? QStringLiteral("Window") : QStringLiteral("Window") + kSeparator + application;
  // The function itself may be unset, and it may find no shortcut for this row; in both cases the
  // subtitle ends without one.
  if (const auto& lookUp = ShortcutCommands::assignedShortcut()) {
    if (const std::optional<QString> shortcut = lookUp(result.id)) result.subtitle += kSeparator + *shortcut;
  }
  result.kind = ResultKind::command;
  return result;
}

QuickCommands::Outcome activate(const SearchResult& row) {
  const std::optional<WindowCommand> command = commandOf(row.id);
  if (!command) return QuickCommands::Outcome::stay(QString());
  WorkingApplication& working = WorkingApplication::shared();
  const WindowCommandOutcome outcome = WindowManager::shared().apply(*command, working.pid);
  switch (outcome.kind) {
    case WindowCommandOutcome::Kind::moved:
      bringForward(working.pid, working.name);
      return {QuickCommands::Outcome::Kind::close, {}, {}};
    case WindowCommandOutcome::Kind::permissionRequired:
      working.requestPermissionIfNeeded();
      return {QuickCommands::Outcome::Kind::replace,
              QStringLiteral("Brevane asks for this permission only when you use this"),
              {AppNavigation::permissionRow(QStringLiteral("move and resize windows"))}};
    // Leaves the switch, so that the reason filled in by the window manager is what the panel
    // stays open with.
    case WindowCommandOutcome::Kind::failed: break;
  }
  return QuickCommands::Outcome::stay(outcome.message);
}

QString iconName(const SearchResult& row) {
  const std::optional<WindowCommand> command = commandOf(row.id);
  if (!command) return QStringLiteral("macwindow");
  switch (*command) {
    case WindowCommand::leftHalf: return QStringLiteral("rectangle.lefthalf.filled");
    case WindowCommand::rightHalf: return QStringLiteral("rectangle.righthalf.filled");
    case WindowCommand::topHalf: return QStringLiteral("rectangle.tophalf.filled");
    case WindowCommand::bottomHalf: return QStringLiteral("rectangle.bottomhalf.filled");
    case WindowCommand::topLeftQuarter:
    case WindowCommand::topRightQuarter:
    case WindowCommand::bottomLeftQuarter:
    case WindowCommand::bottomRightQuarter: return QStringLiteral("square.grid.2x2");
    case WindowCommand::leftThird:
    case WindowCommand::centreThird:
    case WindowCommand::rightThird:
    case WindowCommand::firstTwoThirds:
    case WindowCommand::lastTwoThirds: return QStringLiteral("rectangle.split.3x1");
    case WindowCommand::maximize: return QStringLiteral("rectangle.inset.filled");
    case WindowCommand::centre: return QStringLiteral("rectangle.center.inset.filled");
    case WindowCommand::restore: return QStringLiteral("arrow.uturn.backward");
    case WindowCommand::nextDisplay:
    case WindowCommand::previousDisplay: return QStringLiteral("display.2");
  }
  // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
  // when a new layout has no icon.
  return QStringLiteral("macwindow");
}

void registerShortcutCommands() {
  for (const WindowCommand command : WindowCommands::allCases()) {
    // The identifier is the one row() uses, which lets assignedShortcut() find the shortcut for a
    // row. The command is captured by value because the loop variable is gone by the time the
    // shortcut runs.
    ShortcutCommands::set(kPrefix + WindowCommands::rawValue(command),
                          {WindowCommands::title(command), [command] {
                             // No panel is involved: the application in front now is the one to act on.
                             WorkingApplication& working = WorkingApplication::shared();
                             // Has to come before apply(), which is given the process id held
                             // here.
                             working.remember(RunningApplications::shared().frontmostApplication());
                             const WindowCommandOutcome outcome = WindowManager::shared().apply(command, working.pid);
                             // With no panel to show a permission row, the request goes to the
                             // window manager; a failure shows nothing here and is left in its
                             // lastOutcome.
                             if (outcome.kind == WindowCommandOutcome::Kind::permissionRequired)
                               WindowManager::shared().requestPermissionIfNeeded();
                           }});
  }
}
}  // namespace WindowCommandRows
