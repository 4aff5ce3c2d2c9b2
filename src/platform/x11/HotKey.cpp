#include "platform/x11/HotKey.h"

#include "foundation/MainThread.h"
#include "platform/x11/GlobalHotKeys.h"

namespace {
uint32_t gNextID = 1;
// Registration number → the live registration (main thread only).
std::map<uint32_t, HotKey*>& liveHotKeys() {
  static std::map<uint32_t, HotKey*> table;
  return table;
}

constexpr uint32_t kOtherSignature = 0x4F544852;  // "OTHR"
constexpr uint32_t kReservationID = 9999;

// The one press callback of the process: the system hands over the registration's identifier;
// the lookup waits for the main queue. The signature is not compared.
void brevaneHotKeyCallback(uint32_t /*signature*/, uint32_t id) {
  MainThread::async([id] { HotKey::dispatchPress(id); });
}
}  // namespace

QString HotKeyError::message() const {
  switch (kind) {
    case Kind::refused:
      return reason;
    case Kind::failed:
      return QStringLiteral("The desktop refused that shortcut (error %1). Pick a different one.").arg(status);
    case Kind::alreadyTaken:
      return QStringLiteral("Another application already uses that shortcut. Pick a different one.");
  }
  return {};
}

HotKey::HotKey(const HotKeySpec& spec, Handler handler, uint32_t id)
    : spec_(spec), id_(id), handler_(std::move(handler)) {}

HotKey::Made HotKey::make(const HotKeySpec& spec, Handler handler) {
  if (const auto reason = spec.refusalReason()) return {nullptr, HotKeyError::refused(*reason)};
  GlobalHotKeys& system = GlobalHotKeys::shared();
  // The one press callback of the process; installing it again is harmless, and it keeps a
  // replaced service (tests) delivering.
  system.setPressHandler(brevaneHotKeyCallback);
  const uint32_t id = gNextID++;
  std::unique_ptr<HotKey> hotKey(new HotKey(spec, std::move(handler), id));
  const GlobalHotKeys::Registration registration =
      system.registerHotKey(spec.keyCode, spec.modifiers, GlobalHotKeys::programSignature, id);
  if (registration.status == GlobalHotKeys::hotKeyExistsErr) return {nullptr, HotKeyError::alreadyTaken()};
  if (registration.status != GlobalHotKeys::noErr || registration.ref == 0)
    return {nullptr, HotKeyError::failed(registration.status)};
  hotKey->ref_ = registration.ref;
  liveHotKeys()[id] = hotKey.get();
  return {std::move(hotKey), std::nullopt};
}

HotKey::~HotKey() {
  if (ref_) GlobalHotKeys::shared().unregisterHotKey(ref_);
  auto& live = liveHotKeys();
  if (auto it = live.find(id_); it != live.end() && it->second == this) live.erase(it);
}

void HotKey::press() const {
  // A copy: the handler may release this very registration (a new main shortcut).
  const Handler handler = handler_;
  if (handler) handler();
}

void HotKey::dispatchPress(uint32_t id) {
  auto& live = liveHotKeys();
  auto it = live.find(id);
  if (it == live.end()) return;
  it->second->press();
}

uint32_t HotKey::nextIDForTesting() { return gNextID; }

std::unique_ptr<HotKeyReservation> HotKeyReservation::occupy(const HotKeySpec& spec) {
  const GlobalHotKeys::Registration registration =
      GlobalHotKeys::shared().registerHotKey(spec.keyCode, spec.modifiers, kOtherSignature, kReservationID);
  if (registration.status != GlobalHotKeys::noErr || registration.ref == 0) return nullptr;
  return std::unique_ptr<HotKeyReservation>(new HotKeyReservation(registration.ref));
}

HotKeyReservation::~HotKeyReservation() {
  if (ref_) GlobalHotKeys::shared().unregisterHotKey(ref_);
}
