// The "nav" family: the navigation test host, the menu and window scopes opened and reported,
// the rows the panel shows, the readers' test switches (a delay per item, the own-menus-only
// route, emptying the menu cache), the shortcut text of a menu item, and the proof that a press
// or a raise aimed at another process is refused.
#include "control/CommandSupport.h"
#include "engine/SearchEngine.h"
#include "foundation/Testing.h"
#include "foundation/Text.h"
#include "frontapp/AppNavigation.h"
#include "frontapp/InlineNavigation.h"
#include "frontapp/NavigationTestHost.h"
#include "frontapp/WindowReader.h"
#include "frontapp/WorkingApplication.h"
#include "search/MenuCache.h"
#include "search/MenuReader.h"
#include "search/MenuShortcut.h"
#include "shell/AppDelegate.h"
#include "ui/ResultCellView.h"

namespace {
const QString kHelp = QStringLiteral(
    "nav host | open menus|windows | status | rows | pills | pressed | slow <ms> | refresh | cache-clear | "
    "shortcut-text <character> <glyph> <modifiers> | refuse <pid>");

QString outcomeWord(const QuickCommands::Outcome& outcome) {
  switch (outcome.kind) {
    case QuickCommands::Outcome::Kind::stay: return QStringLiteral("stayed");
    case QuickCommands::Outcome::Kind::replace: return QStringLiteral("replaced");
    case QuickCommands::Outcome::Kind::close: return QStringLiteral("closed");
    case QuickCommands::Outcome::Kind::rerun: return QStringLiteral("reran");
  }
  return QString();
}

// The kind of a row as "rows" names it, or as its pill reads ("pills").
QString kindText(const SearchResult& row, bool pills) {
  switch (row.kind) {
    case ResultKind::application: return pills ? QStringLiteral("App") : QStringLiteral("application");
    case ResultKind::file:
      if (!pills) return QStringLiteral("file");
      return row.id.startsWith(u"contents:") ? QStringLiteral("Contains") : QStringLiteral("File");
    case ResultKind::folder: return pills ? QStringLiteral("Folder") : QStringLiteral("folder");
    case ResultKind::clipboard: return pills ? QStringLiteral("Clipboard") : QStringLiteral("clipboard");
    case ResultKind::answer: return pills ? QStringLiteral("Answer") : QStringLiteral("answer");
    case ResultKind::hint: return pills ? ResultCellView::hintPill(row.id) : QStringLiteral("hint");
    case ResultKind::command:
      return ResultCellView::commandLabel ? ResultCellView::commandLabel(row) : QStringLiteral("Command");
  }
  return QString();
}

QString rowListing(const SearchEngine& engine, bool pills) {
  const QList<SearchResult>& rows = engine.results();
  QStringList lines{QStringLiteral("rows: ") + QString::number(rows.size())};
  for (qsizetype i = 0; i < rows.size(); ++i) {
    const SearchResult& row = rows[i];
    lines << (i == engine.selection() ? QStringLiteral(">") : QStringLiteral(" ")) + u' ' + row.title +
                 QStringLiteral("  |  ") + row.subtitle + QStringLiteral("  |  ") + kindText(row, pills);
  }
  return lines.join(u'\n');
}
}  // namespace

std::optional<QString> AppDelegate::handleAppNavigationCommand(const QString& verb, const QString& rest) {
  if (verb != u"nav") return std::nullopt;
  const auto [sub, argument] = CommandSupport::splitSubcommand(rest);
  AppNavigation& navigation = AppNavigation::shared();

  if (sub == u"host") {
    if (!Testing::controlEnabled()) return QStringLiteral("the navigation test host only exists under the control channel");
    return NavigationTestHost::ensure().describe();
  }
  if (sub == u"open") {
    if (argument != u"menus" && argument != u"windows") return QStringLiteral("usage: nav open menus|windows");
    if (!panelIsVisible()) show();
    navigation.enter(argument == u"menus" ? AppNavigation::Scope::menus : AppNavigation::Scope::windows, false);
    return navigation.describe();
  }
  if (sub == u"status") return navigation.describe() + u'\n' + WorkingApplication::shared().describe();
  if (sub == u"rows" || sub == u"pills") {
    const SearchEngine* engine = SearchEngine::current();
    if (!engine) return QStringLiteral("no panel");
    return rowListing(*engine, sub == u"pills");
  }
  if (sub == u"pressed") {
    const NavigationTestHost* host = NavigationTestHost::existing();
    return host ? host->describe() : QStringLiteral("no host");
  }
  if (sub == u"slow") {
    const auto value = CommandSupport::parseDecimal(argument);
    if (!value) return QStringLiteral("usage: nav slow <milliseconds>");
    MenuReader::delayForTesting() = *value / 1000.0;
    WindowReader::delayForTesting() = *value / 1000.0;
    return QStringLiteral("delay: ") + CommandSupport::wholePart(*value) + QStringLiteral(" ms per item");
  }
  if (sub == u"route") {
    if (argument != u"appkit" && argument != u"auto") return QStringLiteral("usage: nav route appkit|auto");
    MenuReader::appKitOnlyForTesting() = argument == u"appkit";
    MenuCache::shared().clear();
    return QStringLiteral("appKitOnly: ") + Text::boolean(argument == u"appkit");
  }
  if (sub == u"inline") return InlineNavigation::shared().describe();
  if (sub == u"refresh") {
    SearchEngine* engine = SearchEngine::current();
    if (!engine) return QStringLiteral("no panel");
    return engine->refreshResults() ? QStringLiteral("search refreshed") : QStringLiteral("nothing to refresh");
  }
  if (sub == u"pages-menu") {
    NavigationTestHost* host = NavigationTestHost::existing();
    if (!host) return QStringLiteral("no host");
    host->usePagesMenu();
    return host->describe();
  }
  if (sub == u"cache-clear") {
    MenuCache::shared().clear();
    return QStringLiteral("cache cleared");
  }
  if (sub == u"shortcut-text") {
    const QString usage = QStringLiteral("usage: nav shortcut-text <character|-> <glyph> <modifiers>");
    const QStringList pieces = argument.split(u' ', Qt::SkipEmptyParts);
    if (pieces.size() != 3) return usage;
    const auto glyph = CommandSupport::parseInteger(pieces[1]);
    const auto modifiers = CommandSupport::parseInteger(pieces[2]);
    if (!glyph || !modifiers) return usage;
    const QString character = pieces[0] == u"-" ? QString() : pieces[0];
    return QStringLiteral("drawn: '") + MenuShortcut::display(character, *glyph, *modifiers) + u'\'';
  }
  if (sub == u"refuse") {
    const auto pid = CommandSupport::parseInteger(argument);
    if (!pid || *pid < INT32_MIN || *pid > INT32_MAX || *pid == QCoreApplication::applicationPid())
      return QStringLiteral("usage: nav refuse <another pid>");
    // Nothing of the other process is touched: the refusal comes before any element is used.
    const MenuCommand command{QStringList{QStringLiteral("Elsewhere"), QStringLiteral("Never Run")}, QString(), 0,
                              MenuNode::accessibility(AXElement(), int32_t(*pid))};
    SwitchableWindow window;
    window.application = QStringLiteral("Elsewhere");
    window.pid = *pid;
    window.title = QStringLiteral("Never Raised");
    const QuickCommands::Outcome pressed = navigation.run(command);
    const QString pressOutcome = navigation.lastOutcome;
    const QuickCommands::Outcome raised = navigation.raise(window);
    return QStringLiteral("press: ") + outcomeWord(pressed) + u' ' + pressOutcome + u'\n' + QStringLiteral("raise: ") +
           outcomeWord(raised) + u' ' + navigation.lastOutcome + u'\n' + WorkingApplication::shared().describe();
  }
  return kHelp;
}
