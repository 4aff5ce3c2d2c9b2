// The first command family the dispatcher asks: "usage", which drives and inspects the usage
// counter, and the small verbs that start or inspect search features without the panel.
#include <QStringList>

#include "answers/QuickLook.h"
#include "answers/QuickLookView.h"
#include "control/CommandSupport.h"
#include "foundation/Characters.h"
#include "foundation/Text.h"
#include "platform/x11/RunningApplications.h"
#include "engine/SearchEngine.h"
#include "search/FileText.h"
#include "search/Frecency.h"
#include "search/SpotlightSearch.h"
#include "shell/AppDelegate.h"
#include "shell/AppShell.h"
#include "updates/UsageData.h"

namespace {
using Verb = QString (*)(AppDelegate& delegate, const QString& rest);

QString usageVerb(AppDelegate& delegate, const QString& rest) { return delegate.usageCommand(rest); }

// The status item's report.
QString menubarVerb(AppDelegate&, const QString&) { return MenuBarReport::describe(); }

// The identifier of the application in front, or "unknown".
QString frontmostVerb(AppDelegate&, const QString&) {
  const auto front = RunningApplications::shared().frontmostApplication();
  if (!front || front->bundleIdentifier.isEmpty()) return QStringLiteral("unknown");
  return front->bundleIdentifier;
}

// "frecency record <path>": counts one use of the path for recent-use weighting.
QString frecencyVerb(AppDelegate&, const QString& rest) {
  const auto [sub, path] = CommandSupport::splitSubcommand(rest);
  if (sub != u"record" || path.isEmpty()) return QStringLiteral("frecency record <path>");
  Frecency::shared().record(path);
  return QStringLiteral("recorded");
}

// "content <query>": a search inside files through the panel's engine.
QString contentVerb(AppDelegate& delegate, const QString& rest) {
  if (delegate.engine) delegate.engine->runContentSearch(rest, std::nullopt);
  return QStringLiteral("searching");
}

// "content-in <folder> <query>": the same, limited to one folder.
QString contentInVerb(AppDelegate& delegate, const QString& rest) {
  const auto [folder, query] = CommandSupport::splitSubcommand(rest);
  if (folder.isEmpty() || query.isEmpty()) return QStringLiteral("content-in <folder> <query>");
  if (delegate.engine) delegate.engine->runContentSearch(query, folder);
  return QStringLiteral("searching");
}

// "preview <path>": the file in the preview window beside the panel.
QString previewVerb(AppDelegate&, const QString& rest) { return QuickLook::shared().show(rest); }

// "previewing": the file the preview shows, or "nothing".
QString previewingVerb(AppDelegate&, const QString&) {
  return QuickLook::shared().url().value_or(QStringLiteral("nothing"));
}

// "preview-window": the preview window as drawn: its file, header and frame.
QString previewWindowVerb(AppDelegate&, const QString&) {
  const QuickLookView* view = QuickLookView::shared();
  return view ? view->describe() : QStringLiteral("no preview window");
}

// "filetext <path>": what the file-text reader makes of a file.
QString fileTextVerb(AppDelegate&, const QString& rest) {
  const FileText::Outcome outcome = FileText::read(rest);
  if (const auto* unreadable = std::get_if<FileText::Unreadable>(&outcome))
    return QStringLiteral("unreadable: ") + unreadable->reason;
  const auto& readable = std::get<FileText::Readable>(outcome);
  return QStringLiteral("readable, truncated: ") + Text::boolean(readable.truncated) +
         QStringLiteral(", first 200: ") + Characters::first(readable.text, 200);
}

// "askfile <path>": a question about the file in the panel's conversation.
QString askFileVerb(AppDelegate& delegate, const QString& rest) {
  if (delegate.engine) delegate.engine->askAboutFile(rest);
  return QStringLiteral("asking");
}

// "scopes <folder>|<folder>…": the search scopes a sentence's folders give.
QString scopesVerb(AppDelegate&, const QString& rest) {
  const QStringList folders = rest.isEmpty() ? QStringList() : rest.split(u'|');
  return SpotlightSearch::validScopes(folders).join(QStringLiteral(", "));
}

// The family's verbs in the order they are compared. A new verb is one function and one row.
struct VerbEntry {
  QStringView name;
  Verb run;
};
constexpr VerbEntry kVerbs[] = {
    {u"usage", usageVerb},
    {u"content", contentVerb},
    {u"content-in", contentInVerb},
    {u"preview", previewVerb},
    {u"previewing", previewingVerb},
    {u"preview-window", previewWindowVerb},
    {u"filetext", fileTextVerb},
    {u"askfile", askFileVerb},
    {u"scopes", scopesVerb},
    {u"menubar", menubarVerb},
    {u"frontmost", frontmostVerb},
    {u"frecency", frecencyVerb},
};

const QString kHelp = QStringLiteral(
    "usage payload | next | unsent | on | off | status | state | stored | events | record <event> [times] | "
    "advance <days> | endpoint <url>|none | retry-base <seconds> | send | log");

QString recordCommand(UsageData& usage, const QString& argument) {
  const QStringList words = argument.split(u' ', Qt::SkipEmptyParts);
  const auto event = words.isEmpty() ? std::nullopt : UsageData::eventFromRaw(words[0]);
  if (!event) return QStringLiteral("not an event in the list");
  qint64 times = 1;
  if (words.size() > 1) times = CommandSupport::parseInteger(words[1]).value_or(1);
  if (times < 2) times = 1;
  usage.record(*event, times);
  return QStringLiteral("recorded ") + words[0] + u' ' + QString::number(times);
}
}  // namespace

std::optional<QString> AppDelegate::handleUsageCommand(const QString& verb, const QString& rest) {
  for (const VerbEntry& entry : kVerbs)
    if (verb == entry.name) return entry.run(*this, rest);
  return std::nullopt;
}

QString AppDelegate::usageCommand(const QString& rest) {
  UsageData& usage = UsageData::shared();
  const auto [sub, argument] = CommandSupport::splitSubcommand(rest);

  if (sub == u"payload") return usage.nextPayload().text;
  if (sub == u"next") {
    const auto next = usage.nextPayload();
    if (next.isToday)
      return QStringLiteral("next: today so far\ntitle: Today so far. This is sent after the day ends, in UTC, "
                            "exactly as shown\n") +
             next.text;
    return QStringLiteral("next: waiting to be sent\ntitle: This is exactly what will be sent next\n") + next.text;
  }
  if (sub == u"unsent") return usage.unsentTexts().join(QStringLiteral("\n----\n"));
  if (sub == u"on") {
    usage.setEnabled(true);
    return QStringLiteral("on");
  }
  if (sub == u"off") {
    usage.setEnabled(false);
    return QStringLiteral("off");
  }
  if (sub == u"status") return usage.isEnabled() ? QStringLiteral("on") : QStringLiteral("off");
  if (sub == u"notice") return usage.noticeShown() ? QStringLiteral("notice seen") : QStringLiteral("notice not seen");
  if (sub == u"notice-text") return UsageData::noticeText();
  if (sub == u"forget-notice") {
    usage.setNoticeShown(false);
    return QStringLiteral("forgotten");
  }
  if (sub == u"state") return usage.describe();
  if (sub == u"stored") return usage.storedSummary();
  if (sub == u"stored-text") return usage.storedText();
  if (sub == u"events") {
    QStringList names;
    for (const UsageData::Event e : UsageData::allEvents()) names << UsageData::rawValue(e);
    return names.join(u'\n');
  }
  if (sub == u"record") return recordCommand(usage, argument);
  if (sub == u"advance") {
    const auto days = CommandSupport::parseDecimal(argument);
    if (!days || !usage.advanceClock(*days)) return QStringLiteral("usage: usage advance <days>");
    return QStringLiteral("today: ") + UsageData::dayStamp(usage.today());
  }
  if (sub == u"endpoint") {
    if (!usage.setTestEndpoint(argument)) return QStringLiteral("refused");
    return QStringLiteral("endpoint: ") + usage.testEndpointText();
  }
  if (sub == u"retry-base") {
    const auto seconds = CommandSupport::parseDecimal(argument);
    if (!seconds) return QStringLiteral("usage: usage retry-base <seconds>");
    usage.setRetryBase(*seconds);
    return QStringLiteral("retry base: ") + CommandSupport::wholePart(*seconds) + QStringLiteral(" seconds");
  }
  if (sub == u"send") {
    usage.sendIfDue();
    return QStringLiteral("sending");
  }
  if (sub == u"log") {
    const QStringList log = usage.sendLog();
    return log.isEmpty() ? QStringLiteral("nothing sent") : log.join(u'\n');
  }
  return kHelp;
}
