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
    TestEnvironment::pastTheSetup(root, QStringLiteral("-clip"));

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

  QString xdotool(const QStringList& arguments) { return TestEnvironment::run(environment, QStringLiteral("xdotool"), arguments); }

  QString clipboard(const QString& target) {
    return TestEnvironment::run(environment, QStringLiteral("xclip"),
                                {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                 QStringLiteral("-t"), target});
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

namespace {
// The most memory the process has held so far (its peak resident size), in kilobytes.
qint64 peakKilobytes(qint64 pid) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
  return -1;
}
}  // namespace

// Another program copies a text far beyond what the history keeps. Its size is read from the X
// server before any of it is fetched, so it is refused without ever passing through the program's
// memory; the next ordinary copy is recorded as usual.
TEST_F(ClipboardDesktopTest, AHugeCopyIsRefusedByItsSizeBeforeItIsFetched) {
  const qint64 pid = program.processId();
  const qint64 before = peakKilobytes(pid);
  ASSERT_GT(before, 0);
  owner.setProcessEnvironment(environment);
  owner.start(QStringLiteral(BREVANE_CLIPBOARD_OWNER), {QStringLiteral("-"), QStringLiteral("--bytes"), QStringLiteral("200000000")});
  ASSERT_TRUE(owner.waitForReadyRead(30000));
  // The program asks for the text (and learns its size).
  QByteArray said = owner.readAllStandardOutput();
  QDeadlineTimer asked(30000);
  while (!said.contains("asked ") && !asked.hasExpired() && owner.waitForReadyRead(1000)) said += owner.readAllStandardOutput();
  ASSERT_TRUE(said.contains("asked ")) << said.toStdString();
  xclip("after the huge copy");
  EXPECT_TRUE(waitForHistory([](const QByteArray& b) { return b.contains("after the huge copy"); }, 60000));
  EXPECT_FALSE(history().contains("xxxxxxxxxxxxxxxx"));
  // Far less than the copy's 200 MB came into the program at any moment (a sanitizer build's
  // bookkeeping counted in, which still leaves the copy itself far above the bound).
  EXPECT_LT(peakKilobytes(pid) - before, 50 * 1024 * TestEnvironment::kMemoryOverhead) << "peak before " << before << " kB";
}

TEST_F(ClipboardDesktopTest, TextIsKeptAsTheApplicationHoldsItNotInItsCrlfForm) {
  // Two lines copied in a GTK editor: its charset form of text/plain has CRLF line ends.
  owner.setProcessEnvironment(environment);
  owner.start(QStringLiteral(BREVANE_CLIPBOARD_OWNER), {QStringLiteral("first line\nsecond line"), QStringLiteral("--crlf-forms")});
  ASSERT_TRUE(owner.waitForReadyRead(10000));
  ASSERT_EQ(clipboard(QStringLiteral("text/plain;charset=utf-8")), QStringLiteral("first line\r\nsecond line"));
  EXPECT_TRUE(waitForHistory([](const QByteArray& b) { return b.contains("second line"); }));
  EXPECT_TRUE(history().contains(R"("first line\nsecond line")")) << history().toStdString();
  EXPECT_FALSE(history().contains(R"(\r)")) << history().toStdString();

  // Copied back out from the panel's clipboard mode once the editor has gone, it is as typed.
  TestEnvironment::stop({&owner});
  ASSERT_TRUE(TestEnvironment::pressUntilShown(environment, QStringLiteral("ctrl+alt+b"), QStringLiteral("Brevane"), 200));
  for (int i = 0; i < 3; ++i) {
    xdotool({QStringLiteral("key"), QStringLiteral("Tab")});
    QThread::msleep(150);
  }
  QThread::msleep(500);
  xdotool({QStringLiteral("key"), QStringLiteral("Return")});
  QDeadlineTimer copied(15000);
  while (!copied.hasExpired() && clipboard(QStringLiteral("UTF8_STRING")) != u"first line\nsecond line") QThread::msleep(200);
  EXPECT_EQ(clipboard(QStringLiteral("UTF8_STRING")), QStringLiteral("first line\nsecond line"));
  EXPECT_EQ(clipboard(QStringLiteral("text/plain")), QStringLiteral("first line\nsecond line"));
}
