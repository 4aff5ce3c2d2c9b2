#include <gtest/gtest.h>

#include "ai/APIKeyStore.h"
#include "shell/ShellTestSupport.h"
#include "support/TestEnvironment.h"
#include "support/TraceCapture.h"

namespace {
// The variable and the store suffix are set before the base class sets up, so that its work
// already sees them, and are undone in reverse order.
class KeyCommandsTest : public DelegateTest {
 protected:
  void SetUp() override {
    qputenv("BREVANE_CONTROL", "1");
    TestEnvironment::useStoreSuffix(".unit");
    DelegateTest::SetUp();
  }
  void TearDown() override {
    DelegateTest::TearDown();
    TestEnvironment::clearStoreSuffix();
    qunsetenv("BREVANE_CONTROL");
  }
};
}  // namespace

TEST_F(KeyCommandsTest, NoKeyCommandTextReachesTheLog) {
  const QString key = QStringLiteral("sk-or-v1-neverlogged");
  TraceCapture trace;
  EXPECT_EQ(delegate->handleControlCommand("settings openrouter keychain ok"), "keychain: stand-in answering 0");
  EXPECT_EQ(delegate->handleControlCommand("key set " + key), "key stored");
  delegate->handleControlCommand("settings openrouter fake accept " + key);
  delegate->handleControlCommand("key status");
  delegate->handleControlCommand("key clear");
  // An empty trace would pass the loop below without proving anything.
  EXPECT_FALSE(trace.lines().isEmpty());  // the store's statuses were logged
  for (const QString& line : trace.lines()) EXPECT_FALSE(line.contains("neverlogged")) << line.toStdString();
  // Other words after "key" are left to the panel's keys.
  EXPECT_FALSE(delegate->handleKeyCommand("key", "return"));
  EXPECT_FALSE(delegate->handleKeyCommand("key", ""));
  APIKeyStore::shared().useStandIn(std::nullopt);
}
