/*
 * Picks the hot-key service the process shares and supplies the two backends that need no X
 * display. The first call to shared() fills one slot, and later calls return the same object until
 * setSharedForTesting() swaps it. The simulated backend keeps its registrations in a map that
 * registering, listing and simulated presses all read, while the unavailable one keeps no state.
 */
#include "platform/x11/GlobalHotKeys.h"

#include <map>

#include "foundation/Testing.h"

namespace {
QString describeRegistration(uint32_t keyCode, uint32_t modifiers, uint32_t signature, uint32_t id) {
  QString code;
  // Takes the signature's bytes from the highest down, so 0x4252564E gives 0x42, 0x52, 0x56, 0x4E
  // and reads "BRVN".
  for (int shift = 24; shift >= 0; shift -= 8) code += QChar(char((signature >> shift) & 0xff));
  return QStringLiteral("%1/%2 %3 %4").arg(keyCode).arg(modifiers).arg(code).arg(id);
}

// The registry of test runs: it answers as the window system would and takes nothing from the
// desktop. A combination is held by whichever registration took it first, whatever its signature.
class SimulatedHotKeys final : public GlobalHotKeys {
 public:
  Registration registerHotKey(uint32_t keyCode, uint32_t modifiers, uint32_t signature, uint32_t id) override {
    for (const auto& [ref, entry] : entries_)
      if (entry.keyCode == keyCode && entry.modifiers == modifiers) return {hotKeyExistsErr, 0};
    // Refs start at 1 and are not reused, so 0 stays free to mean refused, and the map lists
    // entries in the order they were registered.
    const uint64_t ref = nextRef_++;
    entries_.emplace(ref, Entry{keyCode, modifiers, signature, id});
    return {noErr, ref};
  }
  void unregisterHotKey(uint64_t ref) override { entries_.erase(ref); }
  std::optional<bool> heldByAnotherProgram(uint32_t, uint32_t) override { return std::nullopt; }
  bool isSimulated() const override { return true; }
  QString backendName() const override { return QStringLiteral("simulated"); }
  QStringList registrationsForTesting() const override {
    QStringList lines;
    for (const auto& [ref, e] : entries_) lines << describeRegistration(e.keyCode, e.modifiers, e.signature, e.id);
    return lines;
  }
  bool simulatePress(uint32_t keyCode, uint32_t modifiers) override {
    for (const auto& [ref, e] : entries_) {
      if (e.keyCode == keyCode && e.modifiers == modifiers) {
        // The handler runs inside this call and may unregister this very entry; returning right
        // after keeps the loop from stepping on an erased element.
        deliverPress(e.signature, e.id);
        return true;
      }
    }
    return false;
  }

 private:
  struct Entry {
    uint32_t keyCode;
    uint32_t modifiers;
    uint32_t signature;
    uint32_t id;
  };
  std::map<uint64_t, Entry> entries_;
  uint64_t nextRef_ = 1;
};

// A real run without any window system to register with: every registration is refused, so the
// program says so instead of pretending a shortcut works.
class UnavailableHotKeys final : public GlobalHotKeys {
 public:
  Registration registerHotKey(uint32_t, uint32_t, uint32_t, uint32_t) override { return {noWindowSystemErr, 0}; }
  void unregisterHotKey(uint64_t) override {}
  std::optional<bool> heldByAnotherProgram(uint32_t, uint32_t) override { return std::nullopt; }
  bool isSimulated() const override { return false; }
  QString backendName() const override { return QStringLiteral("none"); }
  QStringList registrationsForTesting() const override { return {}; }
  bool simulatePress(uint32_t, uint32_t) override { return false; }
};

std::unique_ptr<GlobalHotKeys>& sharedSlot() {
  static std::unique_ptr<GlobalHotKeys> slot;
  return slot;
}
}  // namespace

std::unique_ptr<GlobalHotKeys> GlobalHotKeys::makeSimulated() { return std::make_unique<SimulatedHotKeys>(); }

GlobalHotKeys& GlobalHotKeys::shared() {
  auto& slot = sharedSlot();
  if (!slot) {
    // Asked before makeX11, so a test run opens no display here.
    if (Testing::isHeadless() || Testing::controlEnabled()) {
      slot = makeSimulated();
    } else if (auto x11 = makeX11(QByteArray())) {
      slot = std::move(x11);
    } else {
      // This choice stays in the slot too: a display that appears later is not tried until the
      // slot is emptied.
      slot = std::make_unique<UnavailableHotKeys>();
    }
  }
  return *slot;
}

// Destroys the previous service, so references from shared() dangle and its press handler is lost
// with it.
void GlobalHotKeys::setSharedForTesting(std::unique_ptr<GlobalHotKeys> service) { sharedSlot() = std::move(service); }
