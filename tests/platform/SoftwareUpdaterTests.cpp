/*
 * Runs a SoftwareUpdater against an HTTP server on this machine and judges it by the delegate
 * calls it makes, the requests the server saw and the files in the download folder. The fixture
 * signs a release with test keys, serves a feed that describes it, and builds an updater whose
 * key, install kind, running build and free space come from lambdas. A check starts in the
 * background, and the test turns the event loop until the session ends. The recorder and the
 * server live for the whole test, so the feed must be served before a check and the recorded calls
 * cleared between two checks.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <QDir>
#include <QFileInfo>
#include <QTcpSocket>
#include <QTimer>
#include <QFile>
#include <QStorageInfo>

#include "foundation/Defaults.h"
#include "platform/updater/SoftwareUpdater.h"
#include "support/LocalHttpServer.h"
#include "support/ReleaseKeys.h"
#include "support/TestEnvironment.h"

namespace {
// Records every callback as one line, in order.
class RecordingDelegate : public SoftwareUpdaterDelegate {
 public:
  // Tests compare the whole list, so an extra, missing or reordered callback fails them. The
  // driver appends to the same list, which puts its calls in order with the delegate's.
  QStringList calls;
  QString feed;
  // Empty until an update is ready, so its truth value tells whether a download was ever offered
  // for installing. Clearing the calls does not clear it.
  std::function<void()> installNow;

  std::optional<QString> feedURLString() override { return feed; }
  QSet<QString> allowedChannels() override { return {}; }
  void didFindValidUpdate(const AppcastItem& item) override { calls << "found " + item.buildVersion; }
  void didNotFindUpdate(const UpdateError& e) override { calls << "not found " + QString::number(e.code); }
  void didDownloadUpdate(const AppcastItem& item) override { calls << "downloaded " + item.buildVersion; }
  void didExtractUpdate(const AppcastItem& item) override { calls << "extracted " + item.buildVersion; }
  // Unlike the other failures, this one is recorded with its description, so the tests pin the
  // wording of the message and the numbers in it.
  void failedToDownloadUpdate(const AppcastItem&, const UpdateError& e) override {
    calls << "download failed " + QString::number(e.code) + " " + e.description;
  }
  // The action is kept and not run, so the session ends with the file still pending and a test
  // decides when to install.
  bool willInstallUpdateOnQuit(const AppcastItem& item, std::function<void()> action) override {
    calls << "ready " + item.buildVersion;
    installNow = std::move(action);
    return true;
  }
  void willInstallUpdate(const AppcastItem& item) override { calls << "installing " + item.buildVersion; }
  bool shouldRelaunchApplication() override { return false; }
  void didAbort(const UpdateError& e) override { calls << "aborted " + QString::number(e.code); }
};

// Answers every question at once, so no session waits for a person. Only a found update is
// recorded: "driver found" in the list means the updater asked the user where it could have gone
// on to download.
class NoDriver : public UpdateUserDriver {
 public:
  // Borrowed from the delegate and set by make(). showUpdateFound writes through it without a
  // check, so it must be set before a session can find an update.
  QStringList* calls = nullptr;
  void showUpdateFound(const AppcastItem&, std::function<void(Choice)> reply) override {
    *calls << "driver found";
    reply(Choice::dismiss);
  }
  void showUpdateNotFound(std::function<void()> ack) override { ack(); }
  void showUpdaterError(const UpdateError&, std::function<void()> ack) override { ack(); }
  void showDownloadStarted() override {}
};

// Each test holds its updater in a local variable, so the updater is destroyed before the
// delegate, defaults and keys here, which it and its option lambdas still refer to.
class SoftwareUpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("BREVANE_CONTROL", "1");  // loopback feeds are test endpoints only under the channel
    folder_ = TestEnvironment::makeFolder(QStringLiteral("updater-%1").arg(++runs_));
    defaults_ = std::make_unique<Defaults>(QStringLiteral("updater"), folder_ + QStringLiteral("/defaults.json"));
    release_ = QByteArray(200000, 'r');
    // Every 97th byte becomes a letter that depends on its position: 'a' at 0, 't' at 97 (97 % 26
    // is 19), 'm' at 194. A file joined at the wrong offset after a resume would therefore differ
    // from the release.
    for (int i = 0; i < release_.size(); i += 97) release_[i] = char('a' + i % 26);
    server_.routes.insert(QStringLiteral("/release"), {release_});
    delegate_.feed = server_.url(QStringLiteral("/appcast.xml"));
  }
  // The environment belongs to the whole process, so the variable would otherwise still be set for
  // the tests that follow.
  void TearDown() override { qunsetenv("BREVANE_CONTROL"); }

  // The signature covers the build and display numbers along with the bytes. The defaults match a
  // feed for build 200; for another build the caller must pass the same number here and to
  // serveFeed, or the check fails.
  QString sign(const QByteArray& data, const QString& build = QStringLiteral("200"),
               const QString& display = QStringLiteral("2.0")) const {
    return keys_.signRelease(data, build, display);
  }

  // The length is only what the feed claims and may differ from the size of the release. Calling
  // this again replaces the feed, so the next check of the same updater sees the new one.
  void serveFeed(const QString& build, const QString& signature, qint64 length) {
    const QString xml = QStringLiteral(
        "<rss version=\"2.0\" xmlns:brevane=\"https://brevane.mirelquist.com/xml/appcast\"><channel><item>"
        "<enclosure url=\"%1\" length=\"%2\" brevane:version=\"%3\" brevane:shortVersionString=\"2.0\" "
        "brevane:edSignature=\"%4\"/></item></channel></rss>")
                            .arg(server_.url(QStringLiteral("/release")))
                            .arg(length)
                            .arg(build, signature);
    server_.routes.insert(QStringLiteral("/appcast.xml"), {xml.toUtf8()});
  }

  // Makes and starts an updater on the fixture's folder and defaults, as a new run of the program
  // would. Starting clears the download folder, so a test that resumes a download must go on with
  // the updater it has.
  std::unique_ptr<SoftwareUpdater> make(UpdateInstaller::Kind kind = UpdateInstaller::Kind::recorded,
                                        int timeLimitMs = 0) {
    auto driver = std::make_unique<NoDriver>();
    driver->calls = &delegate_.calls;
    SoftwareUpdater::Options options;
    options.defaults = defaults_.get();
    options.downloadFolder = folder_ + QStringLiteral("/Updates");
    options.publicKey = [this] { return keys_.publicKey; };
    options.installKind = [kind] { return kind; };
    // Against build 100, the feeds for 200 and 300 offer something newer, while those for 100 and
    // 99.9 do not.
    options.runningBuild = [] { return std::optional<QString>(QStringLiteral("100")); };
    // Zero leaves the updater's own limits in place; any other value applies to the feed and the
    // download alike.
    if (timeLimitMs > 0) options.feedTimeLimitMs = options.downloadTimeLimitMs = timeLimitMs;
    // free_ is read at each call, so a test can change the room on the disk between two checks of
    // one updater.
    options.freeBytes = [this](const QString& folder) {
      return free_ ? *free_ : QStorageInfo(folder).bytesAvailable();
    };
    auto updater = std::make_unique<SoftwareUpdater>(delegate_, std::move(driver), options);
    // start() returns an error or nothing, so no value means success. ASSERT_FALSE cannot be used
    // here, because it needs a function that returns void.
    EXPECT_FALSE(updater->start().has_value());
    return updater;
  }

  // Checks and waits until the session ends.
  void checkAndWait(SoftwareUpdater& updater) {
    // A failed ASSERT leaves only this helper; the calling test goes on with its own expectations.
    ASSERT_TRUE(updater.canCheckForUpdates());
    updater.checkForUpdatesInBackground();
    // The session moves on only while the event loop turns. The 20 seconds are a bound for a
    // session that hangs, not a fixed wait.
    ASSERT_TRUE(pumpUntil([&] { return !updater.sessionInProgress(); }, 20000));
  }

  QString downloads() const { return folder_ + QStringLiteral("/Updates"); }
  // Qt leaves dot files out unless asked, so Hidden is needed for an empty list to mean that no
  // file at all is left.
  QStringList downloadedFiles() const { return QDir(downloads()).entryList(QDir::Files | QDir::Hidden); }
  // The server keeps its requests for the whole test, so this answers for all checks made so far,
  // not just the last.
  bool releaseWasFetched() const {
    for (const auto& request : server_.requests())
      if (request.path == u"/release") return true;
    return false;
  }

  std::optional<qint64> free_;  // what the disk has free, when not the real figure

  // Static, because a new fixture object is made for each test, and the number must go on growing
  // for every test to get its own folder.
  static inline int runs_ = 0;
  LocalHttpServer server_;
  RecordingDelegate delegate_;
  std::unique_ptr<Defaults> defaults_;
  QString folder_;
  ReleaseKeys keys_;
  QByteArray release_;
};

TEST_F(SoftwareUpdaterTest, AVerifiedDownloadWaitsToBeInstalled) {
  serveFeed(QStringLiteral("200"), sign(release_), release_.size());
  auto updater = make();
  checkAndWait(*updater);
  EXPECT_EQ(delegate_.calls, (QStringList{"found 200", "downloaded 200", "extracted 200", "ready 200"}));
  ASSERT_TRUE(updater->pendingFile().has_value());
  QFile file(*updater->pendingFile());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), release_);
  // The mask leaves only the read bits of the group and of others; an empty result means neither
  // may read the waiting file.
  EXPECT_EQ(file.permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
  EXPECT_TRUE(updater->lastUpdateCheckDate().has_value());

  // Installing under the test switch records instead of replacing anything.
  ASSERT_TRUE(delegate_.installNow);
  delegate_.installNow();
  EXPECT_EQ(delegate_.calls.last(), "installing 200");
  EXPECT_FALSE(updater->pendingFile().has_value());
}

TEST_F(SoftwareUpdaterTest, ADroppedDownloadResumesWhereItStopped) {
  serveFeed(QStringLiteral("200"), sign(release_), release_.size());
  // The first answer stops after 70000 of the 200000 bytes. This happens once, so the second check
  // can get the rest.
  server_.routes[QStringLiteral("/release")].cutOnce = 70000;
  auto updater = make();
  checkAndWait(*updater);
  // The size is asserted first because the next line reads the second entry.
  ASSERT_EQ(delegate_.calls.size(), 2);
  EXPECT_TRUE(delegate_.calls[1].startsWith("download failed 3001 ")) << delegate_.calls[1].toStdString();
  const QStringList kept = QDir(downloads()).entryList(QDir::Files);
  ASSERT_EQ(kept.size(), 1);
  EXPECT_EQ(QFileInfo(downloads() + u'/' + kept.first()).size(), 70000);

  delegate_.calls.clear();
  // The same updater checks again; a new one would clear the partial file at its start and have
  // nothing to resume.
  checkAndWait(*updater);
  EXPECT_EQ(delegate_.calls, (QStringList{"found 200", "downloaded 200", "extracted 200", "ready 200"}));
  // Byte positions count from 0: with bytes 0 to 69999 on disk, the next one wanted is 70000.
  EXPECT_EQ(server_.requests().last().headers.value("range"), "bytes=70000-");
  QFile file(*updater->pendingFile());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // Comparing the whole content shows that the two parts meet without a gap or an overlap.
  EXPECT_EQ(file.readAll(), release_);
}

TEST_F(SoftwareUpdaterTest, DownloadsThatFailTheirCheckAreRefusedAndRemoved) {
  QByteArray other = release_;
  // One byte differs but the size stays the same, so the length check passes and only the
  // signature can tell the two apart.
  other[10] = '!';
  const QString good = sign(release_);
  const QString wrong = sign(other);
  // A length that does not match stops the download itself; a signature is checked once the
  // whole file is there.
  const struct {
    const char* name;
    QString signature;
    // Added to the true size of 200000, not the length itself: 1 makes the feed claim 200001 bytes
    // and -1 makes it claim 199999.
    qint64 length;
    QStringList expected;
  } cases[] = {
      {"bad signature", wrong, 0,
       {"found 200", "downloaded 200", "download failed 3003 The update's signature does not match its content."}},
      {"missing signature", QStringLiteral(""), 0,
       {"found 200", "downloaded 200", "download failed 3003 The update has no signature."}},
      // An older release, signed as what it is, offered under a newer number.
      {"signed as an older release", sign(release_, QStringLiteral("100"), QStringLiteral("1.0")), 0,
       {"found 200", "downloaded 200", "download failed 3003 The update's signature does not match its content."}},
      {"signed as the file alone", keys_.signBytes(release_), 0,
       {"found 200", "downloaded 200", "download failed 3003 The update's signature does not match its content."}},
      {"shorter than the feed says", good, 1,
       {"found 200", "download failed 3002 The download has 200000 bytes; the update feed gives 200001."}},
      {"longer than the feed says", good, -1,
       {"found 200", "download failed 3002 The download is longer than the 199999 bytes the update feed gives."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    delegate_.calls.clear();
    QDir(downloads()).removeRecursively();
    serveFeed(QStringLiteral("200"), c.signature, release_.size() + c.length);
    auto updater = make();
    checkAndWait(*updater);
    EXPECT_EQ(delegate_.calls, c.expected);
    // No case gets as far as "ready", so this stays empty across the whole loop; a case that
    // succeeded would have to come last or reset it.
    EXPECT_FALSE(delegate_.installNow);
    EXPECT_FALSE(updater->pendingFile().has_value());
    EXPECT_EQ(QDir(downloads()).entryList(QDir::Files).size(), 0);
  }
}

TEST_F(SoftwareUpdaterTest, NothingNewerAndUnreadableFeedsEndTheCheck) {
  const struct {
    const char* name;
    std::function<void()> prepare;
    QStringList expected;
  } cases[] = {
      {"same build", [&] { serveFeed(QStringLiteral("100"), sign(release_), release_.size()); },
       {"not found 1001", "aborted 1001"}},
      {"older build", [&] { serveFeed(QStringLiteral("99.9"), sign(release_), release_.size()); },
       {"not found 1001", "aborted 1001"}},
      {"malformed feed", [&] { server_.routes.insert(QStringLiteral("/appcast.xml"), {"<rss><channel>"}); },
       {"aborted 2002"}},
      {"missing feed", [&] { server_.routes.remove(QStringLiteral("/appcast.xml")); server_.defaultStatus = 404; },
       {"aborted 2001"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    delegate_.calls.clear();
    c.prepare();
    auto updater = make();
    checkAndWait(*updater);
    EXPECT_EQ(delegate_.calls, c.expected);
  }
}

// A server that answers a byte now and then is never silent for long, so only a limit on the
// whole transfer ends it: the feed's check ends, and a download keeps what came for the next try.
TEST_F(SoftwareUpdaterTest, ATricklingFeedOrDownloadEndsAtItsTimeLimit) {
  // Sends the head at once and then one byte of the body every 100 ms. The feed below has 83 bytes
  // and would take over 8 seconds, while the limit of 1 second allows about ten of them.
  const auto trickle = [this](const QByteArray& head, const QByteArray& body) {
    // Head and body are captured by value, because the responder runs after this call has returned
    // and its references are gone.
    server_.respond = [head, body](QTcpSocket* socket, const LocalHttpServer::Request&) {
      socket->write(head);
      // The socket owns the timer, so the timer goes with the connection.
      auto* timer = new QTimer(socket);
      // The timer's lambda runs many times and cannot change a number it captured by value;
      // through the shared pointer it counts on from one tick to the next.
      auto sent = std::make_shared<qsizetype>(0);
      QObject::connect(timer, &QTimer::timeout, socket, [socket, body, sent] {
        if (socket->state() == QAbstractSocket::ConnectedState && *sent < body.size())
          socket->write(body.mid((*sent)++, 1));
      });
      timer->start(100);
    };
  };
  const QByteArray feed = "<rss version=\"2.0\"><channel><item><title>Brevane 2.0</title></item></channel></rss>";
  trickle("HTTP/1.1 200 OK\r\nContent-Type: application/rss+xml\r\nContent-Length: " + QByteArray::number(feed.size()) +
              "\r\n\r\n",
          feed);
  auto updater = make(UpdateInstaller::Kind::recorded, 1000);
  checkAndWait(*updater);
  EXPECT_EQ(delegate_.calls, (QStringList{"aborted 2001"}));

  server_.respond = nullptr;
  serveFeed(QStringLiteral("200"), sign(release_), release_.size());
  updater.reset();
  delegate_.calls.clear();
  updater = make(UpdateInstaller::Kind::recorded, 1000);
  // The feed comes whole; the download trickles.
  const QByteArray xml = server_.routes.value(QStringLiteral("/appcast.xml")).body;
  // The responder is given the feed's request too, so it must answer that one whole before it can
  // slow the release down.
  server_.respond = [this, xml](QTcpSocket* socket, const LocalHttpServer::Request& request) {
    if (request.path == u"/appcast.xml") {
      socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(xml.size()) + "\r\n\r\n" + xml);
      return;
    }
    // 1000 bytes come at once and then one every 100 ms. The remaining 199000 would take more than
    // five hours, yet no pause is long enough to look like a dead connection.
    socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(release_.size()) + "\r\n\r\n" +
                  release_.left(1000));
    auto* timer = new QTimer(socket);
    QObject::connect(timer, &QTimer::timeout, socket, [socket] {
      if (socket->state() == QAbstractSocket::ConnectedState) socket->write("r");
    });
    timer->start(100);
  };
  checkAndWait(*updater);
  EXPECT_EQ(delegate_.calls, (QStringList{"found 200", "download failed 3001 The download could not be fetched: it took "
                                                       "longer than 1 second."}));
  const QStringList kept = QDir(downloads()).entryList(QDir::Files);
  ASSERT_EQ(kept.size(), 1);
  // How many single bytes arrive before the limit depends on timing, so only the first 1000 are
  // certain.
  EXPECT_GE(QFileInfo(downloads() + u'/' + kept.first()).size(), 1000);
}

TEST_F(SoftwareUpdaterTest, CopiesThatDoNotInstallOnlyTellAndNeverDownload) {
  serveFeed(QStringLiteral("200"), sign(release_), release_.size());
  for (const auto kind : {UpdateInstaller::Kind::package, UpdateInstaller::Kind::buildTree}) {
    delegate_.calls.clear();
    auto updater = make(kind);
    checkAndWait(*updater);
    // The driver is asked where a download would otherwise start, and its answer, dismiss, ends
    // the session.
    EXPECT_EQ(delegate_.calls, (QStringList{"found 200", "driver found"}));
  }
  for (const auto& request : server_.requests()) EXPECT_NE(request.path, "/release");
}

TEST_F(SoftwareUpdaterTest, OnlyHttpsOutsideTheControlChannel) {
  serveFeed(QStringLiteral("200"), sign(release_), release_.size());
  auto updater = make();
  // The updater was started while the channel was on. Turning it off now shows that the address is
  // judged at each check and not only at the start.
  qunsetenv("BREVANE_CONTROL");
  EXPECT_TRUE(SoftwareUpdater::isAllowedAddress(QUrl("https://updates.example.com/appcast.xml")));
  EXPECT_FALSE(SoftwareUpdater::isAllowedAddress(QUrl("http://updates.example.com/appcast.xml")));
  EXPECT_FALSE(SoftwareUpdater::isAllowedAddress(QUrl(server_.url("/appcast.xml"))));
  checkAndWait(*updater);
  EXPECT_EQ(delegate_.calls, (QStringList{"aborted 2003"}));
  // The feed's address is refused before any connection is made.
  EXPECT_TRUE(server_.requests().isEmpty());
  qputenv("BREVANE_CONTROL", "1");
  EXPECT_TRUE(SoftwareUpdater::isAllowedAddress(QUrl(server_.url("/appcast.xml"))));
  // This address is on loopback as well, but that alone is not enough, even with the channel on.
  EXPECT_FALSE(SoftwareUpdater::isAllowedAddress(QUrl("http://127.0.0.2/appcast.xml")));
}

TEST_F(SoftwareUpdaterTest, StartNeedsAUsableKey) {
  for (const QString& key : {QString(), QStringLiteral("a2V5")}) {
    SoftwareUpdater::Options options;
    options.defaults = defaults_.get();
    options.publicKey = [key] { return key; };
    SoftwareUpdater updater(delegate_, std::make_unique<BackgroundUserDriver>(), options);
    // A value here is the error, so having one means the start failed; after that no check may
    // begin.
    const auto failure = updater.start();
    ASSERT_TRUE(failure.has_value());
    EXPECT_FALSE(updater.canCheckForUpdates());
  }
}
}  // namespace

namespace {
// A feed may give any length: one larger than any release, or than the disk can spare, is refused
// before a byte of it is fetched.
TEST_F(SoftwareUpdaterTest, ALengthBeyondTheBoundOrTheFreeSpaceIsRefusedBeforeFetching) {
  const qint64 margin = SoftwareUpdater::kFreeSpaceMargin;
  const qint64 size = release_.size();
  const struct {
    const char* name;
    qint64 length;
    // 1 << 50 bytes is far more than any length here, so in the first two cases only the bound on
    // the length can refuse. The messages round to MB: the 200000 bytes needed show as 1 MB, and a
    // disk one byte short of room still shows 512 MB free.
    qint64 free;
    QString failure;  // empty: downloaded
  } cases[] = {
      {"over 1 GB", SoftwareUpdater::kLargestDownload + 1, qint64(1) << 50,
       "download failed 3005 The update feed gives a download of 1073741825 bytes, more than the 1073741824 bytes an "
       "update may have."},
      {"a terabyte", qint64(1) << 40, qint64(1) << 50,
       "download failed 3005 The update feed gives a download of 1099511627776 bytes, more than the 1073741824 bytes "
       "an update may have."},
      {"one byte short of room", size, margin + size - 1,
       "download failed 3006 There is no room for the download: it needs 1 MB, the disk has 512 MB free, and 512 MB "
       "of that stay free for other files."},
      {"a nearly full disk", size, 300 * 1024 * 1024,
       "download failed 3006 There is no room for the download: it needs 1 MB, the disk has 300 MB free, and 512 MB "
       "of that stay free for other files."},
      {"just room", size, margin + size, QString()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    delegate_.calls.clear();
    QDir(downloads()).removeRecursively();
    serveFeed(QStringLiteral("200"), sign(release_), c.length);
    free_ = c.free;
    auto updater = make();
    // Requests add up over the cases, so each case compares with the count before its own check.
    const qsizetype before = server_.requests().size();
    checkAndWait(*updater);
    if (c.failure.isEmpty()) {
      EXPECT_EQ(delegate_.calls, (QStringList{"found 200", "downloaded 200", "extracted 200", "ready 200"}));
      continue;
    }
    EXPECT_EQ(delegate_.calls, (QStringList{"found 200", c.failure}));
    EXPECT_EQ(server_.requests().size(), before + 1);  // the feed alone
    EXPECT_TRUE(downloadedFiles().isEmpty());
  }
  EXPECT_TRUE(releaseWasFetched());
}

// A resumed download needs room only for what is still missing.
TEST_F(SoftwareUpdaterTest, AResumedDownloadNeedsRoomOnlyForTheRest) {
  const QByteArray big(3 * 1024 * 1024, 'b');
  server_.routes.insert(QStringLiteral("/release"), {big});
  server_.routes[QStringLiteral("/release")].cutOnce = 2 * 1024 * 1024 + 100;
  serveFeed(QStringLiteral("200"), sign(big), big.size());
  // 1 MB above the margin would do for the end of the file but not for all 3 MB, and nothing is on
  // disk yet. The refusal comes before the release is requested, so the cut set above is still to
  // come.
  free_ = SoftwareUpdater::kFreeSpaceMargin + 1024 * 1024;
  auto updater = make();
  checkAndWait(*updater);
  ASSERT_EQ(delegate_.calls.size(), 2);
  EXPECT_TRUE(delegate_.calls[1].startsWith("download failed 3006 ")) << delegate_.calls[1].toStdString();

  // Exactly enough for the whole file: the download starts and runs into the cut.
  free_ = SoftwareUpdater::kFreeSpaceMargin + 3 * 1024 * 1024;
  updater = make();
  delegate_.calls.clear();
  checkAndWait(*updater);
  ASSERT_EQ(delegate_.calls.size(), 2);
  EXPECT_TRUE(delegate_.calls[1].startsWith("download failed 3001 ")) << delegate_.calls[1].toStdString();
  ASSERT_EQ(downloadedFiles().size(), 1);

  // With the first part on disk (how much of it came before the cut depends on the network's
  // chunks), room for the rest alone is enough.
  const qint64 kept = QFileInfo(QDir(downloads()).filePath(downloadedFiles().first())).size();
  // With nothing kept, the room set below would be enough for the whole file, and the test would
  // prove nothing.
  ASSERT_GT(kept, 0);
  // If 2 MB and 100 bytes were kept, 1048476 bytes are missing. That passes only when the updater
  // subtracts what it already has.
  free_ = SoftwareUpdater::kFreeSpaceMargin + (big.size() - kept);
  delegate_.calls.clear();
  checkAndWait(*updater);
  EXPECT_EQ(delegate_.calls, (QStringList{"found 200", "downloaded 200", "extracted 200", "ready 200"}));
}

// Ends the process's permission to grow files past `bytes` while it lives; a write past it fails
// as it would on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    // By default this signal ends the process at the first write past the limit. Ignored, it lets
    // the write return an error that the updater can handle.
    previous_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    // Only the soft limit is lowered; an ordinary process could not raise the hard one again
    // afterwards.
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    // The limit is lifted before the signal's old handling returns, so no write in between can end
    // the process.
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  sighandler_t previous_ = SIG_DFL;
};

TEST_F(SoftwareUpdaterTest, APartialFileGoesWhenAWriteFailsOrTheDownloadRunsPastItsLength) {
  serveFeed(QStringLiteral("200"), sign(release_), release_.size());
  auto updater = make();
  {
    // Half the release is 100000 bytes, so the write fails midway. The limit holds for the whole
    // process, so the block ends it as soon as the session is over.
    const FileSizeLimit full(release_.size() / 2);
    checkAndWait(*updater);
  }
  EXPECT_EQ(delegate_.calls, (QStringList{"found 200", "download failed 3001 The download cannot be written."}));
  EXPECT_TRUE(downloadedFiles().isEmpty());

  // A server that never ends its answer is cut off once it passes the length the feed gives.
  server_.respond = [this](QTcpSocket* socket, const LocalHttpServer::Request& request) {
    if (request.path == u"/appcast.xml") {
      const QByteArray xml = server_.routes.value(QStringLiteral("/appcast.xml")).body;
      socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(xml.size()) + "\r\n\r\n" + xml);
      return;
    }
    // Without a Content-Length the updater cannot learn the size beforehand; only counting the
    // bytes that arrive can stop this answer.
    socket->write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
    auto* timer = new QTimer(socket);
    QObject::connect(timer, &QTimer::timeout, socket, [socket] {
      // Nothing is added while 1 MB or more waits to be sent, so the endless answer does not fill
      // the memory. The fourth chunk of 65536 bytes passes 200000.
      if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < (1 << 20))
        socket->write(QByteArray(64 * 1024, 'x'));
    });
    timer->start(1);
  };
  delegate_.calls.clear();
  checkAndWait(*updater);
  EXPECT_EQ(delegate_.calls, (QStringList{"found 200", "download failed 3002 The download is longer than the 200000 "
                                                       "bytes the update feed gives."}));
  EXPECT_TRUE(downloadedFiles().isEmpty());
}

// What a cut download left waits to be resumed only while the feed still offers that file: a feed
// that offers nothing newer or another file takes it away, even when nothing is downloaded in its
// place; a feed that cannot be read says nothing about it.
TEST_F(SoftwareUpdaterTest, ACutDownloadGoesOnceTheFeedNoLongerOffersIt) {
  QByteArray newer = release_;
  newer[0] = 'n';
  server_.routes.insert(QStringLiteral("/newer"), {newer});
  const struct {
    const char* name;
    std::function<void()> prepare;
    bool downloads;  // the updater fetches what the feed offers on its own
    QStringList expected;
    bool kept;
  } cases[] = {
      {"nothing newer", [&] { serveFeed(QStringLiteral("100"), sign(release_), release_.size()); }, true,
       {"not found 1001", "aborted 1001"}, false},
      {"the same file, not fetched now", [&] { serveFeed(QStringLiteral("200"), sign(release_), release_.size()); },
       false, {"found 200", "driver found"}, true},
      {"another file, not fetched now",
       [&] {
         serveFeed(QStringLiteral("300"), sign(newer, QStringLiteral("300")), newer.size());
         auto& route = server_.routes[QStringLiteral("/appcast.xml")];
         // serveFeed always gives the address of the release, so the stored feed is changed after
         // it has been built.
         route.body.replace("/release", "/newer");
       },
       false, {"found 300", "driver found"}, false},
      {"an unreadable feed", [&] { server_.routes.insert(QStringLiteral("/appcast.xml"), {"<rss><channel>"}); }, true,
       {"aborted 2002"}, true},
      {"no feed", [&] { server_.routes.remove(QStringLiteral("/appcast.xml")); }, true, {"aborted 2001"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    delegate_.calls.clear();
    server_.defaultStatus = 404;
    // Puts back the feed that the case before may have changed or removed.
    serveFeed(QStringLiteral("200"), sign(release_), release_.size());
    server_.routes[QStringLiteral("/release")].cutOnce = 70000;
    // The start of the new updater also clears the partial file of an earlier case that kept it,
    // so exactly one file is expected below.
    auto updater = make();
    // On for the first check whatever the case asks of the second, because there must be a cut
    // download to begin with.
    updater->setAutomaticallyDownloadsUpdates(true);
    checkAndWait(*updater);
    const QStringList cut = downloadedFiles();
    ASSERT_EQ(cut.size(), 1);
    ASSERT_EQ(QFileInfo(downloads() + u'/' + cut.first()).size(), 70000);

    delegate_.calls.clear();
    c.prepare();
    updater->setAutomaticallyDownloadsUpdates(c.downloads);
    checkAndWait(*updater);
    EXPECT_EQ(delegate_.calls, c.expected);
    // Comparing names shows that the very file that was cut is still there. All files are joined
    // into one string, so a second one would show as well.
    EXPECT_EQ(downloadedFiles().join(u' ').toStdString(), c.kept ? cut.first().toStdString() : "");
  }
}

// Nothing in the folder was checked by this run; a file a failed write left may fill the disk.
TEST_F(SoftwareUpdaterTest, WhatAnEarlierRunLeftInTheDownloadFolderGoesAtStart) {
  TestEnvironment::writeFile(downloads() + QStringLiteral("/0123456789abcdef0123456789abcdef.download"),
                             QByteArray(100000, 'p'));
  TestEnvironment::writeFile(downloads() + QStringLiteral("/.hidden"), "x");
  // No feed is served and no check made: starting the updater is enough to clear the folder.
  auto updater = make();
  EXPECT_TRUE(downloadedFiles().isEmpty());
  EXPECT_TRUE(QFileInfo(downloads()).isDir());
}
}  // namespace
