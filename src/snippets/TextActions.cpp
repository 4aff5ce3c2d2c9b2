/*
 * Builds the launcher rows for the AI text commands and carries out the one the user picks. The
 * row's id is the only link between the two steps: a command row carries its command's id behind a
 * fixed prefix, which activation cuts off to look the command up again. The general row lacks that
 * prefix and opens the panel with no command chosen.
 */
#include "snippets/TextActions.h"

#include <QCoreApplication>
#include <QTimer>

#include "foundation/HotKeySpec.h"
#include "foundation/Notifications.h"
#include "foundation/Text.h"
#include "platform/PlatformWords.h"
#include "snippets/AICommandController.h"
#include "snippets/AICommands.h"
#include "snippets/TextActionSettings.h"

namespace TextActions {
namespace {
const QString kSeparator = QStringLiteral("  \u00b7  ");
const QString kRunPrefix = QStringLiteral("textactions:run:");
}  // namespace

QList<SearchResult> results(const QString& query) {
  const QString folded = Text::trimBlanks(query).toLower();
  // The prefix test below would also accept an empty query or a lone "a"; from two characters on,
  // "ai" and "AI com" give the row.
  if (folded.size() < 2) return {};
  if (!QStringLiteral("ai command").startsWith(folded) && !QStringLiteral("ai commands").startsWith(folded)) return {};
  SearchResult row;
  row.id = QStringLiteral("textactions:aicommand");
  row.title = QStringLiteral("AI Command");
  row.subtitle = QStringLiteral("Rewrite, fix, summarize or translate the selected text");
  // A shortcut text that does not parse leaves the subtitle without its second half.
  if (const auto spec = HotKeySpec::parse(TextActionSettings::current().aiCommandShortcut))
    row.subtitle += kSeparator + PlatformWords::shortcut(*spec, PlatformWords::KeyPlace::global) + QStringLiteral(" from any app");
  row.kind = ResultKind::hint;
  row.score = 0;
  return {row};
}

QList<SearchResult> commandResults(const QString& query) {
  QList<SearchResult> rows;
  for (const AICommand& command : AICommand::matching(query)) {
    SearchResult row;
    row.id = kRunPrefix + command.id;
    row.title = command.name;
    row.subtitle = QStringLiteral("On the selected text") + kSeparator + QStringLiteral("Enter to run");
    row.kind = ResultKind::command;
    row.score = 0;
    row.icon = ResultIcon::symbol(command.symbolName());
    rows << row;
  }
  return rows;
}

bool activate(const SearchResult& row) {
  std::optional<AICommand> command;
  // Looked up now and copied into the delayed call, so the row need not outlive this function. An
  // id that is no longer known leaves `command` empty, and the panel opens as for the general row.
  if (row.id.startsWith(kRunPrefix)) command = AICommand::command(row.id.mid(kRunPrefix.size()));
  Notifications::shared().post(NotificationNames::dismiss);
  // The launcher panel is gone before the command panel reads the selection and shows itself.
  QTimer::singleShot(0, QCoreApplication::instance(), [command] {
    AICommandController::shared().open(command, UsageData::Event::aiCommandFromSearch);
  });
  return true;
}
}  // namespace TextActions
