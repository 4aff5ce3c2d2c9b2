#include <gtest/gtest.h>
#include <sodium.h>

#include <QDialog>
#include <QLocale>
#include <QWidget>

#include "foundation/Defaults.h"
#include "foundation/PrivateStore.h"
#include "platform/BundleInfo.h"
#include "updates/Updates.h"

namespace {
QString newPublicKey() {
  EXPECT_GE(sodium_init(), 0);
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  return QString::fromLatin1(QByteArray(reinterpret_cast<char*>(pk), sizeof pk).toBase64());
}

AppcastItem release(const QString& display, const QString& build) {
  AppcastItem item;
  item.displayVersion = display;
  item.buildVersion = build;
  item.releaseNotes = QUrl(QStringLiteral("https://example.com/notes"));
  return item;
}

class UpdatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* key : {"updateInstalled", "updateChannel", "updateAutomaticDownloads", "updateCheckInterval",
                            "updateLastCheckTime"})
      PrivateStore::defaults().remove(QString::fromLatin1(key));
    BundleInfo::setValueForTesting(BundleInfo::shortVersionKey, QStringLiteral("1.0"));
    BundleInfo::setValueForTesting(BundleInfo::buildVersionKey, QStringLiteral("100"));
  }
  void TearDown() override {
    BundleInfo::resetForTesting();
    qunsetenv("BREVANE_CONTROL");
  }
  // An updater that can run: a feed and a key, as a release copy has.
  void startUpdater() {
    BundleInfo::setValueForTesting(BundleInfo::feedURLKey, QStringLiteral("https://updates.example.com/appcast.xml"));
    BundleInfo::setValueForTesting(BundleInfo::publicKeyKey, newPublicKey());
    updates.start();
    ASSERT_NE(updates.updater, nullptr) << updates.unavailableReason.toStdString();
  }
  // Makes an update wait, as the framework does once it is verified.
  void makeReady(const AppcastItem& item) {
    auto calls = std::make_shared<int>(0);
    installs_ = calls;
    updates.willInstallUpdateOnQuit(item, [calls] { ++*calls; });
  }
  int installs() const { return installs_ ? *installs_ : 0; }

  Updates updates;
  std::shared_ptr<int> installs_;
};

TEST_F(UpdatesTest, QuietMomentNeedsNoWindowNoAnswerAndFiveIdleMinutes) {
  QWidget panel;
  QWidget window;
  window.setWindowTitle(QStringLiteral("Updates"));
  QDialog untitled;
  bool answering = false;
  updates.isLauncherPanel = [&](QObject* w) { return w == &panel; };
  updates.answerInProgress = [&] { return answering; };
  const QDateTime now = QDateTime::currentDateTimeUtc();
  const struct {
    const char* name;
    std::function<void()> arrange;
    qint64 idleSeconds;
    std::optional<QString> expected;
    bool movesLastUse;
  } cases[] = {
      {"panel and a window", [&] { panel.show(); window.show(); }, 1000, QStringLiteral("the launcher panel is open"), true},
      {"a titled window", [&] { window.show(); }, 1000, QStringLiteral("a window is open: Updates"), true},
      {"an untitled window", [&] { untitled.show(); }, 1000, QStringLiteral("a window is open: QDialog"), true},
      {"an answer", [&] { answering = true; }, 1000, QStringLiteral("an assistant answer is streaming"), true},
      {"used two minutes ago", [] {}, 120, QStringLiteral("Brevane was used 120 seconds ago"), false},
      {"used just under five minutes ago", [] {}, 299, QStringLiteral("Brevane was used 299 seconds ago"), false},
      {"five idle minutes", [] {}, 300, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    panel.hide();
    window.hide();
    untitled.hide();
    answering = false;
    c.arrange();
    const QDateTime before = now.addSecs(-c.idleSeconds);
    updates.lastActivity = before;
    EXPECT_EQ(updates.reasonNotQuiet(now), c.expected);
    EXPECT_EQ(updates.lastActivity, c.movesLastUse ? now : before);
  }
}

TEST_F(UpdatesTest, WaitingReasonsAreLoggedOnceAndTheQuietMomentRestarts) {
  startUpdater();
  const QDateTime now = QDateTime::currentDateTimeUtc();
  EXPECT_EQ(updates.restartIfQuiet(now), "nothing is waiting");
  EXPECT_FALSE(updates.restartToUpdate(QStringLiteral("chosen")));
  EXPECT_EQ(updates.events.last(), "restart skipped: no update is waiting");

  makeReady(release(QStringLiteral("2.0"), QStringLiteral("200")));
  EXPECT_EQ(updates.message, "Version 2.0 is ready. Brevane restarts to install it when you are not using it.");
  QWidget window;
  window.setWindowTitle(QStringLiteral("Note"));
  window.show();
  EXPECT_EQ(updates.restartIfQuiet(now), "waiting: a window is open: Note");
  EXPECT_EQ(updates.restartIfQuiet(now.addSecs(30)), "waiting: a window is open: Note");
  window.hide();
  updates.lastActivity = now.addSecs(-120);
  EXPECT_EQ(updates.restartIfQuiet(now), "waiting: Brevane was used 120 seconds ago");
  updates.setAutomaticallyInstalls(false);
  EXPECT_EQ(updates.message, "Version 2.0 is ready. Choose Restart to Update to install it.");
  updates.lastActivity = now.addSecs(-400);
  EXPECT_EQ(updates.restartIfQuiet(now), "waiting: automatic installs are off");
  EXPECT_EQ(updates.restartIfQuiet(now), "waiting: automatic installs are off");
  EXPECT_EQ(installs(), 0);
  updates.setAutomaticallyInstalls(true);
  EXPECT_EQ(updates.restartIfQuiet(now), "restarting");
  EXPECT_EQ(installs(), 1);

  QStringList waits;
  for (const QString& e : updates.events)
    if (e.startsWith(u"waiting: ") || e.startsWith(u"restarting")) waits << e;
  EXPECT_EQ(waits, (QStringList{"waiting: a window is open: Note", "waiting: automatic installs are off",
                                "restarting to install 2.0 (200): quiet moment"}));
  const QVariantMap record = PrivateStore::defaults().value(Updates::installedKey).toMap();
  EXPECT_EQ(record.value("version"), "2.0");
  EXPECT_EQ(record.value("build"), "200");
  EXPECT_EQ(record.value("from"), "1.0");
  EXPECT_EQ(record.value("notes"), "https://example.com/notes");
}

TEST_F(UpdatesTest, AnAbortClearsTheWaitingUpdateButNoUpdateKeepsTheMessage) {
  startUpdater();
  // A copy run from a build tree never downloads, so it only says the update exists.
  updates.didFindValidUpdate(release(QStringLiteral("1.0"), QStringLiteral("101")));
  EXPECT_EQ(updates.message, "Build 101 is available.");
  qputenv("BREVANE_CONTROL", "1");
  updates.didFindValidUpdate(release(QStringLiteral("1.0"), QStringLiteral("101")));
  EXPECT_EQ(updates.message, "Build 101 is downloading.");
  makeReady(release(QStringLiteral("1.0"), QStringLiteral("101")));
  updates.didAbort({UpdateErrors::domain, UpdateErrors::installFailed, QStringLiteral("The folder is read-only.")});
  EXPECT_EQ(updates.message, "Build 101 could not be installed. Try again later.");
  EXPECT_FALSE(updates.readyItem.has_value());
  EXPECT_EQ(updates.events.last(), "aborted: BrevaneUpdater 4001 The folder is read-only.");

  updates.didNotFindUpdate({UpdateErrors::domain, UpdateErrors::noUpdate, QString()});
  updates.didAbort({UpdateErrors::domain, UpdateErrors::noUpdate, QStringLiteral("none")});
  EXPECT_EQ(updates.message, "Brevane is up to date.");
  updates.foundVersion.reset();
  updates.didAbort({UpdateErrors::domain, UpdateErrors::feedUnreachable, QStringLiteral("offline")});
  EXPECT_EQ(updates.message, "Could not check for updates. Try again later.");
}

TEST_F(UpdatesTest, TheUpdatedNoteIsTakenOnceTheNewBuildRuns) {
  const struct {
    const char* name;
    QVariant record;
    QString runningBuild;
    std::optional<QString> text;
    std::optional<QString> link;
    bool recordStays;
  } cases[] = {
      {"new version with notes",
       QVariantMap{{"version", "2.0"}, {"build", "200"}, {"from", "1.0"}, {"notes", "https://example.com/n"}}, "200",
       QStringLiteral("Updated to 2.0. What changed"), QStringLiteral("https://example.com/n"), false},
      {"rebuild of the same version", QVariantMap{{"version", "1.0"}, {"build", "101"}, {"from", "1.0"}}, "101",
       QStringLiteral("Updated to build 101."), std::nullopt, false},
      {"notes that are no web address", QVariantMap{{"version", "2.0"}, {"build", "200"}, {"notes", "file:///etc/passwd"}},
       "200", QStringLiteral("Updated to 2.0."), std::nullopt, false},
      {"the old build still runs", QVariantMap{{"version", "2.0"}, {"build", "200"}}, "100", std::nullopt, std::nullopt, true},
      {"no build", QVariantMap{{"version", "2.0"}}, "100", std::nullopt, std::nullopt, true},
      {"a value that is not text", QVariantMap{{"version", "2.0"}, {"build", 200}}, "200", std::nullopt, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PrivateStore::defaults().set(Updates::installedKey, c.record);
    BundleInfo::setValueForTesting(BundleInfo::buildVersionKey, c.runningBuild);
    const auto note = updates.takeUpdatedNote();
    EXPECT_EQ(note ? std::optional<QString>(note->text) : std::nullopt, c.text);
    EXPECT_EQ(note && note->link ? std::optional<QString>(note->link->toString()) : std::nullopt, c.link);
    EXPECT_EQ(PrivateStore::defaults().contains(Updates::installedKey), c.recordStays);
  }
}

TEST_F(UpdatesTest, VersionLineNamesAndChannels) {
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  const struct {
    std::optional<QString> build;
    std::optional<QString> day;
    const char* expected;
  } cases[] = {
      {QStringLiteral("100"), QStringLiteral("2026-03-04"), "Version 1.0 (build 100), built 4 March 2026"},
      {QStringLiteral("100"), QStringLiteral("2026-3-4"), "Version 1.0 (build 100)"},
      {std::nullopt, QStringLiteral("2026-02-30"), "Version 1.0"},
  };
  for (const auto& c : cases) {
    BundleInfo::setValueForTesting(BundleInfo::buildVersionKey, c.build);
    BundleInfo::setValueForTesting(BundleInfo::buildDateKey, c.day);
    EXPECT_EQ(updates.versionLine(), c.expected);
  }
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  EXPECT_EQ(Updates::name(release(QStringLiteral("1.0"), QStringLiteral("105"))), "Build 105");
  EXPECT_EQ(Updates::name(release(QStringLiteral("1.1"), QStringLiteral("105"))), "Version 1.1");

  startUpdater();
  const struct {
    std::optional<QString> set;
    const char* channel;
    double interval;
  } channels[] = {{QStringLiteral("internal"), "internal", 3600}, {QStringLiteral("beta"), "public", 86400},
                  {QStringLiteral("internal"), "internal", 3600}, {std::nullopt, "public", 86400}};
  for (const auto& c : channels) {
    updates.setChannel(c.set);
    EXPECT_EQ(updates.channel(), c.channel);
    EXPECT_EQ(updates.updater->automaticCheckInterval(), c.interval);
    EXPECT_EQ(updates.allowedChannels().contains(QStringLiteral("internal")), c.interval == 3600);
  }
  EXPECT_EQ(updates.lastCheckedLine(), "Last checked: never");
}

TEST_F(UpdatesTest, StartNeedsAFeedAndAKey) {
  updates.start();
  EXPECT_EQ(updates.updater, nullptr);
  EXPECT_EQ(updates.unavailableReason, "This copy was not built for release, so it does not update itself.");
  EXPECT_TRUE(updates.events.isEmpty());
  updates.checkNow();
  EXPECT_EQ(updates.message, updates.unavailableReason);

  updates.feedOverride = QStringLiteral("https://updates.example.com/appcast.xml");
  updates.start();
  EXPECT_EQ(updates.updater, nullptr);
  EXPECT_EQ(updates.unavailableReason, "Updates could not start: This copy has no key to check updates with.");
  EXPECT_EQ(updates.events, QStringList{"start failed: This copy has no key to check updates with."});
}

TEST_F(UpdatesTest, OnlyWebAddressesAreOpenedAndTheLogKeepsTheNewest) {
  qputenv("BREVANE_CONTROL", "1");
  for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "smb://host/share", "not an address"}) {
    updates.open(QUrl(QString::fromLatin1(refused)));
    EXPECT_EQ(updates.lastOpened, "") << refused;
  }
  updates.open(QUrl(QStringLiteral("https://example.com/notes?x=1")));
  EXPECT_EQ(updates.lastOpened, "would open https://example.com/notes?x=1");

  for (int i = 0; i < 250; ++i) updates.log(QString::number(i));
  ASSERT_EQ(updates.events.size(), 200);
  EXPECT_EQ(updates.events.first(), "50");
  EXPECT_EQ(updates.events.last(), "249");
}
}  // namespace
