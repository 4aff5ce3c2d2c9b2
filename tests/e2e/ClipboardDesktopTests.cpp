// The real program on a private X server records what other programs copy to the clipboard, and
// leaves out what a password manager marks as secret.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include "support/ControlClient.h"
#include "support/TestEnvironment.h"
#include "support/XvfbServer.h"

namespace {
class ClipboardDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XvfbServer::available() || QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty())
      GTEST_SKIP() << "Xvfb and xclip are needed";
    server = std::make_unique<XvfbServer>();
    ASSERT_TRUE(server->started());
    const QString root = TestEnvironment::makeFolder(QStringLiteral("clipdesktop"));
    environment = server->programEnvironment(root, QStringLiteral("-clip"));
    historyFile = root + QStringLiteral("/tmp/Brevane-clip/clipboard-clip.json");

    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(ControlClient::executable(), {});
    ASSERT_TRUE(program.waitForStarted(10000));
    // The history writes its file once it has started.
    ASSERT_TRUE(waitForHistory([](const QByteArray& bytes) { return bytes.startsWith('['); }));
  }

  void TearDown() override {
    TestEnvironment::stop({&owner, &program});
    server.reset();
  }

  QByteArray history() {
    QFile f(historyFile);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  bool waitForHistory(const std::function<bool(const QByteArray&)>& done, int ms = 20000) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
      if (done(history())) return true;
      QThread::msleep(100);
    }
    return false;
  }

  void xclip(const QByteArray& text) {
    QProcess tool;
    tool.setProcessEnvironment(environment);
    tool.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard")});
    ASSERT_TRUE(tool.waitForStarted(5000));
    tool.write(text);
    tool.closeWriteChannel();
    // xclip hands the selection to a child of its own and returns.
    ASSERT_TRUE(tool.waitForFinished(10000));
  }

  std::unique_ptr<XvfbServer> server;
  QProcessEnvironment environment;
  QProcess program;
  QProcess owner;
  QString historyFile;
};
}  // namespace

TEST_F(ClipboardDesktopTest, CopiesOfOtherProgramsAreRecordedButNotSecrets) {
  xclip("copied by xclip");
  EXPECT_TRUE(waitForHistory([](const QByteArray& b) { return b.contains("copied by xclip"); }));

  owner.setProcessEnvironment(environment);
  owner.start(QStringLiteral(BREVANE_CLIPBOARD_OWNER), {QStringLiteral("hunter2-secret"), QStringLiteral("--secret")});
  ASSERT_TRUE(owner.waitForReadyRead(10000));
  // Several polls pass; then an ordinary copy shows the history is still listening.
  QThread::msleep(2000);
  owner.kill();
  owner.waitForFinished(5000);
  xclip("after the secret");
  EXPECT_TRUE(waitForHistory([](const QByteArray& b) { return b.contains("after the secret"); }));
  EXPECT_FALSE(history().contains("hunter2-secret"));
}
