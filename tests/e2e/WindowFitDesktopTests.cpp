// The program's windows on a 1280×800 desktop with a window manager and a dock: each lies within
// the screen's work area. The panel's list gives way so its footer stays on screen, a settings pane
// taller than the work area scrolls inside its window, and the file preview sits next to the panel
// without covering it, its header whole.
#include <gtest/gtest.h>

#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include "support/ControlClient.h"
#include "support/TestEnvironment.h"
#include "support/WaitFor.h"
#include "support/XvfbServer.h"

namespace {
class WindowFitDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"xdotool", "openbox", "trayer", "xprop", "xwininfo"})
      if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) GTEST_SKIP() << tool << " is needed";
    if (!XvfbServer::available()) GTEST_SKIP() << "Xvfb is needed";
    server = std::make_unique<XvfbServer>();
    ASSERT_TRUE(server->started());
    const QString root = TestEnvironment::makeFolder(QStringLiteral("fit-desktop"));
    environment = server->programEnvironment(root, QStringLiteral("-fit"));

    // The dock must come after the window manager has the screen, or its strip may go unseen.
    ASSERT_TRUE(TestEnvironment::startWindowManager(windowManager, environment)) << "openbox never took the screen";
    // A dock along the bottom edge that keeps its strip for itself, as a desktop's panel does.
    tray.setProcessEnvironment(environment);
    tray.start(QStringLiteral("trayer"),
               {QStringLiteral("--edge"), QStringLiteral("bottom"), QStringLiteral("--SetDockType"), QStringLiteral("true"),
                QStringLiteral("--SetPartialStrut"), QStringLiteral("true"), QStringLiteral("--widthtype"),
                QStringLiteral("pixel"), QStringLiteral("--width"), QStringLiteral("200"), QStringLiteral("--height"),
                QStringLiteral("24")});
    ASSERT_TRUE(tray.waitForStarted(10000));
    ASSERT_TRUE(waitFor([this] { return workArea().height() == 776; }, 20000))
        << "the dock's strip leaves 776 of 800 rows: " << workArea().height();

    app = std::make_unique<ControlClient>(ControlClient::Options::onDisplay(server->display()));
    ASSERT_TRUE(app->started());
  }

  void TearDown() override {
    app.reset();
    TestEnvironment::stop({&tray, &windowManager});
    server.reset();
  }

  QString tool(const QString& program, const QStringList& arguments) {
    return TestEnvironment::run(environment, program, arguments);
  }

  // The work area the window manager gives out, from the root window's property.
  QRect workArea() {
    const QString reply = tool(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_WORKAREA")});
    const QRegularExpressionMatch m = QRegularExpression("= (\\d+), (\\d+), (\\d+), (\\d+)").match(reply);
    return m.hasMatch() ? QRect(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt())
                        : QRect();
  }

  // The frame of the visible window with this title, title bar and border included.
  QRect frameOf(const QString& title) {
    const QString id = tool(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                        QStringLiteral("--name"), u'^' + title + u'$'})
                           .section(u'\n', 0, 0);
    if (id.isEmpty()) return {};
    // xwininfo gives the client's place on the root window (xdotool adds the frame's offset twice
    // under a reparenting window manager).
    const QString info = tool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
    auto field = [&](const char* name) {
      const QRegularExpressionMatch m = QRegularExpression(QString::fromLatin1(name) + ":\\s+(-?\\d+)").match(info);
      return m.hasMatch() ? m.captured(1).toInt() : 0;
    };
    QRect client(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"));
    const QString extents = tool(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("_NET_FRAME_EXTENTS")});
    const QRegularExpressionMatch m = QRegularExpression("= (\\d+), (\\d+), (\\d+), (\\d+)").match(extents);
    if (m.hasMatch())
      client.adjust(-m.captured(1).toInt(), -m.captured(3).toInt(), m.captured(2).toInt(), m.captured(4).toInt());
    return client;
  }

  // Waits for the window to settle where the window manager put it, inside the work area.
  ::testing::AssertionResult fitsWorkArea(const QString& title) {
    QRect frame;
    const QRect area = workArea();
    waitFor([&] { return area.contains(frame = frameOf(title)); }, 15000);
    if (area.contains(frame)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << title.toStdString() << " at " << frame.x() << "," << frame.y() << " "
                                         << frame.width() << "x" << frame.height() << " outside the work area "
                                         << area.x() << "," << area.y() << " " << area.width() << "x" << area.height();
  }

  static int reportNumber(const QString& report, const QString& key) {
    const QRegularExpressionMatch m = QRegularExpression("(?:^|\n)" + key + ": (-?\\d+)").match(report);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
  }

  std::unique_ptr<XvfbServer> server;
  QProcessEnvironment environment;
  QProcess windowManager;
  QProcess tray;
  std::unique_ptr<ControlClient> app;
};
}  // namespace

TEST_F(WindowFitDesktopTest, EverySettingsPaneFitsTheWorkArea) {
  app->send("settings open");
  ASSERT_TRUE(waitFor([&] { return !frameOf(QStringLiteral("General")).isEmpty(); }, 40000));
  for (const char* section : {"general", "snippets", "assistant", "privacy", "shortcuts", "imports", "updates", "about"}) {
    const QString reply = app->send(QStringLiteral("settings section ") + section);
    const QString title = reply.section(QStringLiteral("title: "), 1).section(u'\n', 0, 0);
    ASSERT_FALSE(title.isEmpty()) << reply.toStdString();
    EXPECT_TRUE(fitsWorkArea(title)) << section;
  }
  // The assistant's conversations and their Delete All button are on screen (or a scroll away).
  app->send("settings section assistant");
  const QString texts = app->send("settings texts");
  EXPECT_TRUE(texts.contains("\nbutton: Delete All\u2026")) << texts.toStdString();
}

TEST_F(WindowFitDesktopTest, ALongImportPreviewKeepsThePanelsFooterOnScreen) {
  QByteArray snippets = "[";
  for (int i = 0; i < 40; ++i)
    snippets += QStringLiteral("%1{\"name\":\"Snippet %2\",\"text\":\"Text %2\",\"keyword\":\"kw%2\"}")
                    .arg(i ? "," : "")
                    .arg(i)
                    .toUtf8();
  snippets += "]";
  const QString file = TestEnvironment::writeFile(TestEnvironment::makeFolder("fit-import") + "/snippets.json", snippets);
  app->send("show");
  app->send("import preview raycast " + file);
  const QString snap = app->waitFor("snapshot", [](const QString& s) {
    return s.contains("\nrows: 41, ") && s.contains("\nfooter: '") && s.contains("\nstatus: '");
  }, 40000);
  ASSERT_TRUE(snap.contains("\nrows: 41, ")) << snap.toStdString();
  EXPECT_TRUE(snap.contains("\nfooter: '")) << "the footer with its key hints is drawn";
  EXPECT_TRUE(fitsWorkArea(QStringLiteral("Brevane")));
  // What the panel reports is what the window manager shows.
  QRect panel;
  EXPECT_TRUE(waitFor([&] {
    panel = frameOf(QStringLiteral("Brevane"));
    return panel.height() == reportNumber(app->send("snapshot"), "panelHeight");
  }, 15000)) << panel.height();
}

TEST_F(WindowFitDesktopTest, TheFilePreviewSitsBesideThePanelWithItsHeaderWhole) {
  const QString folder = TestEnvironment::makeFolder(QStringLiteral("fit-preview"));
  const QString pdf = folder + QStringLiteral("/a one-page report with a long name.pdf");
  {
    QPdfWriter writer(pdf);
    QPainter painter(&writer);
    painter.drawText(QPointF(100, 100), QStringLiteral("one page"));
  }
  // A panel with rows, so the status line the preview adds grows it under the preview's feet.
  TestEnvironment::writeFile(folder + "/words-a.txt", "a");
  app->send("show");
  app->send("type 12*7+3");
  app->waitFor("snapshot", [](const QString& s) { return s.contains("\nrows: 1, "); });
  ASSERT_EQ(app->send("preview " + pdf), "previewing a one-page report with a long name.pdf");
  QString window;
  ASSERT_TRUE(waitFor([&] {
    window = app->send("preview-window");
    return window.contains("visible: true") && reportNumber(app->send("snapshot"), "panelHeight") > 200;
  }, 10000)) << window.toStdString();
  QThread::msleep(500);
  window = app->send("preview-window");
  EXPECT_TRUE(window.contains("\ndetail: 1 page  \u00b7  ")) << window.toStdString();
  EXPECT_TRUE(window.contains("\nheaderFits: true")) << window.toStdString();
  const QRect preview = frameOf(QStringLiteral("Brevane Preview"));
  const QRect panel = frameOf(QStringLiteral("Brevane"));
  ASSERT_FALSE(preview.isEmpty());
  ASSERT_FALSE(panel.isEmpty());
  EXPECT_FALSE(preview.intersects(panel)) << "preview " << preview.y() << "+" << preview.height() << ", panel "
                                          << panel.y() << "+" << panel.height();
  EXPECT_TRUE(workArea().contains(preview));
}
