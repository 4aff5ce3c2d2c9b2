// Other applications' windows on X11, through the window manager's EWMH hints.
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "platform/dbus/Accessibility.h"
#include "platform/x11/DesktopWindows.h"
#include "platform/x11/X11Connection.h"

namespace {
// How long a move waits for the window manager to carry it out before the frame is read back.
constexpr int kSettleMs = 600;
constexpr uint32_t kNorthWestGravity = 1;
constexpr uint32_t kSourceUser = 2;

class X11Desktop final : public DesktopWindows {
 public:
  explicit X11Desktop(X11Connection::Handle connection)
      : owned_(std::move(connection.owned)), x_(connection.connection) {}

  bool canMoveWindows() const override { return x_->isValid(); }

  quint64 focusedWindow(qint64 pid) override {
    if (pid <= 0) return 0;
    const std::vector<uint32_t> active = x_->words("_NET_ACTIVE_WINDOW");
    if (!active.empty() && active.front() && x_->processOf(active.front()) == pid && isStandard(active.front()))
      return active.front();
    const std::vector<uint32_t> stacking = clients();
    for (auto it = stacking.rbegin(); it != stacking.rend(); ++it)
      if (x_->processOf(*it) == pid && isStandard(*it) && !isHidden(*it)) return *it;
    return 0;
  }

  qint64 frontApplicationPid() override {
    const qint64 own = QCoreApplication::applicationPid();
    const std::vector<uint32_t> stacking = clients();
    for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
      if (!isStandard(*it) || isHidden(*it)) continue;
      const qint64 pid = x_->processOf(*it);
      if (pid > 0 && pid != own) return pid;
    }
    return 0;
  }

  std::optional<QRect> frame(quint64 window) override {
    xcb_connection_t* c = x_->connection();
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, xcb_window_t(window)), nullptr);
    if (!geometry) return std::nullopt;
    const int width = geometry->width, height = geometry->height;
    std::free(geometry);
    xcb_translate_coordinates_reply_t* at = xcb_translate_coordinates_reply(
        c, xcb_translate_coordinates(c, xcb_window_t(window), x_->root(), 0, 0), nullptr);
    if (!at) return std::nullopt;
    const int x = at->dst_x, y = at->dst_y;
    std::free(at);
    const Extents e = extents(window);
    return QRect(x - e.left, y - e.top, width + e.left + e.right, height + e.top + e.bottom);
  }

  void setFrame(quint64 window, const QRect& target) override {
    const xcb_window_t w = xcb_window_t(window);
    const Extents e = extents(window);
    const uint32_t width = uint32_t(std::max(1, target.width() - e.left - e.right));
    const uint32_t height = uint32_t(std::max(1, target.height() - e.top - e.bottom));
    // A maximised or full-screen window keeps its size whatever it is asked: leave those states.
    const std::vector<uint32_t> state = x_->words("_NET_WM_STATE", w, XCB_ATOM_ATOM);
    const auto has = [&](const char* name) { return std::find(state.begin(), state.end(), x_->atom(name)) != state.end(); };
    if (has("_NET_WM_STATE_FULLSCREEN")) x_->sendToRoot(w, "_NET_WM_STATE", 0, x_->atom("_NET_WM_STATE_FULLSCREEN"), 0, kSourceUser);
    if (has("_NET_WM_STATE_MAXIMIZED_VERT") || has("_NET_WM_STATE_MAXIMIZED_HORZ"))
      x_->sendToRoot(w, "_NET_WM_STATE", 0, x_->atom("_NET_WM_STATE_MAXIMIZED_VERT"),
                     x_->atom("_NET_WM_STATE_MAXIMIZED_HORZ"), kSourceUser);
    if (x_->supports("_NET_MOVERESIZE_WINDOW")) {
      // North-west gravity: the position is that of the frame's top-left corner, the size that
      // of the window inside the frame.
      const uint32_t flags = kNorthWestGravity | (0xfu << 8) | (kSourceUser << 12);
      x_->sendToRoot(w, "_NET_MOVERESIZE_WINDOW", flags, uint32_t(target.x()), uint32_t(target.y()), width, height);
    } else {
      const bool managed = !x_->words("_NET_SUPPORTING_WM_CHECK", 0, XCB_ATOM_WINDOW).empty();
      // A window manager reads the request with the window's gravity (north-west unless the
      // window says otherwise); without one the window itself is placed, inside no frame.
      const uint32_t values[] = {uint32_t(target.x() + (managed ? 0 : e.left)),
                                 uint32_t(target.y() + (managed ? 0 : e.top)), width, height};
      xcb_configure_window(x_->connection(), w,
                           XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                           values);
    }
    x_->sync();
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kSettleMs) {
      const std::optional<QRect> now = frame(window);
      if (!now || *now == target) break;
      QThread::msleep(10);
    }
  }

  QList<DesktopDisplay> displays() override {
    QList<DesktopDisplay> out = monitors();
    if (out.isEmpty()) {
      xcb_get_geometry_reply_t* root =
          xcb_get_geometry_reply(x_->connection(), xcb_get_geometry(x_->connection(), x_->root()), nullptr);
      if (!root) return out;
      out.append({QRect(0, 0, root->width, root->height), QRect(), true});
      std::free(root);
    }
    // The work area of the current desktop: what the panels and docks leave free.
    const std::vector<uint32_t> areas = x_->words("_NET_WORKAREA", 0, XCB_ATOM_CARDINAL);
    const std::vector<uint32_t> current = x_->words("_NET_CURRENT_DESKTOP", 0, XCB_ATOM_CARDINAL);
    const size_t desktop = current.empty() ? 0 : current.front();
    std::optional<QRect> work;
    if (areas.size() >= 4 * (desktop + 1))
      work = QRect(int(areas[4 * desktop]), int(areas[4 * desktop + 1]), int(areas[4 * desktop + 2]),
                   int(areas[4 * desktop + 3]));
    for (DesktopDisplay& d : out) {
      const QRect usable = work ? d.frame.intersected(*work) : QRect();
      d.visibleFrame = usable.isEmpty() ? d.frame : usable;
    }
    return out;
  }

  QString windowClass(quint64 window) override {
    const QList<QByteArray> parts = x_->property(xcb_window_t(window), "WM_CLASS", XCB_ATOM_STRING).split('\0');
    return parts.size() > 1 ? QString::fromUtf8(parts.at(1)) : QString();
  }

  QStringList applicationNames(quint64 window) override {
    if (window == 0) return {};
    QStringList names;
    const auto add = [&names](const QByteArray& value) {
      const QString name = QString::fromUtf8(value).section(u'/', -1);
      if (!name.isEmpty() && !names.contains(name)) names << name;
    };
    const xcb_atom_t utf8 = x_->atom("UTF8_STRING");
    for (const char* property : {"_GTK_APPLICATION_ID", "_KDE_NET_WM_DESKTOP_FILE"})
      add(x_->property(xcb_window_t(window), property, utf8));
    // WM_CLASS holds the instance and then the class, each ending in a zero byte.
    const QList<QByteArray> parts = x_->property(xcb_window_t(window), "WM_CLASS", XCB_ATOM_STRING).split('\0');
    add(parts.value(1));
    add(parts.value(0));
    return names;
  }

  int32_t raise(quint64 window) override {
    const xcb_window_t w = xcb_window_t(window);
    if (!x_->exists(w)) return AXError::invalidElement;
    // A window on another desktop is reached by going to that desktop (0xFFFFFFFF: on all of them).
    const std::vector<uint32_t> desktop = x_->words("_NET_WM_DESKTOP", w, XCB_ATOM_CARDINAL);
    const std::vector<uint32_t> current = x_->words("_NET_CURRENT_DESKTOP", 0, XCB_ATOM_CARDINAL);
    if (!desktop.empty() && desktop.front() != 0xFFFFFFFFu && !current.empty() && desktop.front() != current.front())
      x_->sendToRoot(x_->root(), "_NET_CURRENT_DESKTOP", desktop.front(), x_->lastEventTime());
    if (x_->supports("_NET_ACTIVE_WINDOW")) {
      // Source 2: on the user's behalf, so focus-stealing prevention lets it through; the window
      // manager also shows a minimised window again.
      x_->sendToRoot(w, "_NET_ACTIVE_WINDOW", kSourceUser, x_->lastEventTime());
    } else {
      xcb_map_window(x_->connection(), w);
      const uint32_t above = XCB_STACK_MODE_ABOVE;
      xcb_configure_window(x_->connection(), w, XCB_CONFIG_WINDOW_STACK_MODE, &above);
      xcb_set_input_focus(x_->connection(), XCB_INPUT_FOCUS_PARENT, w, XCB_CURRENT_TIME);
    }
    x_->sync();
    return AXError::success;
  }

  void whenUnmanaged(quint64 window, int budgetMs, std::function<void()> done) override {
    const xcb_atom_t list = x_->atom("_NET_CLIENT_LIST");
    const auto listed = [this, window] {
      const std::vector<uint32_t> clients = x_->words("_NET_CLIENT_LIST");
      return std::find(clients.begin(), clients.end(), uint32_t(window)) != clients.end();
    };
    if (!x_->supports("_NET_CLIENT_LIST") || !listed()) {
      DesktopWindows::whenUnmanaged(window, budgetMs, std::move(done));
      return;
    }
    // The window manager takes the window off its list once it has taken its frame away; the
    // watch and the budget share one `done`, which runs once.
    struct Wait {
      std::function<void()> done;
      int token = 0;
    };
    auto wait = std::make_shared<Wait>();
    wait->done = std::move(done);
    X11Connection* x = x_;
    const auto finish = [x, wait] {
      if (!wait->done) return;
      x->removeEventHandler(wait->token);
      const std::function<void()> go = std::move(wait->done);
      wait->done = nullptr;
      go();
    };
    x_->selectRootEvents(XCB_EVENT_MASK_PROPERTY_CHANGE);
    wait->token = x_->addEventHandler([x, list, listed, finish](const xcb_generic_event_t* event) {
      if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return;
      const auto* e = reinterpret_cast<const xcb_property_notify_event_t*>(event);
      if (e->window == x->root() && e->atom == list && !listed()) finish();
    });
    QTimer::singleShot(budgetMs, QCoreApplication::instance(), finish);
    x_->flushAndDispatch();
  }

  QList<DesktopWindowInfo> clientWindows() override {
    QList<DesktopWindowInfo> out;
    const std::vector<uint32_t> stacking = clients();
    const xcb_atom_t utf8 = x_->atom("UTF8_STRING");
    for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
      DesktopWindowInfo info;
      info.id = *it;
      info.pid = x_->processOf(*it);
      QByteArray name = x_->property(*it, "_NET_WM_NAME", utf8);
      if (name.isEmpty()) name = x_->property(*it, "WM_NAME", XCB_ATOM_STRING);
      info.title = QString::fromUtf8(name);
      info.minimized = isHidden(*it);
      info.standard = isStandard(*it);
      out << info;
    }
    return out;
  }

 private:
  struct Extents {
    int left = 0, right = 0, top = 0, bottom = 0;
  };

  Extents extents(quint64 window) {
    const std::vector<uint32_t> e = x_->words("_NET_FRAME_EXTENTS", xcb_window_t(window), XCB_ATOM_CARDINAL);
    if (e.size() < 4) return {};
    return {int(e[0]), int(e[1]), int(e[2]), int(e[3])};
  }

  // Bottom to top.
  std::vector<uint32_t> clients() {
    std::vector<uint32_t> list = x_->words("_NET_CLIENT_LIST_STACKING");
    if (list.empty()) list = x_->words("_NET_CLIENT_LIST");
    return list;
  }

  // An application window a user would move: normal, dialog or utility (or untyped), not a
  // dock, desktop, menu or tooltip.
  bool isStandard(xcb_window_t window) {
    const std::vector<uint32_t> types = x_->words("_NET_WM_WINDOW_TYPE", window, XCB_ATOM_ATOM);
    if (types.empty()) return true;
    for (const char* name : {"_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_DIALOG", "_NET_WM_WINDOW_TYPE_UTILITY"})
      if (types.front() == x_->atom(name)) return true;
    return false;
  }

  bool isHidden(xcb_window_t window) {
    const std::vector<uint32_t> state = x_->words("_NET_WM_STATE", window, XCB_ATOM_ATOM);
    return std::find(state.begin(), state.end(), x_->atom("_NET_WM_STATE_HIDDEN")) != state.end();
  }

  QList<DesktopDisplay> monitors() {
    QList<DesktopDisplay> out;
    xcb_connection_t* c = x_->connection();
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
    if (!randr || !randr->present) return out;
    xcb_randr_get_monitors_reply_t* reply =
        xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, x_->root(), 1), nullptr);
    if (!reply) return out;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply); it.rem; xcb_randr_monitor_info_next(&it))
      out.append({QRect(it.data->x, it.data->y, it.data->width, it.data->height), QRect(), bool(it.data->primary)});
    std::free(reply);
    if (!out.isEmpty() && std::none_of(out.begin(), out.end(), [](const DesktopDisplay& d) { return d.main; }))
      out.first().main = true;
    return out;
  }

  std::unique_ptr<X11Connection> owned_;
  X11Connection* x_;
};
}  // namespace

std::unique_ptr<DesktopWindows> DesktopWindows::makeX11(const QByteArray& displayName) {
  std::optional<X11Connection::Handle> handle = X11Connection::open(displayName);
  if (!handle) return nullptr;
  return std::make_unique<X11Desktop>(std::move(*handle));
}
