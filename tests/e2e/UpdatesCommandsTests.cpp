#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include "platform/BundleInfo.h"
#include "support/ControlClient.h"
#include "support/LocalHttpServer.h"
#include "support/ReleaseKeys.h"
#include "updates/Updates.h"

namespace {
const QString kHelp = QStringLiteral(
    "updates commands: status, feed <url>|none, check, channel internal|public|none, pane, press <button>, menu, "
    "installed <version> <build> [notes], click-note, opened, log, quiet, idle <seconds>, tick, restart-menu, "
    "ask <question>");
const QString kNotForRelease = QStringLiteral("This copy was not built for release, so it does not update itself.");

QString line(const QString& report, const QString& name) {
  for (const QString& l : report.split(u'\n'))
    if (l.startsWith(name + QStringLiteral(": "))) return l.mid(name.size() + 2);
  return QStringLiteral("(missing)");
}

QStringList linesStarting(const QString& report, const QString& prefix) {
  QStringList found;
  for (const QString& l : report.split(u'\n'))
    if (l.startsWith(prefix)) found << l;
  return found;
}

// Asks until the reply satisfies the condition, turning this process's event loop in between so
// that the local feed server answers the program.
QString askUntil(ControlClient& app, const QString& command, const std::function<bool(const QString&)>& condition) {
  QString reply;
  pumpUntil([&] {
    reply = app.send(command);
    return condition(reply);
  }, 30000);
  return reply;
}

// A loopback release server: an appcast with one newer release and the release itself.
struct ReleaseServer {
  LocalHttpServer http;
  QByteArray release = QByteArray(150000, 'b');
  void publish(const QString& signature) {
    const QString xml = QStringLiteral(
        "<?xml version=\"1.0\"?><rss version=\"2.0\" xmlns:brevane=\"https://brevane.mirelquist.com/xml/appcast\">"
        "<channel><title>Brevane</title><item><title>Brevane 2.0</title>"
        "<brevane:releaseNotesLink>https://brevane.mirelquist.com/notes/2.0</brevane:releaseNotesLink>"
        "<enclosure url=\"%1\" length=\"%2\" brevane:version=\"200\" brevane:shortVersionString=\"2.0\" "
        "brevane:edSignature=\"%3\"/></item></channel></rss>")
                            .arg(http.url(QStringLiteral("/Brevane-2.0.AppImage")))
                            .arg(release.size())
                            .arg(signature);
    http.routes.insert(QStringLiteral("/appcast.xml"), {xml.toUtf8()});
    http.routes.insert(QStringLiteral("/Brevane-2.0.AppImage"), {release});
  }
  QString feed() const { return http.url(QStringLiteral("/appcast.xml")); }
};

QString preferencesText(ControlClient& app) {
  QDirIterator it(app.home(), {QStringLiteral("com.mirelquist.brevane*.json")}, QDir::Files | QDir::Hidden,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    QFile file(it.next());
    if (file.open(QIODevice::ReadOnly)) return QString::fromUtf8(file.readAll());
  }
  return {};
}

TEST(UpdatesCommands, WithoutAFeedNothingUpdatesAndBadInputChangesNothing) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  EXPECT_EQ(app.send("updates"), kHelp);
  EXPECT_EQ(app.send("updates Status"), kHelp);
  const QString status = app.send("updates status");
  EXPECT_EQ(status, QStringList({"updater: none",
                                 "updateFramework: " + QStringLiteral(BREVANE_VERSION) + " loaded from " +
                                     QFileInfo(ControlClient::executable()).canonicalFilePath(),
                                 "feed: none", "channel: public", "version: " + Updates().versionLine(),
                                 "message: none", "ready: none", "readyBuild: none", "restart: none",
                                 "unavailable: " + kNotForRelease})
                        .join(u'\n'));

  const struct {
    const char* command;
    const char* reply;
  } cases[] = {
      {"updates feed https://127.0.0.1:9/appcast.xml", "usage: updates feed http://127.0.0.1:<port>/<file>|none"},
      {"updates feed http://127.0.0.2:9/appcast.xml", "usage: updates feed http://127.0.0.1:<port>/<file>|none"},
      {"updates feed http://updates.example.com/appcast.xml", "usage: updates feed http://127.0.0.1:<port>/<file>|none"},
      {"updates feed", "usage: updates feed http://127.0.0.1:<port>/<file>|none"},
      {"updates feed none", "feed: none"},
      {"updates channel beta", "usage: updates channel internal|public|none"},
      {"updates channel internal", "channel: internal"},
      {"updates channel none", "channel: public"},
      {"updates installed 2.0", "usage: updates installed <version> <build> [notes url]"},
      {"updates idle soon", "usage: updates idle <seconds>"},
      {"updates idle 1e300", "usage: updates idle <seconds>"},
      {"updates opened", "nothing opened"},
      {"updates log", "no events"},
      {"updates tick", "nothing is waiting"},
      {"updates restart-menu", "Restart to Update is hidden"},
      {"updates ask hello", "switch on fake-assistant first"},
      {"updates press restart", "button 'Restart to Update' is hidden"},
      {"updates press check", "button 'Check for Updates' is disabled"},
      {"updates press", "button 'Check for Updates' is disabled"},
      {"updates press zzz",
       "no button 'zzz'; buttons: Check for Updates, Restart to Update, Install updates automatically"},
      {"updates check", "checking"},
      {"updates menu", "chose Check for Updates\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(app.send(c.command), QString::fromUtf8(c.reply)) << c.command;
  EXPECT_EQ(line(app.send("updates status"), "message"), kNotForRelease);

  const QString pane = app.send("updates pane");
  EXPECT_EQ(line(pane, "title"), "Updates");
  EXPECT_EQ(linesStarting(pane, "pane"),
            QStringList({"paneVersion: " + Updates().versionLine(), "paneMessage: " + kNotForRelease,
                         "paneNote: Updates download in the background. Brevane restarts to install them when you are "
                         "not using it, and never while a window is open.",
                         "paneButton: Check for Updates (disabled)",
                         "paneButton: Install updates automatically [off] (disabled)"}));
}

TEST(UpdatesCommands, AVerifiedUpdateWaitsAndARestartRecordsTheInstall) {
  const ReleaseKeys signer;
  ReleaseServer server;
  server.publish(signer.signRelease(server.release));
  ControlClient app;
  ASSERT_TRUE(app.started());
  // A fresh data folder opens the first-run setup window, and an open window is no quiet moment.
  EXPECT_EQ(app.send("setup close"), "closed");
  EXPECT_EQ(app.send("settings set updatePublicKey " + signer.publicKey), "updatePublicKey: " + signer.publicKey);

  const QString started = app.send("updates feed " + server.feed());
  EXPECT_EQ(line(started, "updater"), "running");
  EXPECT_EQ(line(started, "feed"), server.feed());
  EXPECT_EQ(linesStarting(started, "allowedChannels: ") + linesStarting(started, "interval: ") +
                linesStarting(started, "automaticChecks: ") + linesStarting(started, "autoInstall: ") +
                linesStarting(started, "lastChecked: ") + linesStarting(started, "busy: "),
            QStringList({"allowedChannels: default", "interval: 86400", "automaticChecks: on", "autoInstall: on",
                         "lastChecked: never", "busy: no"}));
  EXPECT_EQ(app.send("updates channel internal"), "channel: internal");
  EXPECT_EQ(line(app.send("updates status"), "interval"), "3600");
  EXPECT_EQ(line(app.send("updates status"), "allowedChannels"), "internal");
  app.send("updates channel public");

  EXPECT_EQ(app.send("updates check"), "checking");
  const QString ready = askUntil(app, "updates status", [](const QString& r) { return line(r, "busy") == "no"; });
  EXPECT_EQ(line(ready, "restart"), "available");
  EXPECT_EQ(line(ready, "message"), "Version 2.0 is ready. Brevane restarts to install it when you are not using it.");
  EXPECT_EQ(line(ready, "ready"), "2.0");
  EXPECT_EQ(line(ready, "readyBuild"), "200");
  EXPECT_NE(line(ready, "lastChecked"), "never");
  EXPECT_EQ(app.send("updates log"), QStringList({"started", "check", "found 2.0 (200)", "downloaded 2.0",
                                                  "extracted 2.0", "ready to install on quit: 2.0 (200)"})
                                         .join(u'\n'));

  // The tray menu shows the item just above Quit, and the pane its button.
  const QStringList tray = app.send("app statusmenu").split(u'\n');
  const qsizetype at = tray.indexOf(QStringLiteral("Status > Restart to Update"));
  ASSERT_GE(at, 0) << tray.join(u'\n').toStdString();
  EXPECT_TRUE(tray.value(at + 1).startsWith("Status > Quit Brevane"));
  const QString pane = app.send("updates pane");
  EXPECT_EQ(linesStarting(pane, "paneButton"),
            QStringList({"paneButton: Check for Updates", "paneButton: Restart to Update",
                         "paneButton: Install updates automatically [on]"}));
  EXPECT_EQ(line(app.send("updates quiet"), "quiet"), "no, a window is open: Updates");

  // Automatic installs off: the sentence changes and the quiet test waits for the user.
  EXPECT_EQ(app.send("updates press install"), "pressed Install updates automatically");
  EXPECT_EQ(line(app.send("updates status"), "message"), "Version 2.0 is ready. Choose Restart to Update to install it.");
  EXPECT_EQ(app.send("updates tick"), "waiting: automatic installs are off");
  EXPECT_EQ(app.send("updates press install"), "pressed Install updates automatically");
  EXPECT_EQ(app.send("updates tick"), "waiting: a window is open: Updates");
  app.send("settings close");
  const QString tick = app.send("updates tick");
  EXPECT_TRUE(tick.startsWith("waiting: Brevane was used ")) << tick.toStdString();
  EXPECT_EQ(app.send("updates idle 400"), "quiet: yes");

  // An answer in progress is no quiet moment, and its end counts as use.
  EXPECT_EQ(app.send("updates ask hello"), "switch on fake-assistant first");
  app.send("fake-assistant on");
  app.send("fake-assistant delay 2000");
  EXPECT_EQ(app.send("updates ask hello"), "asking");
  EXPECT_EQ(app.send("updates quiet"), "quiet: no, an assistant answer is streaming");
  const QString after = app.waitFor("updates quiet", [](const QString& r) { return !r.endsWith("streaming"); }, 30000);
  EXPECT_TRUE(after.startsWith("quiet: no, Brevane was used ")) << after.toStdString();
  EXPECT_EQ(app.send("updates idle 400"), "quiet: yes");

  // The user chooses the restart: the install is recorded, nothing is replaced, the program ends.
  EXPECT_EQ(app.send("updates restart-menu"), "chose Restart to Update");
  ASSERT_TRUE(app.process().waitForFinished(10000));
  EXPECT_EQ(app.process().exitCode(), 0);
  const QString preferences = preferencesText(app);
  const QJsonObject record = QJsonDocument::fromJson(preferences.toUtf8()).object().value(Updates::installedKey).toObject();
  EXPECT_EQ(record.value("version").toString(), "2.0") << preferences.toStdString();
  EXPECT_EQ(record.value("build").toString(), "200");
  EXPECT_EQ(record.value("notes").toString(), "https://brevane.mirelquist.com/notes/2.0");
}

TEST(UpdatesCommands, ADownloadWithABadSignatureIsRefused) {
  const ReleaseKeys signer;
  const ReleaseKeys stranger;
  ReleaseServer server;
  server.publish(stranger.signRelease(server.release));
  ControlClient app;
  ASSERT_TRUE(app.started());
  app.send("settings set updatePublicKey " + signer.publicKey);
  app.send("updates feed " + server.feed());
  EXPECT_EQ(app.send("updates check"), "checking");
  const QString status = askUntil(app, "updates status", [](const QString& r) {
    return line(r, "busy") == "no" && line(r, "message") != QStringLiteral("Checking for updates\u2026");
  });
  EXPECT_EQ(line(status, "message"), "Version 2.0 could not be downloaded. Try again later.");
  EXPECT_EQ(line(status, "restart"), "none");
  const QStringList log = app.send("updates log").split(u'\n');
  EXPECT_TRUE(log.contains("download failed: The update's signature does not match its content.")) << log.join(u'\n').toStdString();
  EXPECT_FALSE(log.contains("extracted 2.0"));
  EXPECT_EQ(QDir(app.dataFolder() + QStringLiteral("/Updates")).entryList(QDir::Files), QStringList());
  EXPECT_EQ(app.send("updates restart-menu"), "Restart to Update is hidden");
}

TEST(UpdatesCommands, TheUpdatedNoteShowsOnceWithItsLink) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  const QString running = BundleInfo::value(BundleInfo::buildVersionKey).value_or(QString());
  const QString display = BundleInfo::value(BundleInfo::shortVersionKey).value_or(QString());
  const struct {
    QString installed;
    QString status;
    QString opened;
  } cases[] = {
      {"9.0 " + running + " file:///etc/passwd", "Updated to 9.0.", "nothing opened"},
      {"9.0 9999 https://example.com/notes", "", "nothing opened"},  // the old build still runs
      {display + " " + running + " https://example.com/notes", "Updated to build " + running + ". What changed",
       "would open https://example.com/notes"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(app.send("updates installed " + c.installed).startsWith("recorded "));
    app.send("hide");
    app.send("show");
    const QString expected = c.status.isEmpty() ? QStringLiteral("(missing)") : u'\'' + c.status + u'\'';
    const QString snapshot = app.waitFor("snapshot", [&](const QString& r) { return line(r, "status") == expected; });
    EXPECT_EQ(line(snapshot, "status"), expected) << c.installed.toStdString();
    EXPECT_EQ(app.send("updates click-note"), c.opened);
  }
  // Taken once: the next showing says nothing.
  app.send("hide");
  EXPECT_EQ(line(app.send("show"), "status"), "(missing)");
}
}  // namespace
