// The keyboard watch on X11: the RECORD extension hands us a copy of every key and button the
// server receives, and of the focus events it delivers, on a connection of our own that a thread
// reads; the events are read as text on the main thread with the server's keyboard map.
#include <xcb/record.h>
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <QByteArray>
#include <QSocketNotifier>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "foundation/MainThread.h"
#include "platform/dbus/AtspiBus.h"
#include "platform/dbus/AtspiFocus.h"
#include "platform/x11/KeyboardWatch.h"
#include "platform/x11/SyntheticKeys.h"

namespace {
constexpr uint8_t kFocusModeNormal = 0, kFocusModeGrab = 1, kFocusModeUngrab = 2;
constexpr uint8_t kMappingNotify = 34;
constexpr uint8_t kFromServer = 0, kEndOfData = 5;

bool hasRecord(xcb_connection_t* c) {
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_record_id);
  return extension && extension->present;
}

class X11Watch final : public KeyboardWatch {
 public:
  explicit X11Watch(QByteArray displayName) : display_(std::move(displayName)) {}
  ~X11Watch() override { stop(); }

  bool permitted() override {
    // Typing may be looked at only where password fields can be told apart: the accessibility
    // bus must be there and switched on.
    return recordOffered() && AtspiBus::available() && AtspiBus::enabled();
  }

  void requestPermission() override { AtspiBus::enable(); }

  bool start(Handler handler) override {
    if (listening_) return true;
    handler_ = std::move(handler);
    if (!open()) {
      close();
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
    close();
    handler_ = nullptr;
    grabbed_ = false;
  }

  bool isListening() const override { return listening_; }

  bool secureInput() override { return grabbed_ || focus_.passwordFocused(); }

 private:
  bool recordOffered() {
    xcb_connection_t* c = xcb_connect(display_.isEmpty() ? nullptr : display_.constData(), nullptr);
    const bool offered = c && !xcb_connection_has_error(c) && hasRecord(c);
    if (c) xcb_disconnect(c);
    return offered;
  }

  bool open() {
    const char* name = display_.isEmpty() ? nullptr : display_.constData();
    control_ = xcb_connect(name, nullptr);
    data_ = xcb_connect(name, nullptr);
    if (xcb_connection_has_error(control_) || xcb_connection_has_error(data_) || !hasRecord(control_)) return false;
    if (!xkb_x11_setup_xkb_extension(control_, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr))
      return false;
    xkb_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!xkb_ || !loadKeymap()) return false;

    context_ = xcb_generate_id(control_);
    xcb_record_range_t range{};
    range.device_events.first = XCB_KEY_PRESS;
    range.device_events.last = XCB_BUTTON_PRESS;
    range.delivered_events.first = XCB_FOCUS_IN;
    range.delivered_events.last = XCB_FOCUS_OUT;
    const xcb_record_client_spec_t everyone = XCB_RECORD_CS_ALL_CLIENTS;
    xcb_generic_error_t* error =
        xcb_request_check(control_, xcb_record_create_context_checked(control_, context_, 0, 1, 1, &everyone, &range));
    if (error) {
      std::free(error);
      context_ = 0;
      return false;
    }
    // A change of the keyboard map (a layout switch, a key borrowed for a character) reaches
    // every client as a mapping event on the control connection.
    notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(control_), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { readControlEvents(); });

    alive_ = std::make_shared<std::atomic<bool>>(true);
    reader_ = std::thread([data = data_, context = context_, alive = alive_, this] { read(data, context, alive); });
    return true;
  }

  // The reading thread: blocks on the stream of recorded data until the context is disabled.
  void read(xcb_connection_t* data, uint32_t context, std::shared_ptr<std::atomic<bool>> alive) {
    const xcb_record_enable_context_cookie_t cookie = xcb_record_enable_context(data, context);
    for (;;) {
      xcb_record_enable_context_reply_t* reply = xcb_record_enable_context_reply(data, cookie, nullptr);
      if (!reply) return;
      const uint8_t category = reply->category;
      if (category == kFromServer) {
        QByteArray bytes(reinterpret_cast<const char*>(xcb_record_enable_context_data(reply)),
                         xcb_record_enable_context_data_length(reply));
        MainThread::async([this, alive, bytes] {
          if (alive->load()) take(bytes);
        });
      }
      std::free(reply);
      if (category == kEndOfData) return;
    }
  }

  void close() {
    if (alive_) alive_->store(false);
    if (control_ && context_) {
      // Ends the stream: the reading thread gets its last reply and returns.
      xcb_record_disable_context(control_, context_);
      xcb_flush(control_);
    }
    if (reader_.joinable()) reader_.join();
    if (control_ && context_) {
      xcb_record_free_context(control_, context_);
      xcb_flush(control_);
    }
    context_ = 0;
    notifier_.reset();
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
    xkb_state* state = xkb_x11_state_new_from_device(keymap, control_, device);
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

  void readControlEvents() {
    bool mappingChanged = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(control_)) {
      if ((event->response_type & 0x7f) == kMappingNotify) mappingChanged = true;
      std::free(event);
    }
    if (mappingChanged) loadKeymap();
  }

  void emit(const Event& event) {
    if (handler_) handler_(event);
  }

  // One batch of recorded events, each 32 bytes as the server sends them.
  void take(const QByteArray& bytes) {
    for (qsizetype at = 0; at + 32 <= bytes.size(); at += 32) {
      const auto* e = reinterpret_cast<const uint8_t*>(bytes.constData() + at);
      const uint8_t type = e[0] & 0x7f;
      switch (type) {
        case XCB_KEY_PRESS:
        case XCB_KEY_RELEASE: key(e[1], type == XCB_KEY_PRESS); break;
        case XCB_BUTTON_PRESS: emit(Event::of(Event::Kind::button)); break;
        case XCB_FOCUS_IN:
        case XCB_FOCUS_OUT: focusEvent(type == XCB_FOCUS_IN, e[8]); break;
        default: break;
      }
    }
  }

  void key(uint8_t keycode, bool press) {
    if (!state_) return;
    const bool own = SyntheticKeys::shared().claimOwnEvent(keycode, press);
    if (press) {
      Event event;
      event.kind = Event::Kind::key;
      event.own = own;
      event.keysym = xkb_state_key_get_one_sym(state_, keycode);
      char utf8[16] = {};
      xkb_state_key_get_utf8(state_, keycode, utf8, sizeof utf8);
      event.text = QString::fromUtf8(utf8);
      event.control = xkb_state_mod_name_is_active(state_, XKB_MOD_NAME_CTRL, XKB_STATE_MODS_EFFECTIVE) > 0;
      event.super = xkb_state_mod_name_is_active(state_, XKB_MOD_NAME_LOGO, XKB_STATE_MODS_EFFECTIVE) > 0;
      // The state follows every key, ours too (a Shift we hold for a capital letter).
      xkb_state_update_key(state_, keycode, XKB_KEY_DOWN);
      emit(event);
    } else {
      xkb_state_update_key(state_, keycode, XKB_KEY_UP);
    }
  }

  // Another client taking the keyboard (a screen locker, a password prompt) moves the focus away
  // with the grab mode; giving it back returns it with the ungrab mode.
  void focusEvent(bool in, uint8_t mode) {
    if (!in && mode == kFocusModeGrab) grabbed_ = true;
    if (in && (mode == kFocusModeUngrab || mode == kFocusModeNormal)) grabbed_ = false;
    if (in && mode == kFocusModeNormal) emit(Event::of(Event::Kind::focusChange));
  }

  const QByteArray display_;
  Handler handler_;
  bool listening_ = false;
  bool grabbed_ = false;
  xcb_connection_t* control_ = nullptr;
  xcb_connection_t* data_ = nullptr;
  uint32_t context_ = 0;
  xkb_context* xkb_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
  xkb_state* state_ = nullptr;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::shared_ptr<std::atomic<bool>> alive_;
  std::thread reader_;
  AtspiFocus focus_;
};
}  // namespace

std::unique_ptr<KeyboardWatch> KeyboardWatch::makeX11(const QByteArray& displayName) {
  const QByteArray name = displayName.isEmpty() ? qgetenv("DISPLAY") : displayName;
  if (name.isEmpty()) return nullptr;
  return std::make_unique<X11Watch>(displayName);
}
