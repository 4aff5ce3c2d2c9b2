// The keyboard watch on X11: the RECORD extension hands us a copy of every key and button the
// server handles, of the focus events it delivers and of the marker requests the key delivery
// sends, in the order the server handled them, on a connection of our own that a thread of the
// watch reads. That thread reads each key as text with the server's keyboard map.
#include <xcb/record.h>
#include <xcb/xcb.h>
// The XKB protocol header names a field `explicit`, a word C++ keeps for itself.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <QByteArray>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "foundation/MainThread.h"
#include "platform/dbus/AtspiBus.h"
#include "platform/dbus/AtspiFocus.h"
#include "platform/x11/KeyboardMaps.h"
#include "platform/x11/KeyboardWatch.h"

namespace {
constexpr uint8_t kFocusModeNormal = 0, kFocusModeGrab = 1, kFocusModeUngrab = 2;
constexpr uint8_t kFromServer = 0, kFromClient = 1, kStartOfData = 4, kEndOfData = 5;
constexpr uint8_t kNoOperation = 127, kGetKeyboardMapping = 101;
// How many handled keys the delivery can look back on: far more than a person types while one
// delivery waits for its marker.
constexpr size_t kMostHandled = 4096;
// How long after its last read of the map a client that reads once for several changes is taken
// to have read them all.
constexpr int kQuietAfterReadMs = 150;
constexpr int kStartWaitMs = 2000;

bool hasRecord(xcb_connection_t* c) {
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_record_id);
  return extension && extension->present;
}

class X11Watch final : public KeyboardWatch {
 public:
  explicit X11Watch(QByteArray displayName) : display_(std::move(displayName)) {}
  ~X11Watch() override {
    std::lock_guard life(lifecycle_);
    close();
  }

  bool permitted() override {
    // Typing may be looked at only where password fields can be told apart: the accessibility
    // bus must be there and switched on.
    return recordOffered() && AtspiBus::available() && AtspiBus::enabled();
  }

  void requestPermission() override { AtspiBus::enable(); }

  bool start(Handler handler) override {
    if (listening_) return true;
    handler_ = std::move(handler);
    if (!take(true)) {
      handler_ = nullptr;
      return false;
    }
    focus_.onFocusMoved = [this] { emit(Event::of(Event::Kind::focusChange)); };
    focus_.start();
    listening_ = true;
    return true;
  }

  void stop() override {
    if (!listening_) return;
    listening_ = false;
    focus_.stop();
    focus_.onFocusMoved = nullptr;
    handler_ = nullptr;
    give(true);
    grabbed_ = false;
  }

  bool isListening() const override { return listening_; }

  bool secureInput() override { return grabbed_ || focus_.passwordFocused(); }

  bool hold() override { return take(false); }
  void release() override { give(false); }

  quint64 newestIndex() override {
    std::lock_guard lock(m_);
    return nextIndex_ - 1;
  }

  std::optional<HandledRun> handledBefore(uint32_t marker, quint64 after, int timeoutMs) override {
    std::unique_lock lock(m_);
    if (!arrived(lock, marker, timeoutMs)) return std::nullopt;
    HandledRun run;
    run.until = markers_[marker];
    markers_.erase(marker);
    for (const Handled& h : handled_)
      if (h.index > after && h.index <= run.until && !h.mapRead) run.handled << h;
    return run;
  }

  // The map reads of every client are recorded with the markers; only those of the client that
  // owns the window count. A client registered apart on the context would take the context's
  // recording of everyone with it when it ends.
  void watchMapReads(uint32_t window) override {
    std::lock_guard lock(m_);
    watchedBase_ = window & ~resourceMask_;
  }

  void stopWatchingMapReads() override {
    std::lock_guard lock(m_);
    watchedBase_ = 0;
  }

  bool mapReadAfter(uint32_t marker, int changes, int timeoutMs) override {
    using Clock = std::chrono::steady_clock;
    std::unique_lock lock(m_);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    if (!arrived(lock, marker, timeoutMs)) return false;
    const quint64 at = markers_[marker];
    markers_.erase(marker);
    const auto reads = [&] {
      return std::count_if(handled_.cbegin(), handled_.cend(), [&](const Handled& h) { return h.mapRead && h.index > at; });
    };
    qsizetype seen = 0;
    auto lastRead = Clock::now();
    for (;;) {
      const qsizetype now = reads();
      if (now >= changes) return true;
      if (now > seen) {
        seen = now;
        lastRead = Clock::now();
      }
      if (seen > 0 && Clock::now() - lastRead >= std::chrono::milliseconds(kQuietAfterReadMs)) return true;
      if (Clock::now() >= deadline || !recording_) return seen > 0;
      seen_.wait_for(lock, std::chrono::milliseconds(10));
    }
  }

 private:
  bool recordOffered() {
    xcb_connection_t* c = xcb_connect(display_.isEmpty() ? nullptr : display_.constData(), nullptr);
    const bool offered = c && !xcb_connection_has_error(c) && hasRecord(c);
    if (c) xcb_disconnect(c);
    return offered;
  }

  // The recording runs while the expander listens or a delivery holds it.
  bool take(bool listener) {
    std::lock_guard life(lifecycle_);
    if (users_ == 0 && !open()) {
      close();
      return false;
    }
    ++users_;
    if (listener) listenerUses_ = true;
    return true;
  }

  void give(bool listener) {
    std::lock_guard life(lifecycle_);
    if (users_ == 0) return;
    if (listener) listenerUses_ = false;
    if (--users_ == 0) close();
  }

  bool arrived(std::unique_lock<std::mutex>& lock, uint32_t marker, int timeoutMs) {
    return seen_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                          [&] { return markers_.contains(marker) || !recording_; }) &&
           markers_.contains(marker);
  }

  bool open() {
    const char* name = display_.isEmpty() ? nullptr : display_.constData();
    control_ = xcb_connect(name, nullptr);
    data_ = xcb_connect(name, nullptr);
    if (xcb_connection_has_error(control_) || xcb_connection_has_error(data_) || !hasRecord(control_)) return false;
    if (!KeyboardMaps::follow(control_)) return false;
    xkb_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!xkb_ || !loadKeymap()) return false;

    context_ = xcb_generate_id(control_);
    xcb_record_range_t range{};
    range.device_events.first = XCB_KEY_PRESS;
    range.device_events.last = XCB_BUTTON_PRESS;
    range.delivered_events.first = XCB_FOCUS_IN;
    range.delivered_events.last = XCB_FOCUS_OUT;
    // The markers, and the core read of the keyboard map: the requests between them are rare.
    range.core_requests.first = kGetKeyboardMapping;
    range.core_requests.last = kNoOperation;
    const xcb_query_extension_reply_t* xkb = xcb_get_extension_data(control_, &xcb_xkb_id);
    if (xkb && xkb->present) {
      xkbMajor_ = xkb->major_opcode;
      range.ext_requests.major.first = range.ext_requests.major.last = xkb->major_opcode;
      range.ext_requests.minor.first = range.ext_requests.minor.last = XCB_XKB_GET_MAP;
    }
    resourceMask_ = xcb_get_setup(control_)->resource_id_mask;
    const xcb_record_client_spec_t everyone = XCB_RECORD_CS_ALL_CLIENTS;
    xcb_generic_error_t* error =
        xcb_request_check(control_, xcb_record_create_context_checked(control_, context_, 0, 1, 1, &everyone, &range));
    if (error) {
      std::free(error);
      context_ = 0;
      return false;
    }
    {
      std::lock_guard lock(m_);
      recording_ = true;
      started_ = false;
      handled_.clear();
      markers_.clear();
      own_ = false;
    }
    alive_ = std::make_shared<std::atomic<bool>>(true);
    {
      std::lock_guard lock(mapLock_);
      reloading_ = true;
      mapStale_ = false;
    }
    reloader_ = std::thread([this] { reloadMaps(); });
    reader_ = std::thread([data = data_, context = context_, this] { read(data, context); });
    // Until the stream has started, a marker sent now would pass unrecorded, and a stream
    // disabled before it started would never end.
    std::unique_lock lock(m_);
    return seen_.wait_for(lock, std::chrono::milliseconds(kStartWaitMs), [&] { return started_ || !recording_; }) &&
           started_;
  }

  // The reading thread: blocks on the stream of recorded data until the context is disabled.
  void read(xcb_connection_t* data, uint32_t context) {
    const xcb_record_enable_context_cookie_t cookie = xcb_record_enable_context(data, context);
    for (;;) {
      xcb_record_enable_context_reply_t* reply = xcb_record_enable_context_reply(data, cookie, nullptr);
      if (!reply) break;
      const uint8_t category = reply->category;
      const auto* bytes = xcb_record_enable_context_data(reply);
      const int length = xcb_record_enable_context_data_length(reply);
      readMapChanges();
      if (category == kStartOfData) {
        std::lock_guard lock(m_);
        started_ = true;
        seen_.notify_all();
      }
      if (category == kFromServer) takeEvents(bytes, length);
      else if (category == kFromClient) takeRequests(bytes, length, reply->xid_base);
      std::free(reply);
      if (category == kEndOfData) break;
    }
    std::lock_guard lock(m_);
    recording_ = false;
    seen_.notify_all();
  }

  void close() {
    if (alive_) alive_->store(false);
    if (control_ && context_) {
      // Ends the stream: the reading thread gets its last reply and returns.
      xcb_record_disable_context(control_, context_);
      xcb_flush(control_);
    }
    if (reader_.joinable()) reader_.join();
    {
      std::lock_guard lock(mapLock_);
      reloading_ = false;
      mapWanted_.notify_all();
    }
    if (reloader_.joinable()) reloader_.join();
    if (control_ && context_) {
      xcb_record_free_context(control_, context_);
      xcb_flush(control_);
    }
    context_ = 0;
    {
      std::lock_guard lock(m_);
      recording_ = false;
      seen_.notify_all();
    }
    if (state_) xkb_state_unref(state_);
    if (keymap_) xkb_keymap_unref(keymap_);
    if (xkb_) xkb_context_unref(xkb_);
    state_ = nullptr;
    keymap_ = nullptr;
    xkb_ = nullptr;
    if (data_) xcb_disconnect(data_);
    if (control_) xcb_disconnect(control_);
    data_ = control_ = nullptr;
  }

  bool loadKeymap() {
    const int32_t device = xkb_x11_get_core_keyboard_device_id(control_);
    if (device < 0) return false;
    xkb_keymap* keymap = xkb_x11_keymap_new_from_device(xkb_, control_, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) return false;
    xkb_state* state = xkb_state_new(keymap);
    if (!state) {
      xkb_keymap_unref(keymap);
      return false;
    }
    if (state_) xkb_state_unref(state_);
    if (keymap_) xkb_keymap_unref(keymap_);
    keymap_ = keymap;
    state_ = state;
    return true;
  }

  // On the reading thread, before each batch: a map that changed is read again, on a thread of
  // its own. The reading thread never waits on the server, which the key delivery may be holding
  // while it waits for the reading thread to see its marker.
  void readMapChanges() {
    bool changed = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(control_)) {
      changed = changed || KeyboardMaps::changed(control_, event);
      std::free(event);
    }
    if (!changed) return;
    std::lock_guard lock(mapLock_);
    mapStale_ = true;
    mapWanted_.notify_all();
  }

  // The thread that reads a changed map, and swaps it in whole.
  void reloadMaps() {
    std::unique_lock lock(mapLock_);
    for (;;) {
      mapWanted_.wait(lock, [&] { return mapStale_ || !reloading_; });
      if (!reloading_) return;
      mapStale_ = false;
      lock.unlock();
      const int32_t device = xkb_x11_get_core_keyboard_device_id(control_);
      xkb_keymap* keymap = device < 0 ? nullptr
                                      : xkb_x11_keymap_new_from_device(xkb_, control_, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
      xkb_state* state = keymap ? xkb_state_new(keymap) : nullptr;
      lock.lock();
      if (!state) {
        if (keymap) xkb_keymap_unref(keymap);
        continue;
      }
      std::swap(keymap, keymap_);
      std::swap(state, state_);
      if (state) xkb_state_unref(state);
      if (keymap) xkb_keymap_unref(keymap);
    }
  }

  void emit(const Event& event) {
    if (handler_) handler_(event);
  }

  // Posts an event to the expander on the main thread, while it still listens.
  void post(const Event& event) {
    if (!listenerUses_) return;
    MainThread::async([this, alive = alive_, event] {
      if (alive->load() && listening_) emit(event);
    });
  }

  // One batch of recorded events, each 32 bytes as the server sends them.
  void takeEvents(const uint8_t* bytes, int length) {
    for (int at = 0; at + 32 <= length; at += 32) {
      const uint8_t* e = bytes + at;
      const uint8_t type = e[0] & 0x7f;
      switch (type) {
        case XCB_KEY_PRESS:
        case XCB_KEY_RELEASE: key(e[1], type == XCB_KEY_PRESS, uint16_t(e[28] | (e[29] << 8))); break;
        case XCB_BUTTON_PRESS: post(Event::of(Event::Kind::button)); break;
        case XCB_FOCUS_IN:
        case XCB_FOCUS_OUT: focusEvent(type == XCB_FOCUS_IN, e[8]); break;
        default: break;
      }
    }
  }

  // Requests: the delivery's markers, and the keyboard maps a watched client reads.
  void takeRequests(const uint8_t* bytes, int length, uint32_t client) {
    int at = 0;
    while (at + 4 <= length) {
      const uint8_t opcode = bytes[at];
      int words = bytes[at + 2] | (bytes[at + 3] << 8);
      // A big request gives its length in the word after the header.
      if (words == 0 && at + 8 <= length) std::memcpy(&words, bytes + at + 4, 4);
      const int size = words > 0 ? words * 4 : 4;
      if (opcode == kNoOperation && size == 16 && at + 16 <= length) marker(bytes + at + 4);
      else if (opcode == kGetKeyboardMapping || (xkbMajor_ && opcode == xkbMajor_ && bytes[at + 1] == XCB_XKB_GET_MAP)) {
        std::lock_guard lock(m_);
        if (!watchedBase_ || (client & ~resourceMask_) != watchedBase_) {
          at += size;
          continue;
        }
        Handled h;
        h.mapRead = true;
        h.index = nextIndex_++;
        remember(h);
        seen_.notify_all();
      }
      at += size;
    }
  }

  void marker(const uint8_t* words) {
    uint32_t w[3];
    std::memcpy(w, words, sizeof w);
    if (w[0] != kMarkerMagic) return;
    std::lock_guard lock(m_);
    switch (MarkerKind(w[1])) {
      case MarkerKind::sync:
        markers_[w[2]] = nextIndex_ - 1;
        if (markers_.size() > 64) markers_.erase(markers_.begin());
        seen_.notify_all();
        break;
      case MarkerKind::ownBegins: own_ = true; break;
      case MarkerKind::ownEnds: own_ = false; break;
    }
  }

  void remember(const Handled& handled) {
    handled_.push_back(handled);
    if (handled_.size() > kMostHandled) handled_.pop_front();
  }

  // A key read in the state the server recorded with it: its modifiers and its layout group.
  void key(uint8_t keycode, bool press, uint16_t recordedState) {
    std::unique_lock mapLock(mapLock_);
    if (!state_) return;
    xkb_state_update_mask(state_, recordedState & 0xff, 0, 0, 0, 0, (recordedState >> 13) & 3);
    Handled h;
    h.keycode = keycode;
    h.press = press;
    h.keysym = xkb_state_key_get_one_sym(state_, keycode);
    char utf8[16] = {};
    xkb_state_key_get_utf8(state_, keycode, utf8, sizeof utf8);
    h.text = QString::fromUtf8(utf8);
    h.control = xkb_state_mod_name_is_active(state_, XKB_MOD_NAME_CTRL, XKB_STATE_MODS_EFFECTIVE) > 0;
    h.super = xkb_state_mod_name_is_active(state_, XKB_MOD_NAME_LOGO, XKB_STATE_MODS_EFFECTIVE) > 0;
    mapLock.unlock();
    {
      std::lock_guard lock(m_);
      h.own = own_;
      h.index = nextIndex_++;
      remember(h);
    }
    if (!press) return;
    Event event;
    event.kind = Event::Kind::key;
    event.own = h.own;
    event.keysym = h.keysym;
    event.text = h.text;
    event.control = h.control;
    event.super = h.super;
    event.index = h.index;
    post(event);
  }

  // Another client taking the keyboard (a screen locker, a password prompt) moves the focus away
  // with the grab mode; giving it back returns it with the ungrab mode.
  void focusEvent(bool in, uint8_t mode) {
    if (!in && mode == kFocusModeGrab) grabbed_ = true;
    if (in && (mode == kFocusModeUngrab || mode == kFocusModeNormal)) grabbed_ = false;
    if (mode == kFocusModeNormal) {
      std::lock_guard lock(m_);
      Handled h;
      h.focusChange = true;
      h.index = nextIndex_++;
      remember(h);
    }
    if (in && mode == kFocusModeNormal) post(Event::of(Event::Kind::focusChange));
  }

  const QByteArray display_;
  Handler handler_;
  bool listening_ = false;
  std::atomic<bool> listenerUses_ = false;
  std::atomic<bool> grabbed_ = false;
  std::mutex lifecycle_;  // opening and closing, and who uses the recording
  int users_ = 0;
  xcb_connection_t* control_ = nullptr;
  xcb_connection_t* data_ = nullptr;
  uint32_t context_ = 0;
  uint32_t watchedBase_ = 0;  // the resource base of the client whose map reads count
  uint32_t resourceMask_ = 0;
  uint8_t xkbMajor_ = 0;
  // The map the keys are read with: read on the reading thread, replaced by the reloading thread.
  std::mutex mapLock_;
  std::condition_variable mapWanted_;
  bool mapStale_ = false;
  bool reloading_ = false;
  std::thread reloader_;
  xkb_context* xkb_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
  xkb_state* state_ = nullptr;
  std::shared_ptr<std::atomic<bool>> alive_;
  std::thread reader_;
  // Shared between the reading thread and the delivery.
  std::mutex m_;
  std::condition_variable seen_;
  std::deque<Handled> handled_;
  std::map<uint32_t, quint64> markers_;
  quint64 nextIndex_ = 1;
  bool own_ = false;
  bool recording_ = false;
  bool started_ = false;
  AtspiFocus focus_;
};
}  // namespace

std::unique_ptr<KeyboardWatch> KeyboardWatch::makeX11(const QByteArray& displayName) {
  const QByteArray name = displayName.isEmpty() ? qgetenv("DISPLAY") : displayName;
  if (name.isEmpty()) return nullptr;
  return std::make_unique<X11Watch>(displayName);
}
