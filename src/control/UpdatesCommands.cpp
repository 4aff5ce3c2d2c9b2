// The "updates" command family: drives the updater, its pane and its menu items with a loopback
// test feed, without a release server and without a real restart.
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTimeZone>

#include <cmath>

#include "ai/AI.h"
#include "control/CommandSupport.h"
#include "control/TestAssistant.h"
#include "foundation/Delivery.h"
#include "foundation/Notifications.h"
#include "foundation/Testing.h"
#include "settings/SettingsWindow.h"
#include "shell/AppDelegate.h"
#include "shell/AppShell.h"
#include "shell/LauncherPanel.h"
#include "shell/PanelContentView.h"
#include "updates/Updates.h"
#include "updates/UpdatesPane.h"

namespace {
// handleUpdatesCommand falls through to this text when no branch matches the subcommand. The list
// is kept by hand, so a new branch needs its word added here too.
const QString kHelp = QStringLiteral(
    "updates commands: status, feed <url>|none, check, channel internal|public|none, pane, press <button>, menu, "
    "installed <version> <build> [notes], click-note, opened, log, quiet, idle <seconds>, tick, restart-menu, "
    "ask <question>");
// The "menu" branch compares this with the item's text character by character. The ending is the
// single character U+2026; with three full stops the item would not be found.
const QString kCheckItem = QStringLiteral("Check for Updates\u2026");
// How far back the last use may be moved: far enough for any test, near enough to stay a date.
constexpr double kLongestIdle = 1e9;

// An absent text and a present but empty one both become "none", so a report line does not end in
// a blank after its label.
QString orNone(const std::optional<QString>& text) { return text && !text->isEmpty() ? *text : QStringLiteral("none"); }

// Reads the shared Updates and gives one "label: value" line for each fact. The lines down to
// "restart" come with or without an updater; after them follow either the running updater's
// settings or the single reason why there is none.
QString updatesStatus() {
  Updates& updates = Updates::shared();
  QStringList lines;
  lines << QStringLiteral("updater: ") + (updates.updater ? QStringLiteral("running") : QStringLiteral("none"));
  const QString frameworkVersion = SoftwareUpdater::bundleVersion();
  lines << QStringLiteral("updateFramework: ") + (frameworkVersion.isEmpty() ? QStringLiteral("?") : frameworkVersion) +
               QStringLiteral(" loaded from ") + SoftwareUpdater::bundlePath();
  lines << QStringLiteral("feed: ") + orNone(updates.feedURLString());
  lines << QStringLiteral("channel: ") + updates.channel();
  lines << QStringLiteral("version: ") + updates.versionLine();
  lines << QStringLiteral("message: ") + orNone(updates.message);
  lines << QStringLiteral("ready: ") + orNone(updates.readyVersion);
  lines << QStringLiteral("readyBuild: ") +
               (updates.readyItem ? updates.readyItem->buildVersion : QStringLiteral("none"));
  // A restart needs both the ready item and the installNow callback, so "readyBuild" can name a
  // build while this line still says "none".
  lines << QStringLiteral("restart: ") +
               (updates.readyItem && updates.installNow ? QStringLiteral("available") : QStringLiteral("none"));
  if (const SoftwareUpdater* updater = updates.updater.get()) {
    // Sorted so that the same channels give the same line, whatever order the container hands them
    // out in.
    QStringList channels = updates.allowedChannels().values();
    channels.sort();
    lines << QStringLiteral("allowedChannels: ") +
                 (channels.isEmpty() ? QStringLiteral("default") : channels.join(u','));
    lines << QStringLiteral("interval: ") + CommandSupport::wholePart(updater->automaticCheckInterval());
    lines << QStringLiteral("automaticChecks: ") + (updater->automaticallyChecksForUpdates() ? QStringLiteral("on") : QStringLiteral("off"));
    lines << QStringLiteral("autoInstall: ") + (updater->automaticallyDownloadsUpdates() ? QStringLiteral("on") : QStringLiteral("off"));
    const std::optional<QDateTime> last = updater->lastUpdateCheckDate();
    // The Z in the format is a literal letter, not a computed zone, so the time has to be
    // converted to UTC first. A check at 14:30 in a zone two hours ahead prints as 12:30:00Z.
    lines << QStringLiteral("lastChecked: ") +
                 (last ? last->toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"))
                       : QStringLiteral("never"));
    lines << QStringLiteral("busy: ") + (updater->sessionInProgress() ? QStringLiteral("yes") : QStringLiteral("no"));
  } else {
    lines << QStringLiteral("unavailable: ") + updates.unavailableReason;
  }
  return lines.join(u'\n');
}

// An empty optional from reasonNotQuiet means quiet. "idle" answers with this report too, so the
// effect of moving the last use shows at once.
QString quietReport() {
  const std::optional<QString> reason = Updates::shared().reasonNotQuiet(QDateTime::currentDateTimeUtc());
  return reason ? QStringLiteral("quiet: no, ") + *reason : QStringLiteral("quiet: yes");
}
}  // namespace

// Only reads and opens nothing. The settings window's own lines come first; the pane's snapshot
// follows only if the pane shown is the updates pane, since the cast gives null for another one.
QString AppDelegate::updatesPaneReport() {
  SettingsWindowController* settings = settingsController_.get();
  if (!settings) return QStringLiteral("window: closed");
  QStringList lines = settings->report();
  if (auto* pane = dynamic_cast<UpdatesPane*>(settings->paneHelper())) lines += pane->snapshot();
  return lines.join(u'\n');
}

// An empty optional means the verb belongs to another family. Once the verb is "updates" the
// answer is a text, also for wrong arguments, which get a usage line before anything is changed.
std::optional<QString> AppDelegate::handleUpdatesCommand(const QString& verb, const QString& rest) {
  if (verb != u"updates") return std::nullopt;
  const auto [sub, argument] = CommandSupport::splitSubcommand(rest);
  Updates& updates = Updates::shared();

  if (sub == u"status") return updatesStatus();
  if (sub == u"feed") {
    if (argument == u"none") {
      updates.feedOverride.reset();
      Notifications::shared().post(Updates::didChange);
      return QStringLiteral("feed: none");
    }
    // Only a plain-http loopback address, and only under the channel: a test never reaches a
    // real server.
    if (!Testing::isTestEndpoint(argument))
      return QStringLiteral("usage: updates feed http://127.0.0.1:<port>/<file>|none");
    // The notice goes out last, after the address is set and start() has run, so listeners that
    // read Updates on didChange find the new state.
    updates.feedOverride = argument;
    updates.start();
    Notifications::shared().post(Updates::didChange);
    return updatesStatus();
  }
  if (sub == u"check") {
    updates.checkNow();
    return QStringLiteral("checking");
  }
  if (sub == u"channel") {
    if (argument == u"internal" || argument == u"public") {
      updates.setChannel(argument);
    } else if (argument == u"none") {
      updates.setChannel(std::nullopt);
    } else {
      return QStringLiteral("usage: updates channel internal|public|none");
    }
    // Reads the channel back instead of repeating the argument, so after "none" the reply names
    // the channel now in effect.
    return QStringLiteral("channel: ") + updates.channel();
  }
  if (sub == u"pane") {
    openUpdatesPane();
    return updatesPaneReport();
  }
  if (sub == u"press") {
    openUpdatesPane();
    SettingsWindowController* settings = settingsController_.get();
    // Opening the pane does not settle what the window shows, so both the controller and the
    // pane's type are checked before a button is pressed.
    auto* pane = settings ? dynamic_cast<UpdatesPane*>(settings->paneHelper()) : nullptr;
    if (!pane) return QStringLiteral("updates pane not open");
    return pane->press(argument);
  }
  if (sub == u"menu") {
    QMenuBar* bar = AppShell::shared().mainMenu();
    // The application menu is taken to be the first one in the bar. The bar's list is tested for
    // being empty because first() must not be called on an empty list.
    QMenu* application = bar && !bar->actions().isEmpty() ? bar->actions().first()->menu() : nullptr;
    if (!application) return QStringLiteral("no ") + kCheckItem + QStringLiteral(" item");
    for (QAction* item : application->actions()) {
      if (item->text() != kCheckItem) continue;
      item->trigger();
      return QStringLiteral("chose ") + kCheckItem;
    }
    return QStringLiteral("no ") + kCheckItem + QStringLiteral(" item");
  }
  if (sub == u"installed") {
    // Skipping empty parts lets extra spaces pass: "2.1  45" gives the two pieces "2.1" and "45".
    // A fourth piece and later ones are ignored.
    const QStringList pieces = argument.split(u' ', Qt::SkipEmptyParts);
    if (pieces.size() < 2) return QStringLiteral("usage: updates installed <version> <build> [notes url]");
    std::optional<QUrl> notes;
    if (pieces.size() > 2) {
      // The notes address is kept only if it parses strictly and has a scheme. "notes.html" is
      // relative, so the version is recorded without notes and the reply stays the same.
      const QUrl url(pieces[2], QUrl::StrictMode);
      if (url.isValid() && !url.isRelative()) notes = url;
    }
    updates.rememberInstalled(pieces[0], pieces[1], notes);
    return QStringLiteral("recorded ") + pieces[0] + QStringLiteral(" (") + pieces[1] + u')';
  }
  // Both words answer with the last opened address; "click-note" first clicks the panel's status
  // if there is a panel. If the click opens nothing, the address of an earlier opening is still
  // reported.
  if (sub == u"click-note" || sub == u"opened") {
    if (sub == u"click-note" && panel_) panel_->content()->clickStatusForTesting();
    return updates.lastOpened.isEmpty() ? QStringLiteral("nothing opened") : updates.lastOpened;
  }
  if (sub == u"log") return updates.events.isEmpty() ? QStringLiteral("no events") : updates.events.join(u'\n');
  if (sub == u"quiet") return quietReport();
  if (sub == u"idle") {
    const auto seconds = CommandSupport::parseDecimal(argument);
    if (!seconds || std::abs(*seconds) > kLongestIdle) return QStringLiteral("usage: updates idle <seconds>");
    // Pretends idleness by moving the last use back from now: 90.5 becomes 90500 milliseconds
    // earlier, and a negative number moves it into the future. The bound above also keeps the
    // product small, at most 1e12 milliseconds, well inside a qint64.
    updates.lastActivity = QDateTime::currentDateTimeUtc().addMSecs(-qint64(*seconds * 1000.0));
    return quietReport();
  }
  if (sub == u"tick") return updates.restartIfQuiet(QDateTime::currentDateTimeUtc());
  if (sub == u"restart-menu") {
    if (!statusItem_ || !statusItem_->menu()) return QStringLiteral("no Restart to Update item");
    QAction* item = statusItem_->item(StatusItem::restartTag);
    if (!item) return QStringLiteral("no Restart to Update item");
    // A hidden item gets its own answer and is not triggered, so a test can tell it from a missing
    // one.
    if (!item->isVisible()) return QStringLiteral("Restart to Update is hidden");
    item->trigger();
    return QStringLiteral("chose Restart to Update");
  }
  if (sub == u"ask") {
    // Only the fake assistant ever answers here, so no real assistant starts from a test.
    if (!TestAssistant::shared().isOn() || !Testing::controlEnabled())
      return QStringLiteral("switch on fake-assistant first");
    const QString question = argument.isEmpty() ? QStringLiteral("hello") : argument;
    // The callbacks are empty, so the answer's text is thrown away, and "asking" is returned
    // without waiting for it.
    AI::shared().ask(question, {}, {}, std::nullopt, DeliveryQueues::global(), [](const QString&) {}, [] {});
    return QStringLiteral("asking");
  }
  return kHelp;
}
