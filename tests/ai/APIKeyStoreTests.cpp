#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDirIterator>
#include <QProcess>

#include "ai/APIKeyStore.h"
#include "ai/OpenRouterAccount.h"
#include "foundation/PrivateStore.h"
#include "platform/dbus/SecretStore.h"
#include "support/LocalHttpServer.h"
#include "support/TestEnvironment.h"

namespace {
class KeyStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("BREVANE_CONTROL", "1");
    TestEnvironment::useStoreSuffix(".unit");
    ASSERT_TRUE(store_.useStandIn(0));
  }
  void TearDown() override {
    TestEnvironment::clearStoreSuffix();
    qunsetenv("BREVANE_CONTROL");
  }
  APIKeyStore store_{"com.mirelquist.brevane-unit"};
};
}  // namespace

TEST_F(KeyStoreTest, TheStandInKeepsTheTrimmedKey) {
  EXPECT_FALSE(store_.hasKey());
  EXPECT_EQ(store_.save("  sk-or-v1-abcdefgh\n"), 0);
  EXPECT_TRUE(store_.hasKey());
  EXPECT_EQ(store_.read(), "sk-or-v1-abcdefgh");
  EXPECT_EQ(store_.savedEnding(), "efgh");
  // A key that is blank after trimming is refused with -50, and the key saved before it stays.
  EXPECT_EQ(store_.save(" \t\n"), -50);
  EXPECT_EQ(store_.read(), "sk-or-v1-abcdefgh");
  EXPECT_EQ(store_.save("abc"), 0);  // an update of the stored key
  // The ending is the last four characters, or the whole key when it is shorter.
  EXPECT_EQ(store_.savedEnding(), "abc");
  EXPECT_TRUE(store_.clear());
  EXPECT_FALSE(store_.hasKey());
  EXPECT_FALSE(store_.savedEnding());
  // Clearing an already empty store counts as success.
  EXPECT_TRUE(store_.clear());
}

TEST_F(KeyStoreTest, StandInFailures) {
  struct Case {
    const char* name;
    int32_t answering;
    std::optional<std::pair<QString, int32_t>> failing;
    bool storedBefore;
    int32_t status;
  };
  // The rows pin down the order inside save: update comes first and add follows only when there is
  // nothing to update. A failing update is therefore returned even with nothing stored, while a
  // failing add goes unnoticed over an existing key.
  const Case cases[] = {
      {"locked store", -25308, std::nullopt, false, -25308},
      {"failing update, nothing stored", 0, std::pair{QString("update"), -25293}, false, -25293},
      {"failing update over a key", 0, std::pair{QString("update"), -25293}, true, -25293},
      {"failing add, nothing stored", 0, std::pair{QString("add"), -34}, false, -34},
      {"failing add over a key: an update", 0, std::pair{QString("add"), -34}, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(store_.useStandIn(c.answering));
    if (c.storedBefore) {
      ASSERT_EQ(store_.save("sk-or-v1-before"), 0);
    }
    // Planted only after the earlier key is saved, or that save would fail as well.
    if (c.failing) {
      ASSERT_TRUE(store_.failStandIn(c.failing->first, c.failing->second));
    }
    EXPECT_EQ(store_.save("sk-or-v1-after"), c.status);
  }
  // Only some operations can be made to fail, and delete is not one of them.
  EXPECT_FALSE(store_.failStandIn("delete", -1));
  // The locked status has a text of its own; -61 gets the general one with its number.
  EXPECT_EQ(store_.saveProblem(-25308), APIKeyStore::lockedText);
  EXPECT_EQ(store_.saveProblem(-61), "Secret store could not save the key (error -61).");
  EXPECT_TRUE(store_.useStandIn(std::nullopt));
  EXPECT_FALSE(store_.failStandIn("add", -1));
  qunsetenv("BREVANE_CONTROL");
  EXPECT_FALSE(store_.useStandIn(0));
}

// The fixture has already switched the channel on, and this store's name carries no test ending.
// Both changes must be refused: save with -61 and clear with false.
TEST_F(KeyStoreTest, UnderTheChannelTheUsersOwnItemIsNeverWritten) {
  APIKeyStore users("com.mirelquist.brevane");
  EXPECT_EQ(users.save("sk-or-v1-abcdefgh"), -61);
  EXPECT_FALSE(users.clear());
}

TEST_F(KeyStoreTest, CheckThenSaveWithTheStandInService) {
  using namespace OpenRouterAccount;
  // The shared store and the stand-in service the control channel uses.
  APIKeyStore::shared().useStandIn(0);
  FakeOpenRouter& fake = FakeOpenRouter::shared();
  // Turns the callback into a return value by running the event loop until it arrives. If the wait
  // ends without one, the "no result" value makes the comparison fail readably.
  const auto checkThenSaveNow = [](const QString& key) {
    std::optional<SaveResult> result;
    checkThenSave(key, [&](SaveResult r) { result = r; });
    pumpUntil([&] { return result.has_value(); });
    return result.value_or(SaveResult{false, "no result", true});
  };
  // The key is checked before it is saved, so a refused key must leave the store empty.
  EXPECT_EQ(checkThenSaveNow("sk-or-v1-refused"), (SaveResult{false, "OpenRouter did not accept this key.", true}));
  EXPECT_FALSE(APIKeyStore::shared().hasKey());
  EXPECT_EQ(fake.log.last(), "GET key with key");
  fake.accepted.insert("sk-or-v1-good");
  EXPECT_EQ(checkThenSaveNow("sk-or-v1-good"), (SaveResult{true, "Saved in your secret store. Key works.", false}));
  // Being unable to check is not a refusal: the key is saved and the message says that it was not
  // checked.
  fake.offline = true;
  EXPECT_EQ(checkThenSaveNow("sk-or-v1-other"),
            (SaveResult{true, "Saved. Brevane could not reach OpenRouter to check it.", false}));
  // Keys saved above are still stored, so the next save goes through update and meets this
  // failure. The service is still offline, yet the store's error is what gets reported.
  APIKeyStore::shared().failStandIn("update", -25293);
  EXPECT_EQ(checkThenSaveNow("sk-or-v1-third"),
            (SaveResult{false, "Secret store could not save the key (error -25293).", true}));
  fake.offline = false;

  // The model list is fetched once and then served from memory until it is cleared.
  std::optional<QList<OpenRouterModel>> list;
  // A separate flag marks the answer, because an empty list is itself an answer, the one given
  // when fetching fails.
  bool at = false;
  models([&](std::optional<QList<OpenRouterModel>> l) { list = l, at = true; });
  pumpUntil([&] { return at; });
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 40);
  const qsizetype calls = fake.log.size();
  EXPECT_EQ(fake.log.last(), "GET models without key");
  bool immediate = false;
  models([&](std::optional<QList<OpenRouterModel>>) { immediate = true; });
  // Checked without running the event loop, so the second answer must come during the call itself;
  // the unchanged log shows that no request was made.
  EXPECT_TRUE(immediate);
  EXPECT_EQ(fake.log.size(), calls);
  fake.modelsFail = true;
  // Without this the remembered list would be served and the planted failure never reached.
  clearCachedModels();
  at = false;
  models([&](std::optional<QList<OpenRouterModel>> l) { list = l, at = true; });
  pumpUntil([&] { return at; });
  // The list held 40 models before, so being empty now shows that the callback delivered the
  // failure.
  EXPECT_FALSE(list);
  fake.modelsFail = false;
  APIKeyStore::shared().useStandIn(std::nullopt);
}

namespace {
// The file searches look for its middle part, "live-roundtrip", and the ending checks expect its
// last four digits, "6789".
const QString kLiveKey = QStringLiteral("sk-or-v1-live-roundtrip-0123456789");

// Runs one test of this file again inside a private session bus, with GNOME Keyring unlocked on
// it or with no secret store at all; the output of the inner run.
QByteArray insideSession(bool keyring, const QString& test, int* exitCode) {
  // A session bus that can start no service of its own: without the keyring, no secret store.
  const QString config = TestEnvironment::writeFile(
      TestEnvironment::makeFolder("bus") + "/session.conf",
      "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
      "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
      "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
      "<allow own=\"*\"/></policy></busconfig>\n");
  QProcess run;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Tells the inner run to do the checks itself; without it, it would start yet another session.
  env.insert("BREVANE_TEST_INSIDE_SESSION", "1");
  // The suffix becomes part of the shared store's service name, which the inner run checks.
  env.insert("BREVANE_STORE_SUFFIX", ".livetest");
  // Keeps the inner run from inheriting the address of the user's own session bus, and with it the
  // user's real keyring.
  env.remove("DBUS_SESSION_BUS_ADDRESS");
  run.setProcessEnvironment(env);
  run.setProcessChannelMode(QProcess::MergedChannels);
  // The daemon takes the password from its standard input. Because of the && the tests do not
  // start if unlocking fails.
  const QString unlock = keyring ? "printf 'test-password' | gnome-keyring-daemon --unlock --components=secrets >/dev/null && "
                                 : QString();
  // With sh -c, the first argument after the script becomes $0, here the path of this test
  // program. exec replaces the shell with it, so the exit code passed back is that of the tests.
  run.start("dbus-run-session", {"--config-file=" + config, "--", "sh", "-c", unlock + "exec \"$0\" --gtest_filter=" + test,
                                 QCoreApplication::applicationFilePath()});
  // Two minutes at most, so a bus or keyring that hangs cannot hold up the whole test run.
  if (!run.waitForFinished(120000)) run.kill();
  *exitCode = run.exitCode();
  return run.readAll();
}

// Every file below the folder that holds the key's text in the clear.
QStringList filesHolding(const QString& folder, const QByteArray& text) {
  QStringList found;
  // Hidden entries are included because the keyring keeps its files below .local. Files that
  // cannot be opened are passed over.
  QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (files.hasNext()) {
    QFile f(files.next());
    if (f.open(QIODevice::ReadOnly) && f.readAll().contains(text)) found << f.fileName();
  }
  return found;
}
}  // namespace

// Without any secret store on the session bus a save fails, and says why.
TEST(SecretServiceLive, WithoutASecretStoreTheSaveSaysSo) {
  if (qEnvironmentVariableIsEmpty("BREVANE_TEST_INSIDE_SESSION")) {
    int exitCode = -1;
    const QByteArray output = insideSession(false, "SecretServiceLive.WithoutASecretStoreTheSaveSaysSo", &exitCode);
    EXPECT_EQ(exitCode, 0) << output.toStdString();
    // The exit code alone is not enough: a filter that matches no test also ends with 0.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    return;
  }
  APIKeyStore store("com.mirelquist.brevane-live-test");
  EXPECT_FALSE(store.hasKey());
  const int32_t status = store.save(kLiveKey);
  EXPECT_EQ(status, KeychainWrite::kNotAvailable);
  // The status has to lead to the text about a missing store, not to the general one with a
  // number.
  EXPECT_EQ(store.saveProblem(status), APIKeyStore::noStoreText);
  EXPECT_FALSE(store.read());
}

// A key saved through a real Secret Service (GNOME Keyring, unlocked, on a private session bus)
// is read back, and its text is in no file at all: neither the data folder nor the keyring's.
TEST(SecretServiceLive, AKeyRoundTripsThroughTheDesktopsStore) {
  const QString key = kLiveKey;
  if (qEnvironmentVariableIsEmpty("BREVANE_TEST_INSIDE_SESSION")) {
    int exitCode = -1;
    const QByteArray output = insideSession(true, "SecretServiceLive.AKeyRoundTripsThroughTheDesktopsStore", &exitCode);
    EXPECT_EQ(exitCode, 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    // The keyring's own files live in this run's home.
    EXPECT_TRUE(QDir(QDir::homePath() + "/.local/share/keyrings").exists()) << output.toStdString();
    // The inner run ends with the key saved in a locked keyring, so these searches cover files of
    // a store that really holds it. The check above makes sure that the keyring's folder is there
    // to be searched.
    EXPECT_EQ(filesHolding(QDir::homePath(), "live-roundtrip"), QStringList());
    EXPECT_EQ(filesHolding(QDir::tempPath(), "live-roundtrip"), QStringList());
    return;
  }
  APIKeyStore store("com.mirelquist.brevane-live-test");
  EXPECT_FALSE(store.hasKey());
  // A locked collection would make the save below fail for a reason this part does not test.
  ASSERT_TRUE(SecretStore::defaultCollectionUnlocked());
  ASSERT_EQ(store.save(key), 0);
  APIKeyStore fresh("com.mirelquist.brevane-live-test");  // no presence remembered
  EXPECT_TRUE(fresh.hasKey());
  EXPECT_EQ(fresh.read(), key);
  EXPECT_EQ(fresh.savedEnding(), "6789");
  SecretStore::ItemInfo info;
  ASSERT_EQ(SecretStore::find(fresh.service(), APIKeyStore::account, &info), 0);
  EXPECT_EQ(info.label, "Brevane OpenRouter API key");
  EXPECT_EQ(fresh.save("sk-or-v1-replaced-key"), 0);  // an update of the one item
  EXPECT_EQ(fresh.read(), "sk-or-v1-replaced-key");
  // Neither the first key nor its replacement may have reached the program's own data folder.
  EXPECT_EQ(filesHolding(PrivateStore::directory(), "live-roundtrip"), QStringList());
  EXPECT_EQ(filesHolding(PrivateStore::directory(), "replaced-key"), QStringList());
  EXPECT_TRUE(fresh.clear());
  // A new object remembers nothing, so its answer has to come from the secret store.
  EXPECT_FALSE(APIKeyStore("com.mirelquist.brevane-live-test").hasKey());

  // The earlier product's item, planted beside the store's own and compared without a copy.
  qputenv("BREVANE_CONTROL", "1");
  APIKeyStore& shared = APIKeyStore::shared();
  EXPECT_EQ(shared.service(), "com.mirelquist.brevane.livetest");
  const QString old = QStringLiteral("dev.vorl.launcher.livetest");
  // The name without the suffix is refused even with the channel on, so a fixture can never be
  // written over a real item of that name.
  EXPECT_EQ(shared.legacyFixture("set", "dev.vorl.launcher", key), "refused: fixture keys need the test channel and a store suffix");
  EXPECT_EQ(shared.legacyFixture("set", old, key), "fixture key stored");
  // Planting the old item leaves the store's own untouched, and with either one absent the values
  // do not count as the same.
  EXPECT_EQ(shared.legacyFixture("compare", old, {}), "old: present, new: absent, same value: no");
  EXPECT_FALSE(shared.hasKey());
  ASSERT_EQ(shared.save(key), 0);
  EXPECT_EQ(shared.legacyFixture("compare", old, {}), "old: present, new: present, same value: yes");
  // Clears both items, the store's own included, as the next two checks show.
  EXPECT_EQ(shared.legacyFixture("clear", old, {}), "fixture keys cleared");
  EXPECT_FALSE(shared.hasKey());
  EXPECT_EQ(shared.legacyFixture("compare", old, {}), "old: absent, new: absent, same value: no");
  // An unknown verb changes nothing it reports on and only returns the usage text.
  EXPECT_EQ(shared.legacyFixture("move", old, {}), "usage: migration key set <value> | compare | clear");
  qunsetenv("BREVANE_CONTROL");

  // A locked store still knows the key is there (it is not remembered as no key), and the key is
  // not read without the user.
  ASSERT_EQ(fresh.save(key), 0);
  qputenv("BREVANE_CONTROL", "1");
  ASSERT_TRUE(SecretStore::lockDefaultCollectionForTesting());
  EXPECT_FALSE(SecretStore::defaultCollectionUnlocked());
  // Created after the locking, so it has no earlier answer of its own to fall back on.
  APIKeyStore locked("com.mirelquist.brevane-live-test");
  EXPECT_TRUE(locked.hasKey());
  EXPECT_FALSE(locked.read());
  // The key cannot be read at this point, so its ending must be available without the secret
  // itself.
  EXPECT_EQ(locked.savedEnding(), "6789");
  // Saving to a locked store returns a status instead of waiting for the user, and the stored key
  // still counts as present afterwards.
  EXPECT_EQ(locked.save("sk-or-v1-while-locked"), KeychainWrite::kInteractionNotAllowed);
  EXPECT_EQ(locked.saveProblem(KeychainWrite::kInteractionNotAllowed), APIKeyStore::lockedText);
  EXPECT_TRUE(locked.hasKey());
  qunsetenv("BREVANE_CONTROL");
}
