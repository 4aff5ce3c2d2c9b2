// The X11 services against a private Xvfb: key grabs, their conflicts with other clients, press
// delivery through synthetic keys (also with NumLock on), and the active window.
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <cstdlib>
#include <cstring>

#include "foundation/HotKeySpec.h"
#include "platform/GlobalHotKeys.h"
#include "platform/RunningApplications.h"
#include "support/WaitFor.h"
#include "support/XvfbServer.h"

namespace {
// Another client of the same server, as a desktop or another program would be.
class OtherClient {
 public:
  explicit OtherClient(const QString& display) {
    connection = xcb_connect(display.toLatin1().constData(), nullptr);
    root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    symbols = xcb_key_symbols_alloc(connection);
  }
  ~OtherClient() {
    xcb_key_symbols_free(symbols);
    xcb_disconnect(connection);
  }

  xcb_keycode_t keycode(xcb_keysym_t sym) {
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, sym);
    const xcb_keycode_t code = codes ? codes[0] : 0;
    std::free(codes);
    return code;
  }

  // True when the grab succeeded.
  bool grab(xcb_keysym_t sym, uint16_t modifiers) {
    xcb_generic_error_t* error = xcb_request_check(
        connection, xcb_grab_key_checked(connection, 1, root, modifiers, keycode(sym), XCB_GRAB_MODE_ASYNC,
                                         XCB_GRAB_MODE_ASYNC));
    std::free(error);
    return error == nullptr;
  }

  void ungrab(xcb_keysym_t sym, uint16_t modifiers) {
    xcb_ungrab_key(connection, keycode(sym), root, modifiers);
    xcb_flush(connection);
  }

  void fake(uint8_t type, xcb_keysym_t sym) {
    xcb_test_fake_input(connection, type, keycode(sym), XCB_CURRENT_TIME, root, 0, 0, 0);
    xcb_flush(connection);
  }

  void tap(std::initializer_list<xcb_keysym_t> chord) {
    for (xcb_keysym_t sym : chord) fake(XCB_KEY_PRESS, sym);
    for (auto it = std::rbegin(chord); it != std::rend(chord); ++it) fake(XCB_KEY_RELEASE, *it);
    xcb_aux_sync();
  }

  void xcb_aux_sync() {
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
  }

  xcb_window_t makeWindow() {
    const xcb_window_t window = xcb_generate_id(connection);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, root, 0, 0, 100, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_map_window(connection, window);
    xcb_aux_sync();
    return window;
  }

  xcb_atom_t atom(const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return value;
  }

  void setProperty(xcb_window_t window, const char* name, xcb_atom_t type, uint8_t format, const void* data,
                   uint32_t count) {
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, atom(name), type, format, count, data);
    xcb_aux_sync();
  }

  xcb_window_t focus() {
    xcb_get_input_focus_reply_t* reply = xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
    const xcb_window_t window = reply ? reply->focus : 0;
    std::free(reply);
    return window;
  }

  xcb_connection_t* connection = nullptr;
  xcb_window_t root = 0;
  xcb_key_symbols_t* symbols = nullptr;
};

constexpr xcb_keysym_t kSpace = 0x20, kAltL = 0xffe9, kControlL = 0xffe3, kNumLock = 0xff7f, kK = 'k';
constexpr uint16_t kAltMask = XCB_MOD_MASK_1;


class X11ServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XvfbServer::available()) GTEST_SKIP() << "Xvfb is not installed";
    server = std::make_unique<XvfbServer>();
    ASSERT_TRUE(server->started());
    other = std::make_unique<OtherClient>(server->display());
    hotKeys = GlobalHotKeys::makeX11(server->display().toLatin1());
    ASSERT_TRUE(hotKeys);
    hotKeys->setPressHandler([this](uint32_t signature, uint32_t id) { presses.push_back({signature, id}); });
  }
  void TearDown() override {
    hotKeys.reset();
    other.reset();
    server.reset();
  }

  std::unique_ptr<XvfbServer> server;
  std::unique_ptr<OtherClient> other;
  std::unique_ptr<GlobalHotKeys> hotKeys;
  std::vector<std::pair<uint32_t, uint32_t>> presses;
};

TEST_F(X11ServicesTest, ARegistrationHoldsTheCombinationAgainstOtherClientsUntilReleased) {
  const auto registration = hotKeys->registerHotKey(49, HotKeySpec::option, GlobalHotKeys::programSignature, 3);
  ASSERT_EQ(registration.status, GlobalHotKeys::noErr);
  EXPECT_FALSE(other->grab(kSpace, kAltMask));
  // Also with CapsLock on: the lock variants are held too.
  EXPECT_FALSE(other->grab(kSpace, kAltMask | XCB_MOD_MASK_LOCK));

  hotKeys->unregisterHotKey(registration.ref);
  EXPECT_TRUE(other->grab(kSpace, kAltMask));
}

TEST_F(X11ServicesTest, ACombinationAnotherClientHoldsIsTaken) {
  ASSERT_TRUE(other->grab(kK, XCB_MOD_MASK_CONTROL));
  const auto registration = hotKeys->registerHotKey(40, HotKeySpec::control, GlobalHotKeys::programSignature, 4);
  EXPECT_EQ(registration.status, GlobalHotKeys::hotKeyExistsErr);
  EXPECT_EQ(registration.ref, 0u);
  EXPECT_EQ(hotKeys->heldByAnotherProgram(40, HotKeySpec::control), std::optional<bool>(true));

  // Asking about a free combination leaves it free.
  EXPECT_EQ(hotKeys->heldByAnotherProgram(40, HotKeySpec::option), std::optional<bool>(false));
  EXPECT_TRUE(other->grab(kK, kAltMask));
}

TEST_F(X11ServicesTest, TheSameCombinationTwiceInThisProgramIsTaken) {
  ASSERT_EQ(hotKeys->registerHotKey(40, HotKeySpec::control, 1, 5).status, GlobalHotKeys::noErr);
  EXPECT_EQ(hotKeys->registerHotKey(40, HotKeySpec::control, 2, 9999).status, GlobalHotKeys::hotKeyExistsErr);
  // This program holding it is not another program holding it.
  EXPECT_EQ(hotKeys->heldByAnotherProgram(40, HotKeySpec::control), std::optional<bool>(false));
}

TEST_F(X11ServicesTest, APressReachesItsRegistrationAlsoWithNumLockOn) {
  ASSERT_EQ(hotKeys->registerHotKey(49, HotKeySpec::option, GlobalHotKeys::programSignature, 6).status,
            GlobalHotKeys::noErr);
  ASSERT_EQ(hotKeys->registerHotKey(40, HotKeySpec::control, GlobalHotKeys::programSignature, 7).status,
            GlobalHotKeys::noErr);

  other->tap({kAltL, kSpace});
  ASSERT_TRUE(waitFor([&] { return presses.size() == 1; }));
  EXPECT_EQ(presses[0], std::make_pair(GlobalHotKeys::programSignature, 6u));

  other->tap({kNumLock});  // NumLock on
  other->tap({kControlL, kK});
  ASSERT_TRUE(waitFor([&] { return presses.size() == 2; }));
  EXPECT_EQ(presses[1].second, 7u);
  other->tap({kNumLock});

  // A plain Space is not the shortcut.
  other->tap({kSpace});
  other->tap({kAltL, kSpace});
  ASSERT_TRUE(waitFor([&] { return presses.size() == 3; }));
  EXPECT_EQ(presses[2].second, 6u);
}

TEST_F(X11ServicesTest, TheFrontApplicationIsTheActiveWindowWithItsProcessAndClass) {
  std::unique_ptr<RunningApplications> workspace = RunningApplications::makeX11(server->display().toLatin1());
  ASSERT_TRUE(workspace);
  std::vector<RunningApplication> activations;
  workspace->observeActivations([&](const RunningApplication& a) { activations.push_back(a); });
  EXPECT_FALSE(workspace->frontmostApplication());

  const xcb_window_t window = other->makeWindow();
  const uint32_t pid = 4242;
  other->setProperty(window, "_NET_WM_PID", XCB_ATOM_CARDINAL, 32, &pid, 1);
  const char wmClass[] = "gedit\0Gedit";
  other->setProperty(window, "WM_CLASS", XCB_ATOM_STRING, 8, wmClass, sizeof wmClass);
  const xcb_atom_t active = other->atom("_NET_ACTIVE_WINDOW");
  other->setProperty(other->root, "_NET_SUPPORTED", XCB_ATOM_ATOM, 32, &active, 1);
  other->setProperty(other->root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, 32, &window, 1);

  ASSERT_TRUE(waitFor([&] { return !activations.empty(); }));
  EXPECT_EQ(activations.back().processIdentifier, 4242);
  EXPECT_EQ(activations.back().bundleIdentifier, "Gedit");
  const auto front = workspace->frontmostApplication();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->window, window);
  EXPECT_FALSE(workspace->isTerminated(*front) && front->processIdentifier == 0);
}

TEST_F(X11ServicesTest, WithoutAWindowManagerActivationSetsTheInputFocus) {
  std::unique_ptr<RunningApplications> workspace = RunningApplications::makeX11(server->display().toLatin1());
  ASSERT_TRUE(workspace);
  const xcb_window_t window = other->makeWindow();
  RunningApplication application;
  application.window = window;
  EXPECT_TRUE(workspace->activate(application));
  EXPECT_TRUE(waitFor([&] { return other->focus() == window; }));

  xcb_destroy_window(other->connection, window);
  other->xcb_aux_sync();
  EXPECT_TRUE(workspace->isTerminated(application));
  EXPECT_FALSE(workspace->activate(application));
}
}  // namespace
