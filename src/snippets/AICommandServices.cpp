/*
 * Checks a text and a command identifier sent by another program and passes them to the
 * controller, which opens the panel. Calls from the session bus go straight to the `perform` that
 * takes an optional text, and the pasteboard variant ends there too, so both meet the same limits.
 * An empty result means that the call was handed on, not that the command has finished. Calls
 * leave a short account in `lastCall`, whether refused or not.
 */
#include "snippets/AICommandServices.h"

#include "foundation/BrevaneLog.h"
#include "foundation/Characters.h"
#include "frontapp/WorkingApplication.h"
#include "platform/dbus/ServicesBus.h"
#include "platform/x11/Pasteboard.h"
#include "platform/x11/RunningApplications.h"
#include "snippets/AICommandController.h"
#include "snippets/AICommands.h"

AICommandServices& AICommandServices::shared() {
  static AICommandServices instance;
  return instance;
}

// The identifiers must match those in AICommands.cpp, since `perform` looks them up there.
const QList<AICommandServices::Item>& AICommandServices::items() {
  static const QList<Item> entries{
      {QStringLiteral("Fix Spelling and Grammar with Brevane"), QStringLiteral("builtin:fix")},
      {QStringLiteral("Make Shorter with Brevane"), QStringLiteral("builtin:shorter")},
      {QStringLiteral("Translate to English with Brevane"), QStringLiteral("builtin:english")},
      {QStringLiteral("Run AI Command with Brevane\u2026"), QStringLiteral("choose")},
  };
  return entries;
}

std::optional<QString> AICommandServices::perform(const Pasteboard& pasteboard, const QString& userData) {
  // Keeps a pasteboard without text apart from one whose text is empty; only the first is refused
  // as having sent no text.
  const bool hasText = pasteboard.types().contains(Pasteboard::kText);
  return perform(hasText ? std::optional(pasteboard.string()) : std::nullopt, userData);
}

std::optional<QString> AICommandServices::perform(const std::optional<QString>& text, const QString& userData) {
  if (!text) {
    lastCall = QStringLiteral("no text was sent");
    return QStringLiteral("Brevane was sent no text.");
  }
  // Another program may send any length; what the panel would not take from a selection is not
  // taken from a caller either, and nothing is opened or run.
  if (const auto refusal = AICommandController::refusalForLength(*text)) {
    lastCall = userData + QStringLiteral(" refused: more than ") + QString::number(AICommandController::kLongestText) +
               QStringLiteral(" characters");
    return refusal;
  }
  // Has to come before the lookup below, which would build an instruction around the name whatever
  // its length.
  if (userData.startsWith(u"translate:") &&
      Characters::endOfFirst(QStringView(userData).mid(QStringLiteral("translate:").size()), kLongestLanguage)) {
    lastCall = QStringLiteral("translate refused: a language name of more than ") + QString::number(kLongestLanguage) +
               QStringLiteral(" characters");
    return QStringLiteral("The language name is longer than %1 characters, the most a translation takes. Choose a "
                          "shorter name, then try again.")
        .arg(kLongestLanguage);
  }
  // An identifier that is not known also gives no command, so it opens the panel in the same way
  // as "choose".
  const std::optional<AICommand> command = userData == u"choose" ? std::nullopt : AICommand::command(userData);
  lastCall = userData + QStringLiteral(" with ") + QString::number(Characters::count(*text)) + QStringLiteral(" characters");
  // The application in front is recorded before the panel opens, since the panel shows its name.
  WorkingApplication::shared().remember(RunningApplications::shared().frontmostApplication());
  AICommandController::shared().open(*text, command);
  return std::nullopt;
}

bool AICommandServices::install() {
  QString problem;
  // The bus passes the command first and the text second, the reverse of `perform`.
  const bool published = ServicesBus::publish(
      [](const QString& userData, const QString& text) { return AICommandServices::shared().perform(text, userData); },
      &problem);
  // A failure is only logged here and returned as false.
  if (!published) BrevaneLog::trace(QStringLiteral("AI command entry: not on the session bus: ") + problem);
  return published;
}

bool AICommandServices::isInstalled() const { return ServicesBus::isPublished(); }
