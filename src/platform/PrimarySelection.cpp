/*
 * Hands out one process-wide reader of other programs' selected text, chosen at first use: the X11
 * one where a display answers, otherwise one that reports nothing.
 */
#include "platform/PrimarySelection.h"

#include "foundation/Testing.h"

namespace {
// Test runs and machines without a display: no other application's selection is reachable.
class NoSelection final : public PrimarySelection {
 public:
  std::optional<QString> textOwnedBy(quint64, int) override { return std::nullopt; }
};

std::unique_ptr<PrimarySelection>& sharedSlot() {
  static std::unique_ptr<PrimarySelection> slot;
  return slot;
}
}  // namespace

PrimarySelection& PrimarySelection::shared() {
  auto& slot = sharedSlot();
  if (!slot) {
    // makeX11 gives null when no display can be reached; the next line then fills the slot, so the
    // return below has an object.
    if (!Testing::isHeadless() && !Testing::controlEnabled()) slot = makeX11(QByteArray());
    if (!slot) slot = std::make_unique<NoSelection>();
  }
  return *slot;
}

void PrimarySelection::setSharedForTesting(std::unique_ptr<PrimarySelection> service) {
  sharedSlot() = std::move(service);
}
