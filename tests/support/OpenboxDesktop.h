#pragma once
// A test on a private X display with openbox managing it: the display, the environment that
// points programs at it, and the window manager, gone with the test. A test needing none of the
// tools is skipped with the tool it misses.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <memory>

#include "support/TestEnvironment.h"
#include "support/XvfbServer.h"

class OpenboxDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"xdotool", "openbox", "xprop"})
      if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) GTEST_SKIP() << tool << " is needed";
    if (!XvfbServer::available()) GTEST_SKIP() << "Xvfb is needed";
    server = std::make_unique<XvfbServer>();
    ASSERT_TRUE(server->started());
    environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), server->display());
    ASSERT_TRUE(TestEnvironment::startWindowManager(windowManager, environment)) << "openbox never took the screen";
  }

  void TearDown() override {
    TestEnvironment::stop({&windowManager});
    server.reset();
  }

  QString xdotool(const QStringList& arguments) {
    return TestEnvironment::run(environment, QStringLiteral("xdotool"), arguments);
  }

  std::unique_ptr<XvfbServer> server;
  QProcessEnvironment environment;
  QProcess windowManager;
};
