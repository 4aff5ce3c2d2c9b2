#pragma once
// A test on a private X display with openbox managing it: the display, the environment that
// points programs at it, and the window manager, gone with the test. A test needing none of the
// tools is skipped with the tool it misses.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <functional>
#include <memory>

#include "support/ControlClient.h"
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

  // The real program started as a user starts it, past its setup, in a folder and a store named
  // after `name`, with `busAddress` as its session bus when one is given; `prepare` may write into
  // its data folder first. False when it did not start.
  bool startProgram(QProcess& program, const QString& name, const QString& busAddress = {},
                    const std::function<void(const QString& dataFolder)>& prepare = {}) {
    const QString root = TestEnvironment::makeFolder(name);
    const QString suffix = u'-' + name;
    QProcessEnvironment env = server->programEnvironment(root, suffix);
    if (!busAddress.isEmpty()) env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    TestEnvironment::pastTheSetup(root, suffix);
    if (prepare) prepare(root + QStringLiteral("/tmp/Brevane") + suffix);
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(ControlClient::executable(), {});
    return program.waitForStarted(10000);
  }

  QString xdotool(const QStringList& arguments) {
    return TestEnvironment::run(environment, QStringLiteral("xdotool"), arguments);
  }

  std::unique_ptr<XvfbServer> server;
  QProcessEnvironment environment;
  QProcess windowManager;
};
