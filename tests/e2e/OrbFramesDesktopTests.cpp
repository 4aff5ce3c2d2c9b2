// The orb of the welcome window as the X server sees it while it turns: what the program asks of
// the server for each frame, recorded from outside (the RECORD extension).
#include <gtest/gtest.h>

#include <QThread>

#include "support/ControlClient.h"
#include "support/OpenboxDesktop.h"
#include "support/RequestRecord.h"
#include "support/TestEnvironment.h"

namespace {
class OrbFramesDesktopTest : public OpenboxDesktopTest {};
}  // namespace

// The orb turns at 30 frames a second for as long as the window is open. A frame that the
// toolkit paints and flushes makes the program wait for the server first (a round trip, and the
// wake-ups around it), which costs more than the frame: each frame goes to the window whole, and
// nothing waits.
TEST_F(OrbFramesDesktopTest, TheWelcomeOrbTurnsWithoutWaitingForTheServerAtEachFrame) {
  RequestRecord record(server->display());
  if (!record.recording()) GTEST_SKIP() << "the X server records no requests (RECORD)";
  ControlClient app(ControlClient::Options::onDisplay(server->display()));
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(app.send("setup show welcome").contains("\nstep: welcome\n"));
  const QString window = TestEnvironment::waitForWindow(environment, QStringLiteral("Welcome to Brevane"), 30000);
  ASSERT_FALSE(window.isEmpty()) << "the welcome window never showed";
  // The tile has come in, and the orb turns.
  QThread::msleep(3000);
  record.clear();
  QThread::msleep(3000);

  const uint32_t welcome = window.toUInt(), client = record.clientOf(welcome);
  int frames = 0, waits = 0;
  for (const RequestRecord::Request& r : record.requests()) {
    if (r.client != client) continue;
    // The orb is square; the window's own painting goes through shared memory.
    if (r.major == RequestRecord::kPutImage && r.window == welcome && r.width == r.height && r.width >= 40) ++frames;
    if (r.major == RequestRecord::kGetInputFocus) ++waits;
  }
  EXPECT_GE(frames, 20) << "the orb's frames did not reach the window as pictures of their own";
  EXPECT_LT(waits, 10) << "the program waited for the X server " << waits << " times in 3 s of turning";
}
