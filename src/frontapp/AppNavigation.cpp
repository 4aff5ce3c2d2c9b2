/*
 * Reads, ranks and runs menu commands and open windows for the panel, all through one main-thread
 * singleton. enter() sets the scope, raises the generation and starts loadMenus() or
 * loadWindows(); a read runs on GlobalQueue and posts its result back, where it is kept only if
 * generation and scope still match. publish() ranks the kept reading against the filter and hands
 * rows and status to the present hook. A menu or window row carries a process id and an item
 * number in its id, which activate() looks up in the current reading before run() or raise() acts.
 * Results land in lastOutcome, sometimes after the call has returned.
 */
#include "frontapp/AppNavigation.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>
#include <set>

#include "foundation/MainThread.h"
#include "foundation/Notifications.h"
#include "foundation/SerialQueue.h"
#include "foundation/Testing.h"
#include "foundation/Text.h"
#include "frontapp/NavigationMatch.h"
#include "frontapp/NavigationTestHost.h"
#include "frontapp/ShortcutCommands.h"
#include "frontapp/WorkingApplication.h"
#include "platform/PlatformWords.h"
#include "platform/x11/DesktopWindows.h"
#include "platform/x11/RunningApplications.h"
#include "search/MenuCache.h"
#include "updates/UsageData.h"

namespace {
// The closing colon matters: it keeps the entry id "qc:nav:menus" from passing a startsWith test
// for this prefix, and likewise "qc:nav:windows" for the window prefix.
const QString kMenuPrefix = QStringLiteral("qc:nav:menu:");
const QString kWindowPrefix = QStringLiteral("qc:nav:window:");
const QString kMessage = QStringLiteral("qc:nav:message");
const QString kPermission = QStringLiteral("qc:nav:permission");
const QString kMenusEntry = QStringLiteral("qc:nav:menus");
const QString kWindowsEntry = QStringLiteral("qc:nav:windows");
const QString kPermissionStatus = QStringLiteral("Brevane asks for this permission only when you use this");
const QString kPathSeparator = QStringLiteral(" \u203a ");
const QString kSubtitleSeparator = QStringLiteral("  \u00b7  ");
// Rows past this count are not built, and matching_ is taken from the built rows, so the "n of
// total" in the status line stops at this number too.
constexpr int kRowLimit = 200;
constexpr double kMenuLimit = 2.0;
constexpr double kWindowLimit = 1.5;
constexpr double kMessagingTimeout = 0.5;

qint64 ownPid() { return QCoreApplication::applicationPid(); }

// Entries, messages and the permission row keep the default score of 0; ranked menu and window
// rows pass on the score that NavigationMatch gave them.
SearchResult commandRow(const QString& id, const QString& title, const QString& subtitle, double score = 0) {
  SearchResult row;
  row.id = id;
  row.title = title;
  row.subtitle = subtitle;
  row.kind = ResultKind::command;
  row.score = score;
  return row;
}

// The process a menu command presses in: the one its accessibility element belongs to, or this
// process for one of its own menu items.
qint64 pressTarget(const MenuCommand& command) {
  if (const auto* ax = std::get_if<MenuNode::Accessibility>(&command.press.value)) return ax->pid;
  return ownPid();
}

QString applicationName() {
  const QString name = QCoreApplication::applicationName();
  return name.isEmpty() ? QStringLiteral("Brevane") : name;
}

}  // namespace

// A menu command's key in this desktop's words: its Command is the key the menu reader reads as
// Command (Super), as pressed in that application.
QString shortcutWords(const QString& glyphs) { return PlatformWords::keys(glyphs, PlatformWords::KeyPlace::global); }

namespace {
void dismissPanel() { Notifications::shared().post(NotificationNames::dismiss); }

// The number in a piece of an identifier: an optional sign, then decimal digits only.
std::optional<qint64> decimal(const QString& piece) {
  static const QRegularExpression form(QStringLiteral("^[+-]?[0-9]+$"));
  if (!form.match(piece).hasMatch()) return std::nullopt;
  // A piece of digits can still be too large for 64 bits. toLongLong then clears ok, and the piece
  // counts as no number instead of as 0.
  bool ok = false;
  const qint64 value = piece.toLongLong(&ok);
  return ok ? std::optional(value) : std::nullopt;
}
}  // namespace

QString AppNavigation::rawValue(Scope scope) {
  return scope == Scope::menus ? QStringLiteral("menus") : QStringLiteral("windows");
}

const QList<AppNavigation::Entry>& AppNavigation::entries() {
  // results() walks this table in order, so its order is the order of the rows. The names must
  // stay lower-case because the query is lower-cased before it is compared.
  static const QList<Entry> table{
      {kMenusEntry, QStringLiteral("Search Menus"), QStringLiteral("Find and run any menu command in the app you were using"),
       {QStringLiteral("search menus"), QStringLiteral("search menu items"), QStringLiteral("menu search"),
        QStringLiteral("menus"), QStringLiteral("menu items"), QStringLiteral("menu bar")}},
      {kWindowsEntry, QStringLiteral("Switch Windows"),
       QStringLiteral("Find any open window by app or title and bring it forward"),
       {QStringLiteral("switch windows"), QStringLiteral("switch window"), QStringLiteral("window switcher"),
        QStringLiteral("windows"), QStringLiteral("find window")}},
  };
  return table;
}

AppNavigation& AppNavigation::shared() {
  static AppNavigation navigation;
  return navigation;
}

// Only canListWindows gets a default. present and showPanel stay empty until someone sets them,
// which is why their callers test them first.
AppNavigation::AppNavigation() {
  menuReading_.route = QStringLiteral("none");
  canListWindows = [] { return DesktopWindows::shared().canMoveWindows(); };
}

void AppNavigation::resetForTesting() {
  scope.reset();
  openedFromList = false;
  lastOutcome = QStringLiteral("nothing run yet");
  accessibilityProblem = QStringLiteral("none");
  filter_.clear();
  // The generation is raised, not set back to 0, so a background read started before the reset
  // cannot match it and fill in a reading later. The hooks are left as they were.
  ++generation_;
  loading_ = false;
  menuReading_ = MenuReading{};
  menuReading_.route = QStringLiteral("none");
  windowReading_ = WindowReading{};
  menuApplication_.clear();
  menuPid_ = 0;
  matching_ = 0;
}

void AppNavigation::setMenuReadingForTesting(MenuReading reading, qint64 pid, const QString& application) {
  // Sets neither a scope nor publishes: call publish() with a scope set to see rows. The pid goes
  // into the row ids, and activate() presses a command only if its own target process is that same
  // pid.
  menuReading_ = std::move(reading);
  menuPid_ = pid;
  menuApplication_ = application;
}

void AppNavigation::setWindowReadingForTesting(WindowReading reading) { windowReading_ = std::move(reading); }

// ---- Scopes ---------------------------------------------------------------------------------

void AppNavigation::enter(Scope entered, bool fromList) {
  scope = entered;
  openedFromList = fromList;
  filter_.clear();
  ++generation_;
  // Icons are looked up once per visit; clearing here lets a process id that now belongs to
  // another application get its own icon.
  icons_.clear();
  // A reading kept from an earlier visit belongs to what was in front then: it is never shown
  // (nor pressed) in this one.
  if (entered == Scope::menus) {
    const WorkingApplication& working = WorkingApplication::shared();
    menuApplication_ = working.name;
    menuPid_ = working.pid;
    menuReading_ = MenuReading{};
    menuReading_.route = QStringLiteral("none");
  } else {
    windowReading_ = WindowReading{};
  }
  Notifications::shared().post(NotificationNames::navigationScope);
  if (entered == Scope::windows) loadWindows();
  else loadMenus();
}

void AppNavigation::leave() {
  // Leaving twice posts nothing the second time.
  if (!scope) return;
  scope.reset();
  // Makes a read still under way fail its generation check, so it cannot present rows after the
  // scope has closed. The readings themselves stay until the next enter() replaces the one it
  // needs.
  ++generation_;
  loading_ = false;
  Notifications::shared().post(NotificationNames::navigationScope);
}

void AppNavigation::update(const QString& filter) {
  filter_ = Text::trimBlanks(filter);
  // While a read is under way only the filter is stored; the publish() that ends the read ranks
  // with whatever has been typed by then.
  if (!loading_) publish();
}

void AppNavigation::publish() {
  if (!scope) return;
  const QList<SearchResult> rows = *scope == Scope::windows ? windowRows() : menuRows();
  // Must run before status(), which prints matching_ through count(). The message row stands for
  // no match, so it is left out and the count becomes 0.
  matching_ = std::count_if(rows.begin(), rows.end(), [](const SearchResult& row) { return row.id != kMessage; });
  if (present) present(rows, status());
}

// Hands over rows that did not come from ranking: a message, the permission row, or an empty list
// while a read runs. It leaves matching_ alone.
void AppNavigation::presentRows(const QList<SearchResult>& rows, const QString& status) {
  if (present) present(rows, status);
}

void AppNavigation::showMessage(const QString& message, const QString& detail) {
  loading_ = false;
  // The reading of the scope is dropped with it: a message stands for "nothing to show".
  if (scope == Scope::windows) {
    windowReading_ = WindowReading{};
  } else {
    menuReading_ = MenuReading{};
    menuReading_.route = QStringLiteral("none");
  }
  presentRows({commandRow(kMessage, message, detail)}, QString());
}

// Tries the cheapest answer first: no process, then a cached reading, then the permission checks,
// and only then a background read. Every early return leaves loading_ false, so later typing goes
// straight to publish().
void AppNavigation::loadMenus() {
  if (menuPid_ == 0) {
    showMessage(QStringLiteral("No application was in front when Brevane opened"),
                QStringLiteral("Open Brevane from the app whose menus you want"));
    return;
  }
  // A cached reading is published within this call, with no loading state in between. It is used
  // before the permission checks because it makes no call to the application.
  if (std::optional<MenuReading> cached = MenuCache::shared().reading(int32_t(menuPid_))) {
    menuReading_ = std::move(*cached);
    loading_ = false;
    publish();
    return;
  }
  WorkingApplication& working = WorkingApplication::shared();
  const bool own = menuPid_ == ownPid();
  // An unset isTrusted hook counts as not trusted. This process may read its own menus without the
  // permission.
  if (!own && !(working.isTrusted && working.isTrusted())) {
    working.requestPermissionIfNeeded();
    loading_ = false;
    presentRows({permissionRow(QStringLiteral("read the menus of ") + menuApplication_)}, kPermissionStatus);
    return;
  }
  // A second gate after the general permission: permits() can refuse this one process, and its
  // reason in lastRefusal becomes the detail of the message.
  if (!working.permits(menuPid_, QStringLiteral("reading the menus"))) {
    showMessage(QStringLiteral("Could not read the menus of ") + menuApplication_, working.lastRefusal);
    return;
  }
  // Picks one of the two counters by reference and raises it, so calls to this process and to
  // others are tallied apart. It comes after the gates, so a refused read is not counted.
  ++(own ? working.callsToOwnProcess : working.callsToOtherProcesses);
  const AXElement element = Accessibility::application(int32_t(menuPid_));
  element.setMessagingTimeout(kMessagingTimeout);
  // This process's own menus are taken here, on the main thread that owns them.
  const QList<MenuNode> snapshot = own ? MenuReader::ownMenuBar(applicationName()) : QList<MenuNode>();
  // loading_ has to be set before status() is called below, or the panel would show a count of an
  // empty reading instead of "Reading the menus of".
  loading_ = true;
  // Copied into the task. If enter() or leave() runs meanwhile, generation_ moves on, say from 7
  // to 8, and the result that carries 7 is dropped.
  const qint64 generation = generation_;
  presentRows({}, status());
  const bool appKitOnly = own && MenuReader::appKitOnlyForTesting().load();
  const int32_t pid = int32_t(menuPid_);
  const QString application = menuApplication_;
  // Everything the task needs is captured by value, since the members belong to the main thread
  // and may change while it runs.
  GlobalQueue::async([element, pid, appKitOnly, snapshot, application, generation] {
    QList<MenuNode> topLevel;
    QString problem = QStringLiteral("the test channel asked for the AppKit route");
    if (!appKitOnly) std::tie(topLevel, problem) = MenuReader::menuBar(element, pid);
    // If the menu bar gave nothing, or was skipped for the test route, topLevel is empty and the
    // empty result leads into the fallback below.
    MenuReading reading = MenuReader::read(topLevel, QStringLiteral("accessibility"), kMenuLimit);
    if (reading.commands.isEmpty()) {
      if (problem == u"none") problem = QStringLiteral("the menu bar answered with no commands");
      // The snapshot is empty for every other application, so those get a problem text that
      // status() shows in place of the count. For this process the snapshot taken on the main
      // thread is read instead, under the route "appkit".
      if (snapshot.isEmpty()) reading.problem = application + QStringLiteral(" did not list any menu commands: ") + problem;
      else reading = MenuReader::read(snapshot, QStringLiteral("appkit"), kMenuLimit);
    }
    MainThread::async([pid, problem, reading = std::move(reading), generation] {
      AppNavigation& navigation = AppNavigation::shared();
      if (pid == ownPid()) navigation.accessibilityProblem = problem;
      // Stored before the generation check on purpose of reuse: a read that finishes after the
      // user has left the scope is handed to the cache though it is not shown.
      MenuCache::shared().store(pid, reading);
      // The guard against late results. Both tests must pass before the reading replaces
      // menuReading_ and loading_ ends.
      if (navigation.generation_ != generation || navigation.scope != Scope::menus) return;
      navigation.menuReading_ = reading;
      navigation.loading_ = false;
      navigation.publish();
    });
  });
}

void AppNavigation::loadWindows() {
  WorkingApplication& working = WorkingApplication::shared();
  const bool control = Testing::controlEnabled();
  // Listing windows needs the desktop's window list, not the accessibility tree.
  if (!control && !(canListWindows && canListWindows())) {
    working.requestPermissionIfNeeded();
    loading_ = false;
    presentRows({permissionRow(QStringLiteral("list the windows of other apps"))}, kPermissionStatus);
    return;
  }
  QList<WindowReader::Target> targets;
  if (control) {
    // Under the test channel the program itself is the only application whose windows are read.
    if (working.permits(ownPid(), QStringLiteral("listing windows"))) {
      ++working.callsToOwnProcess;
      WindowReader::Target self;
      self.pid = ownPid();
      self.name = QStringLiteral("Test host");
      self.source = WindowReader::DesktopSource{};
      targets << self;
    }
  } else {
    targets = otherApplicationTargets();
  }
  // Taken on the main thread and held by shared pointers, so the list stays valid while the
  // background task reads it. Without the test channel, or without a host, it stays empty.
  QList<std::shared_ptr<AppKitWindow>> hostWindows;
  if (control)
    if (NavigationTestHost* host = NavigationTestHost::existing()) hostWindows = host->snapshot();
  std::set<QString> hostTitles;
  for (const auto& window : hostWindows) hostTitles.insert(window->title);

  loading_ = true;
  const qint64 generation = generation_;
  presentRows({}, status());
  const bool appKitOnly = control && MenuReader::appKitOnlyForTesting().load();
  // With no targets the first read finds no windows, which sends the task into the in-process read
  // below.
  if (appKitOnly) targets.clear();
  GlobalQueue::async([targets, hostTitles, appKitOnly, control, hostWindows, generation] {
    WindowReading reading = WindowReader::read(targets, QStringLiteral("accessibility"), kWindowLimit);
    QString problem = QStringLiteral("none");
    if (control) {
      // Under the test channel only the host's windows may be listed, read in-process when the
      // desktop gives none of them.
      reading.windows.removeIf([&](const SwitchableWindow& w) { return !hostTitles.count(w.title); });
      // An empty list means the first route gave none of the host's windows. The host is then read
      // from the snapshot, and problem records which of the two reasons led here.
      if (reading.windows.isEmpty()) {
        WindowReader::Target host;
        host.pid = ownPid();
        host.name = QStringLiteral("Test host");
        host.source = hostWindows;
        reading = WindowReader::read({host}, QStringLiteral("appkit"), kWindowLimit);
        problem = appKitOnly ? QStringLiteral("the test channel asked for the AppKit route")
                             : QStringLiteral("the application answered with none of its windows");
      }
    }
    MainThread::async([problem, control, reading = std::move(reading), generation] {
      AppNavigation& navigation = AppNavigation::shared();
      // Recorded before the check below, so the report tells how the read went even when its
      // windows are dropped.
      if (control) navigation.accessibilityProblem = problem;
      if (navigation.generation_ != generation || navigation.scope != Scope::windows) return;
      navigation.windowReading_ = reading;
      navigation.loading_ = false;
      navigation.publish();
    });
  });
}

// The noun follows the total, not the matches: with no filter 1 gives "1 command" and 120 gives
// "120 commands"; with a filter that leaves 3 rows it gives "3 of 120 commands".
QString AppNavigation::count(qint64 total, const QString& noun) const {
  const QString counted = total == 1 ? noun : noun + u's';
  if (filter_.isEmpty()) return QString::number(total) + u' ' + counted;
  return QString::number(matching_) + QStringLiteral(" of ") + QString::number(total) + u' ' + counted;
}

QString AppNavigation::status() const {
  if (!scope) return QString();
  if (*scope == Scope::menus) {
    if (loading_) return QStringLiteral("Reading the menus of ") + menuApplication_;
    // A problem replaces the whole line, since a count beside it would read as a real, empty menu
    // bar.
    if (menuReading_.problem) return *menuReading_.problem;
    QString text = count(menuReading_.commands.size(), QStringLiteral("command")) + QStringLiteral(" in the menus of ") +
                   menuApplication_;
    // An incomplete reading still shows the commands it got, for example "40 commands in the menus
    // of Editor. Editor took too long to list the rest".
    if (!menuReading_.complete) text += QStringLiteral(". ") + menuApplication_ + QStringLiteral(" took too long to list the rest");
    return text;
  }
  if (loading_) return QStringLiteral("Looking for open windows");
  QString text = count(windowReading_.windows.size(), QStringLiteral("open window")) + QStringLiteral(" on all workspaces");
  if (!windowReading_.unanswered.isEmpty())
    text += QStringLiteral(". No answer in time from ") + windowReading_.unanswered.join(QStringLiteral(", "));
  return text;
}

QString AppNavigation::placeholder() const {
  if (!scope) return QString();
  if (*scope == Scope::windows) return QStringLiteral("Search open windows by app or title");
  return QStringLiteral("Search the menus of ") + (menuApplication_.isEmpty() ? QStringLiteral("the app") : menuApplication_);
}

QString AppNavigation::describe() const {
  // A set, so each process appears once and in rising order: windows of 9, 4 and 9 are reported as
  // "4,9".
  std::set<qint64> pids;
  for (const SwitchableWindow& window : windowReading_.windows) pids.insert(window.pid);
  QStringList pidTexts;
  for (const qint64 pid : pids) pidTexts << QString::number(pid);
  QStringList lines;
  lines << QStringLiteral("scope: ") + (scope ? rawValue(*scope) : QStringLiteral("none"));
  lines << QStringLiteral("openedFromList: ") + Text::boolean(openedFromList);
  lines << QStringLiteral("loading: ") + Text::boolean(loading_);
  lines << QStringLiteral("filter: '") + filter_ + u'\'';
  lines << QStringLiteral("menuApplication: ") + menuApplication_ + QStringLiteral(" (pid ") + QString::number(menuPid_) + u')';
  lines << QStringLiteral("menuRoute: ") + menuReading_.route;
  lines << QStringLiteral("menuCommands: ") + QString::number(menuReading_.commands.size());
  lines << QStringLiteral("menuComplete: ") + Text::boolean(menuReading_.complete);
  lines << QStringLiteral("menuMilliseconds: ") + QString::number(menuReading_.milliseconds);
  lines << QStringLiteral("menuCacheHits: ") + QString::number(MenuCache::shared().hits());
  lines << QStringLiteral("windowRoute: ") + windowReading_.route;
  lines << QStringLiteral("windows: ") + QString::number(windowReading_.windows.size());
  lines << QStringLiteral("windowPids: ") + pidTexts.join(u',');
  lines << QStringLiteral("accessibilityProblem: ") + accessibilityProblem;
  lines << QStringLiteral("status: ") + status();
  lines << QStringLiteral("lastOutcome: ") + lastOutcome;
  return lines.join(u'\n');
}

void AppNavigation::registerShortcutCommands() {
  for (const Entry& entry : entries()) {
    const Scope target = entry.id == kMenusEntry ? Scope::menus : Scope::windows;
    // Captures the scope by value, as the command runs long after this loop. The panel is shown
    // before enter(), because enter() may present rows at once and they need a live panel. Passing
    // false marks the scope as not opened from a list row.
    ShortcutCommands::set(entry.id, {entry.title, [target] {
                                       AppNavigation& navigation = AppNavigation::shared();
                                       if (navigation.showPanel) navigation.showPanel();
                                       navigation.enter(target, false);
                                     }});
  }
}

// ---- Rows -----------------------------------------------------------------------------------

QList<SearchResult> AppNavigation::results(const QString& query) {
  const QString q = Text::trimBlanks(query.toLower());
  if (q.size() < 3) return {};
  QList<SearchResult> rows;
  for (const Entry& entry : entries()) {
    // A query matches the start of a name, or from four characters on the start of a later word.
    // "men" finds "menus" and "items" finds "search menu items", but "bar" is too short to find
    // "menu bar".
    const bool named = std::any_of(entry.names.begin(), entry.names.end(), [&](const QString& name) {
      return name.startsWith(q) || (q.size() >= 4 && name.contains(u' ' + q));
    });
    if (named) rows << commandRow(entry.id, entry.title, entry.subtitle);
  }
  return rows;
}

QList<SearchResult> AppNavigation::menuRows() const {
  const auto ranked = NavigationMatch::rank<MenuCommand>(
      menuReading_.commands, filter_, [](const MenuCommand& c) { return qint64(c.order); },
      [](const MenuCommand& c) {
        // The command's own title weighs 1.0 and the full path 0.7, so a hit in the title counts
        // for more than one in a parent menu. The empty check is needed because last() must not be
        // called on an empty list.
        return QList<NavigationMatch::Field>{{c.path.isEmpty() ? QString() : c.path.last(), 1.0},
                                             {c.path.join(kPathSeparator), 0.7}};
      });
  if (ranked.isEmpty()) {
    const QString title = filter_.isEmpty() ? menuApplication_ + QStringLiteral(" has no menu commands to run")
                                            : QStringLiteral("No menu command matches ") + filter_;
    return {commandRow(kMessage, title, QStringLiteral("Disabled commands are left out"))};
  }
  QList<SearchResult> rows;
  for (qsizetype i = 0; i < ranked.size() && i < kRowLimit; ++i) {
    const MenuCommand& c = ranked[i].first;
    // Process 412 and order 37 give "qc:nav:menu:412:37", which processNumber() and lastNumber()
    // take apart again. Changing the order of the parts breaks activate(), label() and icon().
    rows << commandRow(kMenuPrefix + QString::number(menuPid_) + u':' + QString::number(c.order),
                       c.path.isEmpty() ? QString() : c.path.last(), c.path.join(kPathSeparator), ranked[i].second);
  }
  return rows;
}

QList<SearchResult> AppNavigation::windowRows() const {
  const auto ranked = NavigationMatch::rank<SwitchableWindow>(
      windowReading_.windows, filter_, [](const SwitchableWindow& w) { return w.order; },
      [](const SwitchableWindow& w) {
        // The joined third field lets typed text run from the application's name into the title,
        // at a slightly lower weight than either alone.
        return QList<NavigationMatch::Field>{
            {w.title, 1.0}, {w.application, 0.9}, {w.application + u' ' + w.title, 0.8}};
      });
  if (ranked.isEmpty()) {
    // A row title is drawn as it is (titles are mostly names); this one is Brevane's own sentence.
    const QString title = filter_.isEmpty() ? QStringLiteral("No open windows on any workspace")
                                            : QStringLiteral("No open window matches ") + filter_;
    return {commandRow(kMessage, title, QStringLiteral("Windows of every workspace are listed"))};
  }
  QList<SearchResult> rows;
  for (qsizetype i = 0; i < ranked.size() && i < kRowLimit; ++i) {
    const SwitchableWindow& w = ranked[i].first;
    // The subtitle grows by state: a minimized window of a hidden application reads as the
    // application's name, "Minimized" and "Hidden", with the dot separator between them.
    QStringList subtitle{w.application};
    if (w.minimized) subtitle << QStringLiteral("Minimized");
    if (w.applicationHidden) subtitle << QStringLiteral("Hidden");
    rows << commandRow(kWindowPrefix + QString::number(w.pid) + u':' + QString::number(w.order),
                       w.title.isEmpty() ? QStringLiteral("Untitled window") : w.title, subtitle.join(kSubtitleSeparator),
                       ranked[i].second);
  }
  return rows;
}

SearchResult AppNavigation::permissionRow(const QString& action) {
  return commandRow(kPermission, QStringLiteral("Allow Brevane to ") + action,
                    QStringLiteral("Needs the Accessibility permission. Press Enter to open the desktop's settings"));
}

std::optional<qint64> AppNavigation::lastNumber(const QString& id) {
  const QStringList pieces = id.split(u':', Qt::SkipEmptyParts);
  if (pieces.isEmpty()) return std::nullopt;
  return decimal(pieces.last());
}

std::optional<qint64> AppNavigation::processNumber(const QString& id) {
  const QStringList pieces = id.split(u':', Qt::SkipEmptyParts);
  if (pieces.size() < 2) return std::nullopt;
  const std::optional<qint64> pid = decimal(pieces[pieces.size() - 2]);
  // Process ids are cast to int32_t elsewhere, so a number outside that range is refused here
  // instead of being cut down to some other process's id.
  if (!pid || *pid < INT32_MIN || *pid > INT32_MAX) return std::nullopt;
  return pid;
}

QString AppNavigation::label(const SearchResult& row) const {
  if (row.id.startsWith(kMenuPrefix)) {
    if (const std::optional<qint64> order = lastNumber(row.id)) {
      // The shortcut comes from the current reading. A menu row whose number is no longer in it
      // falls through to "Command" at the end.
      for (const MenuCommand& c : menuReading_.commands)
        if (c.order == *order) return c.shortcut.isEmpty() ? QStringLiteral("Menu") : shortcutWords(c.shortcut);
    }
  }
  if (row.id.startsWith(kWindowPrefix)) return QStringLiteral("Window");
  if (row.id == kMessage || row.id == kPermission) return QString();
  return QStringLiteral("Command");
}

std::optional<ResultIcon> AppNavigation::applicationIcon(qint64 pid, const QList<SwitchableWindow>& windows,
                                                        const QString& orSymbol) {
  // A window from the current reading names its application without asking the desktop. Only when
  // none does is the running application looked up, and a process that is gone or has no
  // identifier gives nothing.
  for (const SwitchableWindow& w : windows)
    if (w.pid == pid && w.bundlePath && !w.bundlePath->isEmpty()) return ResultIcon::app(*w.bundlePath, orSymbol);
  const std::optional<RunningApplication> application = RunningApplications::shared().application(pid);
  if (!application || application->bundleIdentifier.isEmpty()) return std::nullopt;
  return ResultIcon::app(application->bundleIdentifier, orSymbol);
}

QList<WindowReader::Target> AppNavigation::otherApplicationTargets() {
  WorkingApplication& working = WorkingApplication::shared();
  QList<WindowReader::Target> targets;
  for (const RunningApplication& application : RunningApplications::shared().regularApplications()) {
    const qint64 pid = application.processIdentifier;
    // This process is skipped before permits() is asked, so no question is put about it. The
    // counter below goes up only for applications that pass.
    if (pid == ownPid() || !working.permits(pid, QStringLiteral("listing windows"))) continue;
    ++working.callsToOtherProcesses;
    WindowReader::Target target;
    target.pid = pid;
    target.name = application.localizedName.isEmpty() ? QStringLiteral("Unknown app") : application.localizedName;
    if (!application.bundleIdentifier.isEmpty()) target.bundlePath = application.bundleIdentifier;
    target.source = WindowReader::DesktopSource{};
    targets << target;
  }
  return targets;
}

ResultIcon AppNavigation::icon(const SearchResult& row) const {
  const bool menu = row.id.startsWith(kMenuPrefix), window = row.id.startsWith(kWindowPrefix);
  const QString fallback = row.id == kWindowsEntry || window ? QStringLiteral("macwindow.on.rectangle")
                                                             : QStringLiteral("filemenu.and.selection");
  if (menu || window) {
    if (const std::optional<qint64> pid = processNumber(row.id)) {
      if (*pid == ownPid()) return ResultIcon::symbol(menu ? QStringLiteral("filemenu.and.selection") : QStringLiteral("macwindow"));
      // The fallback symbol is part of the key, as in "macwindow.on.rectangle:412", so menu and
      // window rows of one process keep separate icons with their own fallback.
      const QString key = fallback + u':' + QString::number(*pid);
      auto found = icons_.constFind(key);
      // A failed lookup is stored as an empty optional too, so an application without an icon is
      // not searched for again on every draw.
      if (found == icons_.constEnd()) found = icons_.insert(key, applicationIcon(*pid, windowReading_.windows, fallback));
      if (*found) return **found;
    }
  }
  return ResultIcon::symbol(fallback);
}

// ---- Actions --------------------------------------------------------------------------------

QuickCommands::Outcome AppNavigation::activate(const SearchResult& row) {
  const QString& id = row.id;
  if (id == kMenusEntry || id == kWindowsEntry) {
    // status() is read after enter(), so it gives the loading text when a read has started, or the
    // final count when the cache answered.
    enter(id == kMenusEntry ? Scope::menus : Scope::windows, true);
    return QuickCommands::Outcome::stay(status());
  }
  if (id == kPermission) {
    WorkingApplication::shared().requestPermissionIfNeeded();
    // There is no list of permitted applications to open on this desktop: the request above
    // switches the desktop's accessibility on.
    return QuickCommands::Outcome::stay(QStringLiteral("Turn on Brevane in Accessibility, then open this again"));
  }
  // The row names its item by the item's number in the reading it was built from, and by the
  // process: a reading of another application (a stale row) never presses anything.
  const std::optional<qint64> number = lastNumber(id);
  const std::optional<qint64> pid = processNumber(id);
  if (id.startsWith(kMenuPrefix) && number && pid) {
    for (const MenuCommand& c : menuReading_.commands)
      if (c.order == *number) {
        // A mismatch ends the search, and the call falls through to the last line: nothing is
        // pressed and the panel stays open.
        if (pressTarget(c) != *pid) break;
        return run(c);
      }
  } else if (id.startsWith(kWindowPrefix) && number && pid) {
    for (const SwitchableWindow& w : windowReading_.windows)
      if (w.order == *number) {
        if (w.pid != *pid) break;
        return raise(w);
      }
  }
  return QuickCommands::Outcome::stay(status());
}

// Two routes. An item of this process is pressed at once and its result is known on return. An
// accessibility element is pressed after a delay, so the call returns "close" while lastOutcome
// still says "pressing".
QuickCommands::Outcome AppNavigation::run(const MenuCommand& command) {
  const QString title = command.path.join(kPathSeparator);
  if (const auto* own = std::get_if<MenuNode::AppKit>(&command.press.value)) {
    // A missing item and a refused press are treated alike: the panel stays open with a message,
    // and no use is recorded.
    if (!own->item || !MenuReader::pressOwn(*own->item)) {
      lastOutcome = title + QStringLiteral(" is no longer in the menu");
      return QuickCommands::Outcome::stay(QStringLiteral("That menu command is no longer available"));
    }
    UsageData::shared().record(UsageData::Event::menuCommand);
    lastOutcome = QStringLiteral("ran ") + title + QStringLiteral(" through AppKit in this process");
    dismissPanel();
    return {QuickCommands::Outcome::Kind::close, {}, {}};
  }
  // std::get throws if the variant holds another kind, so a command that is not AppKit must hold
  // an Accessibility press.
  const auto& ax = std::get<MenuNode::Accessibility>(command.press.value);
  WorkingApplication& working = WorkingApplication::shared();
  if (!working.permits(ax.pid, QStringLiteral("pressing a menu command"))) {
    lastOutcome = working.lastRefusal;
    return QuickCommands::Outcome::stay(working.lastRefusal);
  }
  const bool own = ax.pid == ownPid();
  ++(own ? working.callsToOwnProcess : working.callsToOtherProcesses);
  UsageData::shared().record(UsageData::Event::menuCommand);
  // The panel goes first and the application is brought forward next, so that it can have the
  // keyboard when the press comes.
  dismissPanel();
  if (!own) bringApplicationForward(ax.pid);
  lastOutcome = QStringLiteral("pressing ") + title;
  // Copied because command refers into menuReading_, which a new enter() may replace before the
  // timer fires.
  const AXElement element = ax.element;
  const auto finished = [title](int32_t code) {
    AppNavigation::shared().lastOutcome = code == AXError::success
                                              ? QStringLiteral("ran ") + title + QStringLiteral(" through Accessibility")
                                              : QStringLiteral("could not run ") + title + QStringLiteral(": ") +
                                                    WorkingApplication::describe(code);
  };
  // A moment for the application to take the keyboard before its menu is pressed.
  QTimer::singleShot(150, [element, own, finished] {
    // This process's own element is pressed on the main thread. One in another process is pressed
    // on GlobalQueue so that waiting for its answer does not hold up the panel, and the code is
    // brought back to the main thread, where lastOutcome is written.
    if (own) {
      finished(element.press());
      return;
    }
    GlobalQueue::async([element, finished] {
      const int32_t code = element.press();
      MainThread::async([finished, code] { finished(code); });
    });
  });
  return {QuickCommands::Outcome::Kind::close, {}, {}};
}

void AppNavigation::bringApplicationForward(qint64 pid) {
  RunningApplications& workspace = RunningApplications::shared();
  // Does nothing when the process has ended since the reading was taken.
  if (const std::optional<RunningApplication> application = workspace.application(pid)) workspace.activate(*application);
}

QuickCommands::Outcome AppNavigation::raise(const SwitchableWindow& window) {
  // An untitled window goes by its application's name in the outcome texts.
  const QString name = window.title.isEmpty() ? window.application : window.title;
  WorkingApplication& working = WorkingApplication::shared();
  if (!working.permits(window.pid, QStringLiteral("raising a window"))) {
    lastOutcome = working.lastRefusal;
    return QuickCommands::Outcome::stay(working.lastRefusal);
  }
  const bool own = window.pid == ownPid();
  ++(own ? working.callsToOwnProcess : working.callsToOtherProcesses);
  if (own) {
    QObject* target = window.handle.appKit ? window.handle.appKit->window.data() : nullptr;
    NavigationTestHost* host = NavigationTestHost::existing();
    // A window of this process that was read through the desktop has no in-process handle, so it
    // is found among the host's windows by title; with equal titles the first one is taken.
    if (!window.handle.appKit && host) {
      for (NeverKeyWindow* candidate : host->windows())
        if (candidate->windowTitle() == window.title) {
          target = candidate;
          break;
        }
    }
    if (!target) {
      lastOutcome = name + QStringLiteral(" has closed");
      return QuickCommands::Outcome::stay(QStringLiteral("That window has closed"));
    }
    // To the front without taking the keyboard from whatever has it.
    if (!host || !host->orderFront(target)) {
      QMetaObject::invokeMethod(target, "show");
      QMetaObject::invokeMethod(target, "raise");
    }
    UsageData::shared().record(UsageData::Event::windowSwitched);
    lastOutcome = QStringLiteral("brought ") + name + QStringLiteral(" forward through AppKit in this process");
    dismissPanel();
    return {QuickCommands::Outcome::Kind::close, {}, {}};
  }
  // An in-process handle is of no use for a window of another process, so nothing is raised and
  // the panel stays open.
  if (window.handle.appKit) return QuickCommands::Outcome::stay(status());
  UsageData::shared().record(UsageData::Event::windowSwitched);
  lastOutcome = QStringLiteral("bringing ") + name + QStringLiteral(" forward");
  // Only the handle and the name go into the task, by value, since window refers into
  // windowReading_ and that may be replaced before the task runs.
  const quint64 handle = window.handle.desktopWindow;
  // After the panel has gone, so that the window keeps the keyboard it is given.
  MainThread::async([handle, name] {
    const int32_t code = DesktopWindows::shared().raise(handle);
    AppNavigation::shared().lastOutcome =
        code == AXError::success ? QStringLiteral("brought ") + name + QStringLiteral(" forward through Accessibility")
                                 : QStringLiteral("could not bring ") + name + QStringLiteral(" forward: ") +
                                       WorkingApplication::describe(code);
  });
  dismissPanel();
  return {QuickCommands::Outcome::Kind::close, {}, {}};
}
