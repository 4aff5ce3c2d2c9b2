/*
 * Exercises the code that keeps the program's data files: which folder they go to, whose files are
 * accepted, how they are written and loaded, and how failures are told. The last tests cover
 * Defaults, which keeps typed settings in such a file. A file test makes its own folder, puts a
 * file, link, FIFO or folder in place, calls PrivateStore and then checks the disk as well as the
 * returned value. Tests of the folder itself first set environment variables through Switches.
 * Failures and notices wait in lists shared by the process, so tests that compare them empty those
 * lists around their own work.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include "foundation/Defaults.h"
#include "foundation/Notifications.h"
#include "foundation/PrivateStore.h"
#include "foundation/Testing.h"
#include "support/TestEnvironment.h"
#include "support/TraceCapture.h"

namespace {
// Sets the test switches for one test and restores them after.
class Switches {
 public:
  // A null argument unsets its variable while an empty string sets it to nothing, and the tests
  // use both. Testing is reset after the variables are set, so that its answers come from the new
  // values.
  Switches(const char* control, const char* headless, const char* suffix) {
    set("BREVANE_CONTROL", control);
    set("BREVANE_HEADLESS", headless);
    set("BREVANE_STORE_SUFFIX", suffix);
    Testing::resetForTesting();
  }
  // The variables end up unset, whatever they held before. Two of these objects must therefore not
  // overlap, since the end of one would clear the switches of the other.
  ~Switches() {
    qunsetenv("BREVANE_CONTROL");
    qunsetenv("BREVANE_HEADLESS");
    qunsetenv("BREVANE_STORE_SUFFIX");
    Testing::resetForTesting();
  }

 private:
  static void set(const char* name, const char* value) {
    if (value) qputenv(name, value);
    else qunsetenv(name);
  }
};

// Gives empty bytes when the file cannot be opened, so a missing file and an empty one look alike
// here; tests that care ask for existence separately.
QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
}  // namespace

TEST(PrivateStore, SuffixGoesBeforeTheExtension) {
  struct Case { const char* name; const char* suffix; const char* expected; };
  // The suffix goes before the last dot, so a.b.json with -x becomes a.b-x.json. A dot at the very
  // start opens no extension: .hidden becomes .hidden-t. An empty suffix leaves the name as it is.
  const Case cases[] = {
      {"clipboard.json", "-t", "clipboard-t.json"}, {"index.cache", "-t", "index-t.cache"},
      {"clipboard-images", "-t", "clipboard-images-t"}, {"a.b.json", "-x", "a.b-x.json"},
      {"frecency.json", "", "frecency.json"}, {".hidden", "-t", ".hidden-t"},
  };
  for (const Case& c : cases) EXPECT_EQ(PrivateStore::suffixed(c.name, c.suffix), c.expected) << c.name;
}

TEST(PrivateStore, SuffixedRunKeepsDataInTheTemporaryFolder) {
  // A suffix alone is enough to isolate a run, without the control switch. It is applied twice to
  // a path, once to the folder and once to the file, and once to the name of the settings suite,
  // so runs with different suffixes share nothing.
  Switches s(nullptr, nullptr, "-x");
  EXPECT_TRUE(Testing::isolated());
  EXPECT_EQ(PrivateStore::url("frecency.json"), QDir::tempPath() + "/Brevane-x/frecency-x.json");
  EXPECT_EQ(PrivateStore::url("clipboard-images"), QDir::tempPath() + "/Brevane-x/clipboard-images-x");
  EXPECT_EQ(PrivateStore::permissions(PrivateStore::directory()), "700");
  EXPECT_EQ(PrivateStore::defaults().suiteName(), "com.mirelquist.brevane-x");
}

TEST(PrivateStore, ControlRunWithoutSuffixUsesPlainNamesAndStandardDefaults) {
  // The control switch isolates a run as well, but with no suffix the names stay plain: the
  // temporary folder alone keeps this run's files apart from the user's data.
  Switches s("1", nullptr, nullptr);
  EXPECT_EQ(PrivateStore::directory(), QDir::tempPath() + "/Brevane");
  EXPECT_EQ(PrivateStore::url("frecency.json"), QDir::tempPath() + "/Brevane/frecency.json");
  EXPECT_EQ(PrivateStore::defaults().suiteName(), "com.mirelquist.brevane");
}

TEST(PrivateStore, OnlyTheExactValueOneSwitchesTheChannelOn) {
  // The empty string matters here: the variable then exists but holds nothing, which must count as
  // off. The object in the loop ends with each round, so the one made afterwards starts from unset
  // variables.
  for (const char* value : {"true", "01", "yes", ""}) {
    Switches s(value, nullptr, nullptr);
    EXPECT_FALSE(Testing::controlEnabled()) << value;
    EXPECT_FALSE(Testing::isolated()) << value;
  }
  Switches on("1", nullptr, nullptr);
  EXPECT_TRUE(Testing::controlEnabled());
}

TEST(PrivateStore, UnisolatedRunsUseTheUsersDataFolder) {
  Switches s(nullptr, nullptr, nullptr);
  EXPECT_EQ(PrivateStore::directory(), QDir::homePath() + "/.local/share/Brevane");
}

TEST(PrivateStore, RefusesAFolderThatIsALinkAndKeepsDataInOneStableFallback) {
  Switches s(nullptr, nullptr, "-linked");
  const QString planted = TestEnvironment::makeFolder("planted");
  const QString expected = QDir::tempPath() + "/Brevane-linked";
  // The link takes the very path the store would prefer. Anything could stand behind such a link,
  // so the store has to notice the link itself and not just find a usable folder at its end.
  ASSERT_EQ(::symlink(QFile::encodeName(planted).constData(), QFile::encodeName(expected).constData()), 0);
  const QString folder = PrivateStore::directory();
  // The same folder on every call and every run, so what is written there persists.
  EXPECT_EQ(folder, qEnvironmentVariable("XDG_RUNTIME_DIR") + "/brevane-linked");
  EXPECT_EQ(PrivateStore::directory(), folder);
  // Falling back is no problem to report, because data is still kept. The write below must then
  // land in the fallback, and the empty planted folder shows that nothing went through the link.
  EXPECT_FALSE(PrivateStore::folderProblem());
  EXPECT_EQ(PrivateStore::permissions(folder), "700");
  EXPECT_TRUE(PrivateStore::write("x", PrivateStore::url("a.json")));
  EXPECT_TRUE(QDir(planted).isEmpty());
}

TEST(PrivateStore, RefusesAFolderOfAnotherUserAndSaysSoWhenNoFallbackCanBeTrusted) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  Switches s(nullptr, nullptr, "-foreign");
  const QString preferred = QDir::tempPath() + "/Brevane-foreign";
  const QString fallback = qEnvironmentVariable("XDG_RUNTIME_DIR") + "/brevane-foreign";
  // Both candidates are made and given away, since with one of them left usable the store would
  // settle there and report nothing. Changing an owner needs root, hence the skip above.
  for (const QString& folder : {preferred, fallback}) {
    QDir().mkpath(folder);
    ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
  }
  // A path is returned even though both folders are refused, so a caller cannot tell from the path
  // that nothing will be kept; folderProblem is what says so, naming the refused folder and the
  // reason.
  EXPECT_EQ(PrivateStore::directory(), fallback);
  const auto problem = PrivateStore::folderProblem();
  ASSERT_TRUE(problem);
  EXPECT_TRUE(problem->contains(preferred + " is refused (it belongs to another user)")) << problem->toStdString();
  EXPECT_TRUE(problem->contains("nothing can be kept")) << problem->toStdString();
}

TEST(PrivateStore, FilesOfAnotherUserInsideTheFolderAreNotRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  const QString file = TestEnvironment::writeFile(TestEnvironment::makeFolder("foreign") + "/frecency.json", "{}");
  ASSERT_EQ(::chown(QFile::encodeName(file).constData(), 65534, 65534), 0);
  bool exists = false;
  // The missing result alone could mean that there is no file. The flag tells the two apart: the
  // file exists but is not the user's, so load answers Failed instead of Missing, and write leaves
  // it alone.
  EXPECT_FALSE(PrivateStore::readOwnFile(file, &exists));
  EXPECT_TRUE(exists);
  EXPECT_EQ(PrivateStore::load(file, [](const QByteArray&) { return true; }), PrivateStore::Load::Failed);
  EXPECT_FALSE(PrivateStore::write("{\"a\":1}", file));
  EXPECT_EQ(readFile(file), "{}");
}

TEST(PrivateStore, WriteNarrowsPermissionsAndLeavesNoTemporaryFile) {
  const QString folder = TestEnvironment::makeFolder("write");
  const QString target = TestEnvironment::writeFile(folder + "/clipboard.json", "old");
  ::chmod(QFile::encodeName(target).constData(), 0644);
  // Asserted before the write, so that the 600 found afterwards is known to come from the write
  // and not from the way the file was made.
  ASSERT_EQ(PrivateStore::permissions(target), "644");
  EXPECT_TRUE(PrivateStore::write("new contents", target));
  EXPECT_EQ(readFile(target), "new contents");
  EXPECT_EQ(PrivateStore::permissions(target), "600");
  EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"clipboard.json"});
}

TEST(PrivateStore, EachWriteHasATemporaryFileOfItsOwn) {
  // Another instance's write in progress under the old shared name is neither removed nor reused.
  const QString folder = TestEnvironment::makeFolder("unique-tmp");
  const QString others = TestEnvironment::writeFile(folder + "/.a.json.tmp", "another writer's half");
  EXPECT_TRUE(PrivateStore::write("mine", folder + "/a.json"));
  EXPECT_EQ(readFile(others), "another writer's half");
  EXPECT_EQ(readFile(folder + "/a.json"), "mine");
  // The write's own temporary name has an ending after "tmp-", and the pattern looks for that
  // form. An empty result shows that it was renamed into place or removed, while the other
  // writer's file, which has no such ending, is still there.
  EXPECT_EQ(QDir(folder).entryList({".a.json.tmp-*"}, QDir::Files | QDir::Hidden), QStringList());
}

TEST(PrivateStore, LeftoversOfInterruptedWritesAreRemoved) {
  const QString folder = TestEnvironment::makeFolder("leftovers");
  TestEnvironment::writeFile(folder + "/.frecency.json.tmp-Ab12Cd", "half");
  TestEnvironment::writeFile(folder + "/frecency.json", "{}");
  TestEnvironment::writeFile(folder + "/.hidden-note", "kept");
  TestEnvironment::writeFile(folder + "/.other.json.tmp-Zz99Yy", "another suffix's write");
  // Given a name, the clean-up takes only temporary files of that store, so .other.json.tmp-Zz99Yy
  // outlives this call. The call without a name below takes that one too. In both cases
  // .hidden-note stays, because a leading dot alone does not make a leftover.
  PrivateStore::removeLeftovers(folder, "frecency.json");
  EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name),
            (QStringList{".hidden-note", ".other.json.tmp-Zz99Yy", "frecency.json"}));
  PrivateStore::removeLeftovers(folder);
  EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name), (QStringList{".hidden-note", "frecency.json"}));
}

TEST(PrivateStore, WritesThroughALinkToTheUsersOwnFile) {
  // A dotfiles setup: the preferences file is a link into the user's own repository.
  const QString dotfiles = TestEnvironment::makeFolder("dotfiles");
  const QString target = TestEnvironment::writeFile(dotfiles + "/brevane.json", "{}");
  const QString config = TestEnvironment::makeFolder("config");
  const QString link = config + "/com.mirelquist.brevane.json";
  // The link is relative, so its target has to be worked out from the folder that holds the link
  // and not from the working directory. This relies on both test folders having the same parent.
  ASSERT_EQ(::symlink("../" + QFile::encodeName(QFileInfo(dotfiles).fileName()) + "/brevane.json",
                      QFile::encodeName(link).constData()), 0);
  Defaults d("linked", link);
  EXPECT_TRUE(d.set("animateIcons", false));
  // Renaming a new file onto the link's own path would replace the link with a plain file and cut
  // the user's repository off. The link must survive and the new contents must appear in its
  // target, with no temporary file left in either folder.
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  EXPECT_TRUE(readFile(target).contains("\"animateIcons\": false"));
  EXPECT_EQ(QDir(config).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{"com.mirelquist.brevane.json"});
  EXPECT_EQ(QDir(dotfiles).entryList(QDir::Files | QDir::Hidden), QStringList{"brevane.json"});
}

TEST(PrivateStore, NeverWritesThroughALinkToAnotherUsersFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  const QString folder = TestEnvironment::makeFolder("foreign-link");
  const QString target = TestEnvironment::writeFile(TestEnvironment::makeFolder("theirs") + "/prefs.json", "theirs");
  ASSERT_EQ(::chown(QFile::encodeName(target).constData(), 65534, 65534), 0);
  ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(folder + "/p.json").constData()), 0);
  // Here the link itself belongs to the user but its target does not, so the owner has to be
  // checked at the end of the link. Refusing must also leave the link in place instead of putting
  // a new file over it.
  EXPECT_FALSE(PrivateStore::write("mine", folder + "/p.json"));
  EXPECT_EQ(readFile(target), "theirs");
  EXPECT_TRUE(QFileInfo(folder + "/p.json").isSymLink());
}

TEST(PrivateStore, AFailedWriteIsLoggedOnceAndReportedEachTime) {
  const QString folder = TestEnvironment::makeFolder("failing");
  const QString path = folder + "/frecency.json";
  QDir().mkpath(path);  // the store's file became a folder
  // Empties what earlier tests may have left, since the exact list is compared below.
  PrivateStore::takeWriteFailures();
  TraceCapture trace;
  EXPECT_FALSE(PrivateStore::write("1", path));
  EXPECT_FALSE(PrivateStore::write("2", path));
  const auto logged = trace.lines().filter(path);
  ASSERT_EQ(logged.size(), 1);
  EXPECT_TRUE(logged.first().contains("could not be written")) << logged.first().toStdString();
  // Two failed writes leave a single entry, because the list names a file once until it is taken.
  // Taking empties it, so the third write below enters the file again, although the log, which has
  // already spoken of this path, stays at one line.
  EXPECT_EQ(PrivateStore::takeWriteFailures(), QStringList{"not saved: " + path + " (it is not a regular file)"});
  EXPECT_FALSE(PrivateStore::write("3", path));
  EXPECT_EQ(PrivateStore::takeWriteFailures().size(), 1);
  EXPECT_EQ(trace.lines().filter(path).size(), 1);
  // Once it works again, a later failure is news again.
  QDir(path).removeRecursively();
  EXPECT_TRUE(PrivateStore::write("4", path));
  QFile::remove(path);
  QDir().mkpath(path);
  EXPECT_FALSE(PrivateStore::write("5", path));
  EXPECT_EQ(trace.lines().filter(path).size(), 2);
  PrivateStore::takeWriteFailures();
}

TEST(PrivateStore, WriteNeverFollowsALinkPlantedAsTheTemporaryFile) {
  const QString folder = TestEnvironment::makeFolder("tmp-link");
  const QString victim = TestEnvironment::writeFile(TestEnvironment::makeFolder("victim") + "/victim", "keep");
  // The link has the plain temporary name, without an ending. A write that opened this name and
  // followed it would replace the contents of the victim file, which is why that file is read back
  // below.
  ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(folder + "/.a.json.tmp").constData()), 0);
  EXPECT_TRUE(PrivateStore::write("data", folder + "/a.json"));
  EXPECT_EQ(readFile(victim), "keep");
  EXPECT_EQ(readFile(folder + "/a.json"), "data");
}

TEST(PrivateStore, FailedWriteKeepsTheOldTarget) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  const QString folder = TestEnvironment::makeFolder("readonly");
  const QString target = TestEnvironment::writeFile(folder + "/a.json", "old");
  ::chmod(QFile::encodeName(folder).constData(), 0500);
  // Mode 0500 lets the folder be read and entered but no entry be made in it, so no temporary file
  // can be created. The write must then fail and not turn to changing the target in place, where
  // an interruption could leave half a file. Root is not held by these bits, hence the skip.
  EXPECT_FALSE(PrivateStore::write("new", target));
  ::chmod(QFile::encodeName(folder).constData(), 0700);
  EXPECT_EQ(readFile(target), "old");
  EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"a.json"});
}

TEST(PrivateStore, FailedRenameRemovesTheTemporaryFile) {
  // A folder in the target's place: the write fails and leaves nothing behind.
  const QString folder = TestEnvironment::makeFolder("rename");
  // The folder inside makes a.json a folder that is not empty, so neither a rename nor a plain
  // rmdir could clear it out of the way.
  QDir().mkpath(folder + "/a.json/inside");
  EXPECT_FALSE(PrivateStore::write("new", folder + "/a.json"));
  EXPECT_TRUE(QFileInfo(folder + "/a.json/inside").isDir());
  // The filter lists files only, so the folder a.json does not appear and an empty list means that
  // no temporary file stayed behind.
  EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList());
}

TEST(PrivateStore, LoadMovesAFileThatDoesNotDecodeAsideAndKeepsItsBytes) {
  const QString folder = TestEnvironment::makeFolder("load");
  // The caller's function decides whether the contents are sound; load only acts on its answer.
  // This one asks for a JSON object, so a file that holds a list would count as damaged too.
  const auto decodesJson = [](const QByteArray& bytes) { return QJsonDocument::fromJson(bytes).isObject(); };
  EXPECT_EQ(PrivateStore::load(folder + "/none.json", decodesJson), PrivateStore::Load::Missing);

  TestEnvironment::writeFile(folder + "/good.json", "{\"a\": 1}");
  EXPECT_EQ(PrivateStore::load(folder + "/good.json", decodesJson), PrivateStore::Load::Loaded);

  // The comma before the closing brace is enough for Qt's parser to refuse the text. The user may
  // still be able to mend such a file by hand, so its bytes must survive under the new name,
  // readable by the owner alone.
  const QByteArray damaged = "{\"a\": 1,}";
  TestEnvironment::writeFile(folder + "/bad.json", damaged);
  EXPECT_EQ(PrivateStore::load(folder + "/bad.json", decodesJson), PrivateStore::Load::MovedAside);
  EXPECT_FALSE(QFile::exists(folder + "/bad.json"));
  const QStringList aside = QDir(folder).entryList({"bad.json.bad-*"}, QDir::Files);
  ASSERT_EQ(aside.size(), 1);
  EXPECT_EQ(readFile(folder + "/" + aside.first()), damaged);
  EXPECT_EQ(PrivateStore::permissions(folder + "/" + aside.first()), "600");
}

TEST(PrivateStore, LoadNeverBlocksOnAFifoAndRefusesWhatIsNotARegularFile) {
  const QString folder = TestEnvironment::makeFolder("fifo");
  // Opening a FIFO for reading in the ordinary way waits until someone opens it for writing.
  // Nobody does here, so a load that did not guard against this would hang the test instead of
  // failing it.
  ASSERT_EQ(::mkfifo(QFile::encodeName(folder + "/store.json").constData(), 0600), 0);
  bool decoded = false;
  // The assignment also gives the return value, so decoding would succeed if it were ever reached.
  // The flag therefore shows that the refusal came from the kind of file and not from its
  // contents.
  const auto decode = [&](const QByteArray&) { return decoded = true; };
  EXPECT_EQ(PrivateStore::load(folder + "/store.json", decode), PrivateStore::Load::Failed);
  EXPECT_FALSE(decoded);
  QDir().mkpath(folder + "/dir.json");
  EXPECT_EQ(PrivateStore::load(folder + "/dir.json", decode), PrivateStore::Load::Failed);
  EXPECT_TRUE(QFileInfo(folder + "/dir.json").isDir());
}

// A file's size says nothing about whether it holds the user's data: one beyond what its store
// reads is left where it is, unread and never written over, and the user is told.
TEST(PrivateStore, AFileBeyondTheStoreLimitIsLeftAsItIsUnread) {
  const QString folder = TestEnvironment::makeFolder("large");
  PrivateStore::takeUnsavedNotices();
  // Files whose contents would decode: only their size can keep them out.
  const auto sized = [&](const QString& name, qint64 bytes) {
    QFile file(folder + "/" + name);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    EXPECT_TRUE(file.resize(bytes));  // sparse: no disk is spent on it
    return file.fileName();
  };
  int decoded = 0;
  // The comma counts the call and then accepts whatever the bytes are, so a Failed result can only
  // come from the size.
  const auto decode = [&](const QByteArray&) { return ++decoded, true; };

  const QString beyond = sized("snippets.json", PrivateStore::kMaxStoreBytes + 1);
  EXPECT_EQ(PrivateStore::load(beyond, decode), PrivateStore::Load::Failed);
  EXPECT_EQ(decoded, 0) << "never read";
  EXPECT_EQ(QFileInfo(beyond).size(), PrivateStore::kMaxStoreBytes + 1);
  EXPECT_TRUE(QDir(folder).entryList({"snippets.json.bad-*"}, QDir::Files).isEmpty());
  // The failed load is remembered for this path. That is what makes the write below refuse even a
  // two-byte list: written, it would replace data that the store never saw.
  EXPECT_TRUE(PrivateStore::loadFailed(beyond));
  EXPECT_FALSE(PrivateStore::write("[]", beyond)) << "the store keeps its changes in memory";
  EXPECT_EQ(QFileInfo(beyond).size(), PrivateStore::kMaxStoreBytes + 1);
  // The load and the refused write both concern the same file, yet one notice is expected, and it
  // gives the reason found at load.
  EXPECT_EQ(PrivateStore::takeUnsavedNotices(),
            QStringList{"Brevane cannot save " + beyond +
                        " (it is larger than 64 MB, more than Brevane ever writes there), so changes to it last only "
                        "until Brevane quits."});
  PrivateStore::takeWriteFailures();

  // The limit itself is read, and a store that states a larger limit of its own reads beyond.
  EXPECT_EQ(PrivateStore::load(sized("limit.json", PrivateStore::kMaxStoreBytes), decode), PrivateStore::Load::Loaded);
  EXPECT_EQ(PrivateStore::load(sized("own.json", 2048), decode, 4096), PrivateStore::Load::Loaded);
  EXPECT_EQ(PrivateStore::load(sized("small.json", 2048), decode, 1024), PrivateStore::Load::Failed);
  // Only limit.json and own.json reached the function. The same 2048 bytes are read under a limit
  // of 4096 and refused under one of 1024.
  EXPECT_EQ(decoded, 2);
  PrivateStore::takeUnsavedNotices();
}

// A store never writes what its own load would refuse: once a file has been loaded with a limit,
// contents beyond it are not written, the file stays as it was and the failure is told.
TEST(PrivateStore, NothingLargerThanItsLoadReadsIsWrittenOverAStoreFile) {
  const QString folder = TestEnvironment::makeFolder("beyond");
  const QString path = TestEnvironment::writeFile(folder + "/store.json", "[1]");
  // Loading with a limit of 10 also sets the limit for later writes to this path; write itself is
  // given no limit.
  ASSERT_EQ(PrivateStore::load(path, [](const QByteArray&) { return true; }, 10), PrivateStore::Load::Loaded);
  EXPECT_TRUE(PrivateStore::write("[1,2,3,45]", path)) << "ten bytes: the limit itself";
  PrivateStore::takeWriteFailures();
  // Made a piece at a time, it is stopped as soon as it passes the limit.
  int asked = 0;
  // This form of write calls the function for one piece after another until it returns false. The
  // function would go on for a hundred pieces, so the count shows how early the writing stopped.
  EXPECT_FALSE(PrivateStore::write(
      [&](QByteArray& piece) {
        piece = "[1,2,3,";
        return ++asked <= 100;
      },
      path));
  // A piece has 7 bytes: the first fits within 10, the second would make 14 and ends the write.
  // The earlier contents survive because the pieces go to a temporary file, which is removed.
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(readFile(path), "[1,2,3,45]");
  EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"store.json"}) << "no temporary file";
  EXPECT_EQ(PrivateStore::takeWriteFailures(),
            QStringList{"not saved: " + path + " (it would be larger than 10 bytes, more than Brevane reads back)"});
  EXPECT_EQ(PrivateStore::takeUnsavedNotices(),
            QStringList{"Brevane cannot save " + path +
                        " (it would be larger than 10 bytes, more than Brevane reads back), so changes to it last "
                        "only until Brevane quits."});
  // A file written by other means than a store is not held to any limit.
  EXPECT_TRUE(PrivateStore::write(QByteArray(100, 'x'), folder + "/other.json"));
}

// A store too large to hold whole is read a piece at a time, under the same rules as `load`.
TEST(PrivateStore, LoadInPiecesHandsOnTheFileInOrderThenItsEnd) {
  const QString folder = TestEnvironment::makeFolder("pieces");
  const QByteArray text = "0123456789abcdefghij";
  struct Case {
    const char* name;
    QByteArray text;
    qsizetype pieceBytes;
    qint64 maxBytes;
    int refuseAt;  // the piece refused (counting from 1, the end included); 0: none
    PrivateStore::Load load;
    QList<QByteArray> pieces;  // as taken; "" is the end
  };
  // Twenty bytes in pieces of 8 come as 8, 8 and 4, then an empty piece for the end. Pieces of 10
  // fill exactly, and the end still follows by itself, as it does for an empty file. A limit of 20
  // lets the file in, while 19 refuses it before a piece is handed on. Refusing the end piece
  // counts like refusing any other: the file is moved aside.
  const Case cases[] = {
      {"bytes", text.left(3), 1, 100, 0, PrivateStore::Load::Loaded, {"0", "1", "2", ""}},
      {"lastPieceShort", text, 8, 100, 0, PrivateStore::Load::Loaded, {"01234567", "89abcdef", "ghij", ""}},
      {"exactPieces", text, 10, 100, 0, PrivateStore::Load::Loaded, {"0123456789", "abcdefghij", ""}},
      {"onePiece", text, 1024, 100, 0, PrivateStore::Load::Loaded, {text, ""}},
      {"empty", "", 8, 100, 0, PrivateStore::Load::Loaded, {""}},
      {"atTheLimit", text, 8, 20, 0, PrivateStore::Load::Loaded, {"01234567", "89abcdef", "ghij", ""}},
      {"beyondTheLimitUnread", text, 8, 19, 0, PrivateStore::Load::Failed, {}},
      {"refusedPartWay", text, 8, 100, 2, PrivateStore::Load::MovedAside, {"01234567", "89abcdef"}},
      {"refusedAtTheEnd", text, 8, 100, 4, PrivateStore::Load::MovedAside, {"01234567", "89abcdef", "ghij", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = TestEnvironment::writeFile(folder + "/" + c.name + ".cache", c.text);
    QList<QByteArray> pieces;
    const auto take = [&](QByteArrayView piece) {
      EXPECT_LE(piece.size(), c.pieceBytes);
      pieces << piece.toByteArray();
      // The count is at least 1 by the time it is compared, so a refuseAt of 0 matches no piece
      // and the whole file is taken.
      return int(pieces.size()) != c.refuseAt;
    };
    EXPECT_EQ(PrivateStore::loadPieces(path, take, c.maxBytes, c.pieceBytes), c.load);
    EXPECT_EQ(pieces, c.pieces);
    const QStringList aside = QDir(folder).entryList({QString(c.name) + ".cache.bad-*"}, QDir::Files);
    // Only a refused piece moves the file away. A file beyond the limit fails as well but stays
    // under its own name, since its contents were not judged.
    EXPECT_EQ(QFile::exists(path), c.load != PrivateStore::Load::MovedAside);
    ASSERT_EQ(aside.size(), c.load == PrivateStore::Load::MovedAside ? 1 : 0);
    if (!aside.isEmpty()) { EXPECT_EQ(readFile(folder + "/" + aside.first()), c.text) << "kept as it was"; }
  }

  // What is not a regular file of the user is never handed on, whatever the pieces.
  QList<QByteArray> pieces;
  // Accepts every piece, so the results below depend on what stands at the path and not on the
  // contents.
  const auto take = [&](QByteArrayView piece) { return pieces << piece.toByteArray(), true; };
  EXPECT_EQ(PrivateStore::loadPieces(folder + "/none.cache", take, 100, 8), PrivateStore::Load::Missing);
  ASSERT_EQ(::mkfifo(QFile::encodeName(folder + "/fifo.cache").constData(), 0600), 0);
  EXPECT_EQ(PrivateStore::loadPieces(folder + "/fifo.cache", take, 100, 8), PrivateStore::Load::Failed);
  EXPECT_TRUE(pieces.isEmpty());
  PrivateStore::takeUnsavedNotices();
}

TEST(PrivateStore, TheUserIsToldOnceOfEachStoreWhoseChangesAreNotSaved) {
  const QString folder = TestEnvironment::makeFolder("untold");
  PrivateStore::takeUnsavedNotices();
  int posted = 0;
  // The observer counts postings apart from the list of texts, so the test sees both that a notice
  // was queued and that listeners were told of it.
  const int token = Notifications::shared().observe(PrivateStore::unsavedNotice, [&](const QVariant&) { ++posted; });
  // A FIFO, a folder and a file that breaks later: the first two fail at load, the last at write.
  const QString fifo = folder + "/fifo.json";
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString dir = folder + "/dir.json";
  QDir().mkpath(dir);
  const QString later = TestEnvironment::writeFile(folder + "/later.json", "{}");
  const auto decode = [](const QByteArray&) { return true; };
  EXPECT_EQ(PrivateStore::load(fifo, decode), PrivateStore::Load::Failed);
  EXPECT_EQ(PrivateStore::load(dir, decode), PrivateStore::Load::Failed);
  EXPECT_EQ(PrivateStore::load(later, decode), PrivateStore::Load::Loaded);
  // This FIFO was already told of when its load failed, so the failed write must add no second
  // notice.
  EXPECT_FALSE(PrivateStore::write("x", fifo));
  // The file loaded well, so nothing is known against it until a folder takes its place. Its
  // notice can therefore come only from the first of the two writes; the second must be silent.
  QFile::remove(later);
  QDir().mkpath(later);
  EXPECT_FALSE(PrivateStore::write("x", later));
  EXPECT_FALSE(PrivateStore::write("y", later));
  const QString tail = QStringLiteral(", so changes to it last only until Brevane quits.");
  // The notices come in the order in which the files first failed. The reason is the one found at
  // that moment: a folder met by load is called a folder, while one met by write is called no
  // regular file.
  EXPECT_EQ(PrivateStore::takeUnsavedNotices(),
            (QStringList{"Brevane cannot save " + fifo + " (it is not a regular file)" + tail,
                         "Brevane cannot save " + dir + " (it is a folder)" + tail,
                         "Brevane cannot save " + later + " (it is not a regular file)" + tail}));
  EXPECT_EQ(posted, 3);
  // Once a run: later failures of the same files say nothing more.
  EXPECT_EQ(PrivateStore::load(fifo, decode), PrivateStore::Load::Failed);
  EXPECT_FALSE(PrivateStore::write("z", later));
  EXPECT_TRUE(PrivateStore::takeUnsavedNotices().isEmpty());
  EXPECT_EQ(posted, 3);
  // The observer refers to the local counter, so it must be gone before the test returns, or a
  // later notice would write to a variable that no longer exists.
  Notifications::shared().remove(token);
  PrivateStore::takeWriteFailures();
}

TEST(PrivateStore, PermissionsAndRemove) {
  const QString folder = TestEnvironment::makeFolder("perm");
  EXPECT_EQ(PrivateStore::permissions(folder + "/nothing"), "missing");
  const QString file = TestEnvironment::writeFile(folder + "/sub/f", "x");
  ::chmod(QFile::encodeName(file).constData(), 0640);
  EXPECT_EQ(PrivateStore::permissions(file), "640");
  // The folder still holds a file, so remove has to take a whole tree and not just a single entry.
  PrivateStore::remove(folder + "/sub");
  EXPECT_FALSE(QFile::exists(folder + "/sub"));
  PrivateStore::remove(folder + "/missing");  // ignored
}

TEST(Defaults, ReadsBoolsByTheStoresRules) {
  struct Case { QVariant value; bool expected; };
  // A number is true unless it is zero, and 0.5 must not be cut down to 0 first. In a string,
  // leading blanks, a plus sign and zeros are passed over, so "  +0001" is true while "0" is
  // false. An empty string and a missing value are both false.
  const Case cases[] = {
      {true, true}, {false, false}, {qint64(0), false}, {qint64(2), true}, {0.5, true},
      {QStringLiteral("YES"), true}, {QStringLiteral("true"), true}, {QStringLiteral("  +0001"), true},
      {QStringLiteral("no"), false}, {QStringLiteral("false"), false}, {QStringLiteral("0"), false},
      {QStringLiteral(""), false}, {QVariant(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(Defaults::readBool(c.value), c.expected) << c.value.toString().toStdString();
}

TEST(Defaults, KeepsTypesAcrossARestart) {
  Defaults& d = Defaults::suite("com.mirelquist.brevane.types");
  d.set("flag", false);
  d.set("count", qint64(42));
  d.set("name", QStringLiteral("x"));
  // The length is given because the data starts with a zero byte: taken as a C string it would be
  // empty.
  d.set("blob", QByteArray("\x00\x01", 2));
  d.set("list", QVariantList{1, "a"});
  const QByteArray file = readFile(d.filePath());
  EXPECT_EQ(PrivateStore::permissions(d.filePath()), "600");
  EXPECT_TRUE(file.contains("\"flag\": false"));
  EXPECT_EQ(d.value("blob").toByteArray(), QByteArray("\x00\x01", 2));
  d.remove("name");
  EXPECT_FALSE(d.contains("name"));

  // A second object on the same file stands in for the next run: it knows only what reached the
  // disk, so these checks cover the stored form and not values still held in memory.
  Defaults reopened("again", d.filePath());
  // The type is checked besides the value, since a false that came back as the number 0 or as text
  // would still pass the boolean check that follows.
  EXPECT_EQ(reopened.value("flag").typeId(), QMetaType::Bool);
  EXPECT_FALSE(reopened.boolValue("flag"));
  EXPECT_EQ(reopened.integerValue("count"), 42);
  // JSON has no type for raw bytes, so the file must mark such a value in a way that lets it come
  // back as the same two bytes.
  EXPECT_EQ(reopened.value("blob").toByteArray(), QByteArray("\x00\x01", 2));
  EXPECT_EQ(reopened.value("list").toList().size(), 2);
  EXPECT_FALSE(reopened.contains("name"));
}

TEST(Defaults, WholeNumbersReadAsIntegersOnlyWithinTheirRange) {
  const QString path = TestEnvironment::writeFile(TestEnvironment::makeFolder("numbers") + "/n.json",
                                                  R"({"small": 42, "half": 2.5, "huge": 1e300, "below": -3e19})");
  // A value becomes a 64-bit integer only if it is whole and fits. 1e300 is whole but far too
  // large, and -3e19 lies below the lowest value of about -9.2e18. Converting either would be
  // undefined in C++, so both have to stay doubles, as 2.5 does for its fraction.
  Defaults d("numbers", path);
  EXPECT_EQ(d.value("small").typeId(), QMetaType::LongLong);
  EXPECT_EQ(d.integerValue("small"), 42);
  EXPECT_EQ(d.value("half").typeId(), QMetaType::Double);
  EXPECT_EQ(d.value("huge").typeId(), QMetaType::Double);
  EXPECT_EQ(d.value("huge").toDouble(), 1e300);
  EXPECT_EQ(d.value("below").toDouble(), -3e19);
}
