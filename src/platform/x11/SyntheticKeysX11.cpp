// Synthetic keys on X11: XTest events through our own xcb connection.
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <cstdlib>
#include <algorithm>
#include <set>
#include <vector>

#include "foundation/HotKeySpec.h"
#include "platform/x11/SyntheticKeys.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11KeyTable.h"

namespace {
constexpr xcb_keysym_t kReturn = 0xff0d, kTab = 0xff09;
// How often the keyboard is looked at while a held key is waited for.
constexpr int kHeldKeyPollMs = 5;
// How long after a wait gave up on a held key the keys that follow go without waiting for it.
constexpr qint64 kOutlastedMs = 1000;
// How long a borrowed spare key keeps its character, so that every client has looked the key up
// before it is taken back.
constexpr int kSpareKeyHoldMs = 250;
// How long after typing the borrowed keys are given back. A client reads the whole keyboard map
// again when it sees the change, which on a busy desktop can be a while after the keys were sent:
// taken back too early, the client would read the keys as empty and drop the characters.
constexpr int kSpareKeyRestoreMs = 3000;

xcb_keysym_t keysymOf(char32_t ucs) {
  if (ucs == U'\n' || ucs == U'\r') return kReturn;
  if (ucs == U'\t') return kTab;
  if ((ucs >= 0x20 && ucs <= 0x7e) || (ucs >= 0xa0 && ucs <= 0xff)) return ucs;
  return 0x01000000u | ucs;
}

class X11Keys final : public SyntheticKeys {
 public:
  X11Keys(X11Connection::Handle connection) : owned_(std::move(connection.owned)), x_(connection.connection) {
    symbols_ = xcb_key_symbols_alloc(x_->connection());
    const xcb_setup_t* setup = xcb_get_setup(x_->connection());
    minKeycode_ = setup->min_keycode;
    maxKeycode_ = setup->max_keycode;
    token_ = x_->addEventHandler([this](const xcb_generic_event_t* event) {
      if ((event->response_type & 0x7f) != XCB_MAPPING_NOTIFY) return;
      auto* e = const_cast<xcb_mapping_notify_event_t*>(reinterpret_cast<const xcb_mapping_notify_event_t*>(event));
      if (symbols_) xcb_refresh_keyboard_mapping(symbols_, e);
    });
  }

  ~X11Keys() override {
    restoreSpareKeys();
    x_->removeEventHandler(token_);
    if (symbols_) xcb_key_symbols_free(symbols_);
  }

  static bool hasXTest(xcb_connection_t* c) {
    xcb_test_get_version_reply_t* reply = xcb_test_get_version_reply(c, xcb_test_get_version(c, 2, 2), nullptr);
    const bool found = reply != nullptr;
    std::free(reply);
    return found;
  }

  bool available() const override { return x_->isValid(); }

  bool postKey(uint32_t keyCode, uint32_t modifiers) override {
    const uint32_t sym = X11KeyTable::keysym(keyCode);
    const xcb_keycode_t code = sym ? keycodeOf(sym).first : 0;
    if (!code) return false;
    std::vector<xcb_keycode_t> held;
    const std::pair<uint32_t, uint32_t> table[] = {{HotKeySpec::control, X11KeyTable::controlL},
                                                   {HotKeySpec::shift, X11KeyTable::shiftL},
                                                   {HotKeySpec::option, X11KeyTable::altL},
                                                   {HotKeySpec::command, X11KeyTable::superL}};
    for (const auto& [bit, modifierSym] : table) {
      if (!(modifiers & bit)) continue;
      const xcb_keycode_t m = keycodeOf(modifierSym).first;
      if (!m) return false;
      held.push_back(m);
    }
    for (xcb_keycode_t m : held) fake(XCB_KEY_PRESS, m);
    fake(XCB_KEY_PRESS, code);
    fake(XCB_KEY_RELEASE, code);
    for (auto it = held.rbegin(); it != held.rend(); ++it) fake(XCB_KEY_RELEASE, *it);
    x_->sync();
    return true;
  }

  bool postText(const QString& text) override {
    const xcb_keycode_t shift = keycodeOf(X11KeyTable::shiftL).first;
    for (const char32_t ucs : text.toUcs4()) {
      const xcb_keysym_t sym = keysymOf(ucs);
      auto [code, column] = keycodeOf(sym);
      if (!code) {
        code = borrowSpareKey(sym);
        column = 0;
      }
      if (!code || (column == 1 && !shift)) {
        x_->sync();
        return false;
      }
      if (column == 1) fake(XCB_KEY_PRESS, shift);
      fake(XCB_KEY_PRESS, code);
      fake(XCB_KEY_RELEASE, code);
      if (column == 1) fake(XCB_KEY_RELEASE, shift);
    }
    x_->sync();
    scheduleSpareRestore();
    return true;
  }

  void releaseHeldModifiers() override {
    xcb_connection_t* c = x_->connection();
    // A shortcut's key press started a grab of the whole keyboard for this program, which lasts
    // until that key comes up: text typed before then would come back to us instead of reaching
    // the window in front. The hot keys share this connection, so the grab is ours to end.
    xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
    xcb_query_keymap_reply_t* held = xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr);
    if (!held || !symbols_) {
      std::free(held);
      return;
    }
    // Shift, Control, Alt, Meta and Super on either side, and the third-level shift.
    static constexpr xcb_keysym_t kModifiers[] = {0xffe1, 0xffe2, 0xffe3, 0xffe4, 0xffe7, 0xffe8,
                                                  0xffe9, 0xffea, 0xffeb, 0xffec, 0xfe03};
    bool released = false;
    for (int code = minKeycode_; code <= maxKeycode_; ++code) {
      if (!(held->keys[code / 8] & (1u << (code % 8)))) continue;
      const xcb_keysym_t sym = xcb_key_symbols_get_keysym(symbols_, xcb_keycode_t(code), 0);
      if (std::find(std::begin(kModifiers), std::end(kModifiers), sym) == std::end(kModifiers)) continue;
      fake(XCB_KEY_RELEASE, xcb_keycode_t(code));
      released = true;
    }
    std::free(held);
    if (released) x_->sync();
  }

  bool waitForHeldKeys(int timeoutMs) override {
    QElapsedTimer waited;
    waited.start();
    const std::set<xcb_keycode_t> modifiers = modifierKeys();
    for (;;) {
      std::set<xcb_keycode_t> down = heldKeys(modifiers);
      // A key that outlasted a wait is not waited for again by the keys typed right after (the
      // rest of the same snippet); later typing waits for it afresh.
      if (!clock_.isValid()) clock_.start();
      if (clock_.elapsed() - outlastedAt_ > kOutlastedMs) outlasted_.clear();
      std::erase_if(outlasted_, [&](xcb_keycode_t code) { return !down.contains(code); });
      std::erase_if(down, [&](xcb_keycode_t code) { return outlasted_.contains(code); });
      if (down.empty()) return true;
      if (waited.elapsed() >= timeoutMs) {
        outlasted_.insert(down.begin(), down.end());
        outlastedAt_ = clock_.elapsed();
        return false;
      }
      QThread::msleep(kHeldKeyPollMs);
    }
  }

  bool claimOwnEvent(uint8_t keycode, bool press) override {
    return ledger_.claim(keycode, press, clock_.isValid() ? clock_.elapsed() : 0);
  }

 private:
  void fake(uint8_t type, xcb_keycode_t code) {
    xcb_test_fake_input(x_->connection(), type, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    if (!clock_.isValid()) clock_.start();
    ledger_.posted(code, type == XCB_KEY_PRESS, clock_.elapsed());
  }

  // The keys the server maps to a modifier (Shift, Lock, Control, Mod1 to Mod5).
  std::set<xcb_keycode_t> modifierKeys() {
    xcb_connection_t* c = x_->connection();
    std::set<xcb_keycode_t> out;
    xcb_get_modifier_mapping_reply_t* map = xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr);
    if (!map) return out;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(map);
    for (int i = 0, n = xcb_get_modifier_mapping_keycodes_length(map); i < n; ++i)
      if (codes[i]) out.insert(codes[i]);
    std::free(map);
    return out;
  }

  // The keys down now, modifiers left out.
  std::set<xcb_keycode_t> heldKeys(const std::set<xcb_keycode_t>& modifiers) {
    xcb_connection_t* c = x_->connection();
    std::set<xcb_keycode_t> out;
    xcb_query_keymap_reply_t* held = xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr);
    if (!held) return out;
    for (int code = minKeycode_; code <= maxKeycode_; ++code)
      if ((held->keys[code / 8] & (1u << (code % 8))) && !modifiers.contains(xcb_keycode_t(code)))
        out.insert(xcb_keycode_t(code));
    std::free(held);
    return out;
  }

  // The key code that gives the keysym, and whether Shift is needed (column 1).
  std::pair<xcb_keycode_t, int> keycodeOf(xcb_keysym_t sym) {
    if (!symbols_) return {0, 0};
    for (int column = 0; column < 2; ++column) {
      for (int code = minKeycode_; code <= maxKeycode_; ++code) {
        if (xcb_key_symbols_get_keysym(symbols_, xcb_keycode_t(code), column) == sym) return {xcb_keycode_t(code), column};
      }
    }
    return {0, 0};
  }

  // A key code with nothing on it, given the keysym for now.
  xcb_keycode_t borrowSpareKey(xcb_keysym_t sym) {
    xcb_connection_t* c = x_->connection();
    if (spares_.empty()) {
      for (int code = maxKeycode_; code >= minKeycode_ && spares_.size() < 8; --code) {
        bool empty = true;
        for (int column = 0; column < 4 && empty; ++column)
          empty = xcb_key_symbols_get_keysym(symbols_, xcb_keycode_t(code), column) == XCB_NO_SYMBOL;
        if (empty) spares_.push_back(xcb_keycode_t(code));
      }
      if (spares_.empty()) return 0;
    }
    if (nextSpare_ >= spares_.size()) {
      // Every spare key holds a character typed a moment ago: give the clients time to read them
      // before one is reused.
      x_->sync();
      QThread::msleep(kSpareKeyHoldMs);
      nextSpare_ = 0;
    }
    const xcb_keycode_t code = spares_[nextSpare_++];
    xcb_keysym_t syms[2] = {sym, sym};
    xcb_change_keyboard_mapping(c, 1, code, 2, syms);
    x_->sync();
    borrowed_ = true;
    lent_.insert(code);
    return code;
  }

  void scheduleSpareRestore() {
    if (!borrowed_) return;
    QTimer::singleShot(kSpareKeyRestoreMs, [alive = std::weak_ptr<int>(alive_), this] {
      if (!alive.expired()) restoreSpareKeys();
    });
  }

  void restoreSpareKeys() {
    if (!borrowed_) return;
    borrowed_ = false;
    nextSpare_ = 0;
    xcb_keysym_t none[2] = {XCB_NO_SYMBOL, XCB_NO_SYMBOL};
    for (const xcb_keycode_t code : lent_) xcb_change_keyboard_mapping(x_->connection(), 1, code, 2, none);
    lent_.clear();
    x_->flushAndDispatch();
  }

  std::unique_ptr<X11Connection> owned_;
  X11Connection* x_;
  xcb_key_symbols_t* symbols_ = nullptr;
  int minKeycode_ = 8, maxKeycode_ = 255;
  int token_ = 0;
  std::vector<xcb_keycode_t> spares_;
  size_t nextSpare_ = 0;
  bool borrowed_ = false;
  std::set<xcb_keycode_t> lent_;
  OwnKeyLedger ledger_;
  std::set<xcb_keycode_t> outlasted_;
  qint64 outlastedAt_ = 0;
  QElapsedTimer clock_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
}  // namespace

std::unique_ptr<SyntheticKeys> SyntheticKeys::makeX11(const QByteArray& displayName) {
  std::optional<X11Connection::Handle> handle = X11Connection::open(displayName);
  if (!handle || !X11Keys::hasXTest(handle->connection->connection())) return nullptr;
  return std::make_unique<X11Keys>(std::move(*handle));
}
