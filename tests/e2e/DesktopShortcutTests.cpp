// The real program on a private X server: the main shortcut, pressed as a user would, opens the
// panel with the keyboard in it, and a second press (or Escape) hides it again.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include "support/ControlClient.h"
#include "support/TestEnvironment.h"
#include "support/XvfbServer.h"

namespace {
class DesktopShortcutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XvfbServer::available() || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
      GTEST_SKIP() << "Xvfb and xdotool are needed";
    server = std::make_unique<XvfbServer>();
    ASSERT_TRUE(server->started());

    // A store of its own; the first run picks Super+Space, which nothing on this server holds.
    environment = server->programEnvironment(TestEnvironment::makeFolder(QStringLiteral("desktop")),
                                             QStringLiteral("-desktop"));

    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(ControlClient::executable(), {});
    ASSERT_TRUE(program.waitForStarted(10000));
  }

  void TearDown() override {
    if (program.state() != QProcess::NotRunning) {
      program.terminate();
      if (!program.waitForFinished(5000)) {
        program.kill();
        program.waitForFinished(5000);
      }
    }
    server.reset();
  }

  QString xdotool(const QStringList& arguments) {
    return TestEnvironment::run(environment, QStringLiteral("xdotool"), arguments);
  }

  bool panelVisible() {
    return !xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                     QStringLiteral("^Brevane$")})
                .isEmpty();
  }

  // Waits, with a generous deadline, until the panel is (or is not) on screen.
  bool waitForPanel(bool visible) {
    QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired()) {
      if (panelVisible() == visible) return true;
      QThread::msleep(100);
    }
    return false;
  }

  // The program is ready once its shortcut works; until then a press may come too early. Each
  // press gets ample time to show the panel, so that a slow first opening is never answered
  // with a second press that would close it again.
  bool pressUntilShown() {
    QDeadlineTimer deadline(40000);
    while (!deadline.hasExpired()) {
      xdotool({QStringLiteral("key"), QStringLiteral("super+space")});
      QDeadlineTimer shortWait(3000);
      while (!shortWait.hasExpired()) {
        if (panelVisible()) return true;
        QThread::msleep(100);
      }
    }
    return false;
  }

  std::unique_ptr<XvfbServer> server;
  QProcessEnvironment environment;
  QProcess program;
};

TEST_F(DesktopShortcutTest, TheMainShortcutOpensThePanelAndASecondPressHidesIt) {
  EXPECT_FALSE(panelVisible());
  ASSERT_TRUE(pressUntilShown());
  xdotool({QStringLiteral("key"), QStringLiteral("super+space")});
  EXPECT_TRUE(waitForPanel(false));

  // Opened again, the panel has the keyboard: Escape in an empty search closes it.
  xdotool({QStringLiteral("key"), QStringLiteral("super+space")});
  ASSERT_TRUE(waitForPanel(true));
  xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
  EXPECT_TRUE(waitForPanel(false));
  EXPECT_EQ(program.state(), QProcess::Running);
}
}  // namespace
