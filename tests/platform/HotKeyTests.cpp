// Global shortcuts over the simulated registry: refusals, taken combinations, registration
// numbers, press dispatch and reservations.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "foundation/HotKeySpec.h"
#include "platform/x11/GlobalHotKeys.h"
#include "platform/x11/HotKey.h"

namespace {
// A window system that refuses everything with one status.
class RefusingHotKeys final : public GlobalHotKeys {
 public:
  explicit RefusingHotKeys(int32_t status) : status_(status) {}
  Registration registerHotKey(uint32_t, uint32_t, uint32_t, uint32_t) override { return {status_, 0}; }
  void unregisterHotKey(uint64_t) override {}
  std::optional<bool> heldByAnotherProgram(uint32_t, uint32_t) override { return std::nullopt; }
  bool isSimulated() const override { return true; }
  QString backendName() const override { return QStringLiteral("refusing"); }
  QStringList registrationsForTesting() const override { return {}; }
  bool simulatePress(uint32_t, uint32_t) override { return false; }

 private:
  int32_t status_;
};

class HotKeyTest : public ::testing::Test {
 protected:
  void SetUp() override { GlobalHotKeys::setSharedForTesting(GlobalHotKeys::makeSimulated()); }
  void TearDown() override { GlobalHotKeys::setSharedForTesting(nullptr); }

  static HotKeySpec spec(const char* text) { return *HotKeySpec::parse(QString::fromLatin1(text)); }
};

TEST_F(HotKeyTest, RefusedSpecsNeverReachTheSystemNorTakeANumber) {
  const uint32_t before = HotKey::nextIDForTesting();
  HotKey::Made made = HotKey::make(spec("shift+a"), [] {});
  ASSERT_FALSE(made.hotKey);
  ASSERT_TRUE(made.error);
  EXPECT_EQ(made.error->kind, HotKeyError::Kind::refused);
  EXPECT_EQ(made.error->message(),
            "Add Super, Alt or Ctrl. A shortcut without one would take over an ordinary key everywhere.");
  EXPECT_EQ(HotKey::nextIDForTesting(), before);
  EXPECT_TRUE(GlobalHotKeys::shared().registrationsForTesting().isEmpty());
}

TEST_F(HotKeyTest, FunctionKeysNeedNoModifier) {
  HotKey::Made made = HotKey::make(spec("f5"), [] {});
  ASSERT_TRUE(made.hotKey);
  EXPECT_EQ(made.hotKey->spec().spec(), "f5");
}

TEST_F(HotKeyTest, ATakenCombinationIsRefusedAndItsNumberIsNotReused) {
  HotKey::Made first = HotKey::make(spec("ctrl+space"), [] {});
  ASSERT_TRUE(first.hotKey);
  const uint32_t before = HotKey::nextIDForTesting();
  HotKey::Made second = HotKey::make(spec("ctrl+space"), [] {});
  ASSERT_FALSE(second.hotKey);
  EXPECT_EQ(second.error->kind, HotKeyError::Kind::alreadyTaken);
  EXPECT_EQ(second.error->message(), "Another application already uses that shortcut. Pick a different one.");
  EXPECT_EQ(HotKey::nextIDForTesting(), before + 1);

  // Releasing the first frees the combination.
  first.hotKey.reset();
  HotKey::Made third = HotKey::make(spec("ctrl+space"), [] {});
  ASSERT_TRUE(third.hotKey);
  EXPECT_EQ(third.hotKey->id(), before + 1);
}

TEST_F(HotKeyTest, OtherRefusalsCarryTheSystemStatus) {
  GlobalHotKeys::setSharedForTesting(std::make_unique<RefusingHotKeys>(7));
  HotKey::Made made = HotKey::make(spec("cmd+k"), [] {});
  ASSERT_FALSE(made.hotKey);
  EXPECT_EQ(made.error->kind, HotKeyError::Kind::failed);
  EXPECT_EQ(made.error->message(), "The desktop refused that shortcut (error 7). Pick a different one.");
}

TEST_F(HotKeyTest, PressesReachTheHandlerOnTheMainQueueAndNotAfterRelease) {
  int presses = 0;
  HotKey::Made made = HotKey::make(spec("opt+space"), [&presses] { ++presses; });
  ASSERT_TRUE(made.hotKey);

  ASSERT_TRUE(GlobalHotKeys::shared().simulatePress(49, HotKeySpec::option));
  EXPECT_EQ(presses, 0) << "the lookup waits for the main queue";
  QCoreApplication::processEvents();
  EXPECT_EQ(presses, 1);

  // A press already queued when the registration goes away does nothing.
  ASSERT_TRUE(GlobalHotKeys::shared().simulatePress(49, HotKeySpec::option));
  made.hotKey.reset();
  QCoreApplication::processEvents();
  EXPECT_EQ(presses, 1);
  EXPECT_FALSE(GlobalHotKeys::shared().simulatePress(49, HotKeySpec::option));
}

TEST_F(HotKeyTest, AHandlerMayReleaseItsOwnRegistration) {
  std::unique_ptr<HotKey> held;
  int presses = 0;
  held = HotKey::make(spec("ctrl+opt+j"), [&] {
           ++presses;
           held.reset();
         }).hotKey;
  ASSERT_TRUE(held);
  held->press();
  EXPECT_EQ(presses, 1);
  EXPECT_FALSE(held);
}

TEST_F(HotKeyTest, AReservationMakesACombinationLookTakenUntilReleased) {
  std::unique_ptr<HotKeyReservation> reservation = HotKeyReservation::occupy(spec("ctrl+opt+space"));
  ASSERT_TRUE(reservation);
  EXPECT_FALSE(HotKeyReservation::occupy(spec("ctrl+opt+space"))) << "the same combination cannot be held twice";
  EXPECT_EQ(HotKey::make(spec("ctrl+opt+space"), [] {}).error->kind, HotKeyError::Kind::alreadyTaken);
  reservation.reset();
  EXPECT_TRUE(HotKey::make(spec("ctrl+opt+space"), [] {}).hotKey);
}
}  // namespace
