// Global hot keys on X11: passive key grabs on the root window through our own xcb connection.
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "foundation/HotKeySpec.h"
#include "platform/x11/GlobalHotKeys.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11KeyTable.h"

namespace {
constexpr uint8_t kBadAccess = 10;
constexpr uint8_t kBadValue = 2;

class X11HotKeys final : public GlobalHotKeys {
 public:
  explicit X11HotKeys(X11Connection::Handle connection) : owned_(std::move(connection.owned)), x_(connection.connection) {
    symbols_ = xcb_key_symbols_alloc(x_->connection());
    readModifierMapping();
    handlerToken_ = x_->addEventHandler([this](const xcb_generic_event_t* event) { handle(event); });
  }

  ~X11HotKeys() override {
    for (auto& [ref, grab] : grabs_) ungrab(grab.keycodes, grab.mask);
    x_->flushAndDispatch();
    x_->removeEventHandler(handlerToken_);
    if (symbols_) xcb_key_symbols_free(symbols_);
  }

  Registration registerHotKey(uint32_t keyCode, uint32_t modifiers, uint32_t signature, uint32_t id) override {
    for (const auto& [ref, grab] : grabs_)
      if (grab.keyCode == keyCode && grab.modifiers == modifiers) return {hotKeyExistsErr, 0};
    Grab grab{keyCode, modifiers, signature, id, keycodesFor(keyCode), maskFor(modifiers)};
    if (grab.keycodes.empty()) return {kBadValue, 0};
    const int32_t status = tryGrab(grab.keycodes, grab.mask);
    if (status != noErr) return {status, 0};
    const uint64_t ref = nextRef_++;
    grabs_.emplace(ref, std::move(grab));
    return {noErr, ref};
  }

  void unregisterHotKey(uint64_t ref) override {
    auto it = grabs_.find(ref);
    if (it == grabs_.end()) return;
    ungrab(it->second.keycodes, it->second.mask);
    grabs_.erase(it);
    x_->sync();
  }

  std::optional<bool> heldByAnotherProgram(uint32_t keyCode, uint32_t modifiers) override {
    for (const auto& [ref, grab] : grabs_)
      if (grab.keyCode == keyCode && grab.modifiers == modifiers) return false;
    const auto keycodes = keycodesFor(keyCode);
    if (keycodes.empty()) return std::nullopt;
    const uint16_t mask = maskFor(modifiers);
    const int32_t status = tryGrab(keycodes, mask);
    if (status == hotKeyExistsErr) return true;
    if (status != noErr) return std::nullopt;
    ungrab(keycodes, mask);
    x_->sync();
    return false;
  }

  bool isSimulated() const override { return false; }
  QString backendName() const override { return QStringLiteral("x11"); }

  QStringList registrationsForTesting() const override {
    QStringList lines;
    for (const auto& [ref, g] : grabs_) lines << QStringLiteral("%1/%2 %3").arg(g.keyCode).arg(g.modifiers).arg(g.id);
    return lines;
  }

  bool simulatePress(uint32_t keyCode, uint32_t modifiers) override {
    for (const auto& [ref, grab] : grabs_) {
      if (grab.keyCode == keyCode && grab.modifiers == modifiers) {
        deliverPress(grab.signature, grab.id);
        return true;
      }
    }
    return false;
  }

 private:
  struct Grab {
    uint32_t keyCode;
    uint32_t modifiers;
    uint32_t signature;
    uint32_t id;
    std::vector<xcb_keycode_t> keycodes;
    uint16_t mask;
  };

  std::vector<xcb_keycode_t> keycodesFor(uint32_t keyCode) const {
    std::vector<xcb_keycode_t> out;
    const uint32_t sym = X11KeyTable::keysym(keyCode);
    if (!sym || !symbols_) return out;
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols_, sym);
    if (!codes) return out;
    for (xcb_keycode_t* c = codes; *c != XCB_NO_SYMBOL; ++c)
      if (std::find(out.begin(), out.end(), *c) == out.end()) out.push_back(*c);
    std::free(codes);
    return out;
  }

  uint16_t maskFor(uint32_t modifiers) const {
    uint16_t mask = 0;
    if (modifiers & HotKeySpec::control) mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & HotKeySpec::option) mask |= altMask_;
    if (modifiers & HotKeySpec::shift) mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & HotKeySpec::command) mask |= superMask_;
    return mask;
  }

  // The lock states a shortcut must work in: none, CapsLock, NumLock and both.
  std::vector<uint16_t> lockVariants() const {
    std::vector<uint16_t> variants{0, XCB_MOD_MASK_LOCK};
    if (numLockMask_) {
      variants.push_back(numLockMask_);
      variants.push_back(uint16_t(numLockMask_ | XCB_MOD_MASK_LOCK));
    }
    return variants;
  }

  int32_t tryGrab(const std::vector<xcb_keycode_t>& keycodes, uint16_t mask) {
    xcb_connection_t* c = x_->connection();
    std::vector<xcb_void_cookie_t> cookies;
    for (xcb_keycode_t code : keycodes)
      for (uint16_t lock : lockVariants())
        cookies.push_back(xcb_grab_key_checked(c, 1, x_->root(), uint16_t(mask | lock), code, XCB_GRAB_MODE_ASYNC,
                                               XCB_GRAB_MODE_ASYNC));
    int32_t status = noErr;
    for (const xcb_void_cookie_t& cookie : cookies) {
      if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
        if (status == noErr) status = error->error_code == kBadAccess ? hotKeyExistsErr : int32_t(error->error_code);
        std::free(error);
      }
    }
    if (status != noErr) {
      ungrab(keycodes, mask);
      x_->sync();
    }
    x_->flushAndDispatch();
    return status;
  }

  void ungrab(const std::vector<xcb_keycode_t>& keycodes, uint16_t mask) {
    // Ungrabbing only ever releases this connection's own grabs, so a combination that failed
    // because another client holds it is left with that client.
    for (xcb_keycode_t code : keycodes)
      for (uint16_t lock : lockVariants()) xcb_ungrab_key(x_->connection(), code, x_->root(), uint16_t(mask | lock));
  }

  void readModifierMapping() {
    altMask_ = XCB_MOD_MASK_1;
    superMask_ = XCB_MOD_MASK_4;
    numLockMask_ = XCB_MOD_MASK_2;
    xcb_connection_t* c = x_->connection();
    xcb_get_modifier_mapping_reply_t* reply =
        xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr);
    if (!reply || !symbols_) {
      std::free(reply);
      return;
    }
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply);
    const int perModifier = reply->keycodes_per_modifier;
    uint16_t alt = 0, super = 0, numLock = 0;
    // Only Mod1 .. Mod5 can carry Alt, Super and NumLock.
    for (int modifier = 3; modifier < 8; ++modifier) {
      for (int j = 0; j < perModifier; ++j) {
        const xcb_keycode_t code = codes[modifier * perModifier + j];
        if (code == XCB_NO_SYMBOL) continue;
        for (int column = 0; column < 4; ++column) {
          const xcb_keysym_t sym = xcb_key_symbols_get_keysym(symbols_, code, column);
          const uint16_t bit = uint16_t(1u << modifier);
          if (sym == X11KeyTable::altL || sym == X11KeyTable::altR) alt = alt ? alt : bit;
          if (sym == X11KeyTable::superL || sym == X11KeyTable::superR) super = super ? super : bit;
          if (sym == X11KeyTable::numLock) numLock = numLock ? numLock : bit;
        }
      }
    }
    std::free(reply);
    if (alt) altMask_ = alt;
    if (super && super != altMask_) superMask_ = super;
    if (numLock) numLockMask_ = numLock;
  }

  void handle(const xcb_generic_event_t* event) {
    const uint8_t type = event->response_type & 0x7f;
    if (type == XCB_KEY_RELEASE) {
      const auto* e = reinterpret_cast<const xcb_key_release_event_t*>(event);
      lastReleaseCode_ = e->detail;
      lastReleaseTime_ = e->time;
      return;
    }
    if (type == XCB_MAPPING_NOTIFY) {
      auto* e = const_cast<xcb_mapping_notify_event_t*>(reinterpret_cast<const xcb_mapping_notify_event_t*>(event));
      if (e->request == XCB_MAPPING_KEYBOARD || e->request == XCB_MAPPING_MODIFIER) remap(e);
      return;
    }
    if (type != XCB_KEY_PRESS) return;
    const auto* e = reinterpret_cast<const xcb_key_press_event_t*>(event);
    // A held key repeats as release-press pairs with one timestamp: only the first press counts.
    if (e->detail == lastReleaseCode_ && e->time == lastReleaseTime_) return;
    const uint16_t state = uint16_t(e->state & 0xff & ~(XCB_MOD_MASK_LOCK | numLockMask_));
    for (const auto& [ref, grab] : grabs_) {
      if (grab.mask != state) continue;
      if (std::find(grab.keycodes.begin(), grab.keycodes.end(), e->detail) == grab.keycodes.end()) continue;
      deliverPress(grab.signature, grab.id);
      return;
    }
  }

  // Every key and modifier combination the grabs stand on, lock variants included.
  std::set<std::pair<xcb_keycode_t, uint16_t>> heldCombinations() const {
    std::set<std::pair<xcb_keycode_t, uint16_t>> held;
    for (const auto& [ref, grab] : grabs_)
      for (xcb_keycode_t code : grab.keycodes)
        for (uint16_t lock : lockVariants()) held.insert({code, uint16_t(grab.mask | lock)});
    return held;
  }

  // The keyboard layout changed: look the keys up again and grab them where they now are. A
  // combination that stays where it was is never let go, and a new one is taken before an old one
  // goes: a press while the layout changes (a typing tool may change it around the keys it sends)
  // would otherwise fall through to the focused window.
  void remap(xcb_mapping_notify_event_t* event) {
    const auto before = heldCombinations();
    xcb_refresh_keyboard_mapping(symbols_, event);
    readModifierMapping();
    for (auto& [ref, grab] : grabs_) {
      grab.keycodes = keycodesFor(grab.keyCode);
      grab.mask = maskFor(grab.modifiers);
    }
    const auto after = heldCombinations();
    xcb_connection_t* c = x_->connection();
    for (const auto& [code, mask] : after)
      if (!before.count({code, mask}))
        xcb_grab_key(c, 1, x_->root(), mask, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    for (const auto& [code, mask] : before)
      if (!after.count({code, mask})) xcb_ungrab_key(c, code, x_->root(), mask);
    x_->flushAndDispatch();
  }

  std::unique_ptr<X11Connection> owned_;
  X11Connection* x_;
  xcb_key_symbols_t* symbols_ = nullptr;
  int handlerToken_ = 0;
  uint16_t altMask_ = XCB_MOD_MASK_1;
  uint16_t superMask_ = XCB_MOD_MASK_4;
  uint16_t numLockMask_ = XCB_MOD_MASK_2;
  std::map<uint64_t, Grab> grabs_;
  uint64_t nextRef_ = 1;
  xcb_keycode_t lastReleaseCode_ = 0;
  xcb_timestamp_t lastReleaseTime_ = 0;
};
}  // namespace

std::unique_ptr<GlobalHotKeys> GlobalHotKeys::makeX11(const QByteArray& displayName) {
  std::optional<X11Connection::Handle> handle = X11Connection::open(displayName);
  if (!handle) return nullptr;
  return std::make_unique<X11HotKeys>(std::move(*handle));
}
