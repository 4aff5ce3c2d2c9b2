// The X11 services against a private Xvfb: key grabs, their conflicts with other clients, press
// delivery through synthetic keys (also with NumLock on), and the active window.
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <string>

#include "foundation/HotKeySpec.h"
#include "platform/x11/DesktopApplications.h"
#include "platform/x11/GlobalHotKeys.h"
#include "platform/x11/RunningApplications.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11Selection.h"
#include "support/RequestRecord.h"
#include "support/TestPrograms.h"
#include "support/WaitFor.h"
#include "support/XWindowProcess.h"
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

// Keys typed after a shortcut that keeps them go to the window they are handed to, and only once
// the server's keyboard focus is there: a window can be told it is active while the focus is
// still, or again, in the window behind, and a key let go then would pass to that window.
TEST_F(X11ServicesTest, KeysKeptAfterAShortcutWaitForTheFocusToReachTheirWindow) {
  ASSERT_EQ(hotKeys->registerHotKey(49, HotKeySpec::option, GlobalHotKeys::programSignature, 6).status,
            GlobalHotKeys::noErr);
  hotKeys->keepKeysAfter(GlobalHotKeys::programSignature, 6);
  const xcb_window_t behind = other->makeWindow(), panel = other->makeWindow();
  for (const xcb_window_t window : {behind, panel}) {
    const uint32_t mask = XCB_EVENT_MASK_KEY_PRESS;
    xcb_change_window_attributes(other->connection, window, XCB_CW_EVENT_MASK, &mask);
  }
  xcb_set_input_focus(other->connection, XCB_INPUT_FOCUS_PARENT, behind, XCB_CURRENT_TIME);
  other->xcb_aux_sync();

  other->tap({kAltL, kSpace});
  ASSERT_TRUE(waitFor([&] { return presses.size() == 1; }));
  ASSERT_TRUE(hotKeys->keepsKeys());
  other->tap({'a'});
  other->tap({'b'});
  // Handed to the panel while the focus is still behind: typing goes on meanwhile, and the keys
  // wait past the two seconds a press keeps them for when no window is named, as a busy window
  // manager can take that long to give the panel the keyboard.
  hotKeys->handOverKeys(panel);
  QThread::msleep(100);
  other->tap({'c'});
  QThread::msleep(2500);
  EXPECT_TRUE(hotKeys->keepsKeys()) << "the keys were let go while the focus was still behind";
  xcb_set_input_focus(other->connection, XCB_INPUT_FOCUS_PARENT, panel, XCB_CURRENT_TIME);
  other->xcb_aux_sync();
  ASSERT_TRUE(waitFor([&] { return !hotKeys->keepsKeys(); }));
  other->tap({'d'});

  // Each window's key presses, in the order they came.
  std::map<xcb_window_t, std::string> typed;
  const auto letter = [&](xcb_keycode_t code) {
    for (const char c : std::string("abcd"))
      if (other->keycode(xcb_keysym_t(c)) == code) return c;
    return '?';
  };
  ASSERT_TRUE(waitFor([&] {
    while (xcb_generic_event_t* event = xcb_poll_for_event(other->connection)) {
      if ((event->response_type & 0x7f) == XCB_KEY_PRESS) {
        const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
        // The shortcut's Alt goes to the window with the focus, as any modifier does.
        if (const char c = letter(key->detail); c != '?') typed[key->event] += c;
      }
      std::free(event);
    }
    return typed[panel].size() >= 4;
  }));
  EXPECT_EQ(typed[panel], "abcd");
  EXPECT_EQ(typed[behind], "");
}

TEST_F(X11ServicesTest, AKeyboardLayoutChangeNeverLetsGoOfAShortcutThatStays) {
  ASSERT_EQ(hotKeys->registerHotKey(49, HotKeySpec::option, GlobalHotKeys::programSignature, 6).status,
            GlobalHotKeys::noErr);
  ASSERT_EQ(hotKeys->registerHotKey(40, HotKeySpec::control, GlobalHotKeys::programSignature, 7).status,
            GlobalHotKeys::noErr);
  RequestRecord record(server->display());
  ASSERT_TRUE(record.recording()) << "the X server has no RECORD extension";
  const xcb_keycode_t space = other->keycode(kSpace), k = other->keycode(kK), control = other->keycode(kControlL);
  // Changes the keys from `first` on, then waits for a press sent after the change: the program
  // has looked its keys up again once that press has come in.
  const auto change = [&](xcb_keycode_t first, std::vector<xcb_keysym_t> symbols) {
    record.clear();
    xcb_change_keyboard_mapping(other->connection, uint8_t(symbols.size()), first, 1, symbols.data());
    other->xcb_aux_sync();
    presses.clear();
    other->tap({kAltL, kSpace});
    const bool heard = waitFor([&] { return presses.size() == 1; });
    record.settle();
    return heard;
  };
  std::vector<RequestRecord::Request> requests;
  // Where among the recorded requests the key was taken or let go; -1 when it was not.
  const auto at = [&](uint8_t major, xcb_keycode_t key) -> int {
    for (size_t i = 0; i < requests.size(); ++i)
      if (requests[i].major == major && requests[i].key == key) return int(i);
    return -1;
  };

  // A key no shortcut uses changes: nothing is let go, not even for a moment.
  ASSERT_TRUE(change(xcb_get_setup(other->connection)->max_keycode, {0xffc9 /* F12 */}));
  requests = record.requests();
  EXPECT_EQ(at(RequestRecord::kUngrabKey, space), -1) << "Alt+Space let go while another key changed";
  EXPECT_EQ(at(RequestRecord::kUngrabKey, k), -1) << "Control+K let go while another key changed";

  // K moves to the next key in one change: the new place is taken before the old one is let go,
  // Space is not touched, and a press at the new place reaches the shortcut.
  const xcb_keycode_t moved = xcb_keycode_t(k + 1);
  ASSERT_TRUE(change(k, {0 /* no symbol */, kK}));
  requests = record.requests();
  const int taken = at(RequestRecord::kGrabKey, moved), released = at(RequestRecord::kUngrabKey, k);
  ASSERT_GE(taken, 0) << "K's new place was not taken";
  ASSERT_GE(released, 0) << "K's old place was not let go";
  EXPECT_LT(taken, released) << "K's old place was let go before the new one was taken";
  EXPECT_EQ(at(RequestRecord::kUngrabKey, space), -1) << "Alt+Space let go while K moved";
  presses.clear();
  for (uint8_t type : {uint8_t(XCB_KEY_PRESS), uint8_t(XCB_KEY_RELEASE)})
    for (xcb_keycode_t code : {control, moved})
      xcb_test_fake_input(other->connection, type, code, XCB_CURRENT_TIME, other->root, 0, 0, 0);
  other->xcb_aux_sync();
  ASSERT_TRUE(waitFor([&] { return presses.size() == 1; }));
  EXPECT_EQ(presses[0].second, 7u);
}

TEST_F(X11ServicesTest, AnEventThatArrivesDuringAnotherRequestIsNotKeptWaiting) {
  X11Connection connection(server->display().toLatin1());
  ASSERT_TRUE(connection.isValid());
  int changes = 0;
  connection.addEventHandler([&changes](const xcb_generic_event_t* event) {
    if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) ++changes;
  });
  connection.selectRootEvents(XCB_EVENT_MASK_PROPERTY_CHANGE);
  connection.sync();
  // The event is on the socket before the next request, whose reply wait reads it off the
  // socket along with the reply; nothing else arrives afterwards to wake the program.
  const uint32_t value = 1;
  other->setProperty(other->root, "BREVANE_TEST_PROPERTY", XCB_ATOM_CARDINAL, 32, &value, 1);
  ASSERT_NE(connection.atom("BREVANE_TEST_ATOM"), xcb_atom_t(XCB_ATOM_NONE));
  EXPECT_TRUE(waitFor([&] { return changes == 1; })) << "the event waits for the next one";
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

namespace {
// Windows made by a process of their own, each naming the process asked.
class WindowProcess : public XWindowProcess {
 public:
  WindowProcess(const QString& display, const QStringList& windows)
      : XWindowProcess(QStringLiteral(BREVANE_X_WINDOW), display, windows) {}
};

// The open applications as the window manager's client list names them: ordinary windows only,
// one entry per process, the process the X server knows made the window (a window naming another
// process is left out); closing asks each window of the application to close.
TEST_F(X11ServicesTest, OpenApplicationsAreTheOrdinaryWindowsOfEachProcess) {
  const auto named = [&](const char* instanceAndClass, size_t length) {
    const xcb_window_t window = other->makeWindow();
    other->setProperty(window, "WM_CLASS", XCB_ATOM_STRING, 8, instanceAndClass, uint32_t(length));
    return window;
  };
  const xcb_atom_t normal = other->atom("_NET_WM_WINDOW_TYPE_NORMAL");
  const xcb_atom_t dialog = other->atom("_NET_WM_WINDOW_TYPE_DIALOG");
  const xcb_atom_t skip = other->atom("_NET_WM_STATE_SKIP_TASKBAR");

  // Another program's two windows that name it truthfully, and a third program's window that
  // calls itself Firefox and names an unrelated process (the editor's).
  WindowProcess editors(server->display(), {QStringLiteral("editor.Editor=self"), QStringLiteral("editor.Editor=self")});
  ASSERT_EQ(editors.ids.size(), 2);
  const qint64 editorPid = editors.pid();
  WindowProcess liar(server->display(), {QStringLiteral("firefox.Firefox=") + QString::number(editorPid),
                                         QStringLiteral("navigator.Navigator=4242")});
  ASSERT_EQ(liar.ids.size(), 2);
  const xcb_window_t editor = editors.ids[0], editorTwo = editors.ids[1];
  other->setProperty(editor, "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM, 32, &normal, 1);
  // An older program: no type, no process named, but it speaks the close protocol.
  const xcb_window_t viewer = named("display\0Display", 16);
  const xcb_atom_t deleteWindow = other->atom("WM_DELETE_WINDOW");
  other->setProperty(viewer, "WM_PROTOCOLS", XCB_ATOM_ATOM, 32, &deleteWindow, 1);
  const uint32_t ownPid = uint32_t(QCoreApplication::applicationPid());
  const xcb_window_t popup = named("viewer\0Viewer", 14);
  other->setProperty(popup, "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM, 32, &dialog, 1);
  other->setProperty(popup, "_NET_WM_PID", XCB_ATOM_CARDINAL, 32, &ownPid, 1);
  const xcb_window_t hidden = named("tool\0Tool", 10);
  other->setProperty(hidden, "_NET_WM_STATE", XCB_ATOM_ATOM, 32, &skip, 1);
  const xcb_window_t clients[] = {liar.ids[0], editor, viewer, popup, hidden, editorTwo, liar.ids[1]};
  other->setProperty(other->root, "_NET_CLIENT_LIST", XCB_ATOM_WINDOW, 32, clients, 7);

  const std::unique_ptr<DesktopApplications> open = DesktopApplications::makeX11(server->display().toLatin1());
  ASSERT_TRUE(open);
  const QList<DesktopApplication> applications = open->applications();
  ASSERT_EQ(applications.size(), 2);
  EXPECT_EQ(applications[0].pid, editorPid);
  EXPECT_EQ(applications[0].name, "Editor");
  EXPECT_EQ(applications[0].windows, (QList<quint64>{editor, editorTwo}));
  EXPECT_EQ(applications[1].pid, QCoreApplication::applicationPid());
  EXPECT_EQ(applications[1].name, "Display");
  for (const DesktopApplication& application : applications)
    for (const quint64 window : application.windows) EXPECT_FALSE(liar.ids.contains(xcb_window_t(window))) << window;

  // No window manager here: the window itself is asked to close.
  open->requestClose(applications[1]);
  xcb_client_message_event_t* message = nullptr;
  QElapsedTimer clock;
  clock.start();
  while (!message && clock.elapsed() < 5000) {
    xcb_generic_event_t* event = xcb_poll_for_event(other->connection);
    if (!event) {
      QThread::msleep(5);
      continue;
    }
    if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) message = reinterpret_cast<xcb_client_message_event_t*>(event);
    else std::free(event);
  }
  ASSERT_TRUE(message);
  EXPECT_EQ(message->window, viewer);
  EXPECT_EQ(message->type, other->atom("WM_PROTOCOLS"));
  EXPECT_EQ(message->data.data32[0], deleteWindow);
  std::free(message);
}
}  // namespace

namespace {
// Another program's copy on the CLIPBOARD, made by xclip (which hands a value larger than one
// request over in INCR pieces, announcing its size first).
class ClipboardCopy {
 public:
  ClipboardCopy(const QString& display, const QByteArray& text) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    process.waitForStarted(5000);
    process.write(text);
    process.closeWriteChannel();
    process.waitForBytesWritten(30000);
  }
  ~ClipboardCopy() {
    process.kill();
    process.waitForFinished(5000);
  }

 private:
  QProcess process;
};

// The selection is read with its size known before its bytes: a value within the limit comes
// whole, whether in one property or in INCR pieces; one beyond it is refused without being
// fetched.
TEST_F(X11ServicesTest, TheClipboardIsReadOnlyWithinItsLimit) {
  if (QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty()) GTEST_SKIP() << "xclip is needed";
  using Outcome = X11Selection::Fetched::Outcome;
  const QByteArray display = server->display().toLatin1();
  const auto read = [&](qint64 limit) {
    std::optional<X11Selection::Fetched> got;
    // xclip takes the selection once it has read its input.
    X11Selection::Request request;
    request.targets = {"UTF8_STRING"};
    request.maxBytes = limit;
    request.answerMs = request.totalMs = 30000;
    waitFor([&] {
      got = X11Selection::read(display, request);
      return got && got->outcome != Outcome::notOffered;
    }, 30000);
    return got.value_or(X11Selection::Fetched{});
  };
  {
    ClipboardCopy copy(server->display(), "hello there");
    const X11Selection::Fetched whole = read(100);
    EXPECT_EQ(whole.outcome, Outcome::data);
    EXPECT_EQ(whole.target, "UTF8_STRING");
    EXPECT_EQ(whole.bytes, "hello there");
    const X11Selection::Fetched cut = read(5);
    EXPECT_EQ(cut.outcome, Outcome::tooLarge);
    EXPECT_EQ(cut.size, 11);
    EXPECT_TRUE(cut.bytes.isEmpty());
  }
  {
    const QByteArray large(20 * 1024 * 1024, 'x');
    ClipboardCopy copy(server->display(), large);
    const X11Selection::Fetched whole = read(large.size());
    EXPECT_EQ(whole.outcome, Outcome::data);
    EXPECT_EQ(whole.bytes.size(), large.size());
    EXPECT_TRUE(whole.bytes == large);
    // Refused at the size the transfer announces.
    const X11Selection::Fetched refused = read(1024 * 1024);
    EXPECT_EQ(refused.outcome, Outcome::tooLarge);
    EXPECT_GE(refused.size, 1024 * 1024);
    EXPECT_TRUE(refused.bytes.isEmpty());
    // xclip serves one transfer at a time and waits without end for each piece to be taken: the
    // refused one was taken to its end, so the next program that pastes gets every byte.
    const X11Selection::Fetched next = read(large.size());
    EXPECT_EQ(next.outcome, Outcome::data);
    EXPECT_TRUE(next.bytes == large) << next.bytes.size() << " bytes";
  }
}

// An owner that hands its value over in pieces as xclip does (one transfer at a time, every
// request meanwhile left unanswered, each piece waited for without end). Whichever way a read
// stops taking the value, the transfer is taken to its end, and the next read gets every byte.
TEST_F(X11ServicesTest, ATransferNoLongerTakenIsStillFinishedForItsOwner) {
  using Outcome = X11Selection::Fetched::Outcome;
  const QByteArray display = server->display().toLatin1();
  constexpr qint64 kValue = 3000000;
  const struct {
    const char* name;
    QStringList arguments;  // besides the value and its pieces
    qint64 maxBytes;
    int totalMs;
    Outcome outcome;
  } cases[] = {
      {"refused at the size it announces", {}, 1024 * 1024, 30000, Outcome::tooLarge},
      {"refused when its pieces pass the limit, past the size it announced", {"--announce", "1000"}, 1024 * 1024,
       30000, Outcome::tooLarge},
      {"cut short by the read's own time", {"--piece-delay", "150"}, kValue, 1000, Outcome::stillSending},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QProcess owner;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), server->display());
    owner.setProcessEnvironment(environment);
    owner.start(QStringLiteral(BREVANE_X_CLIPBOARD_OWNER),
                QStringList{QStringLiteral("-"), QStringLiteral("--bytes"), QString::number(kValue),
                            QStringLiteral("--incr"), QStringLiteral("262144")} +
                    c.arguments);
    QByteArray said;
    const auto saidLine = [&](const QByteArray& line) {
      return waitFor([&] {
        owner.waitForReadyRead(50);
        said += owner.readAllStandardOutput();
        return said.contains(line + '\n');
      }, 30000);
    };
    ASSERT_TRUE(saidLine("took"));

    X11Selection::Request request;
    request.targets = {"UTF8_STRING"};
    request.maxBytes = c.maxBytes;
    request.answerMs = 30000;
    request.totalMs = c.totalMs;
    const std::optional<X11Selection::Fetched> stopped = X11Selection::read(display, request);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->outcome, c.outcome);
    EXPECT_TRUE(stopped->bytes.isEmpty());
    EXPECT_TRUE(saidLine("finished UTF8_STRING 3000000")) << said.toStdString();

    request.maxBytes = kValue;
    request.totalMs = 30000;
    const std::optional<X11Selection::Fetched> next = X11Selection::read(display, request);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->outcome, Outcome::data);
    EXPECT_EQ(next->bytes.size(), kValue);
    EXPECT_FALSE(said.contains("dropped")) << said.toStdString();
    owner.closeWriteChannel();
    owner.waitForFinished(5000);
  }
}

namespace {
// The test's own clipboard owner (tests/helpers/XClipboardOwner.cpp) on the display, and what it
// has said so far.
class XOwner {
 public:
  XOwner(const QString& display, const QStringList& arguments) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    process_.setProcessEnvironment(environment);
    process_.start(QStringLiteral(BREVANE_X_CLIPBOARD_OWNER), arguments);
  }
  ~XOwner() {
    process_.closeWriteChannel();
    process_.kill();
    process_.waitForFinished(5000);
  }
  QByteArray said() {
    process_.waitForReadyRead(20);
    said_ += process_.readAllStandardOutput();
    return said_;
  }
  bool says(const QByteArray& line, int ms = 30000) {
    return waitFor([&] { return said().contains(line + '\n'); }, ms);
  }
  // The first line that begins so, once there is one.
  QByteArray lineStarting(const QByteArray& start, int ms = 30000) {
    QByteArray found;
    waitFor([&] {
      const QList<QByteArray> lines = said().split('\n');
      for (const QByteArray& line : lines)
        if (line.startsWith(start)) found = line;
      return !found.isEmpty();
    }, ms);
    return found;
  }
  void tell(const QByteArray& line) {
    process_.write(line + '\n');
    process_.waitForBytesWritten(5000);
  }
  // A line of the test's own among what the owner said, to find later.
  void note(const QByteArray& line) { said_ += line + '\n'; }

 private:
  QProcess process_;
  QByteArray said_;
};
}  // namespace

// An owner that hands its value over in pieces as xclip does (one transfer at a time, every
// request meanwhile left unanswered, each piece waited for without end), and that stalls in the
// middle. Whichever way a read stops taking the value, it returns while the owner still waits,
// and the rest of the transfer is taken to its end for the owner once it goes on: the next read
// gets every byte.
TEST_F(X11ServicesTest, ATransferNoLongerTakenIsFinishedForItsOwnerAfterTheReadReturns) {
  using Outcome = X11Selection::Fetched::Outcome;
  const QByteArray display = server->display().toLatin1();
  constexpr qint64 kValue = 3000000, kPiece = 262144;
  const int giveUp = ::eventfd(0, EFD_CLOEXEC);
  ASSERT_GE(giveUp, 0);
  const struct {
    const char* name;
    QStringList arguments;  // besides the value and its pieces
    qint64 maxBytes;
    bool prefix;
    int totalMs;
    bool givenUp;  // made unwanted once the owner stalls
    Outcome outcome;
    qint64 bytes;  // what the read gives
  } cases[] = {
      {"refused at the size it announces", {"--stall-after", "1"}, 1024 * 1024, false, 30000, false, Outcome::tooLarge, 0},
      {"refused when its pieces pass the limit, past the size it announced",
       {"--announce", "1000", "--stall-after", "5"}, 1024 * 1024, false, 30000, false, Outcome::tooLarge, 0},
      {"cut short by the read's own time", {"--stall-after", "2"}, kValue, false, 1000, false, Outcome::stillSending, 0},
      {"taken up to its prefix", {"--stall-after", "5"}, 1024 * 1024, true, 30000, false, Outcome::data, 1024 * 1024},
      {"no longer wanted", {"--stall-after", "2"}, kValue, false, 30000, true, Outcome::abandoned, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    XOwner owner(server->display(), QStringList{QStringLiteral("-"), QStringLiteral("--bytes"), QString::number(kValue),
                                                QStringLiteral("--incr"), QString::number(kPiece)} +
                                        c.arguments);
    ASSERT_TRUE(owner.says("took"));

    X11Selection::Request request;
    request.targets = {"UTF8_STRING"};
    request.maxBytes = c.maxBytes;
    request.prefix = c.prefix;
    request.answerMs = 30000;
    request.totalMs = c.totalMs;
    request.giveUpFd = c.givenUp ? giveUp : -1;
    auto reading = std::async(std::launch::async, [&] { return X11Selection::read(display, request); });
    ASSERT_TRUE(owner.says("stalled UTF8_STRING")) << owner.said().toStdString();
    if (c.givenUp) {
      const uint64_t one = 1;
      ASSERT_EQ(::write(giveUp, &one, sizeof one), ssize_t(sizeof one));
    }
    // The read is over while the owner still holds the rest back.
    ASSERT_EQ(reading.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const std::optional<X11Selection::Fetched> stopped = reading.get();
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->outcome, c.outcome);
    EXPECT_EQ(stopped->bytes.size(), c.bytes);
    EXPECT_EQ(stopped->cut, c.prefix);
    EXPECT_FALSE(owner.said().contains("finished")) << owner.said().toStdString();
    owner.tell("resume");
    EXPECT_TRUE(owner.says("finished UTF8_STRING 3000000")) << owner.said().toStdString();
    EXPECT_FALSE(owner.said().contains("abandoned")) << owner.said().toStdString();
    if (c.givenUp) {
      uint64_t count = 0;
      ASSERT_EQ(::read(giveUp, &count, sizeof count), ssize_t(sizeof count));
    }

    // The next read gets every byte, each stall of its own transfer let go on.
    request.maxBytes = kValue;
    request.prefix = false;
    request.totalMs = 30000;
    request.giveUpFd = -1;
    auto again = std::async(std::launch::async, [&] { return X11Selection::read(display, request); });
    while (again.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
      if (owner.said().count("stalled") > 1 && owner.said().count("resume sent") == 0) {
        owner.tell("resume");
        owner.note("resume sent");
      }
    const std::optional<X11Selection::Fetched> next = again.get();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->outcome, Outcome::data);
    EXPECT_EQ(next->bytes.size(), kValue);
    EXPECT_FALSE(owner.said().contains("dropped")) << owner.said().toStdString();
  }
  ::close(giveUp);
}

// An owner that would send for ever: its transfer is taken on after the read while it keeps
// sending, but no further than the bytes the request allows for finishing, and then left.
TEST_F(X11ServicesTest, ATransferThatNeverEndsIsTakenOnlyWithinItsBudget) {
  constexpr qint64 kPiece = 65536;
  for (const qint64 budget : {qint64(1) << 20, qint64(4) << 20, qint64(9) << 20}) {
    SCOPED_TRACE(budget);
    XOwner owner(server->display(), {QStringLiteral("-"), QStringLiteral("--bytes"), QStringLiteral("3000000"),
                                     QStringLiteral("--incr"), QString::number(kPiece), QStringLiteral("--endless")});
    ASSERT_TRUE(owner.says("took"));
    X11Selection::Request request;
    request.targets = {"UTF8_STRING"};
    request.maxBytes = 1024 * 1024;
    request.answerMs = request.totalMs = 30000;
    request.finishBytes = budget;
    const std::optional<X11Selection::Fetched> refused = X11Selection::read(server->display().toLatin1(), request);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->outcome, X11Selection::Fetched::Outcome::tooLarge);
    const QByteArray abandoned = owner.lineStarting("abandoned UTF8_STRING ", 60000);
    ASSERT_FALSE(abandoned.isEmpty()) << owner.said().toStdString();
    const qint64 sent = abandoned.mid(22).toLongLong();
    // Every piece it sent was taken until the budget was spent, and not many more were sent.
    EXPECT_GT(sent, budget);
    EXPECT_LE(sent, budget + 3 * kPiece);
  }
}

// The server tells of every owner the clipboard gets, and of its going, without any owner being
// asked; an owner is then asked what it offers before anything else.
TEST_F(X11ServicesTest, ClipboardOwnersAreHeardAndAskedWhatTheyOffer) {
  if (QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty()) GTEST_SKIP() << "xclip is needed";
  const QByteArray display = server->display().toLatin1();
  std::mutex lock;
  QList<quint32> owners;
  const auto heard = [&] {
    std::lock_guard guard(lock);
    return owners;
  };
  X11Selection::OwnerWatch watch(display, "CLIPBOARD", [&](quint32 owner) {
    std::lock_guard guard(lock);
    owners << owner;
  });
  ASSERT_TRUE(watch.isValid());
  X11Selection::Reader reader(display);
  {
    ClipboardCopy copy(server->display(), "hello there");
    ASSERT_TRUE(waitFor([&] { return !heard().isEmpty(); }, 30000));
    EXPECT_NE(heard().first(), 0u);
    EXPECT_EQ(heard().first(), reader.owner("CLIPBOARD"));
    const X11Selection::Offer offer = reader.offer("CLIPBOARD", 30000);
    EXPECT_EQ(offer.outcome, X11Selection::Fetched::Outcome::data);
    EXPECT_TRUE(offer.targets.contains("TARGETS")) << offer.targets.join(' ').toStdString();
    EXPECT_TRUE(offer.targets.contains("UTF8_STRING")) << offer.targets.join(' ').toStdString();
  }
  ASSERT_TRUE(waitFor([&] { return heard().size() >= 2; }, 30000));
  EXPECT_EQ(heard().last(), 0u) << "the owner went away";
  EXPECT_EQ(reader.owner("CLIPBOARD"), 0u);
}
}  // namespace
