#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include "support/ControlClient.h"

namespace {
// The frecency file once a background save has reached the disk.
QJsonObject waitForFrecencyFile(const QString& path, const QString& key) {
  QDeadlineTimer deadline(10000);
  while (!deadline.hasExpired()) {
    QFile f(path);
    if (f.open(QIODevice::ReadOnly)) {
      const QJsonObject root = QJsonDocument::fromJson(f.readAll()).object();
      if (root.contains(key)) return root;
    }
    QThread::msleep(20);
  }
  return {};
}
}  // namespace

TEST(EngineControl, FrecencyRecordCountsAUse) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  EXPECT_EQ(app.send("frecency"), "frecency record <path>");
  EXPECT_EQ(app.send("frecency record"), "frecency record <path>");
  EXPECT_EQ(app.send("frecency forget /x"), "frecency record <path>");
  EXPECT_EQ(app.send("frecency record /tmp/some file.txt"), "recorded");
  EXPECT_EQ(app.send("frecency record /tmp/some file.txt"), "recorded");
  const QString file = app.dataFolder() + "/frecency" + app.suffix() + ".json";
  const QJsonObject root = waitForFrecencyFile(file, "/tmp/some file.txt");
  ASSERT_FALSE(root.isEmpty());
  QDeadlineTimer deadline(10000);
  QJsonObject latest = root;
  while (latest.value("/tmp/some file.txt").toObject().value("count").toInt() != 2 && !deadline.hasExpired()) {
    QThread::msleep(20);
    latest = waitForFrecencyFile(file, "/tmp/some file.txt");
  }
  EXPECT_EQ(latest.value("/tmp/some file.txt").toObject().value("count").toInt(), 2);
}

TEST(EngineControl, FrontmostIsUnknownWithoutADesktop) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  EXPECT_EQ(app.send("frontmost"), "unknown");
}
