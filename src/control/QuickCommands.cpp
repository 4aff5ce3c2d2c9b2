// The "quick" family of the control channel: the inline answers and built-in commands without
// the panel.
#include "answers/Conversions.h"
#include "answers/ExchangeRates.h"
#include "answers/QuickCommands.h"
#include "control/CommandSupport.h"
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
  if (sub == u"fx") {
    ExchangeRates::shared().current([] {});
    return ExchangeRates::shared().describe();
  }
  return kHelp;
}
