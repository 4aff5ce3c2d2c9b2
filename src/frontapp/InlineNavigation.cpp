#include "frontapp/InlineNavigation.h"

#include <QCoreApplication>
#include <algorithm>

#include "foundation/MainThread.h"
#include "foundation/SerialQueue.h"
#include "foundation/Testing.h"
#include "foundation/Text.h"
#include "frontapp/AppNavigation.h"
#include "frontapp/NavigationTestHost.h"
#include "frontapp/WorkingApplication.h"
#include "search/MenuCache.h"

namespace {
const QString kMenuPrefix = QStringLiteral("qc:inline:menu:");
const QString kWindowPrefix = QStringLiteral("qc:inline:window:");
constexpr int kMenuRows = 3;
constexpr int kWindowRows = 3;
constexpr double kMenuLimit = 2.0;
constexpr double kWindowLimit = 1.5;

qint64 ownPid() { return QCoreApplication::applicationPid(); }

bool anyBeginsWith(const QStringList& words, const QString& prefix) {
  return std::any_of(words.begin(), words.end(), [&](const QString& w) { return w.startsWith(prefix); });
}

SearchResult row(const QString& id, const QString& title, const QString& subtitle) {
  SearchResult result;
  result.id = id;
  result.title = title;
  result.subtitle = subtitle;
  result.kind = ResultKind::command;
  return result;
}
}  // namespace

InlineNavigation& InlineNavigation::shared() {
  static InlineNavigation navigation;
  return navigation;
}

void InlineNavigation::setSnapshotForTesting(Snapshot snapshot) {
  ++generation_;
  snapshot_ = std::move(snapshot);
  menusReady_ = windowsReady_ = true;
}

void InlineNavigation::panelOpened() {
  ++generation_;
  snapshot_ = Snapshot{};
  menusReady_ = windowsReady_ = false;
  icons_.clear();
  const WorkingApplication& working = WorkingApplication::shared();
  if (Testing::controlEnabled()) {
    if (!NavigationTestHost::existing() || working.pid != ownPid()) return;
    readMenus(working.pid, working.name);
    readWindows();
    return;
  }
  // Other applications' menus come from their accessibility trees; their windows from the
  // desktop's window list, which needs no accessibility. Nothing is asked for here.
  if (working.isTrusted && working.isTrusted()) readMenus(working.pid, working.name);
  const auto& canList = AppNavigation::shared().canListWindows;
  if (canList && canList()) readWindows();
}

void InlineNavigation::readMenus(qint64 pid, const QString& name) {
  if (pid == 0) return;
  const qint64 generation = generation_;
  const bool own = pid == ownPid();
  if (!own) {
    if (std::optional<MenuReading> cached = MenuCache::shared().reading(int32_t(pid))) {
      GlobalQueue::async([generation, pid, name, reading = std::move(*cached)] {
        const QList<InlineCommandWords> indexed = words(reading.commands);
        MainThread::async([generation, pid, name, reading, indexed] {
          InlineNavigation::shared().applyMenus(generation, pid, name, reading, indexed);
        });
      });
      return;
    }
  }
  QList<MenuNode> topLevel;
  if (own) {
    topLevel = MenuReader::ownMenuBar(QCoreApplication::applicationName());
  } else {
    WorkingApplication& working = WorkingApplication::shared();
    if (!working.permits(pid, QStringLiteral("reading the menus"))) return;
    ++working.callsToOtherProcesses;
    const AXElement element = Accessibility::application(int32_t(pid));
    element.setMessagingTimeout(MenuReader::kMessagingTimeout);
    topLevel << MenuNode::accessibility(element, int32_t(pid));
  }
  GlobalQueue::async([generation, pid, name, own, topLevel] {
    MenuReading reading;
    const auto* application =
        topLevel.isEmpty() ? nullptr : std::get_if<MenuNode::Accessibility>(&topLevel.first().value);
    if (application) {
      const QList<MenuNode> bar = MenuReader::menuBar(application->element, int32_t(pid)).first;
      reading = MenuReader::read(bar, QStringLiteral("accessibility"), kMenuLimit);
    } else {
      reading = MenuReader::read(topLevel, QStringLiteral("appkit"), kMenuLimit);
    }
    const QList<InlineCommandWords> indexed = words(reading.commands);
    MainThread::async([generation, pid, name, own, reading, indexed] {
      if (!own && !reading.commands.isEmpty()) MenuCache::shared().store(int32_t(pid), reading);
      InlineNavigation::shared().applyMenus(generation, pid, name, reading, indexed);
    });
  });
}

void InlineNavigation::applyMenus(qint64 generation, qint64 pid, const QString& name, const MenuReading& reading,
                                  const QList<InlineCommandWords>& indexed) {
  if (generation != generation_) return;
  snapshot_.commands = reading.commands;
  snapshot_.commandWords = indexed;
  snapshot_.application = name;
  snapshot_.pid = pid;
  menusReady_ = true;
  if (refresh) refresh();
}

void InlineNavigation::readWindows() {
  QList<WindowReader::Target> targets;
  if (Testing::controlEnabled()) {
    WindowReader::Target host;
    host.pid = ownPid();
    host.name = QStringLiteral("Test host");
    NavigationTestHost* existing = NavigationTestHost::existing();
    host.source = existing ? existing->snapshot() : QList<std::shared_ptr<AppKitWindow>>();
    targets << host;
  } else {
    targets = AppNavigation::otherApplicationTargets();
  }
  const qint64 generation = generation_;
  GlobalQueue::async([generation, targets] {
    const WindowReading reading = WindowReader::read(targets, QStringLiteral("inline"), kWindowLimit);
    MainThread::async([generation, windows = reading.windows] {
      InlineNavigation& navigation = InlineNavigation::shared();
      if (generation != navigation.generation_) return;
      navigation.snapshot_.windows = windows;
      navigation.windowsReady_ = true;
      if (navigation.refresh) navigation.refresh();
    });
  });
}

QStringList InlineNavigation::words(const QString& text) {
  QStringList out;
  QString current;
  for (const char32_t c : text.toLower().toUcs4()) {
    if (QChar::isLetterOrNumber(c)) {
      current += QString::fromUcs4(&c, 1);
    } else if (!current.isEmpty()) {
      out << current;
      current.clear();
    }
  }
  if (!current.isEmpty()) out << current;
  return out;
}

QList<InlineCommandWords> InlineNavigation::words(const QList<MenuCommand>& commands) {
  QList<InlineCommandWords> out;
  out.reserve(commands.size());
  for (const MenuCommand& command : commands) {
    InlineCommandWords entry;
    if (!command.path.isEmpty()) entry.own = words(command.path.last());
    for (qsizetype i = 0; i + 1 < command.path.size(); ++i) entry.path << words(command.path[i]);
    out << entry;
  }
  return out;
}

QList<SearchResult> InlineNavigation::rows(const QString& query, const Snapshot& snapshot) {
  const QStringList queryWords = words(query);
  if (query.trimmed().size() < 3 || queryWords.isEmpty()) return {};

  struct Candidate {
    qsizetype index;
    int score;
  };
  QList<Candidate> candidates;
  const qsizetype commandCount = std::min(snapshot.commands.size(), snapshot.commandWords.size());
  for (qsizetype i = 0; i < commandCount; ++i) {
    const InlineCommandWords& w = snapshot.commandWords[i];
    int hits = 0;
    bool dropped = false;
    for (const QString& word : queryWords) {
      if (anyBeginsWith(w.own, word)) ++hits;
      else if (!anyBeginsWith(w.path, word)) {
        dropped = true;
        break;
      }
    }
    // A word found only in the menus above a command never offers it alone.
    if (dropped || hits == 0) continue;
    const bool leads = !w.own.isEmpty() && w.own.first().startsWith(queryWords.first());
    candidates << Candidate{i, 2 * hits + (leads ? 1 : 0)};
  }
  std::stable_sort(candidates.begin(), candidates.end(), [&](const Candidate& a, const Candidate& b) {
    if (a.score != b.score) return a.score > b.score;
    return snapshot.commands[a.index].order < snapshot.commands[b.index].order;
  });

  QList<SearchResult> out;
  for (qsizetype i = 0; i < candidates.size() && i < kMenuRows; ++i) {
    const MenuCommand& c = snapshot.commands[candidates[i].index];
    out << row(kMenuPrefix + QString::number(snapshot.pid) + u':' + QString::number(c.order),
               c.path.isEmpty() ? QString() : c.path.last(),
               c.path.join(QStringLiteral(" \u203a ")) + QStringLiteral("  \u00b7  ") + snapshot.application);
  }
  int windows = 0;
  for (const SwitchableWindow& w : snapshot.windows) {
    if (windows == kWindowRows) break;
    const QStringList titleWords = words(w.title);
    if (titleWords.isEmpty()) continue;
    const bool all = std::all_of(queryWords.begin(), queryWords.end(),
                                 [&](const QString& word) { return anyBeginsWith(titleWords, word); });
    if (!all) continue;
    out << row(kWindowPrefix + QString::number(w.pid) + u':' + QString::number(w.order), w.title, w.application);
    ++windows;
  }
  return out;
}

QuickCommands::Outcome InlineNavigation::activate(const SearchResult& result) {
  const std::optional<qint64> number = AppNavigation::lastNumber(result.id);
  const std::optional<qint64> pid = AppNavigation::processNumber(result.id);
  AppNavigation& navigation = AppNavigation::shared();
  // The process named by the row must still be the one the snapshot holds: a row left from an
  // earlier opening never presses another application's menu.
  if (number && pid && result.id.startsWith(kMenuPrefix) && *pid == snapshot_.pid) {
    for (const MenuCommand& c : snapshot_.commands)
      if (c.order == *number) {
        const QuickCommands::Outcome outcome = navigation.run(c);
        lastOutcome = navigation.lastOutcome;
        return outcome;
      }
  } else if (number && pid && result.id.startsWith(kWindowPrefix)) {
    for (const SwitchableWindow& w : snapshot_.windows)
      if (w.order == *number) {
        if (w.pid != *pid) break;
        const QuickCommands::Outcome outcome = navigation.raise(w);
        lastOutcome = navigation.lastOutcome;
        return outcome;
      }
  }
  return QuickCommands::Outcome::stay(QStringLiteral("That is no longer available"));
}

QString InlineNavigation::label(const SearchResult& result) const {
  if (result.id.startsWith(kWindowPrefix)) return QStringLiteral("Window");
  if (const std::optional<qint64> number = AppNavigation::lastNumber(result.id)) {
    for (const MenuCommand& c : snapshot_.commands)
      if (c.order == *number) return c.shortcut.isEmpty() ? QStringLiteral("Menu") : shortcutWords(c.shortcut);
  }
  return QStringLiteral("Menu");
}

ResultIcon InlineNavigation::icon(const SearchResult& result) const {
  const QString symbol =
      result.id.startsWith(kMenuPrefix) ? QStringLiteral("filemenu.and.selection") : QStringLiteral("macwindow");
  const std::optional<qint64> pid = AppNavigation::processNumber(result.id);
  if (pid && *pid != ownPid()) {
    const QString key = symbol + u':' + QString::number(*pid);
    auto found = icons_.constFind(key);
    if (found == icons_.constEnd()) found = icons_.insert(key, AppNavigation::applicationIcon(*pid, snapshot_.windows, symbol));
    if (*found) return **found;
  }
  return ResultIcon::symbol(symbol);
}

QString InlineNavigation::describe() const {
  QStringList lines;
  lines << QStringLiteral("inlineMenusReady: ") + Text::boolean(menusReady_);
  lines << QStringLiteral("inlineMenuCommands: ") + QString::number(snapshot_.commands.size());
  lines << QStringLiteral("inlineMenuApplication: ") + snapshot_.application;
  lines << QStringLiteral("inlineWindowsReady: ") + Text::boolean(windowsReady_);
  lines << QStringLiteral("inlineWindows: ") + QString::number(snapshot_.windows.size());
  lines << QStringLiteral("inlineLastOutcome: ") + lastOutcome;
  return lines.join(u'\n');
}
