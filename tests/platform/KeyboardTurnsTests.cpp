// The keys kept after the main shortcut and the pieces of a delivery take the keyboard in turns.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/x11/KeyboardTurns.h"

// While keys are kept no piece begins, and a piece that waits begins once they are given back;
// while a piece goes, no keys are kept.
TEST(KeyboardTurnsTest, KeptKeysAndAPieceNeverHaveTheKeyboardAtOnce) {
  ASSERT_TRUE(KeyboardTurns::beginKeeping());
  EXPECT_FALSE(KeyboardTurns::beginKeeping()) << "keys are kept once at a time";
  EXPECT_FALSE(KeyboardTurns::beginPiece(0)) << "a piece began while keys were kept";

  std::atomic<bool> began = false;
  std::thread piece([&] { began = KeyboardTurns::beginPiece(60000); });
  KeyboardTurns::endKeeping();
  piece.join();
  ASSERT_TRUE(began) << "the waiting piece never began once the keys were given back";
  EXPECT_FALSE(KeyboardTurns::beginKeeping()) << "keys were kept while a piece went";
  KeyboardTurns::endPiece();

  {
    const KeyboardTurns::Piece turn(0);
    ASSERT_TRUE(turn.taken());
    EXPECT_FALSE(KeyboardTurns::beginKeeping());
  }
  ASSERT_TRUE(KeyboardTurns::beginKeeping()) << "a piece's turn outlived it";
  KeyboardTurns::endKeeping();
}
