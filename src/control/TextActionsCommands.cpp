// The "host" and "workapp" families: the text test host that stands in for the front
// application under the control channel, and the working application that the text tools read
// from and type into.
#include <QCoreApplication>
#include <limits>

#include "control/CommandSupport.h"
#include "control/ControlServer.h"
#include "foundation/Testing.h"
#include "frontapp/TestHostWindow.h"
#include "frontapp/WorkingApplication.h"
#include "shell/AppDelegate.h"

namespace {
const QString kHostHelp = QStringLiteral("host create | set <text> | select <location> <length> | read");
const QString kWorkappHelp = QStringLiteral(
    "workapp status | target <pid> | target-host | ax-read | replace <text> | type <text> | delete <count> | return "
    "| paste-rehearsal <text>");
}  // namespace

// Takes four verbs and sends each to its own handler; for any other verb the empty optional lets
// the caller try elsewhere.
std::optional<QString> AppDelegate::handleTextActionsCommand(const QString& verb, const QString& rest) {
  if (verb != u"host" && verb != u"workapp" && verb != u"aicommand" && verb != u"expander") return std::nullopt;
  auto [sub, argument] = CommandSupport::splitSubcommand(rest);
  // Done once for all four families, so their handlers already receive real line feeds.
  argument.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
  if (verb == u"host") return hostCommand(sub, argument);
  if (verb == u"expander") return expanderCommand(sub, argument);
  if (verb == u"aicommand") return aiCommand(sub, argument);
  // Only "workapp" is left at this point, because the first check let four verbs through and three
  // have returned.
  return workingApplicationCommand(sub, argument);
}

QString AppDelegate::hostCommand(const QString& sub, const QString& argument) {
  // Checked before ensure(), so a command outside the control channel does not bring a host into
  // being.
  if (!Testing::controlEnabled()) return QStringLiteral("the test host only exists under the control channel");
  TestHostWindow& host = TestHostWindow::ensure();
  if (sub == u"create" || sub == u"read") return host.describe();
  if (sub == u"set") {
    host.setText(argument);
    return host.describe();
  }
  if (sub == u"select") {
    QList<qint64> numbers;
    // A piece that is no integer is left out, so "3 x" leaves one number and gets the usage line.
    for (const QString& piece : argument.split(u' ', Qt::SkipEmptyParts))
      if (const auto n = CommandSupport::parseInteger(piece)) numbers << *n;
    if (numbers.size() != 2) return QStringLiteral("usage: host select <location> <length>");
    // The host itself judges the range, and on a refusal the reply is the sentence alone, without
    // its description.
    if (!host.select(numbers[0], numbers[1])) return QStringLiteral("that range is outside the text");
    return host.describe();
  }
  return kHostHelp;
}

QString AppDelegate::workingApplicationCommand(const QString& sub, const QString& argument) {
  WorkingApplication& working = WorkingApplication::shared();
  // Looks up the shared object at each call and captures nothing, so a copy can be kept in a
  // callback that runs later, and the report shows the state at that moment.
  const auto withReport = [](const QString& line) { return line + u'\n' + WorkingApplication::shared().describe(); };
  if (sub == u"status") return working.describe();
  if (sub == u"target") {
    const auto pid = CommandSupport::parseInteger(argument);
    // The parsed number may be wider than a process identifier, so one outside 32 bits is refused
    // and not cut down: 2147483648 gets the usage line.
    if (!pid || *pid < std::numeric_limits<int32_t>::min() || *pid > std::numeric_limits<int32_t>::max()) return QStringLiteral("usage: workapp target <pid>");
    working.setTargetForTesting(*pid);
    return working.describe();
  }
  if (sub == u"target-host") {
    // The same call that feedExpander() makes before it types into the host.
    working.remember(std::nullopt);
    return working.describe();
  }
  if (sub == u"ax-read") {
    const WorkingApplication::Selection selection = working.selectionByAccessibility();
    using Kind = WorkingApplication::Selection::Kind;
    // The text field changes its meaning with the kind: the selected text, the whole sentence of a
    // refusal, or the reason why accessibility is unavailable. An empty selection and a missing
    // permission do not use it and have fixed wording, so a test can tell them apart.
    switch (selection.kind) {
      case Kind::text: return withReport(QStringLiteral("accessibility read: ") + selection.text);
      case Kind::refused: return withReport(selection.text);
      case Kind::unavailable: return withReport(QStringLiteral("accessibility unavailable: ") + selection.text);
      case Kind::empty: return withReport(QStringLiteral("accessibility read: (empty)"));
      case Kind::permissionRequired: return withReport(QStringLiteral("accessibility read: permission required"));
    }
  }
  if (sub == u"replace")
    return ControlServer::answerLater([&](const ControlServer::Answer& answer) {
      // The callback copies `answer` and `withReport`, and the report is made when the outcome
      // arrives, so it describes the application after the replacement.
      working.replaceSelection(argument, [answer, withReport](const WorkingApplication::Replacement& outcome) {
        answer(withReport(outcome.describe()));
      });
    });
  if (sub == u"type") return withReport(QStringLiteral("type: ") + working.type(argument).describe());
  if (sub == u"delete") {
    const auto count = CommandSupport::parseInteger(argument);
    if (!count) return QStringLiteral("usage: workapp delete <count>");
    return withReport(QStringLiteral("delete: ") + working.deleteBackward(*count).describe());
  }
  if (sub == u"return") return withReport(QStringLiteral("return: ") + working.pressReturn().describe());
  if (sub == u"paste-rehearsal")
    return ControlServer::answerLater(
        [&](const ControlServer::Answer& answer) { working.pasteIntoTestHost(argument, answer); });
  return kWorkappHelp;
}
