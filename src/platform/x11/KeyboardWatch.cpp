#include "platform/x11/KeyboardWatch.h"

#include "foundation/Testing.h"

namespace {
// Test runs and machines without a display: nothing is watched, and the expander says so.
class NoWatch final : public KeyboardWatch {
 public:
  bool permitted() override { return false; }
  void requestPermission() override {}
  bool start(Handler) override { return false; }
  void stop() override {}
  bool isListening() const override { return false; }
  bool secureInput() override { return false; }
};

std::unique_ptr<KeyboardWatch>& sharedSlot() {
  static std::unique_ptr<KeyboardWatch> slot;
  return slot;
}
}  // namespace

KeyboardWatch& KeyboardWatch::shared() {
  auto& slot = sharedSlot();
  if (!slot) {
    // An empty name means the DISPLAY variable; if that is empty too, `makeX11` returns null and
    // `NoWatch` fills the slot.
    if (!Testing::isHeadless() && !Testing::controlEnabled()) slot = makeX11(QByteArray());
    if (!slot) slot = std::make_unique<NoWatch>();
  }
  return *slot;
}

// Destroys the previous watch, ending references `shared` gave out; null makes the next `shared`
// choose again.
void KeyboardWatch::setSharedForTesting(std::unique_ptr<KeyboardWatch> watch) { sharedSlot() = std::move(watch); }
