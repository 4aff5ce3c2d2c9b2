// The "quick" family of the control channel: the inline answers and built-in commands without
// the panel.
#include "answers/ColourPicker.h"
#include "answers/Conversions.h"
#include "answers/DryRun.h"
#include "answers/EmojiPicker.h"
#include "answers/ExchangeRates.h"
#include "answers/QuickCommands.h"
#include "answers/SystemCommands.h"
#include "control/CommandSupport.h"
#include "foundation/Text.h"
#include "platform/x11/Pasteboard.h"
#include "shell/AppDelegate.h"

namespace {
const QString kHelp = QStringLiteral(
    "quick commands: results <text>, convert <text>, dry-run [clear], colour #RRGGBB, colours, emoji-recent, "
    "emoji-catalog, pasteboard, processes <name>, fx, state");
const QString kBar = QStringLiteral("  |  ");

QString resultsReply(const QString& text) {
  const QList<SearchResult> rows = QuickCommands::merge({}, text);
  QStringList lines{QStringLiteral("results: ") + QString::number(rows.size())};
  for (const SearchResult& row : rows) lines << row.id + kBar + row.title + kBar + row.subtitle;
  return lines.join(u'\n');
}

QString convertReply(const QString& text) {
  const auto outcome = Conversions::evaluate(text);
  if (!outcome) return QStringLiteral("no conversion for: ") + text;
  if (const auto* answer = std::get_if<Conversions::Answer>(&*outcome)) {
    return QStringLiteral("answer: ") + answer->title + QStringLiteral("\ncopies: ") + answer->value +
           QStringLiteral("\ndetail: ") + answer->detail;
  }
  return QStringLiteral("pending: ") + std::get<Conversions::Pending>(*outcome).text + QStringLiteral("\nstatus: ") +
         Conversions::pendingStatus();
}

QString dryRunReply(const QString& argument) {
  DryRun& log = DryRun::shared();
  if (argument == u"clear") {
    log.clearEntries();
    return QStringLiteral("dry run log cleared");
  }
  QStringList lines{QStringLiteral("executed: ") + QString::number(log.executed()),
                    QStringLiteral("entries: ") + QString::number(log.entries().size())};
  for (const QString& entry : log.entries()) lines << QStringLiteral("would: ") + entry;
  return lines.join(u'\n');
}

QString colourReply(const QString& argument) {
  const std::optional<QColor> colour = ColourPicker::colour(argument);
  if (!colour) return QStringLiteral("usage: quick colour #RRGGBB");
  ColourPicker::received(*colour);
  return QStringLiteral("picked: ") + ColourPicker::hexString(*colour).value_or(argument);
}

QString coloursReply() {
  const QList<ColourPicker::Picked>& history = ColourPicker::history();
  QStringList lines{QStringLiteral("colours: ") + QString::number(history.size()),
                    QStringLiteral("path: ") + ColourPicker::historyPath(),
                    QStringLiteral("permissions: ") + ColourPicker::historyPermissions()};
  for (const ColourPicker::Picked& picked : history) lines << QStringLiteral("colour: ") + picked.hex;
  return lines.join(u'\n');
}

QString emojiRecentReply() {
  return QStringLiteral("recent: ") + EmojiPicker::recent().join(u' ') + QStringLiteral("\npath: ") + EmojiPicker::recentPath() +
         QStringLiteral("\npermissions: ") + EmojiPicker::recentPermissions();
}

QString pasteboardReply() {
  Pasteboard& board = Pasteboards::general();
  const bool isPrivate = !board.isGeneral();
  return CommandSupport::fromPasteboard(board, [isPrivate](PasteboardReading& content) {
    const QString text = content.plainText().text;
    return QStringLiteral("pasteboard: ") + (text.isEmpty() ? QStringLiteral("(empty)") : text) +
           QStringLiteral("\nprivate: ") + Text::boolean(isPrivate);
  });
}

QString processesReply(const QString& name) {
  const QList<SystemCommands::RunningProcess> found = SystemCommands::runningProcesses(name);
  QStringList lines{QStringLiteral("processes: ") + QString::number(found.size())};
  for (const auto& process : found)
    lines << QString::number(process.pid) + QStringLiteral("  ") + process.name + QStringLiteral("  ") +
                 (process.isApplication ? QStringLiteral("app") : QStringLiteral("process"));
  return lines.join(u'\n');
}

QString stateReply() {
  QStringList ejectable;
  for (const auto& volume : SystemCommands::ejectableVolumes()) ejectable << volume.name();
  const auto finder = SystemCommands::finderProcess();
  return QStringList{QStringLiteral("darkMode: ") + Text::boolean(SystemCommands::isDark()),
                     QStringLiteral("hiddenFilesShown: ") + Text::boolean(SystemCommands::hiddenFilesShown()),
                     QStringLiteral("finder: ") + QString::number(finder ? finder->pid : 0),
                     QStringLiteral("ejectable: ") + ejectable.join(QStringLiteral(", ")),
                     QStringLiteral("appsToQuit: ") + QString::number(SystemCommands::appsToQuit().size())}
      .join(u'\n');
}
}  // namespace

std::optional<QString> AppDelegate::handleQuickCommandsCommand(const QString& verb, const QString& rest) {
  if (verb != u"quick") return std::nullopt;
  const auto [sub, argument] = CommandSupport::splitSubcommand(rest);
  if (sub == u"results") {
    if (argument.isEmpty()) return QStringLiteral("usage: quick results <text>");
    return resultsReply(argument);
  }
  if (sub == u"convert") {
    if (argument.isEmpty()) return QStringLiteral("usage: quick convert <text>");
    return convertReply(argument);
  }
  if (sub == u"dry-run") return dryRunReply(argument);
  if (sub == u"colour" || sub == u"color") return colourReply(argument);
  if (sub == u"colours" || sub == u"colors") return coloursReply();
  if (sub == u"emoji-recent") return emojiRecentReply();
  if (sub == u"emoji-catalog") return EmojiPicker::catalogState() + QStringLiteral("\nfirst bare word: ") + EmojiPicker::firstBareWord();
  if (sub == u"pasteboard") return pasteboardReply();
  if (sub == u"processes") {
    if (argument.isEmpty()) return QStringLiteral("usage: quick processes <name>");
    return processesReply(argument);
  }
  if (sub == u"fx") {
    ExchangeRates::shared().current([] {});
    return ExchangeRates::shared().describe();
  }
  if (sub == u"state") return stateReply();
  return kHelp;
}
