// The "modes" command family: the panel's mode report, switching modes, and the icons'
// reduced-motion override.
#include "control/CommandSupport.h"
#include "engine/SearchEngine.h"
#include "foundation/MainThread.h"
#include "foundation/Notifications.h"
#include "shell/AppDelegate.h"
#include "ui/BrevaneTextField.h"
#include "ui/IconMotion.h"
#include "shell/LauncherPanel.h"
#include "shell/PanelContentView.h"

std::optional<QString> AppDelegate::handleModesCommand(const QString& verb, const QString& rest) {
  if (verb != u"modes") return std::nullopt;
  SearchEngine* current = SearchEngine::current();
  if (!current || !panel_) return QStringLiteral("no panel");
  PanelContentView* content = panel_->content();
  const auto report = [content] {
    // The panel redraws before it is described.
    MainThread::pump(100);
    return content->modeReport().join(u'\n');
  };
  const auto [sub, argument] = CommandSupport::splitSubcommand(rest);

  if (sub.isEmpty() || sub == u"report") return report();
  if (sub == u"set") {
    const std::optional<PanelMode> mode = PanelModes::fromRaw(argument);
    if (!mode) {
      QStringList names;
      for (PanelMode m : PanelModes::allCases()) names << PanelModes::rawValue(m);
      return QStringLiteral("usage: modes set <") + names.join(u'|') + u'>';
    }
    current->switchMode(*mode, content->searchField()->text());
    return report();
  }
  if (sub == u"reduce-motion") {
    std::optional<bool> value;
    if (argument == u"on") {
      value = true;
    } else if (argument == u"off") {
      value = false;
    } else if (argument != u"system") {
      return QStringLiteral("usage: modes reduce-motion <on|off|system>");
    }
    IconMotion::shared().setReduceMotionOverride(value);
    Notifications::shared().post(NotificationNames::iconMotionDidChange);
    return report();
  }
  return QStringLiteral("modes commands: report, set <mode>, reduce-motion <on|off|system>");
}
