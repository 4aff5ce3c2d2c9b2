// One running program per data folder: a later launch reaches the running one through a socket
// that only this user can reach, wherever the folder lies.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <future>

#include "platform/processes/RunningInstance.h"
#include "support/LocalHttpServer.h"
#include "support/TestEnvironment.h"

namespace {
QString ownerOnlyFolder(const QString& path) {
  QDir().mkpath(path);
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return path;
}

// Asks from another thread, as a later launch would, while this one turns the running side's loop.
bool reopenFromElsewhere(const QString& folder) {
  auto asked = std::async(std::launch::async, [folder] { return RunningInstance::askToReopen(folder, 5000); });
  pumpUntil([&] { return asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10000);
  return asked.get();
}
}  // namespace

TEST(RunningInstance, ALaterLaunchReachesTheRunningOneThroughAnOwnerOnlyFolder) {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  const QString base = TestEnvironment::makeFolder(QStringLiteral("instances"));
  struct Case {
    const char* name;
    QString folder;
    QString socketFolder;  // where the socket must be
  };
  const QString deep = base + u'/' + QString(60, u'd') + u'/' + QString(60, u'e');
  const QString open = base + QStringLiteral("/shared");
  QDir().mkpath(open);
  QFile::setPermissions(open, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                  QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
  const Case cases[] = {
      {"the data folder", ownerOnlyFolder(base + QStringLiteral("/data")), base + QStringLiteral("/data")},
      // Too long a path for a socket: the runtime folder holds it.
      {"a deep data folder", ownerOnlyFolder(deep), runtime},
      // Other users may enter this one: the socket is not put where they could replace it.
      {"a folder others may enter", open, runtime},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<QString> address = RunningInstance::address(c.folder);
    ASSERT_TRUE(address.has_value());
    EXPECT_EQ(QFileInfo(*address).absolutePath(), c.socketFolder);
    EXPECT_LT(QFile::encodeName(*address).size(), qsizetype(sizeof(sockaddr_un::sun_path)));

    // A run killed before it could close its socket left the file behind.
    ASSERT_TRUE(QFile(*address).open(QIODevice::WriteOnly));
    auto running = RunningInstance::claim(c.folder);
    ASSERT_TRUE(running);
    EXPECT_FALSE(RunningInstance::claim(c.folder)) << "a second claim of a held folder";
    int reopened = 0;
    ASSERT_TRUE(running->listen([&reopened] { ++reopened; }));
    EXPECT_TRUE(reopenFromElsewhere(c.folder));
    EXPECT_EQ(reopened, 1);
    running.reset();
    EXPECT_FALSE(reopenFromElsewhere(c.folder)) << "nothing listens once the program has gone";
  }
  // Without an owner-only runtime folder, a folder others may enter has no place for the socket.
  qputenv("XDG_RUNTIME_DIR", open.toUtf8());
  EXPECT_FALSE(RunningInstance::address(open).has_value());
  qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
}
