/*
 * Runs a TrayHost against a FakeTray on an Xvfb display and checks what it reports as the tray
 * comes, changes and goes. Both share only the display, so news of the tray reaches the host
 * through the event loop. Each test therefore acts on the tray, pumps events until the host's
 * state or its count of changed signals matches, and then checks the icon colour.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include "platform/x11/TrayHost.h"
#include "support/FakeTray.h"
#include "support/XvfbServer.h"

namespace {
// Sleeps 10 ms between passes so that waiting does not spin, and gives up after 15 seconds.
bool processUntil(const std::function<bool()>& done) {
  QDeadlineTimer deadline(15000);
  while (!done() && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QThread::msleep(10);
  }
  // Asked afresh, so a condition met in the last pass counts even if the deadline has run out.
  return done();
}
}  // namespace

TEST(TrayHost, ATrayThatStartsLaterIsNoticedAndSoIsItsLeaving) {
  if (!XvfbServer::available()) GTEST_SKIP() << "Xvfb is needed";
  XvfbServer server;
  ASSERT_TRUE(server.started());
  TrayHost host(server.display().toLatin1(), true, false);
  int changes = 0;
  QObject::connect(&host, &TrayHost::changed, [&changes] { ++changes; });
  EXPECT_FALSE(host.isPresent());

  auto tray = std::make_unique<FakeTray>(server.display());
  ASSERT_TRUE(tray->start(QColor(0x20, 0x20, 0x20), QColor(0xee, 0xee, 0xee)));
  ASSERT_TRUE(processUntil([&host] { return host.isPresent(); }));
  EXPECT_TRUE(host.hasXEmbedTray());
  EXPECT_EQ(host.iconColour(), QColor(0xee, 0xee, 0xee));
  EXPECT_EQ(changes, 1);

  // Destroying the tray is how it leaves, hence the unique_ptr; the host lives on to see it.
  tray.reset();
  ASSERT_TRUE(processUntil([&host] { return !host.isPresent(); }));
  EXPECT_FALSE(host.iconColour());

  // A tray that says nothing about colours.
  FakeTray plain(server.display());
  ASSERT_TRUE(plain.start(QColor(0xf0, 0xf0, 0xf0), std::nullopt));
  ASSERT_TRUE(processUntil([&host] { return host.isPresent(); }));
  EXPECT_FALSE(host.iconColour());
}

// A tray that asks for another colour or another visual while it runs is heard at once.
TEST(TrayHost, ATrayThatAsksForAnotherColourOrVisualIsHeard) {
  if (!XvfbServer::available()) GTEST_SKIP() << "Xvfb is needed";
  XvfbServer server;
  ASSERT_TRUE(server.started());
  TrayHost host(server.display().toLatin1(), true, false);
  FakeTray tray(server.display());
  ASSERT_TRUE(tray.start(QColor(0x20, 0x20, 0x20), QColor(0xee, 0xee, 0xee)));
  ASSERT_TRUE(processUntil([&host] { return host.isPresent(); }));
  int changes = 0;
  // Connected only once the tray is present, so its arrival is not counted.
  QObject::connect(&host, &TrayHost::changed, [&changes] { ++changes; });

  tray.ask(QColor(0x30, 0x50, 0xc0));
  // The match is exact: two signals within one pass would skip 1 and the wait would time out.
  ASSERT_TRUE(processUntil([&changes] { return changes == 1; }));
  EXPECT_EQ(host.iconColour(), QColor(0x30, 0x50, 0xc0));
  tray.offerVisual(tray.rootVisual());
  EXPECT_TRUE(processUntil([&changes] { return changes == 2; }));
  tray.ask(std::nullopt);
  ASSERT_TRUE(processUntil([&changes] { return changes == 3; }));
  EXPECT_FALSE(host.iconColour());
}
