// Running applications on X11: the window manager's active window, read and set through the
// EWMH root properties, with the process and class of each window.
#include <signal.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/x11/RunningApplications.h"
#include "platform/x11/X11Connection.h"

namespace {
class X11Applications final : public RunningApplications {
 public:
  explicit X11Applications(X11Connection::Handle connection)
      : owned_(std::move(connection.owned)), x_(connection.connection) {
    activeAtom_ = x_->atom("_NET_ACTIVE_WINDOW");
    // Our own selection of root property changes; other clients' selections are untouched.
    x_->selectRootEvents(XCB_EVENT_MASK_PROPERTY_CHANGE);
    token_ = x_->addEventHandler([this](const xcb_generic_event_t* event) { handle(event); });
    x_->flushAndDispatch();
    lastActive_ = activeWindow();
  }

  ~X11Applications() override { x_->removeEventHandler(token_); }

  std::optional<RunningApplication> frontmostApplication() override {
    const xcb_window_t window = activeWindow();
    if (!window) return std::nullopt;
    return describe(window);
  }

  bool activate(const RunningApplication& application) override {
    const xcb_window_t window = xcb_window_t(application.window);
    if (!window || !exists(window)) return false;
    xcb_connection_t* c = x_->connection();
    if (supports("_NET_ACTIVE_WINDOW")) {
      // Source 2: a request on the user's behalf, which focus-stealing prevention lets through.
      x_->sendToRoot(window, "_NET_ACTIVE_WINDOW", 2, x_->lastEventTime());
    } else {
      const uint32_t above = XCB_STACK_MODE_ABOVE;
      xcb_configure_window(c, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
      xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
    }
    x_->flushAndDispatch();
    return true;
  }

  bool isTerminated(const RunningApplication& application) override {
    if (application.window && !exists(xcb_window_t(application.window))) return true;
    if (application.processIdentifier > 0 && ::kill(pid_t(application.processIdentifier), 0) != 0 &&
        errno == ESRCH)
      return true;
    return application.window == 0 && application.processIdentifier <= 0;
  }

  bool thisProcessIsActive() override {
    const xcb_window_t window = activeWindow();
    if (window) return processOf(window) == thisProcessIdentifier();
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
  }

  void hideThisProcess() override {
    // The topmost window of another process that is not minimised takes the focus.
    const std::vector<xcb_window_t> stacking = windowList("_NET_CLIENT_LIST_STACKING");
    const xcb_atom_t hidden = x_->atom("_NET_WM_STATE_HIDDEN");
    for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
      if (processOf(*it) == thisProcessIdentifier()) continue;
      const std::vector<xcb_window_t> state = windowList("_NET_WM_STATE", *it, XCB_ATOM_ATOM);
      if (std::find(state.begin(), state.end(), hidden) != state.end()) continue;
      activate(describe(*it));
      return;
    }
  }

  bool isSimulated() const override { return false; }

  QList<RunningApplication> regularApplications() override {
    QList<RunningApplication> out;
    QList<qint64> seen;
    for (const xcb_window_t window : windowList("_NET_CLIENT_LIST")) {
      if (!isOrdinary(window)) continue;
      const qint64 pid = processOf(window);
      if (pid <= 0 || seen.contains(pid)) continue;
      seen << pid;
      out << describe(window);
    }
    return out;
  }

  std::optional<RunningApplication> application(qint64 processIdentifier) override {
    if (processIdentifier <= 0) return std::nullopt;
    std::optional<RunningApplication> found;
    for (const xcb_window_t window : windowList("_NET_CLIENT_LIST")) {
      if (processOf(window) != processIdentifier) continue;
      // An ordinary window names the application best; any window of the process will do.
      if (isOrdinary(window)) return describe(window);
      if (!found) found = describe(window);
    }
    return found;
  }

 private:
  void handle(const xcb_generic_event_t* event) {
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return;
    const auto* e = reinterpret_cast<const xcb_property_notify_event_t*>(event);
    if (e->window != x_->root() || e->atom != activeAtom_) return;
    const xcb_window_t window = activeWindow();
    if (!window || window == lastActive_) return;
    lastActive_ = window;
    announceActivation(describe(window));
  }

  xcb_window_t activeWindow() {
    const std::vector<xcb_window_t> active = windowList("_NET_ACTIVE_WINDOW");
    if (!active.empty() && active.front()) return active.front();
    if (supports("_NET_ACTIVE_WINDOW")) return 0;
    // No EWMH window manager: the focus window's top-level ancestor.
    xcb_connection_t* c = x_->connection();
    xcb_get_input_focus_reply_t* focus = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    xcb_window_t window = focus ? focus->focus : 0;
    std::free(focus);
    if (window == XCB_NONE || window == 1 /* PointerRoot */ || window == x_->root()) return 0;
    return topLevel(window);
  }

  xcb_window_t topLevel(xcb_window_t window) {
    xcb_connection_t* c = x_->connection();
    for (int depth = 0; depth < 32 && window; ++depth) {
      xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
      if (!tree) return 0;
      const xcb_window_t parent = tree->parent;
      const xcb_window_t root = tree->root;
      std::free(tree);
      if (parent == root || parent == XCB_NONE) return window;
      window = parent;
    }
    return window;
  }

  // A window of an application the user works in: normal or untyped, not a dock, panel, menu
  // or a window that keeps itself out of the task bar.
  bool isOrdinary(xcb_window_t window) {
    const std::vector<xcb_window_t> types = windowList("_NET_WM_WINDOW_TYPE", window, XCB_ATOM_ATOM);
    if (!types.empty() && types.front() != x_->atom("_NET_WM_WINDOW_TYPE_NORMAL") &&
        types.front() != x_->atom("_NET_WM_WINDOW_TYPE_DIALOG"))
      return false;
    const std::vector<xcb_window_t> state = windowList("_NET_WM_STATE", window, XCB_ATOM_ATOM);
    return std::find(state.begin(), state.end(), x_->atom("_NET_WM_STATE_SKIP_TASKBAR")) == state.end();
  }

  bool supports(const char* atomName) { return x_->supports(atomName); }
  bool exists(xcb_window_t window) { return x_->exists(window); }
  QByteArray property(xcb_window_t window, const char* name, xcb_atom_t type) { return x_->property(window, name, type); }
  std::vector<xcb_window_t> windowList(const char* name, xcb_window_t window = 0, xcb_atom_t type = XCB_ATOM_WINDOW) {
    return x_->words(name, window, type);
  }
  qint64 processOf(xcb_window_t window) { return x_->processOf(window); }

  RunningApplication describe(xcb_window_t window) {
    RunningApplication application;
    application.window = window;
    application.processIdentifier = processOf(window);
    const xcb_atom_t utf8 = x_->atom("UTF8_STRING");
    QByteArray identifier = property(window, "_GTK_APPLICATION_ID", utf8);
    if (identifier.isEmpty()) identifier = property(window, "_KDE_NET_WM_DESKTOP_FILE", utf8);
    // WM_CLASS holds the instance and the class, each ending in a zero byte.
    const QList<QByteArray> wmClass = property(window, "WM_CLASS", XCB_ATOM_STRING).split('\0');
    const QByteArray className = wmClass.size() > 1 ? wmClass.at(1) : QByteArray();
    if (identifier.isEmpty()) identifier = className;
    application.bundleIdentifier = QString::fromUtf8(identifier);
    application.localizedName = QString::fromUtf8(className);
    return application;
  }

  std::unique_ptr<X11Connection> owned_;
  X11Connection* x_;
  xcb_atom_t activeAtom_ = XCB_ATOM_NONE;
  int token_ = 0;
  xcb_window_t lastActive_ = 0;
};
}  // namespace

std::unique_ptr<RunningApplications> RunningApplications::makeX11(const QByteArray& displayName) {
  std::optional<X11Connection::Handle> handle = X11Connection::open(displayName);
  if (!handle) return nullptr;
  return std::make_unique<X11Applications>(std::move(*handle));
}
