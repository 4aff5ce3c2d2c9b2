// The ledger of the keys the program posted to the X server: each key the server reports back is
// claimed once, and a key the server dropped does not put the ledger out of step.
#include <gtest/gtest.h>

#include "platform/x11/SyntheticKeys.h"

namespace {
constexpr uint8_t kG = 42, kS = 39, kBackSpace = 22;

TEST(OwnKeyLedgerTest, EveryKeyIsClaimedOnceAndTheUsersKeysAreNot) {
  OwnKeyLedger ledger;
  for (const uint8_t key : {kBackSpace, kS}) {
    ledger.posted(key, true, 0);
    ledger.posted(key, false, 0);
  }
  EXPECT_FALSE(ledger.claim(kG, true, 1));  // the user's
  EXPECT_TRUE(ledger.claim(kBackSpace, true, 1));
  EXPECT_TRUE(ledger.claim(kBackSpace, false, 1));
  EXPECT_FALSE(ledger.claim(kBackSpace, false, 1));  // the user's, after ours
  EXPECT_TRUE(ledger.claim(kS, true, 1));
  EXPECT_TRUE(ledger.claim(kS, false, 1));
  EXPECT_EQ(ledger.size(), 0u);
}

// The user still held G when the program typed one: the server dropped that press, and every key
// after it is still known as the program's own.
TEST(OwnKeyLedgerTest, AKeyTheServerDroppedLeavesTheLedgerInStep) {
  OwnKeyLedger ledger;
  for (const uint8_t key : {kG, kS, kBackSpace}) {
    ledger.posted(key, true, 0);
    ledger.posted(key, false, 0);
  }
  EXPECT_TRUE(ledger.claim(kG, false, 1));
  EXPECT_EQ(ledger.size(), 4u);
  EXPECT_TRUE(ledger.claim(kS, true, 1));
  EXPECT_TRUE(ledger.claim(kS, false, 1));
  EXPECT_TRUE(ledger.claim(kBackSpace, true, 1));
  EXPECT_TRUE(ledger.claim(kBackSpace, false, 1));
  EXPECT_EQ(ledger.size(), 0u);
  // The user's own G afterwards is the user's.
  EXPECT_FALSE(ledger.claim(kG, true, 2));
}

TEST(OwnKeyLedgerTest, AKeyNeverSeenIsForgottenInTime) {
  OwnKeyLedger ledger;
  ledger.posted(kG, true, 0);
  EXPECT_FALSE(ledger.claim(kG, true, OwnKeyLedger::kKeepMs + 1));
  EXPECT_EQ(ledger.size(), 0u);
  for (size_t i = 0; i < OwnKeyLedger::kMostEntries + 10; ++i) ledger.posted(kS, true, 0);
  EXPECT_EQ(ledger.size(), OwnKeyLedger::kMostEntries);
}
}  // namespace
