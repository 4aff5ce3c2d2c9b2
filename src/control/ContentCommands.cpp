// The "contents" family: switches the two engines of the search inside files on and off for a
// test, injects the metadata engine's answer, points the search at a stand-in ripgrep, starts two
// searches back to back, and reports the engines' state.
#include <QFileInfo>

#include "control/CommandSupport.h"
#include "control/ControlServer.h"
#include "foundation/Characters.h"
#include "foundation/Text.h"
#include "search/ContentSearch.h"
#include "shell/AppDelegate.h"

namespace {
const QString kUsageSpotlight = QStringLiteral("usage: contents spotlight on|off|inject <path>|<path>");
const QString kUsageRipgrep = QStringLiteral("usage: contents ripgrep on|off|tool <path>|none");
const QString kUsageSupersede = QStringLiteral("usage: contents supersede <text>");
const QString kHelp = QStringLiteral(
    "contents spotlight on|off|inject <path>|<path> | ripgrep on|off|tool <path>|none | supersede <text> | status");
const QString kToolRefused =
    QStringLiteral("refused: the search tool must be an absolute path to an executable file");

// A test may run another program in place of ripgrep; only under the channel, and only a real
// executable named by an absolute path (it is started directly, never through a shell).
std::optional<QString> toolRefusal(const QString& path) {
  if (!ControlServer::isEnabled()) return CommandSupport::kOnlyUnderChannel;
  const QFileInfo info(path);
  if (!path.startsWith(u'/') || !info.isFile() || !info.isExecutable()) return kToolRefused;
  return std::nullopt;
}
}  // namespace

QString AppDelegate::describeContentSearch() {
  using namespace FileContentSearch;
  QString spotlight = QStringLiteral("spotlight: ") +
                      (spotlightOffForTesting() || spotlightFailed() ? QStringLiteral("unavailable")
                                                                     : QStringLiteral("available"));
  if (spotlightPathsForTesting()) spotlight += QStringLiteral(" (injected)");
  QString ripgrep = QStringLiteral("ripgrep: ") +
                    (ripgrepOffForTesting() || !tool() ? QStringLiteral("unavailable") : QStringLiteral("available"));
  if (ripgrepToolForTesting()) ripgrep += QStringLiteral(" (stand-in)");
  return spotlight + u'\n' + ripgrep + QStringLiteral("\nlastSearch: ") + Text::oneLine(lastReport()) +
         QStringLiteral("\nsearches: ") + QString::number(searchesStarted()) + QStringLiteral(" started, ") +
         QString::number(searchesAnswered()) + QStringLiteral(" answered");
}

std::optional<QString> AppDelegate::handleContentSearchCommand(const QString& verb, const QString& rest) {
  if (verb != u"contents") return std::nullopt;
  using namespace FileContentSearch;
  const auto [sub, argument] = CommandSupport::splitSubcommand(rest);

  if (sub == u"spotlight") {
    if (argument == u"on") {
      setSpotlightOffForTesting(false);
      setSpotlightPathsForTesting(std::nullopt);
    } else if (argument == u"off") {
      setSpotlightOffForTesting(true);
    } else if (argument.startsWith(QStringLiteral("inject "))) {
      setSpotlightOffForTesting(false);
      setSpotlightPathsForTesting(argument.mid(7).split(u'|', Qt::SkipEmptyParts));
    } else {
      return kUsageSpotlight;
    }
    return describeContentSearch();
  }
  if (sub == u"ripgrep") {
    if (argument == u"on") {
      setRipgrepOffForTesting(false);
    } else if (argument == u"off") {
      setRipgrepOffForTesting(true);
    } else if (argument.startsWith(QStringLiteral("tool "))) {
      const QString path = argument.mid(5);
      if (path == u"none") {
        setRipgrepToolForTesting(std::nullopt);
      } else {
        if (const auto refusal = toolRefusal(path)) return *refusal;
        setRipgrepToolForTesting(path);
      }
    } else {
      return kUsageRipgrep;
    }
    return describeContentSearch();
  }
  if (sub == u"status") return describeContentSearch();
  if (sub == u"supersede") {
    const QString text = Text::trimBlanks(argument);
    if (Characters::count(text) < 3) return kUsageSupersede;
    for (int i = 0; i < 2; ++i) search(text, std::nullopt, 40, [](QList<SearchResult>, std::optional<QString>) {});
    return describeContentSearch();
  }
  return kHelp;
}
