// The control channel's dispatcher and the core verbs of the application delegate.
#include <QApplication>
#include <QTimer>

#include "ai/AI.h"
#include "control/CommandSupport.h"
#include "foundation/BrevaneSettings.h"
#include "foundation/Defaults.h"
#include "shell/AppDelegate.h"

namespace {
const QString kHelp = QStringLiteral(
    "commands: show, hide, type <text>, key <return|escape|tab|shift+tab|down|up|left|right|cmd+return|cmd+c>, "
    "action <name>, snapshot, opened, image <path> [over <picture>], resignkey, assistant "
    "<codex|claude|hide-tool \u2026>, settings <\u2026>, hotkey <\u2026>, quit");
}

QString AppDelegate::handleControlCommand(const QString& command) {
  const auto [verb, rest] = CommandSupport::splitVerb(command);
  if (auto reply = handleFeatureCommand(verb, rest)) return *reply;

  if (verb == u"assistant") return assistantCommand(rest);
  if (verb == u"quit") {
    // After the reply has gone out.
    QTimer::singleShot(50, qApp, [] { QCoreApplication::quit(); });
    return QStringLiteral("quitting");
  }
  return kHelp;
}

std::optional<QString> AppDelegate::handleFeatureCommand(const QString& verb, const QString& rest) {
  // The families, asked in this fixed order; the first that answers ends the search.
  if (auto reply = handleUsageCommand(verb, rest)) return reply;
  if (verb == u"settings") return settingsCommand(rest);
  if (verb == u"hotkey") return hotKeyCommand(rest);
  return std::nullopt;
}

QString AppDelegate::assistantCommand(const QString& rest) {
  if (rest.startsWith(QStringLiteral("hide-tool "))) {
    const QString which = rest.mid(10);
    if (which == u"none") {
      AI::shared().setHiddenForCheck({});
    } else if (which == u"claude") {
      AI::shared().setHiddenForCheck({AIBackend::claude});
    } else if (which == u"codex") {
      AI::shared().setHiddenForCheck({AIBackend::codex});
    } else {
      return QStringLiteral("usage: assistant hide-tool claude|codex|none");
    }
    return QStringLiteral("hidden tools: ") + which;
  }
  const std::optional<Assistant> chosen = AssistantKind::fromRaw(rest);
  if (!chosen) return QStringLiteral("unknown assistant");
  const QString title = AssistantKind::menuTitle(*chosen);
  // Stored directly, without the change notification.
  BrevaneSettings::shared().defaults().set(QStringLiteral("assistant"), rest);
  return QStringLiteral("assistant is now ") + title;
}
