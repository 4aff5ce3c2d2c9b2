// The "rename" family (batch renaming, which the program offers only here) and the "meeting"
// family (calendar access, the meeting-link finder, the upcoming count and the meeting rows; under
// the control channel the calendar is simulated, and the family scripts it).
#include <QFileInfo>
#include <QStringList>

#include "answers/BatchRename.h"
#include "answers/Meetings.h"
#include "control/CommandSupport.h"
#include "foundation/DateStyles.h"
#include "platform/dbus/CalendarStore.h"
#include "shell/AppDelegate.h"

namespace {
constexpr int kCandidateLimit = 40;
constexpr int kParseCount = 5;
constexpr double kCountHours = 12;
constexpr int kCountLimit = 5;
constexpr int kResultLimit = 3;

QString renameApply(const QString& argument) {
  const QStringList parts = argument.split(u'|');
  if (parts.size() != 2) return QStringLiteral("rename apply <path>|<proposed name>");
  BatchRename::Proposal proposal;
  proposal.path = parts[0];
  proposal.currentName = QFileInfo(parts[0]).fileName();
  proposal.proposedName = parts[1];
  const BatchRename::Outcome outcome = BatchRename::apply({proposal});
  QStringList lines;
  for (const auto& [from, to] : outcome.changed) lines << QStringLiteral("renamed: ") + from + QStringLiteral(" -> ") + to;
  for (const auto& [name, why] : outcome.skipped) lines << QStringLiteral("skipped: ") + name + QStringLiteral(" because ") + why;
  return lines.join(u'\n');
}

QString renameParse(QString text) {
  text.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
  const QMap<int, QString> names = BatchRename::parse(text, kParseCount);
  if (names.isEmpty()) return QStringLiteral("nothing parsed");
  QStringList entries;
  for (auto it = names.cbegin(); it != names.cend(); ++it) entries << QString::number(it.key()) + u'=' + it.value();
  return entries.join(QStringLiteral(", "));
}

std::optional<CalendarStore::Access> accessNamed(const QString& word) {
  using A = CalendarStore::Access;
  static const QHash<QString, A> names{{"granted", A::fullAccess}, {"denied", A::denied},
                                       {"not-asked", A::notDetermined}, {"restricted", A::restricted},
                                       {"write-only", A::writeOnly}};
  const auto found = names.constFind(word);
  if (found == names.constEnd()) return std::nullopt;
  return *found;
}

// "<minutes from now>|<title>|<location>|<notes>|<url>[|all-day]": one event of the simulated
// calendar, an hour long.
QString simulateEvent(SimulatedCalendar& calendar, const QString& argument) {
  const QString usage = QStringLiteral("usage: meeting simulate-event <minutes>|<title>|<location>|<notes>|<url>[|all-day]");
  const QStringList parts = argument.split(u'|');
  if (parts.size() != 5 && !(parts.size() == 6 && parts[5] == u"all-day")) return usage;
  const std::optional<qint64> minutes = CommandSupport::parseInteger(parts[0]);
  if (!minutes || *minutes < -100000 || *minutes > 100000) return usage;
  CalendarEvent event;
  event.start = QDateTime::currentDateTime().addSecs(*minutes * 60);
  event.end = event.start.addSecs(3600);
  event.title = parts[1];
  event.location = parts[2];
  event.notes = parts[3];
  if (!parts[4].isEmpty()) event.url = parts[4];
  event.allDay = parts.size() == 6;
  event.calendar = QStringLiteral("Simulated");
  calendar.addEventForTesting(event);
  return QStringLiteral("added: ") + event.title + QStringLiteral(" at ") +
         DateStyles::shortTime(event.start.time());
}
}  // namespace

std::optional<QString> AppDelegate::handleRenameCommand(const QString& verb, const QString& rest) {
  if (verb != u"rename") return std::nullopt;
  const auto [sub, argument] = CommandSupport::splitSubcommand(rest);
  if (sub == u"sanitise" || sub == u"sanitize") {
    const QStringList parts = argument.split(u'|');
    if (parts.size() != 2) return QStringLiteral("rename sanitise <proposed>|<original>");
    const std::optional<QString> safe = BatchRename::sanitise(parts[0], parts[1]);
    return safe ? QStringLiteral("safe: ") + *safe : QStringLiteral("rejected");
  }
  if (sub == u"candidates") {
    QStringList names;
    for (const QString& path : BatchRename::candidates(argument, kCandidateLimit)) names << QFileInfo(path).fileName();
    return names.isEmpty() ? QStringLiteral("no readable files") : names.join(u'\n');
  }
  if (sub == u"apply") return renameApply(argument);
  if (sub == u"undo") return QStringLiteral("restored ") + QString::number(BatchRename::undoLast());
  if (sub == u"parse") return renameParse(argument);
  return QStringLiteral("rename sanitise | candidates | apply | undo | parse");
}

std::optional<QString> AppDelegate::handleMeetingCommand(const QString& verb, const QString& rest) {
  if (verb != u"meeting") return std::nullopt;
  const auto [sub, argument] = CommandSupport::splitSubcommand(rest);
  if (sub == u"access") return Meetings::accessDescription();
  if (sub == u"link") {
    const std::optional<QUrl> link = Meetings::meetingLink(argument);
    return link ? QStringLiteral("link: ") + link->toString(QUrl::FullyEncoded) : QStringLiteral("no meeting link");
  }
  if (sub == u"count") return QStringLiteral("upcoming: ") + QString::number(Meetings::upcoming(kCountHours, kCountLimit).size());
  if (sub == u"results") {
    QStringList titles;
    for (const SearchResult& row : Meetings::results(argument, kResultLimit)) titles << row.title;
    return titles.isEmpty() ? QStringLiteral("nothing offered") : titles.join(u'\n');
  }
  if (sub.startsWith(u"simulate-")) {
    auto* simulated = dynamic_cast<SimulatedCalendar*>(&CalendarStore::shared());
    if (!simulated) return CommandSupport::kOnlyUnderChannel;
    if (sub == u"simulate-access") {
      const std::optional<CalendarStore::Access> access = accessNamed(argument);
      if (!access) return QStringLiteral("usage: meeting simulate-access granted|denied|not-asked|restricted|write-only");
      simulated->setAccessForTesting(*access);
      return QStringLiteral("access: ") + Meetings::accessDescription();
    }
    if (sub == u"simulate-event") return simulateEvent(*simulated, argument);
    if (sub == u"simulate-clear") {
      simulated->clearForTesting();
      return QStringLiteral("cleared");
    }
  }
  return QStringLiteral("meeting access | link | count | results");
}
