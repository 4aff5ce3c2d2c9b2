// Global hot keys on X11: passive key grabs on the root window through our own xcb connection.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <QElapsedTimer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/HotKeySpec.h"
#include "foundation/MainThread.h"
#include "platform/x11/GlobalHotKeys.h"
#include "platform/x11/KeyboardTurns.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11KeyTable.h"

namespace {
constexpr uint8_t kBadAccess = 10;
constexpr uint8_t kBadValue = 2;

using Combinations = std::set<std::pair<xcb_keycode_t, uint16_t>>;

// The keys typed right after a shortcut that opens a window, kept for that window. Its shortcuts
// are grabbed on a connection of its own with the keyboard frozen at their press, and a thread of
// its own answers the press at once: it takes the whole keyboard, so that nothing typed after the
// press goes on to the window that had the focus (the grab of a press ends when its key is let go,
// and a fast typist's next letters come before any window can be shown), then thaws it. What comes
// meanwhile is kept until `handOver` sends it to the window in order and gives the keyboard back,
// the keyboard frozen again for that moment, so that nothing typed later passes a kept key.
class KeyKeeper {
 public:
  // `pressed` runs on the keeper's thread with the press's key code and modifier state.
  KeyKeeper(const QByteArray& display, std::function<void(xcb_keycode_t, uint16_t)> pressed)
      : pressed_(std::move(pressed)) {
    c_ = xcb_connect(display.isEmpty() ? nullptr : display.constData(), nullptr);
    if (!c_ || xcb_connection_has_error(c_)) return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ >= 0) thread_ = std::thread([this] { run(); });
  }
  ~KeyKeeper() {
    if (thread_.joinable()) {
      stopping_ = true;
      wake();
      thread_.join();
    }
    if (wake_ >= 0) ::close(wake_);
    // Closing the connection lets go of every grab it holds.
    if (c_) xcb_disconnect(c_);
    if (holding_) KeyboardTurns::endKeeping();
  }
  KeyKeeper(const KeyKeeper&) = delete;
  KeyKeeper& operator=(const KeyKeeper&) = delete;

  bool valid() const { return thread_.joinable(); }
  xcb_connection_t* connection() const { return c_; }
  xcb_window_t root() const { return root_; }

  // The key codes and modifier states its grabs stand on (lock variants included).
  void setCombinations(Combinations combinations) {
    std::lock_guard guard(lock_);
    combinations_ = std::move(combinations);
  }
  void setKeeping(bool keeping) { keeping_ = keeping; }
  bool keeps() const { return holding_; }
  void handOver(xcb_window_t window) {
    if (!holding_) return;
    {
      std::lock_guard guard(lock_);
      handOverTo_ = window;
      handOverAsked_ = true;
    }
    wake();
  }

 private:
  // Kept keys go to the window with the focus this long after the press at the latest; once the
  // window they are for is known (it is being shown), they wait longer for the keyboard to reach
  // it: a window manager busy with other work can take seconds to give it the focus, and keys
  // given up meanwhile would go to the window the user left.
  static constexpr int kLongestKeepMs = 2000;
  static constexpr int kLongestKeepForWindowMs = 6000;
  // How often the focus is asked for while the window the keys are for is said to be active.
  static constexpr int kFocusCheckMs = 10;

  void wake() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
  }

  qint64 remainingMs() const {
    return (waitingFor_ ? kLongestKeepForWindowMs : kLongestKeepMs) - pressedAt_.elapsed();
  }

  bool isCombination(const xcb_key_press_event_t* e) {
    std::lock_guard guard(lock_);
    return combinations_.count({e->detail, uint16_t(e->state & 0xff)}) > 0;
  }

  void run() {
    for (;;) {
      pollfd fds[2] = {{xcb_get_file_descriptor(c_), POLLIN, 0}, {wake_, POLLIN, 0}};
      int waitMs = holding_ ? int(std::max<qint64>(0, remainingMs())) : -1;
      if (holding_ && waitingFor_) waitMs = std::min(waitMs, kFocusCheckMs);
      if (::poll(fds, 2, waitMs) < 0 && errno != EINTR) return;
      if (fds[1].revents & POLLIN) {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t read = ::read(wake_, &count, sizeof count);
      }
      if (stopping_) return;
      while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
        take(event);
        std::free(event);
      }
      if (xcb_connection_has_error(c_)) return;
      bool asked = false;
      xcb_window_t to = XCB_NONE;
      {
        std::lock_guard guard(lock_);
        std::swap(asked, handOverAsked_);
        to = handOverTo_;
      }
      if (asked) waitingFor_ = to;
      if (holding_ && (asked || waitingFor_ || remainingMs() <= 0)) giveBack(waitingFor_);
    }
  }

  void take(xcb_generic_event_t* event) {
    const uint8_t type = event->response_type & 0x7f;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return;
    auto* e = reinterpret_cast<xcb_key_press_event_t*>(event);
    if (type == XCB_KEY_PRESS && isCombination(e)) {
      // The press froze the keyboard. Taken whole before it thaws when the keys are kept.
      // Not while a piece of our own keys is on its way to another window: those would be kept.
      if (!holding_ && keeping_ && KeyboardTurns::beginKeeping()) {
        if (grabKeyboard(e->time, XCB_GRAB_MODE_ASYNC)) {
          holding_ = true;
          pressedAt_.start();
          shortcutKey_ = e->detail;
        } else {
          KeyboardTurns::endKeeping();
        }
      }
      xcb_allow_events(c_, XCB_ALLOW_ASYNC_KEYBOARD, e->time);
      xcb_flush(c_);
      pressed_(e->detail, uint16_t(e->state & 0xff));
      return;
    }
    if (!holding_) return;
    // The shortcut's own key let go is no key typed.
    if (type == XCB_KEY_RELEASE && e->detail == shortcutKey_) {
      shortcutKey_ = 0;
      return;
    }
    kept_.push_back(*e);
  }

  bool grabKeyboard(xcb_timestamp_t time, uint8_t keyboardMode) {
    xcb_grab_keyboard_reply_t* reply = xcb_grab_keyboard_reply(
        c_, xcb_grab_keyboard(c_, 0, root_, time, XCB_GRAB_MODE_ASYNC, keyboardMode), nullptr);
    const bool taken = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
    std::free(reply);
    return taken;
  }

  // Whether the keyboard's focus is the window or inside it.
  bool focusIsIn(xcb_window_t focus, xcb_window_t window) {
    for (int depth = 0; depth < 32 && focus > XCB_INPUT_FOCUS_POINTER_ROOT; ++depth) {
      if (focus == window) return true;
      xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, focus), nullptr);
      focus = tree && tree->parent != tree->root ? tree->parent : XCB_NONE;
      std::free(tree);
    }
    return false;
  }

  // Sends the kept keys to the window (0: the focus) and lets go of the keyboard, which stays
  // frozen meanwhile: keys typed from now on reach the window after the kept ones. A window told
  // it is active may not have the keyboard yet, or no longer: the window manager can move the
  // focus on before the news reaches it, and keys let go then would pass to the window behind
  // until the focus comes back. So the keys stay kept until the server's focus is that window,
  // or until the longest wait, when they go where the focus is.
  void giveBack(xcb_window_t window) {
    grabKeyboard(XCB_CURRENT_TIME, XCB_GRAB_MODE_SYNC);
    xcb_get_input_focus_reply_t* focus = xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr);
    // Whatever came before the freeze is in the queue now.
    while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
      take(event);
      std::free(event);
    }
    const xcb_window_t focused = focus ? focus->focus : XCB_NONE;
    std::free(focus);
    const bool focusIsAWindow = focused > XCB_INPUT_FOCUS_POINTER_ROOT;
    if (window && !focusIsIn(focused, window)) {
      if (remainingMs() > 0) {
        grabKeyboard(XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC);
        xcb_flush(c_);
        return;
      }
      // Past the longest wait the keys go where the keyboard is; to their own window when
      // no window has it.
      if (focusIsAWindow) window = XCB_NONE;
    }
    waitingFor_ = XCB_NONE;
    if (!window && focusIsAWindow) window = focused;
    if (window) {
      for (xcb_key_press_event_t e : kept_) {
        e.response_type &= 0x7f;
        e.event = window;
        e.child = XCB_NONE;
        e.same_screen = 1;
        xcb_send_event(c_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
      }
    }
    kept_.clear();
    shortcutKey_ = 0;
    xcb_ungrab_keyboard(c_, XCB_CURRENT_TIME);
    // A round trip: a piece of our own keys sent from now on finds the keyboard let go.
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    holding_ = false;
    KeyboardTurns::endKeeping();
  }

  std::function<void(xcb_keycode_t, uint16_t)> pressed_;
  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = XCB_NONE;
  int wake_ = -1;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> keeping_{true};
  std::atomic<bool> holding_{false};
  std::mutex lock_;
  Combinations combinations_;
  bool handOverAsked_ = false;
  xcb_window_t handOverTo_ = XCB_NONE;
  // The keeper's thread only.
  QElapsedTimer pressedAt_;
  xcb_keycode_t shortcutKey_ = 0;
  std::vector<xcb_key_press_event_t> kept_;
  // The window the kept keys are for, until the server's focus is on it.
  xcb_window_t waitingFor_ = XCB_NONE;
};

class X11HotKeys final : public GlobalHotKeys {
 public:
  X11HotKeys(X11Connection::Handle connection, QByteArray display)
      : owned_(std::move(connection.owned)), x_(connection.connection), display_(std::move(display)) {
    symbols_ = xcb_key_symbols_alloc(x_->connection());
    readModifierMapping();
    handlerToken_ = x_->addEventHandler([this](const xcb_generic_event_t* event) { handle(event); });
  }

  ~X11HotKeys() override {
    for (auto& [ref, grab] : grabs_) ungrab(grab);
    keeper_.reset();
    x_->flushAndDispatch();
    x_->removeEventHandler(handlerToken_);
    if (symbols_) xcb_key_symbols_free(symbols_);
  }

  Registration registerHotKey(uint32_t keyCode, uint32_t modifiers, uint32_t signature, uint32_t id) override {
    for (const auto& [ref, grab] : grabs_)
      if (grab.keyCode == keyCode && grab.modifiers == modifiers) return {hotKeyExistsErr, 0};
    Grab grab{keyCode, modifiers, signature, id, keycodesFor(keyCode), maskFor(modifiers)};
    if (grab.keycodes.empty()) return {kBadValue, 0};
    const int32_t status = tryGrab(grab);
    if (status != noErr) return {status, 0};
    const uint64_t ref = nextRef_++;
    grabs_.emplace(ref, std::move(grab));
    return {noErr, ref};
  }

  void unregisterHotKey(uint64_t ref) override {
    auto it = grabs_.find(ref);
    if (it == grabs_.end()) return;
    ungrab(it->second);
    const bool kept = it->second.kept;
    grabs_.erase(it);
    x_->sync();
    if (kept) tellKeeper();
  }

  void keepKeysAfter(uint32_t signature, uint32_t id) override {
    for (auto& [ref, grab] : grabs_) {
      if (grab.signature != signature || grab.id != id || grab.kept) continue;
      if (!keeper_) {
        std::weak_ptr<int> alive = alive_;
        keeper_ = std::make_unique<KeyKeeper>(display_, [this, alive](xcb_keycode_t code, uint16_t state) {
          MainThread::async([this, alive, code, state] {
            if (alive.lock()) pressKept(code, state);
          });
        });
      }
      if (!keeper_->valid()) return;
      // Moved to the keeper's connection: the shared one lets go first, or the keeper's grab
      // would find the combination taken.
      ungrab(grab);
      x_->sync();
      grab.kept = true;
      if (tryGrab(grab) != noErr) {
        grab.kept = false;
        tryGrab(grab);
      }
      tellKeeper();
      return;
    }
  }
  void setKeepingKeys(bool keeping) override {
    if (keeper_) keeper_->setKeeping(keeping);
  }
  void handOverKeys(uint64_t window) override {
    if (keeper_) keeper_->handOver(xcb_window_t(window));
  }
  bool keepsKeys() const override { return keeper_ && keeper_->keeps(); }

  std::optional<bool> heldByAnotherProgram(uint32_t keyCode, uint32_t modifiers) override {
    for (const auto& [ref, grab] : grabs_)
      if (grab.keyCode == keyCode && grab.modifiers == modifiers) return false;
    const auto keycodes = keycodesFor(keyCode);
    if (keycodes.empty()) return std::nullopt;
    Grab probe{keyCode, modifiers, 0, 0, keycodes, maskFor(modifiers)};
    const int32_t status = tryGrab(probe);
    if (status == hotKeyExistsErr) return true;
    if (status != noErr) return std::nullopt;
    ungrab(probe);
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
    // Grabbed by the key keeper, whose presses keep the keys typed after them.
    bool kept = false;
  };

  xcb_connection_t* connectionOf(const Grab& grab) const {
    return grab.kept && keeper_ ? keeper_->connection() : x_->connection();
  }
  xcb_window_t rootOf(const Grab& grab) const { return grab.kept && keeper_ ? keeper_->root() : x_->root(); }

  // A press the keeper answered, on the main thread: the kept registration it stands for.
  void pressKept(xcb_keycode_t code, uint16_t state) {
    const uint16_t mask = uint16_t(state & ~(XCB_MOD_MASK_LOCK | numLockMask_));
    for (const auto& [ref, grab] : grabs_) {
      if (!grab.kept || grab.mask != mask) continue;
      if (std::find(grab.keycodes.begin(), grab.keycodes.end(), code) == grab.keycodes.end()) continue;
      deliverPress(grab.signature, grab.id);
      return;
    }
  }

  void tellKeeper() {
    if (!keeper_) return;
    Combinations kept;
    for (const auto& [ref, grab] : grabs_)
      if (grab.kept)
        for (xcb_keycode_t code : grab.keycodes)
          for (uint16_t lock : lockVariants()) kept.insert({code, uint16_t(grab.mask | lock)});
    keeper_->setCombinations(std::move(kept));
  }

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

  // A kept registration freezes the keyboard at its press, until the keeper has taken it.
  static uint8_t keyboardModeOf(const Grab& grab) { return grab.kept ? XCB_GRAB_MODE_SYNC : XCB_GRAB_MODE_ASYNC; }

  int32_t tryGrab(const Grab& grab) {
    xcb_connection_t* c = connectionOf(grab);
    std::vector<xcb_void_cookie_t> cookies;
    for (xcb_keycode_t code : grab.keycodes)
      for (uint16_t lock : lockVariants())
        cookies.push_back(xcb_grab_key_checked(c, 1, rootOf(grab), uint16_t(grab.mask | lock), code,
                                               XCB_GRAB_MODE_ASYNC, keyboardModeOf(grab)));
    int32_t status = noErr;
    for (const xcb_void_cookie_t& cookie : cookies) {
      if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
        if (status == noErr) status = error->error_code == kBadAccess ? hotKeyExistsErr : int32_t(error->error_code);
        std::free(error);
      }
    }
    if (status != noErr) {
      ungrab(grab);
      x_->sync();
    }
    xcb_flush(c);
    x_->flushAndDispatch();
    return status;
  }

  void ungrab(const Grab& grab) {
    // Ungrabbing only ever releases this connection's own grabs, so a combination that failed
    // because another client holds it is left with that client.
    xcb_connection_t* c = connectionOf(grab);
    for (xcb_keycode_t code : grab.keycodes)
      for (uint16_t lock : lockVariants()) xcb_ungrab_key(c, code, rootOf(grab), uint16_t(grab.mask | lock));
    xcb_flush(c);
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
      if (grab.kept || grab.mask != state) continue;
      if (std::find(grab.keycodes.begin(), grab.keycodes.end(), e->detail) == grab.keycodes.end()) continue;
      deliverPress(grab.signature, grab.id);
      return;
    }
  }

  // Every key and modifier combination the grabs of one connection stand on, lock variants
  // included.
  Combinations heldCombinations(bool kept) const {
    Combinations held;
    for (const auto& [ref, grab] : grabs_)
      if (grab.kept == kept)
        for (xcb_keycode_t code : grab.keycodes)
          for (uint16_t lock : lockVariants()) held.insert({code, uint16_t(grab.mask | lock)});
    return held;
  }

  // The keyboard layout changed: look the keys up again and grab them where they now are. A
  // combination that stays where it was is never let go, and a new one is taken before an old one
  // goes: a press while the layout changes (a typing tool may change it around the keys it sends)
  // would otherwise fall through to the focused window.
  void remap(xcb_mapping_notify_event_t* event) {
    const Combinations before[2] = {heldCombinations(false), heldCombinations(true)};
    xcb_refresh_keyboard_mapping(symbols_, event);
    readModifierMapping();
    for (auto& [ref, grab] : grabs_) {
      grab.keycodes = keycodesFor(grab.keyCode);
      grab.mask = maskFor(grab.modifiers);
    }
    for (const bool kept : {false, true}) {
      if (kept && !keeper_) continue;
      const Combinations after = heldCombinations(kept);
      xcb_connection_t* c = kept ? keeper_->connection() : x_->connection();
      const xcb_window_t root = kept ? keeper_->root() : x_->root();
      const uint8_t keyboardMode = kept ? XCB_GRAB_MODE_SYNC : XCB_GRAB_MODE_ASYNC;
      for (const auto& [code, mask] : after)
        if (!before[kept].count({code, mask})) xcb_grab_key(c, 1, root, mask, code, XCB_GRAB_MODE_ASYNC, keyboardMode);
      for (const auto& [code, mask] : before[kept])
        if (!after.count({code, mask})) xcb_ungrab_key(c, code, root, mask);
      xcb_flush(c);
    }
    tellKeeper();
    x_->flushAndDispatch();
  }

  std::unique_ptr<X11Connection> owned_;
  X11Connection* x_;
  QByteArray display_;
  // Made at the first registration that keeps its keys.
  std::unique_ptr<KeyKeeper> keeper_;
  // Gone with the service: a press the keeper answered finds it gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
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
  return std::make_unique<X11HotKeys>(std::move(*handle), displayName);
}
