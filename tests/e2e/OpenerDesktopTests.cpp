// The real program on a private X server, with a stand-in for the desktop's opener: Return on a
// web search.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include "support/ControlClient.h"
#include "support/TestEnvironment.h"
#include "support/XvfbServer.h"

namespace {
struct OpenerCase {
  const char* name;
  const char* script;  // the stand-in xdg-open's body
  bool panelStays;
};

class OpenerDesktopTest : public ::testing::TestWithParam<OpenerCase> {
 protected:
  void SetUp() override {
    if (!XvfbServer::available() || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
      GTEST_SKIP() << "Xvfb and xdotool are needed";
    server = std::make_unique<XvfbServer>();
    ASSERT_TRUE(server->started());
    opener = std::make_unique<TestEnvironment::StandInOpener>(GetParam().script);
    const QString root = TestEnvironment::makeFolder(QStringLiteral("opener-desktop"));
    environment = server->programEnvironment(root, QStringLiteral("-open"));
    TestEnvironment::pastTheSetup(root, QStringLiteral("-open"));
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(ControlClient::executable(), {});
    ASSERT_TRUE(program.waitForStarted(10000));
  }

  void TearDown() override {
    TestEnvironment::stop({&program});
    server.reset();
    opener.reset();
  }

  void xdotool(const QStringList& arguments) { TestEnvironment::run(environment, QStringLiteral("xdotool"), arguments); }
  // The panel, not the tray icon titled like it.
  bool panelShown() { return !TestEnvironment::visibleWindow(environment, QStringLiteral("Brevane"), 200).isEmpty(); }

  std::unique_ptr<XvfbServer> server;
  std::unique_ptr<TestEnvironment::StandInOpener> opener;
  QProcessEnvironment environment;
  QProcess program;
};
}  // namespace

// Where nothing can open a web page the panel stays on screen (to say so) instead of closing as
// if the page had opened; where the desktop opens it, the panel closes once it has.
TEST_P(OpenerDesktopTest, AWebSearchClosesThePanelOnlyWhenTheDesktopOpensIt) {
  ASSERT_TRUE(TestEnvironment::pressUntilShown(environment, QStringLiteral("ctrl+alt+b"), QStringLiteral("Brevane"), 200));
  QThread::msleep(500);
  xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("60"), QStringLiteral("g cats")});
  QThread::msleep(800);
  xdotool({QStringLiteral("key"), QStringLiteral("Return")});
  // The desktop was asked.
  for (int i = 0; i < 100 && opener->calls().isEmpty(); ++i) QThread::msleep(100);
  EXPECT_EQ(opener->calls(), QStringList{QStringLiteral("https://www.google.com/search?q=cats")});
  if (GetParam().panelStays) {
    QThread::msleep(1500);
    EXPECT_TRUE(panelShown());
  } else {
    bool hidden = false;
    for (int i = 0; i < 100 && !hidden; ++i) {
      hidden = !panelShown();
      if (!hidden) QThread::msleep(100);
    }
    EXPECT_TRUE(hidden);
  }
  EXPECT_EQ(program.state(), QProcess::Running);
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, OpenerDesktopTest,
    ::testing::Values(OpenerCase{"NoBrowser", "echo \"xdg-open: no method available for opening '$1'\" >&2\nexit 3", true},
                      OpenerCase{"ABrowser", "exit 0", false}),
    [](const ::testing::TestParamInfo<OpenerCase>& info) { return std::string(info.param.name); });
