// The "nav" family: the menu reader's test switches (a delay per item, the own-menus-only route,
// emptying the menu cache) and the shortcut text of a menu item. The rest of the family, which
// drives the front application's navigation, answers with the family's help line until that
// navigation is part of the program.
#include "control/CommandSupport.h"
#include "foundation/Testing.h"
#include "foundation/Text.h"
#include "frontapp/NavigationTestHost.h"
#include "search/MenuCache.h"
#include "search/MenuReader.h"
#include "search/MenuShortcut.h"
#include "shell/AppDelegate.h"

namespace {
const QString kHelp = QStringLiteral(
    "nav host | open menus|windows | status | rows | pills | pressed | slow <ms> | refresh | cache-clear | "
    "shortcut-text <character> <glyph> <modifiers> | refuse <pid>");
}  // namespace

std::optional<QString> AppDelegate::handleAppNavigationCommand(const QString& verb, const QString& rest) {
  if (verb != u"nav") return std::nullopt;
  const auto [sub, argument] = CommandSupport::splitSubcommand(rest);

  if (sub == u"host") {
    if (!Testing::controlEnabled()) return QStringLiteral("the navigation test host only exists under the control channel");
    return NavigationTestHost::ensure().describe();
  }

  if (sub == u"slow") {
    const auto value = CommandSupport::parseDecimal(argument);
    if (!value) return QStringLiteral("usage: nav slow <milliseconds>");
    MenuReader::delayForTesting() = *value / 1000.0;
    return QStringLiteral("delay: ") + CommandSupport::wholePart(*value) + QStringLiteral(" ms per item");
  }
  if (sub == u"route") {
    if (argument != u"appkit" && argument != u"auto") return QStringLiteral("usage: nav route appkit|auto");
    MenuReader::appKitOnlyForTesting() = argument == u"appkit";
    MenuCache::shared().clear();
    return QStringLiteral("appKitOnly: ") + Text::boolean(argument == u"appkit");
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
  return kHelp;
}
