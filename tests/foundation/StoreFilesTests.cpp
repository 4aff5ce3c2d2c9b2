// Every store of the program, opened over a file it cannot decode or cannot read: the damaged
// file is kept beside (never overwritten), and one that cannot be read is never replaced.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include "answers/ExchangeRates.h"
#include "foundation/Defaults.h"
#include "foundation/PrivateStore.h"
#include "search/FileAccess.h"
#include "search/FileIndex.h"
#include "search/Frecency.h"
#include "settings/FirstRunSetup.h"
#include "support/TestEnvironment.h"
#include "updates/UsageData.h"

namespace {
QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct StoreCase {
  const char* name;
  // The store's file; stores kept in the data folder name it there.
  std::function<QString(const QString& folder)> path;
  // Opens the store over that file and, where the store writes, makes one change and waits for it.
  std::function<void(const QString& path)> openAndChange;
  bool writes = true;
  // Bytes the store cannot decode: a trailing comma and a truncated write for the JSON stores.
  QByteArray damaged = "{\"x\": [1, 2,], \"trunc";
};
void PrintTo(const StoreCase& store, std::ostream* out) { *out << store.name; }

const StoreCase kStores[] = {
    {"preferences", [](const QString& folder) { return folder + "/com.mirelquist.brevane.json"; },
     [](const QString& path) {
       Defaults d("damaged", path);
       EXPECT_FALSE(d.contains("hotkey"));
       d.set("animateIcons", false);
     }},
    {"frecency", [](const QString& folder) { return folder + "/frecency.json"; },
     [](const QString& path) {
       Frecency f(path);
       EXPECT_FALSE(f.recordFor("/a"));
       f.record("/b");
       f.flush();
     }},
    {"usageData", [](const QString& folder) { return folder + "/usage-data.json"; },
     [](const QString& path) {
       Defaults& d = Defaults::suite(QStringLiteral("store-files-") + QUuid::createUuid().toString(QUuid::Id128));
       UsageData usage(UsageData::Options{&d, path, [] { return 1.8e9; }});
       usage.record(UsageData::Event::search);
       usage.finishWrites();
     }},
    {"fileAccess", [](const QString&) { return PrivateStore::url("file-access.json"); },
     [](const QString&) {
       FileAccess::resetForTesting();
       FileAccess::commit(FileAccess::Choice::fullDisk, {});
     }},
    {"indexCache", [](const QString&) { return PrivateStore::url("index.cache"); },
     [](const QString&) {
       FileIndex index;
       EXPECT_FALSE(index.loadCache());
       index.writeCache(QStringList{"/home/a.txt"}, {false});
     },
     true, "1/home/a.txt\n0/home/\xff\xfe.txt\n"},
    {"setupRecord", [](const QString&) { return PrivateStore::url("setup.json"); },
     [](const QString&) { EXPECT_FALSE(FirstRunSetup::isCompleted()); }, false},
    {"exchangeRates", [](const QString&) { return ExchangeRates::cachePath(); },
     [](const QString&) {
       qputenv("BREVANE_CONTROL", "1");  // never a download from here
       ExchangeRates::shared().resetForTesting();
       EXPECT_TRUE(ExchangeRates::shared().current({}).isEmpty());
       ExchangeRates::shared().resetForTesting();
       qunsetenv("BREVANE_CONTROL");
     }, false},
};

class StoreFiles : public ::testing::TestWithParam<StoreCase> {
 protected:
  void SetUp() override { folder_ = TestEnvironment::makeFolder(GetParam().name); }
  void TearDown() override {
    const QString path = GetParam().path(folder_);
    for (const QString& name : QFileInfo(path).dir().entryList({QFileInfo(path).fileName() + "*"}, QDir::AllEntries | QDir::System))
      PrivateStore::remove(QFileInfo(path).dir().filePath(name));
    PrivateStore::load(path, [](const QByteArray&) { return true; });  // forget a failed load
    ::unlink(QFile::encodeName(path).constData());
    FileAccess::resetForTesting();
  }
  QString folder_;
};

TEST_P(StoreFiles, ADamagedFileIsKeptBesideAndNeverOverwritten) {
  const StoreCase& store = GetParam();
  const QString path = store.path(folder_);
  const QByteArray damaged = store.damaged;
  TestEnvironment::writeFile(path, damaged);
  store.openAndChange(path);

  const QFileInfo info(path);
  const QStringList aside = info.dir().entryList({info.fileName() + ".bad-*"}, QDir::Files);
  ASSERT_EQ(aside.size(), 1) << store.name;
  EXPECT_EQ(readFile(info.dir().filePath(aside.first())), damaged);
  EXPECT_EQ(PrivateStore::permissions(info.dir().filePath(aside.first())), "600");
  if (store.writes) {
    EXPECT_TRUE(QFileInfo(path).isFile()) << store.name;
    EXPECT_NE(readFile(path), damaged);
  }
}

TEST_P(StoreFiles, AFileThatCannotBeReadIsNeverReplaced) {
  const StoreCase& store = GetParam();
  const QString path = store.path(folder_);
  QDir().mkpath(QFileInfo(path).absolutePath());
  // A FIFO at the store's path: reading it would block, renaming over it would lose it.
  ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
  store.openAndChange(path);
  struct stat st{};
  ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << store.name;
  EXPECT_TRUE(PrivateStore::loadFailed(path));
}

INSTANTIATE_TEST_SUITE_P(EveryStore, StoreFiles, ::testing::ValuesIn(kStores),
                         [](const auto& info) { return std::string(info.param.name); });
}  // namespace
