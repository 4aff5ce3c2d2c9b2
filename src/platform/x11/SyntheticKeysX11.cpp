// Synthetic keys on X11: XTest events on a connection of the delivery's own, sent from the
// delivery's own thread, a piece at a time while the server is held for us alone.
#include <xcb/res.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>
// The XKB protocol header names a field `explicit`, a word C++ keeps for itself.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>
#include <sys/uio.h>

#include <QFile>
#include <QHash>
#include <QSet>
#include <QThread>
#include <QTextBoundaryFinder>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/BrevaneLog.h"
#include "foundation/HotKeySpec.h"
#include "foundation/MainThread.h"
#include "foundation/PrivateStore.h"
#include "foundation/SerialQueue.h"
#include "platform/x11/KeyboardMaps.h"
#include "platform/x11/KeyboardTurns.h"
#include "platform/x11/KeyboardWatch.h"
#include "platform/x11/SyntheticKeys.h"
#include "platform/x11/X11KeyTable.h"

namespace {
constexpr xcb_keysym_t kReturn = 0xff0d, kTab = 0xff09, kBackSpace = 0xff08, kEscape = 0xff1b;
constexpr xcb_keysym_t kShiftL = 0xffe1, kLevel3 = 0xfe03;
constexpr xcb_keysym_t kCapsLock = 0xffe5, kShiftLock = 0xffe6, kNumLock = 0xff7f;
// Keys sent in one piece; between pieces the focus and the user's typing are looked at again and
// the server serves everyone else.
constexpr size_t kPieceActions = 48;
// The spare keys one round of loans may use (two characters each): the longest runs of
// neighbouring key codes that hold at least this many.
constexpr size_t kRoundKeys = 100;
// How long the delivery waits for its marker to come back through the watch.
constexpr int kMarkerWaitMs = 500;
// How long a borrowed key keeps its character at most while the application has not read the
// new keyboard map: an application that never reads it cannot type the character anyway.
constexpr int kMapReadWaitMs = 2000;
// How long after the last key sent with a lent character that key keeps it. A toolkit notes a
// changed map when it reads the change off its connection and reads the map again at its next
// key, so a key still in its queue when the next change is read off the connection comes out as
// the new character or as nothing; the application's read of the map does not say that every
// key sent with the old one has been looked up.
// The time grows with the keys sent since the last change: a terminal may draw each character
// it is given before it looks up the next key.
constexpr auto kLentKeySettle = std::chrono::milliseconds(150);
constexpr auto kLentKeySettlePerKey = std::chrono::milliseconds(10);
// How long the first piece waits for the process's window to take the keyboard (a panel of ours
// closing hands it back a moment later).
constexpr int kFocusWaitMs = 500;
constexpr int kFocusPollMs = 10;
constexpr int kReadyWaitMs = 1000;
// How long a piece waits for the keys kept after the main shortcut to be given back (they are kept
// two seconds at most).
constexpr int kKeptKeysWaitMs = 3000;

struct KeyPress {
  xcb_keycode_t code = 0;
  std::vector<xcb_keycode_t> held;  // modifier keys held around it
};

// A spare key and the characters it is given, the second on the shifted level (none: the first).
struct Loan {
  xcb_keycode_t code = 0;
  xcb_keysym_t first = XCB_NO_SYMBOL;
  xcb_keysym_t second = XCB_NO_SYMBOL;
};

struct KeyState {
  uint32_t group = 0;
  uint32_t locked = 0;  // Caps Lock, Num Lock as the server has them
  uint32_t held = 0;    // modifiers a key we could not let go of still holds
};

// The keysyms of media and launch keys (XF86AudioMute, XF86Mail, ...): no text is typed with them.
bool isVendorKey(xkb_keysym_t sym) { return sym >= 0x1008ff00 && sym <= 0x1008ffff; }

// The keyboard map the server has now, as the delivery types with it.
class KeyMap {
 public:
  ~KeyMap() { clear(); }

  bool load(xkb_context* context, xcb_connection_t* c) {
    const int32_t device = xkb_x11_get_core_keyboard_device_id(c);
    if (device < 0) return false;
    xkb_keymap* keymap = xkb_x11_keymap_new_from_device(context, c, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) return false;
    clear();
    keymap_ = keymap;
    probe_ = xkb_state_new(keymap_);
    index();
    return probe_ != nullptr;
  }

  bool loaded() const { return keymap_ != nullptr; }

  // The key, and the modifier keys to hold around it, that give the keysym in this state; nothing
  // when no key of the map does.
  std::optional<KeyPress> find(xcb_keysym_t sym, const KeyState& state, const std::set<xcb_keycode_t>& unusable) const {
    const auto found = keys_.constFind(sym);
    if (found == keys_.cend()) return std::nullopt;
    for (const xcb_keycode_t code : *found) {
      if (unusable.contains(code)) continue;
      for (const Combination& combination : combinations_) {
        if (std::any_of(combination.keys.cbegin(), combination.keys.cend(),
                        [&](xcb_keycode_t k) { return unusable.contains(k); }))
          continue;
        xkb_state_update_mask(probe_, combination.mask | state.held, 0, state.locked, 0, 0, state.group);
        if (xkb_state_key_get_one_sym(probe_, code) == sym) return KeyPress{code, combination.keys};
      }
    }
    return std::nullopt;
  }

  // The key that gives the keysym without modifiers in any layout (Backspace, the modifier keys).
  xcb_keycode_t plainKey(xcb_keysym_t sym) const {
    const auto found = keys_.constFind(sym);
    return found == keys_.cend() || found->empty() ? 0 : found->front();
  }

  // Key codes free to lend a character, the last first: those that give nothing in any layout or
  // level, and those that give only the vendor keysyms of media and launch keys (volume, mail,
  // browser...), which nobody types, which the delivery borrows for a moment and gives back as
  // they were. A keyboard has a few dozen of those and a score of empty ones: with them one round of
  // loans holds a couple of hundred characters, where each further round has to wait for the
  // application to read the map. Neighbouring codes go together, the longest run of them last,
  // and only the longest runs that together hold `kRoundKeys` are lent: a round of loans changes
  // the map once for each run it touches, every client of the display reads the map again at
  // each change and a window manager takes its shortcuts again, which took it seconds for the
  // score of runs a keyboard's spare keys stand in.
  // `lent`: the keys lent now, which stand in the runs as they did before they were lent, so
  // that every round of a delivery lends in the same runs.
  std::vector<xcb_keycode_t> spareKeys(const std::set<xcb_keycode_t>& lent = {}) const {
    std::vector<xcb_keycode_t> all = borrowable_;
    all.insert(all.end(), empty_.cbegin(), empty_.cend());
    all.insert(all.end(), lent.cbegin(), lent.cend());
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    std::vector<std::vector<xcb_keycode_t>> runs;
    for (const xcb_keycode_t code : all) {
      if (runs.empty() || runs.back().back() + 1 != code) runs.emplace_back();
      runs.back().push_back(code);
    }
    std::stable_sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.size() < b.size(); });
    size_t taken = 0, from = runs.size();
    while (from > 0 && taken < kRoundKeys) taken += runs[--from].size();
    std::vector<xcb_keycode_t> out;
    out.reserve(taken);
    for (size_t i = from; i < runs.size(); ++i)
      for (const xcb_keycode_t code : runs[i])
        if (!lent.contains(code)) out.push_back(code);
    return out;
  }
  const std::vector<xcb_keycode_t>& borrowableKeys() const { return borrowable_; }
  void refuseBorrowing(const std::set<xcb_keycode_t>& keys) {
    std::erase_if(borrowable_, [&](xcb_keycode_t code) { return keys.contains(code); });
  }
  QSet<uint32_t> keysyms() const {
    QSet<uint32_t> out;
    for (auto it = keys_.cbegin(); it != keys_.cend(); ++it) out.insert(it.key());
    return out;
  }

 private:
  struct Combination {
    uint32_t mask = 0;
    std::vector<xcb_keycode_t> keys;
  };

  void clear() {
    if (probe_) xkb_state_unref(probe_);
    if (keymap_) xkb_keymap_unref(keymap_);
    probe_ = nullptr;
    keymap_ = nullptr;
    keys_.clear();
    empty_.clear();
    borrowable_.clear();
    combinations_.clear();
  }

  void index() {
    const xkb_keycode_t first = xkb_keymap_min_keycode(keymap_), last = xkb_keymap_max_keycode(keymap_);
    for (xkb_keycode_t code = first; code <= last && code <= 255; ++code) {
      bool any = false, vendorOnly = true;
      const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap_, code);
      for (xkb_layout_index_t layout = 0; layout < layouts; ++layout) {
        const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap_, code, layout);
        for (xkb_level_index_t level = 0; level < levels; ++level) {
          const xkb_keysym_t* syms = nullptr;
          const int count = xkb_keymap_key_get_syms_by_level(keymap_, code, layout, level, &syms);
          for (int i = 0; i < count; ++i) {
            auto& list = keys_[syms[i]];
            if (std::find(list.begin(), list.end(), xcb_keycode_t(code)) == list.end()) {
              // The key that gives it at the first level of the first layout goes first.
              if (layout == 0 && level == 0) list.insert(list.begin(), xcb_keycode_t(code));
              else list.push_back(xcb_keycode_t(code));
            }
            any = true;
            vendorOnly = vendorOnly && isVendorKey(syms[i]);
          }
        }
      }
      if (!any && code >= 8) empty_.push_back(xcb_keycode_t(code));
      else if (any && vendorOnly && code >= 8 && maskOf(xcb_keycode_t(code)) == 0) borrowable_.push_back(xcb_keycode_t(code));
    }
    // The modifier keys a level can need, and the modifiers each sets when held.
    combinations_.push_back({});
    const xcb_keycode_t shift = plainKey(kShiftL), level3 = plainKey(kLevel3);
    const uint32_t shiftMask = maskOf(shift), level3Mask = maskOf(level3);
    if (shift && shiftMask) combinations_.push_back({shiftMask, {shift}});
    if (level3 && level3Mask) combinations_.push_back({level3Mask, {level3}});
    if (shift && shiftMask && level3 && level3Mask) combinations_.push_back({shiftMask | level3Mask, {shift, level3}});
  }

  uint32_t maskOf(xcb_keycode_t key) const {
    if (!key) return 0;
    xkb_state* state = xkb_state_new(keymap_);
    xkb_state_update_key(state, key, XKB_KEY_DOWN);
    const uint32_t mask = xkb_state_serialize_mods(state, XKB_STATE_MODS_DEPRESSED);
    xkb_state_unref(state);
    return mask;
  }

  xkb_keymap* keymap_ = nullptr;
  xkb_state* probe_ = nullptr;
  QHash<xcb_keysym_t, std::vector<xcb_keycode_t>> keys_;
  std::vector<xcb_keycode_t> empty_;
  std::vector<xcb_keycode_t> borrowable_;
  std::vector<Combination> combinations_;
};

xcb_keysym_t keysymOf(char32_t ucs) {
  if (ucs == U'\n') return kReturn;
  if (ucs == U'\t') return kTab;
  return xkb_utf32_to_keysym(ucs);
}

// One thing a delivery sends: a character of a text step, or a press of a key step.
struct Action {
  char32_t character = 0;  // a character, or 0 for a key
  uint32_t keyCode = 0;
  uint32_t modifiers = 0;
  int step = 0;            // the step it belongs to
  qsizetype textEnd = 0;   // for a character: where it ends in its step's text (UTF-16 units)
};

std::vector<Action> actionsOf(const QList<SyntheticKeys::Step>& steps) {
  std::vector<Action> out;
  for (int s = 0; s < steps.size(); ++s) {
    const SyntheticKeys::Step& step = steps[s];
    if (step.kind == SyntheticKeys::Step::Kind::key) {
      for (qint64 i = 0; i < step.count; ++i) out.push_back({0, step.keyCode, step.modifiers, s, 0});
      continue;
    }
    const QString text = SyntheticKeys::typeable(step.text);
    for (qsizetype i = 0; i < text.size();) {
      char32_t ucs = text[i].unicode();
      qsizetype next = i + 1;
      if (text[i].isHighSurrogate() && next < text.size() && text[next].isLowSurrogate()) {
        ucs = QChar::surrogateToUcs4(text[i], text[next]);
        ++next;
      }
      out.push_back({ucs, 0, 0, s, next});
      i = next;
    }
  }
  return out;
}

// What the user typed after a point, as text to give again: the characters typed, less those
// erased again with Backspace. Nothing when a key did more than type (Return, an arrow, a
// shortcut), erased what came before, or the focus moved: that cannot be given again.
struct Kept {
  qsizetype count = 0;  // characters now in the window
  QString text;
  bool escape = false;
};

std::optional<Kept> keptOf(const QList<KeyboardWatch::Handled>& handled) {
  Kept kept;
  QList<QString> characters;
  for (const KeyboardWatch::Handled& h : handled) {
    if (h.own) continue;
    if (h.focusChange) return std::nullopt;
    if (!h.press) continue;
    if (h.keysym == kEscape) kept.escape = true;
    const bool modifierKey = (h.keysym >= 0xffe1 && h.keysym <= 0xffee) || (h.keysym >= 0xfe01 && h.keysym <= 0xfe0f) ||
                             h.keysym == 0xff7e || h.keysym == 0xff7f;
    if (modifierKey) continue;
    if (h.control || h.super) return std::nullopt;
    if (h.keysym == kBackSpace) {
      if (characters.isEmpty()) return std::nullopt;
      characters.removeLast();
      continue;
    }
    const bool printable = !h.text.isEmpty() && h.text[0].unicode() >= 0x20 && h.text[0].unicode() != 0x7f;
    if (!printable) return std::nullopt;
    characters << h.text;
  }
  kept.count = characters.size();
  kept.text = characters.join(QString());
  return kept;
}

// The delivery's own connection and what it knows of the keyboard; used on its thread alone.
class Courier {
 public:
  explicit Courier(QByteArray display) : display_(std::move(display)) {}
  ~Courier() { disconnect(); }

  bool connect() {
    if (c_ && !xcb_connection_has_error(c_)) return true;
    disconnect();
    c_ = xcb_connect(display_.isEmpty() ? nullptr : display_.constData(), nullptr);
    if (xcb_connection_has_error(c_)) return false;
    if (!KeyboardMaps::follow(c_)) return false;
    context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    pidAtom_ = atom("_NET_WM_PID");
    return context_ && loadMap();
  }

  bool hasXTest() {
    xcb_test_get_version_reply_t* reply = xcb_test_get_version_reply(c_, xcb_test_get_version(c_, 2, 2), nullptr);
    const bool found = reply != nullptr;
    std::free(reply);
    return found;
  }

  // Reads the map again when the server said it changed (a new layout, a key given a character).
  void followMap() {
    bool changed = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
      changed = changed || KeyboardMaps::changed(c_, event);
      std::free(event);
    }
    if (changed) loadMap();
  }

  // Reads the map again after a change of our own, whose events may not have come in yet.
  void reloadMap() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) std::free(event);
    loadMap();
  }

  // A media key the desktop has taken as a shortcut (volume, play) would hand a character sent with
  // it to the desktop rather than to the window: only the keys nobody grabs are borrowed. A grab of
  // our own on the root window, with any modifiers, is refused when another client holds one there.
  bool loadMap() {
    if (!map_.load(context_, c_)) return false;
    refuseGrabbedKeys();
    return true;
  }

  // Also before every delivery: a shortcut may have been taken since the map was read.
  void refuseGrabbedKeys() {
    std::vector<std::pair<xcb_keycode_t, xcb_void_cookie_t>> tries;
    for (const xcb_keycode_t code : map_.borrowableKeys())
      tries.emplace_back(code, xcb_grab_key_checked(c_, 0, root_, XCB_MOD_MASK_ANY, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    std::set<xcb_keycode_t> taken;
    for (const auto& [code, cookie] : tries) {
      if (xcb_generic_error_t* error = xcb_request_check(c_, cookie)) {
        taken.insert(code);
        std::free(error);
      } else {
        xcb_ungrab_key(c_, code, root_, XCB_MOD_MASK_ANY);
      }
    }
    map_.refuseBorrowing(taken);
    xcb_flush(c_);
  }

  const KeyMap& map() const { return map_; }
  xcb_connection_t* connection() const { return c_; }

  void grab() { xcb_grab_server(c_); }
  void ungrab() {
    xcb_ungrab_server(c_);
    xcb_flush(c_);
  }
  // A round trip: every request sent so far has been handled.
  void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

  xcb_window_t focus() {
    xcb_get_input_focus_reply_t* reply = xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr);
    const xcb_window_t window = reply ? reply->focus : XCB_NONE;
    std::free(reply);
    return window;
  }

  // The process that owns the window: as it or a window around it says, else as the server knows
  // its client.
  qint64 processOf(xcb_window_t window) {
    for (xcb_window_t w = window; w && w != root_;) {
      if (const qint64 pid = pidProperty(w)) return pid;
      xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, w), nullptr);
      const xcb_window_t parent = tree ? tree->parent : XCB_NONE;
      std::free(tree);
      w = parent;
    }
    return clientPid(window);
  }

  void marker(KeyboardWatch::MarkerKind kind, uint32_t number) {
    uint8_t header[4] = {127, 0, 0, 0};
    const uint32_t words[3] = {KeyboardWatch::kMarkerMagic, uint32_t(kind), number};
    struct iovec parts[4];
    parts[2].iov_base = header;
    parts[2].iov_len = sizeof header;
    parts[3].iov_base = const_cast<uint32_t*>(words);
    parts[3].iov_len = sizeof words;
    xcb_protocol_request_t request{};
    request.count = 2;
    request.opcode = 127;
    request.isvoid = 1;
    xcb_send_request(c_, 0, parts + 2, &request);
  }

  void fake(uint8_t type, xcb_keycode_t code) {
    xcb_test_fake_input(c_, type, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  }

  // The keys the server maps to a modifier (Shift, Lock, Control, Mod1 to Mod5).
  std::set<xcb_keycode_t> modifierKeys() {
    std::set<xcb_keycode_t> out;
    xcb_get_modifier_mapping_reply_t* map = xcb_get_modifier_mapping_reply(c_, xcb_get_modifier_mapping(c_), nullptr);
    if (!map) return out;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(map);
    for (int i = 0, n = xcb_get_modifier_mapping_keycodes_length(map); i < n; ++i)
      if (codes[i]) out.insert(codes[i]);
    std::free(map);
    return out;
  }

  std::set<xcb_keycode_t> heldKeys() {
    std::set<xcb_keycode_t> out;
    xcb_query_keymap_reply_t* held = xcb_query_keymap_reply(c_, xcb_query_keymap(c_), nullptr);
    if (!held) return out;
    for (int code = 8; code < 256; ++code)
      if (held->keys[code / 8] & (1u << (code % 8))) out.insert(xcb_keycode_t(code));
    std::free(held);
    return out;
  }

  KeyState state() {
    KeyState s;
    xcb_xkb_get_state_reply_t* reply = xcb_xkb_get_state_reply(c_, xcb_xkb_get_state(c_, XCB_XKB_ID_USE_CORE_KBD), nullptr);
    if (!reply) return s;
    s.group = reply->group;
    s.locked = reply->lockedMods;
    s.held = reply->baseMods;
    std::free(reply);
    return s;
  }

  // Gives spare keys their characters, one on each level: the delivery holds Shift for the
  // second as it does for any shifted character, having let go of what the user held. A loan of
  // no character gives the key back: empty, or as it was before it was first borrowed.
  // The loans go in as few changes of the map as they can: every client of the display reads the
  // map again (and a window manager takes its shortcuts again) at each change, so a change per
  // key, a hundred keys lent and given back, kept the desktop busy for a second and more after a
  // delivery. One change covers a run of key codes, the keys between two loans written as they
  // are. Only a key that gives media symbols or nothing comes back unchanged from that (a key of
  // several levels or groups would come back simpler), so any other key ends a run. Call it with
  // the server held, so that the keys between are written as they are.
  void lend(const std::vector<Loan>& loans) {
    if (loans.empty()) return;
    const auto [low, high] = std::minmax_element(loans.cbegin(), loans.cend(),
                                                 [](const Loan& a, const Loan& b) { return a.code < b.code; });
    const xcb_keycode_t first = low->code;
    const int count = high->code - first + 1;
    xcb_get_keyboard_mapping_reply_t* reply =
        xcb_get_keyboard_mapping_reply(c_, xcb_get_keyboard_mapping(c_, first, uint8_t(count)), nullptr);
    if (!reply) return;
    const int width = std::max<int>(1, reply->keysyms_per_keycode);
    const xcb_keysym_t* current = xcb_get_keyboard_mapping_keysyms(reply);
    auto rows = std::vector<std::vector<xcb_keysym_t>>(size_t(count));
    if (xcb_get_keyboard_mapping_keysyms_length(reply) >= count * width)
      for (int i = 0; i < count; ++i) rows[size_t(i)].assign(current + i * width, current + (i + 1) * width);
    std::free(reply);
    // A key not read is not written.
    const auto plain = [](const std::vector<xcb_keysym_t>& row) {
      return !row.empty() &&
             std::all_of(row.cbegin(), row.cend(), [](xcb_keysym_t sym) { return sym == XCB_NO_SYMBOL || isVendorKey(sym); });
    };
    std::vector<bool> loaned(size_t(count), false), rewritable(size_t(count), false);
    for (int i = 0; i < count; ++i) rewritable[size_t(i)] = plain(rows[size_t(i)]);
    for (const Loan& loan : loans) {
      loaned[size_t(loan.code - first)] = true;
      std::vector<xcb_keysym_t>& row = rows[size_t(loan.code - first)];
      if (!loan.first) {
        lentNow_.erase(loan.code);
        const auto was = borrowed_.find(loan.code);
        if (was == borrowed_.end()) {
          row = {XCB_NO_SYMBOL, XCB_NO_SYMBOL};
        } else {
          row = was->second;
          borrowed_.erase(was);
          borrowedChanged_ = true;
        }
        continue;
      }
      // What a key gave before it was first lent; one lent again gives a character of ours.
      if (lentNow_.insert(loan.code).second &&
          std::any_of(row.cbegin(), row.cend(), [](xcb_keysym_t sym) { return sym != XCB_NO_SYMBOL; })) {
        borrowed_[loan.code] = row;
        borrowedChanged_ = true;
      }
      row = {loan.first, loan.second ? loan.second : loan.first};
    }
    // Runs: from a loan to the last loan reached through loans and keys that may be rewritten.
    for (int i = 0; i < count;) {
      if (!loaned[size_t(i)]) {
        ++i;
        continue;
      }
      int end = i, j = i + 1;
      while (j < count && (loaned[size_t(j)] || rewritable[size_t(j)])) {
        if (loaned[size_t(j)]) end = j;
        ++j;
      }
      size_t per = 1;
      for (int k = i; k <= end; ++k) per = std::max(per, rows[size_t(k)].size());
      std::vector<xcb_keysym_t> run;
      run.reserve(size_t(end - i + 1) * per);
      for (int k = i; k <= end; ++k) {
        std::vector<xcb_keysym_t> row = rows[size_t(k)];
        row.resize(per, XCB_NO_SYMBOL);
        run.insert(run.end(), row.cbegin(), row.cend());
      }
      xcb_change_keyboard_mapping(c_, uint8_t(end - i + 1), xcb_keycode_t(first + i), uint8_t(per), run.data());
      i = end + 1;
    }
  }

 private:
  xcb_atom_t atom(const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return a;
  }

  qint64 pidProperty(xcb_window_t window) {
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c_, xcb_get_property(c_, 0, window, pidAtom_, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    qint64 pid = 0;
    if (reply && xcb_get_property_value_length(reply) >= 4) pid = *static_cast<const uint32_t*>(xcb_get_property_value(reply));
    std::free(reply);
    return pid;
  }

  qint64 clientPid(xcb_window_t window) {
    const xcb_query_extension_reply_t* res = xcb_get_extension_data(c_, &xcb_res_id);
    if (!res || !res->present) return 0;
    xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    xcb_res_query_client_ids_reply_t* reply =
        xcb_res_query_client_ids_reply(c_, xcb_res_query_client_ids(c_, 1, &spec), nullptr);
    qint64 pid = 0;
    if (reply) {
      for (auto it = xcb_res_query_client_ids_ids_iterator(reply); it.rem; xcb_res_client_id_value_next(&it)) {
        if (it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID && xcb_res_client_id_value_value_length(it.data) > 0)
          pid = *xcb_res_client_id_value_value(it.data);
      }
    }
    std::free(reply);
    return pid;
  }

  void disconnect() {
    if (c_) xcb_disconnect(c_);
    c_ = nullptr;
    if (context_) xkb_context_unref(context_);
    context_ = nullptr;
  }

  QByteArray displayName() const { return display_.isEmpty() ? qgetenv("DISPLAY") : display_; }

 public:
  // Gives the keys back as they were before they were lent, in as few changes of the map as it can.
  void giveBack(const std::set<xcb_keycode_t>& codes) {
    std::vector<Loan> back;
    for (const xcb_keycode_t code : codes) back.push_back({code});
    grab();
    lend(back);
    ungrab();
    sync();
  }

  // The keys borrowed now, as they were, written down while any is lent (after the server is let go:
  // never while it waits for us): a run that ends before it gives them back leaves them for the next
  // to give back.
  void keepBorrowed() {
    if (!std::exchange(borrowedChanged_, false)) return;
    if (borrowed_.empty()) {
      QFile::remove(SyntheticKeys::lentKeysRecord());
      return;
    }
    QByteArray text = displayName() + '\n';
    for (const auto& [code, syms] : borrowed_) {
      text += QByteArray::number(code);
      for (const xcb_keysym_t sym : syms) text += ' ' + QByteArray::number(sym);
      text += '\n';
    }
    PrivateStore::write(text, SyntheticKeys::lentKeysRecord());
  }

  // Gives back the keys an earlier run left borrowed on this display: those that still give no
  // media or launch keysym (the layout set again since gives them back itself).
  void giveBackLeftBorrowed() {
    QFile file(SyntheticKeys::lentKeysRecord());
    if (!file.open(QIODevice::ReadOnly)) return;
    const QList<QByteArray> lines = file.readAll().split('\n');
    file.close();
    if (lines.value(0) != displayName()) return;
    std::set<xcb_keycode_t> back;
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const QList<QByteArray> fields = lines[i].split(' ');
      bool ok = false;
      const uint code = fields.value(0).toUInt(&ok);
      if (!ok || code < 8 || code > 255 || fields.size() < 2 || fields.size() > 256) continue;
      std::vector<xcb_keysym_t> was;
      for (qsizetype f = 1; f < fields.size(); ++f) was.push_back(xcb_keysym_t(fields[f].toUInt()));
      const std::vector<xcb_keysym_t> now = coreSyms(xcb_keycode_t(code));
      if (std::any_of(now.cbegin(), now.cend(), [](xcb_keysym_t sym) { return isVendorKey(sym); })) continue;
      // As if this run had lent it: giving it back restores what the record says it was.
      borrowed_[xcb_keycode_t(code)] = std::move(was);
      lentNow_.insert(xcb_keycode_t(code));
      back.insert(xcb_keycode_t(code));
    }
    QFile::remove(SyntheticKeys::lentKeysRecord());
    giveBack(back);
    borrowedChanged_ = false;
    if (!back.empty())
      BrevaneLog::trace(QStringLiteral("key delivery: %1 keys left borrowed by an earlier run given back").arg(back.size()));
    reloadMap();
  }

 private:
  // The key's symbols in the core map, as many as the server keeps for each key.
  std::vector<xcb_keysym_t> coreSyms(xcb_keycode_t code) {
    xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(c_, xcb_get_keyboard_mapping(c_, code, 1), nullptr);
    std::vector<xcb_keysym_t> out;
    if (reply) {
      const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
      out.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(reply));
    }
    std::free(reply);
    return out;
  }

  QByteArray display_;
  xcb_connection_t* c_ = nullptr;
  xkb_context* context_ = nullptr;
  KeyMap map_;
  bool borrowedChanged_ = false;
  std::set<xcb_keycode_t> lentNow_;                              // keys lent and not given back
  std::map<xcb_keycode_t, std::vector<xcb_keysym_t>> borrowed_;  // those that gave something, as they were
  xcb_window_t root_ = 0;
  xcb_atom_t pidAtom_ = XCB_NONE;
};
}  // namespace


namespace {
const QString kNoEvent = QStringLiteral("could not create a keyboard event");

// One delivery as it goes, on the delivery's thread.
struct Session {
  const SyntheticKeys::Delivery& delivery;
  KeyboardWatch& watch;
  bool watching = false;
  std::vector<Action> actions{};
  size_t position = 0;
  xcb_window_t window = 0;  // the window the first piece went to
  quint64 seen = 0;         // the newest of the user's keys already looked at
  bool first = true;
  qsizetype erase = 0;      // the user's characters to erase at the start of the next piece
  QString kept{};           // the user's characters to give again at the end
  std::vector<qsizetype> sentEnd{};  // per text step, how much of its text went
};

class X11Keys final : public SyntheticKeys {
 public:
  explicit X11Keys(QByteArray display) : courier_(std::move(display)), queue_(QStringLiteral("brevane.keys")) {}
  // Keys still lent go back as they were, at once: a media key borrowed must not outlive us.
  ~X11Keys() override {
    queue_.sync([this] {
      if (lent_.empty() || !courier_.connect()) return;
      courier_.giveBack(lentKeys());
      lent_.clear();
      courier_.keepBorrowed();
    });
  }

  // Connects on the delivery's thread; false without XTest.
  bool setUp() {
    bool ok = false;
    queue_.sync([&] {
      ok = courier_.connect() && courier_.hasXTest();
      if (ok) courier_.giveBackLeftBorrowed();
      if (ok) publish();
    });
    return ok;
  }

  bool available() const override { return true; }

  void deliver(Delivery delivery, std::function<void(const Outcome&)> done) override {
    const quint64 generation = generation_.load();
    KeyboardWatch* watch = &KeyboardWatch::shared();
    queue_.async([this, delivery = std::move(delivery), done = std::move(done), generation, watch] {
      const Outcome outcome = generation != generation_.load() ? Outcome{Outcome::Kind::stopped, 0, {}}
                                                                : run(delivery, generation, *watch);
      MainThread::async([done, outcome] { done(outcome); });
      if (!lent_.empty()) queue_.asyncAfter(std::chrono::milliseconds(100), [this, watch] { giveBack(*watch); });
    });
  }

  void stopAll() override { ++generation_; }

  int missingCharacters(const QString& text) override {
    std::lock_guard lock(published_);
    QSet<uint32_t> missing;
    for (const char32_t ucs : typeable(text).toUcs4()) {
      const uint32_t sym = keysymOf(ucs);
      if (!keysyms_.contains(sym)) missing.insert(sym);
    }
    return int(missing.size());
  }

  int spareKeys() override {
    std::lock_guard lock(published_);
    return spares_;
  }

 private:
  // What the main thread may ask of the map: which keysyms it has, how many keys are free.
  void publish() {
    std::lock_guard lock(published_);
    keysyms_ = courier_.map().keysyms();
    spares_ = int(2 * spareKeyCount());
  }

  Outcome run(const Delivery& delivery, quint64 generation, KeyboardWatch& watch) {
    if (!courier_.connect()) return {Outcome::Kind::failed, 0, kNoEvent};
    courier_.followMap();
    courier_.refuseGrabbedKeys();
    Session s{delivery, watch};
    s.actions = actionsOf(delivery.steps);
    s.sentEnd.assign(delivery.steps.size(), 0);
    s.watching = watch.hold();
    s.seen = delivery.keepKeysAfter.value_or(s.watching ? watch.newestIndex() : 0);
    const Outcome outcome = pieces(s, generation);
    if (s.watching) watch.release();
    publish();
    return outcome;
  }

  Outcome pieces(Session& s, quint64 generation) {
    for (;;) {
      if (generation != generation_.load()) return ended(s, Outcome::Kind::stopped, QStringLiteral("stopped"));
      if (s.position == s.actions.size()) {
        if (s.kept.isEmpty()) break;
        // The user's own characters, typed again where they meant them.
        const QString kept = s.kept;
        s.kept.clear();
        for (const char32_t ucs : kept.toUcs4()) s.actions.push_back({ucs, 0, 0, -1, 0});
      }
      const std::optional<size_t> end = lendFor(s);
      if (!end) return ended(s, Outcome::Kind::failed, QStringLiteral("no spare key was left for a character"));
      // Never while the keys typed after the main shortcut are kept for the panel: the keyboard
      // is ours then, and the piece would go to the panel. Once they are given back, the check
      // of the focus finds the panel in front and stops the delivery.
      KeyboardTurns::Piece turn(kKeptKeysWaitMs);
      if (!turn.taken()) return ended(s, Outcome::Kind::windowChanged, {});
      if (const auto refused = openPiece(s)) {
        courier_.ungrab();
        return *refused;
      }
      if (!sendPiece(s, *end)) {
        courier_.ungrab();
        return ended(s, Outcome::Kind::failed, kNoEvent);
      }
      courier_.ungrab();
      courier_.sync();
      turn.end();
      s.position = *end;
      s.first = false;
      waitIfAsked(s);
    }
    return ended(s, Outcome::Kind::delivered, {});
  }

  // The piece from the current position: as many actions as a piece holds, ending after the step
  // a delivery waits behind.
  size_t pieceEnd(const Session& s) const {
    size_t end = std::min(s.position + kPieceActions, s.actions.size());
    const int wait = s.delivery.waitAfterStep;
    if (wait >= 0) {
      for (size_t i = s.position; i < end; ++i) {
        if (s.actions[i].step == wait && (i + 1 == s.actions.size() || s.actions[i + 1].step != wait)) return i + 1;
      }
    }
    return end;
  }

  // Gives spare keys the characters no key gives: those of the delivery from here on, as far as the
  // spare keys hold them (the whole delivery when they hold it all, so that no key changes its
  // character while the application may still read the keys sent with it), the piece ending where
  // they would not hold another. Answers where the piece ends.
  std::optional<size_t> lendFor(Session& s) {
    size_t end = pieceEnd(s);
    // The keys the user holds are let go before the piece: the map is read as with none held.
    KeyState state = courier_.state();
    state.held = 0;
    const auto onSpareKeys = [&](xcb_keysym_t sym) { return lent_.contains(sym) || !courier_.map().find(sym, state, {}); };
    const size_t spares = spareKeyCount();
    // A round of loans is typed to its end before the next is lent.
    const auto unlent = [&](const Action& a) {
      return a.character && !lent_.contains(keysymOf(a.character)) && onSpareKeys(keysymOf(a.character));
    };
    if (std::none_of(s.actions.cbegin() + qsizetype(s.position), s.actions.cbegin() + qsizetype(end), unlent)) return end;
    // The characters the piece needs on spare keys, lent already or not.
    std::set<xcb_keysym_t> wanted;
    // As many of the characters to come as the spare keys hold go in one round of loans, since the
    // next round waits for the application to have read this one; the piece ends where they do.
    for (size_t i = s.position; i < s.actions.size(); ++i) {
      const Action& a = s.actions[i];
      if (!a.character || !onSpareKeys(keysymOf(a.character))) continue;
      const xcb_keysym_t sym = keysymOf(a.character);
      if (!wanted.insert(sym).second || keysFor(wanted) <= spares) continue;
      wanted.erase(sym);
      end = std::min(end, i);
      break;
    }
    if (end == s.position) return std::nullopt;
    std::vector<xcb_keysym_t> needed;
    for (const xcb_keysym_t sym : wanted)
      if (!lent_.contains(sym)) needed.push_back(sym);
    if (needed.empty()) return end;
    // Keys that are empty go first; keys lent for characters no longer wanted only after them.
    std::set<xcb_keycode_t> kept;
    for (const xcb_keysym_t sym : wanted)
      if (const auto it = lent_.find(sym); it != lent_.end()) kept.insert(it->second);
    std::vector<xcb_keycode_t> free;
    for (const xcb_keycode_t code : lentKeys())
      if (!kept.contains(code)) free.push_back(code);
    const size_t reusable = free.size();
    for (const xcb_keycode_t code : courier_.map().spareKeys(lentKeys())) free.push_back(code);
    std::vector<Loan> loans;
    for (size_t i = 0; i < needed.size(); i += 2) {
      loans.push_back({free.back(), needed[i], i + 1 < needed.size() ? needed[i + 1] : xcb_keysym_t(XCB_NO_SYMBOL)});
      free.pop_back();
    }
    // A key that still holds a character the application may not have read yet keeps it until
    // the application has read the map.
    if (free.size() < reusable) waitForMapRead(s.watch);
    std::erase_if(lent_, [&](const auto& entry) {
      return std::any_of(loans.cbegin(), loans.cend(), [&](const Loan& loan) { return loan.code == entry.second; });
    });
    lend(s, loans);
    return end;
  }

  std::set<xcb_keycode_t> lentKeys() const {
    std::set<xcb_keycode_t> keys;
    for (const auto& entry : lent_) keys.insert(entry.second);
    return keys;
  }

  // Spare keys in all: those empty and those lent now.
  size_t spareKeyCount() const {
    const std::set<xcb_keycode_t> lent = lentKeys();
    return courier_.map().spareKeys(lent).size() + lent.size();
  }

  // How many spare keys the characters take: one lent already keeps its key, the others go two
  // to a key.
  size_t keysFor(const std::set<xcb_keysym_t>& characters) const {
    std::set<xcb_keycode_t> kept;
    size_t others = 0;
    for (const xcb_keysym_t sym : characters) {
      if (const auto it = lent_.find(sym); it != lent_.end()) kept.insert(it->second);
      else ++others;
    }
    return kept.size() + (others + 1) / 2;
  }

  void waitForMapRead(KeyboardWatch& watch) {
    // The application reads the map once for all the changes that came before it looked.
    if (!lendRead_ && watchHeldForLoans_) watch.mapReadAfter(lendMarker_, 1, kMapReadWaitMs);
    lendRead_ = true;
    // Keys of earlier pieces have had the time between the pieces.
    const int queued = std::min(lentKeysSent_, int(kPieceActions));
    std::this_thread::sleep_until(lentKeySent_ + kLentKeySettle + queued * kLentKeySettlePerKey);
    lentKeysSent_ = 0;
  }

  void lend(Session& s, const std::vector<Loan>& loans) {
    // The watch stays on until the keys are given back, to see the application read the map.
    if (s.watching && !watchHeldForLoans_) watchHeldForLoans_ = s.watch.hold();
    if (watchHeldForLoans_) s.watch.watchMapReads(s.window ? s.window : courier_.focus());
    // The changes and their marker go together, so that a read of the map after the marker is a
    // read of these changes.
    courier_.grab();
    courier_.lend(loans);
    qsizetype characters = 0;
    for (const Loan& loan : loans) {
      lent_[loan.first] = loan.code;
      ++characters;
      if (loan.second) {
        lent_[loan.second] = loan.code;
        ++characters;
      }
    }
    lendMarker_ = ++markers_;
    courier_.marker(KeyboardWatch::MarkerKind::sync, lendMarker_);
    courier_.ungrab();
    courier_.keepBorrowed();
    BrevaneLog::trace(QStringLiteral("key delivery: %1 characters lent to spare keys").arg(characters));
    lendRead_ = false;
    courier_.sync();
    courier_.reloadMap();
  }

  // Holds the server, checks that the keys go where they are meant, and reads the user's keys
  // since the last piece. Something to answer when the piece may not go.
  std::optional<Outcome> openPiece(Session& s) {
    courier_.grab();
    xcb_window_t focus = courier_.focus();
    if (!s.window) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFocusWaitMs);
      while (!focus || courier_.processOf(focus) != s.delivery.pid) {
        if (std::chrono::steady_clock::now() >= deadline) return ended(s, Outcome::Kind::windowChanged, {});
        courier_.ungrab();
        std::this_thread::sleep_for(std::chrono::milliseconds(kFocusPollMs));
        courier_.grab();
        focus = courier_.focus();
      }
      s.window = focus;
    } else if (focus != s.window) {
      return ended(s, Outcome::Kind::windowChanged, {});
    }
    s.erase = 0;
    if (!s.watching) return std::nullopt;
    const uint32_t number = ++markers_;
    courier_.marker(KeyboardWatch::MarkerKind::sync, number);
    // The server passes what it recorded on when it next writes to a client: a round trip makes
    // it write.
    courier_.sync();
    const std::optional<KeyboardWatch::HandledRun> run = s.watch.handledBefore(number, s.seen, kMarkerWaitMs);
    if (!run) {
      BrevaneLog::trace(QStringLiteral("key delivery: the keyboard watch did not see the marker in time"));
      if (s.first && s.delivery.keepKeysAfter) return ended(s, Outcome::Kind::typingWentOn, {});
      return std::nullopt;
    }
    s.seen = run->until;
    if (s.first && !s.delivery.keepKeysAfter) return std::nullopt;
    const std::optional<Kept> kept = keptOf(run->handled);
    if (!kept) {
      BrevaneLog::trace(QStringLiteral("key delivery: %1 keys of the user's could not be given again").arg(run->handled.size()));
      return ended(s, s.first ? Outcome::Kind::typingWentOn : Outcome::Kind::stopped, {});
    }
    s.erase = kept->count;
    s.kept += kept->text;
    return std::nullopt;
  }

  // Lets go of the keys the user holds, erases what the user typed into the piece's way, and
  // sends the piece, bracketed by the markers that tell the watch these keys are ours. The
  // modifiers the user held go down again after it: nothing of the user's can have come between,
  // so a chord the user is in the middle of (Ctrl before its letter) is still theirs to finish.
  bool sendPiece(Session& s, size_t end) {
    courier_.marker(KeyboardWatch::MarkerKind::ownBegins, ++markers_);
    const std::set<xcb_keycode_t> held = courier_.heldKeys();
    for (const xcb_keycode_t code : held) courier_.fake(XCB_KEY_RELEASE, code);
    const std::set<xcb_keycode_t> stillHeld = courier_.heldKeys();
    std::vector<xcb_keycode_t> pressAgain;
    if (!held.empty()) {
      const std::set<xcb_keycode_t> modifiers = courier_.modifierKeys();
      // A lock key goes down again only to change its lock.
      const std::set<xcb_keycode_t> locks{courier_.map().plainKey(kCapsLock), courier_.map().plainKey(kShiftLock),
                                          courier_.map().plainKey(kNumLock)};
      for (const xcb_keycode_t code : held)
        if (modifiers.contains(code) && !locks.contains(code) && !stillHeld.contains(code)) pressAgain.push_back(code);
    }
    const bool sent = sendActions(s, end, stillHeld);
    for (const xcb_keycode_t code : pressAgain) courier_.fake(XCB_KEY_PRESS, code);
    courier_.marker(KeyboardWatch::MarkerKind::ownEnds, ++markers_);
    return sent;
  }

  bool sendActions(Session& s, size_t end, const std::set<xcb_keycode_t>& stillHeld) {
    const KeyState state = courier_.state();
    const xcb_keycode_t backspace = courier_.map().plainKey(kBackSpace);
    if (s.erase > 0 && !backspace) return false;
    for (qsizetype i = 0; i < s.erase; ++i) press({backspace, {}});
    for (size_t i = s.position; i < end; ++i) {
      const Action& a = s.actions[i];
      const std::optional<KeyPress> key = a.character ? courier_.map().find(keysymOf(a.character), state, stillHeld)
                                                      : classicKey(a.keyCode, a.modifiers);
      if (!key) return false;
      press(*key);
      if (a.character && lent_.contains(keysymOf(a.character))) {
        lentKeySent_ = std::chrono::steady_clock::now();
        ++lentKeysSent_;
      }
      if (a.character && a.step >= 0) s.sentEnd[a.step] = a.textEnd;
    }
    return true;
  }

  // A classic key code with `HotKeySpec` modifiers, as keys of this keyboard.
  std::optional<KeyPress> classicKey(uint32_t keyCode, uint32_t modifiers) const {
    const uint32_t sym = X11KeyTable::keysym(keyCode);
    const xcb_keycode_t code = sym ? courier_.map().plainKey(sym) : 0;
    if (!code) return std::nullopt;
    KeyPress key{code, {}};
    const std::pair<uint32_t, uint32_t> table[] = {{HotKeySpec::control, X11KeyTable::controlL},
                                                   {HotKeySpec::shift, X11KeyTable::shiftL},
                                                   {HotKeySpec::option, X11KeyTable::altL},
                                                   {HotKeySpec::command, X11KeyTable::superL}};
    for (const auto& [bit, modifierSym] : table) {
      if (!(modifiers & bit)) continue;
      const xcb_keycode_t m = courier_.map().plainKey(modifierSym);
      if (!m) return std::nullopt;
      key.held.push_back(m);
    }
    return key;
  }

  void press(const KeyPress& key) {
    for (const xcb_keycode_t m : key.held) courier_.fake(XCB_KEY_PRESS, m);
    courier_.fake(XCB_KEY_PRESS, key.code);
    courier_.fake(XCB_KEY_RELEASE, key.code);
    for (auto it = key.held.rbegin(); it != key.held.rend(); ++it) courier_.fake(XCB_KEY_RELEASE, *it);
  }

  // After the step a delivery waits behind (a paste), until it is ready, a second at most.
  void waitIfAsked(const Session& s) {
    const int wait = s.delivery.waitAfterStep;
    if (wait < 0 || !s.delivery.ready || s.position == 0 || s.actions[s.position - 1].step != wait) return;
    if (s.position < s.actions.size() && s.actions[s.position].step == wait) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadyWaitMs);
    while (!s.delivery.ready() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  // The outcome, with the characters of the text steps that went.
  Outcome ended(const Session& s, Outcome::Kind kind, const QString& message) const {
    qsizetype typed = 0;
    for (int step = 0; step < s.delivery.steps.size(); ++step) {
      if (s.delivery.steps[step].kind != Step::Kind::text || s.sentEnd[step] == 0) continue;
      typed += countCharacters(typeable(s.delivery.steps[step].text).left(s.sentEnd[step]));
    }
    return {kind, typed, message};
  }

  static qsizetype countCharacters(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() > 0) ++count;
    return count;
  }

  // Takes back the lent keys once the application has read the map that gave them.
  void giveBack(KeyboardWatch& watch) {
    if (lent_.empty()) return;
    waitForMapRead(watch);
    const std::set<xcb_keycode_t> back = lentKeys();
    lent_.clear();
    {
      // Not while keys typed after the main shortcut are kept for the panel: every program reads
      // the changed map, and the window manager would show the panel only after that.
      KeyboardTurns::Piece turn(kKeptKeysWaitMs);
      courier_.giveBack(back);
    }
    courier_.keepBorrowed();
    courier_.reloadMap();
    if (watchHeldForLoans_) {
      watch.stopWatchingMapReads();
      watch.release();
      watchHeldForLoans_ = false;
    }
    publish();
  }

  Courier courier_;
  std::atomic<quint64> generation_ = 0;
  uint32_t markers_ = 0;
  std::map<xcb_keysym_t, xcb_keycode_t> lent_;  // characters on spare keys now
  uint32_t lendMarker_ = 0;
  std::chrono::steady_clock::time_point lentKeySent_;
  int lentKeysSent_ = 0;  // keys sent with lent characters since the last change of a lent key
  bool lendRead_ = true;
  bool watchHeldForLoans_ = false;
  std::mutex published_;
  QSet<uint32_t> keysyms_;
  int spares_ = 0;
  // Last, so that it ends first: a delivery or a giving back under way finishes before what it
  // uses goes.
  SerialQueue queue_;
};
}  // namespace

std::unique_ptr<SyntheticKeys> SyntheticKeys::makeX11(const QByteArray& displayName) {
  const QByteArray name = displayName.isEmpty() ? qgetenv("DISPLAY") : displayName;
  if (name.isEmpty()) return nullptr;
  auto keys = std::make_unique<X11Keys>(displayName);
  if (!keys->setUp()) return nullptr;
  return keys;
}
