// The control channel's dispatcher and the core verbs of the application delegate.
#include <QApplication>
#include <QSet>
#include <QTimer>

#include "ai/AI.h"
#include "engine/SearchEngine.h"
#include "control/CommandSupport.h"
#include "control/ControlServer.h"
#include "foundation/BrevaneSettings.h"
#include "foundation/Defaults.h"
#include "foundation/Text.h"
#include "shell/AppDelegate.h"
#include "shell/LauncherPanel.h"
#include "shell/PanelContentView.h"

namespace {
// Turns one text command into actions on the panel, the search engine and the assistant setting,
// and into a reply. The command is cut into a verb and the rest, and the feature families see it
// before the core verbs do; a verb that neither knows gets the help text. Between these steps an
// empty optional means "not mine", while an empty string counts as an answer. Commands for stores
// still being read go through the family search again later.
const QString kHelp = QStringLiteral(
    "commands: show, hide, type <text>, key <return|escape|tab|shift+tab|down|up|left|right|cmd+return|cmd+c>, "
    "action <name>, snapshot, opened, image <path> [over <picture>], resignkey, assistant "
    "<codex|claude|hide-tool \u2026>, settings <\u2026>, hotkey <\u2026>, quit");
}

QString AppDelegate::handleControlCommand(const QString& command) {
  const auto [verb, rest] = CommandSupport::splitVerb(command);
  // An empty string is returned here too: a command that answers later yields one, and it must not
  // run on into the core verbs and the help text.
  if (auto reply = handleFeatureCommand(verb, rest)) return *reply;

  if (verb == u"show") {
    // A second "show" leaves a visible panel as it is and only reports it.
    if (!panelIsVisible()) show();
    return panelSnapshot();
  }
  if (verb == u"hide") {
    hide(false);
    return QStringLiteral("hidden");
  }
  if (verb == u"type") {
    typeIntoPanel(rest);
    return QStringLiteral("typed");
  }
  if (verb == u"key") return pressKeyNamed(rest);
  if (verb == u"snapshot") return panelSnapshot();
  if (verb == u"action") return panelActionCommand(rest);
  if (verb == u"image") return panelImageCommand(rest);
  if (verb == u"opened") {
    const QString opened = engine->lastOpened();
    return opened.isEmpty() ? QStringLiteral("nothing opened") : Text::oneLine(opened);
  }
  if (verb == u"resignkey") {
    // The handler is called directly and visibility is read after it, so the reply tells whether
    // it dismissed the panel.
    windowDidResignKey();
    return panelIsVisible() ? QStringLiteral("panel still visible") : QStringLiteral("panel was dismissed");
  }
  if (verb == u"assistant") return assistantCommand(rest);
  if (verb == u"quit") {
    // After the reply has gone out.
    QTimer::singleShot(50, qApp, [] { QCoreApplication::quit(); });
    return QStringLiteral("quitting");
  }
  return kHelp;
}

std::optional<QString> AppDelegate::handleFeatureCommand(const QString& verb, const QString& rest) {
  // The families of the stores read after the start answer once those are in; the commands after
  // them are served meanwhile.
  static const QSet<QString> kStoreFamilies{QStringLiteral("snippet"),   QStringLiteral("quicklink"),
                                            QStringLiteral("shortcut"),  QStringLiteral("aicommand"),
                                            QStringLiteral("expander"),  QStringLiteral("import")};
  // Only a count above zero puts a command off; at zero the same verb goes straight on to the
  // families.
  if (storesReading_ > 0 && kStoreFamilies.contains(verb))
    return ControlServer::answerLater([this, verb, rest](const ControlServer::Answer& answer) {
      // Verb and rest are captured by value because this callback can run after the present call
      // has returned. A verb that no family takes on this second pass gets an empty reply, as the
      // core verbs are not reached from here.
      whenStoresRead([this, verb, rest, answer] { answer(handleFeatureCommand(verb, rest).value_or(QString())); });
    });
  // The families, asked in this fixed order; the first that answers ends the search.
  if (auto reply = handleUsageCommand(verb, rest)) return reply;
  if (auto reply = handleQuicklinkCommand(verb, rest)) return reply;
  // This verb and "hotkey" are matched by name, and each ends the search whatever follows it, so
  // the families asked further down never see them.
  if (verb == u"settings") return settingsCommand(rest);
  if (verb == u"hotkey") return hotKeyCommand(rest);
  if (auto reply = handleKeyCommand(verb, rest)) return reply;
  if (auto reply = handleMigrationCommand(verb, rest)) return reply;
  if (auto reply = handleWindowCommand(verb, rest)) return reply;
  if (auto reply = handleCaptureCommand(verb, rest)) return reply;
  if (auto reply = handleBrowserCommand(verb, rest)) return reply;
  if (auto reply = handleRenameCommand(verb, rest)) return reply;
  if (auto reply = handleMeetingCommand(verb, rest)) return reply;
  if (auto reply = handleTestAssistantCommand(verb, rest)) return reply;
  if (auto reply = handleChatCommand(verb, rest)) return reply;
  if (auto reply = handleQuickCommandsCommand(verb, rest)) return reply;
  if (auto reply = handleImportCommand(verb, rest)) return reply;
  if (auto reply = handleClipboardCommand(verb, rest)) return reply;
  if (auto reply = handleVisualClipboardCommand(verb, rest)) return reply;
  if (auto reply = handleTextActionsCommand(verb, rest)) return reply;
  if (auto reply = handleSnippetCommand(verb, rest)) return reply;
  if (auto reply = handleShortcutCommand(verb, rest)) return reply;
  if (auto reply = handleAppNavigationCommand(verb, rest)) return reply;
  if (auto reply = handleAppShellCommand(verb, rest)) return reply;
  if (auto reply = handleSetupCommand(verb, rest)) return reply;
  if (auto reply = handleModesCommand(verb, rest)) return reply;
  if (auto reply = handleUpdatesCommand(verb, rest)) return reply;
  if (auto reply = handleContentSearchCommand(verb, rest)) return reply;
  // "drawn" is the last word of the family search.
  if (auto reply = handlePolishCommand(verb, rest)) return reply;
  // Sends handleControlCommand on to its core verbs.
  return std::nullopt;
}

// Empty when there is no panel object; "show" and "snapshot" both reply with this text.
QString AppDelegate::panelSnapshot() const {
  // The view answers even before the panel was ever shown.
  return panel_ ? panel_->content()->snapshot() : QString();
}

// Names must match exactly, case included. The reply "ok" says only that the name is known, not
// that the key changed anything.
QString AppDelegate::pressKeyNamed(const QString& name) {
  // Key code and shift flag by name: "tab" and "shift+tab" share code 48, so "shift+tab" ends in
  // handlePlainKey(48, true).
  static const QHash<QString, std::pair<uint32_t, bool>> kPlainKeys{
      {QStringLiteral("escape"), {53, false}},
      {QStringLiteral("tab"), {48, false}},
      {QStringLiteral("shift+tab"), {48, true}},
  };
  if (name == u"return") {
    handleNamedKey(36);
  } else if (auto plain = kPlainKeys.constFind(name); plain != kPlainKeys.constEnd()) {
    handlePlainKey(plain->first, plain->second);
  } else if (name == u"down" || name == u"up") {
    // Down moves by 1 and up by -1. In conversation mode the selection is left alone, and the
    // reply is still "ok".
    if (engine->mode() != SearchEngine::Mode::conversation) engine->moveSelection(name == u"down" ? 1 : -1);
  } else if (name == u"right") {
    handleNamedKey(124);
  } else if (name == u"left") {
    // The caret would move; nothing else happens.
  } else if (name == u"cmd+return") {
    runKey(ResultAction::revealInFinder);
  } else if (name == u"cmd+c") {
    runKey(ResultAction::copyFile);
  } else {
    return QStringLiteral("unknown key: ") + name;
  }
  return QStringLiteral("ok");
}

QString AppDelegate::assistantCommand(const QString& rest) {
  if (rest.startsWith(QStringLiteral("hide-tool "))) {
    // The prefix with its space is ten characters long, so "hide-tool claude" leaves "claude".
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
  // Checked before anything is stored, so an unknown name leaves the setting as it was.
  if (!chosen) return QStringLiteral("unknown assistant");
  const QString title = AssistantKind::commandTitle(*chosen);
  // Stored directly, without the change notification.
  BrevaneSettings::shared().defaults().set(QStringLiteral("assistant"), rest);
  return QStringLiteral("assistant is now ") + title;
}
