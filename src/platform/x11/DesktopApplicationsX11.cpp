// The user's open applications on X11: the window manager's client list, read afresh each time.
#include <xcb/res.h>
#include <xcb/xcb.h>

#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/files/DesktopEntry.h"
#include "platform/files/WorkspaceIcons.h"
#include "platform/x11/DesktopApplications.h"
#include "platform/x11/X11Connection.h"

namespace {
class X11DesktopApplications final : public DesktopApplications {
 public:
  explicit X11DesktopApplications(X11Connection::Handle connection)
      : owned_(std::move(connection.owned)), x_(connection.connection) {}

  QList<DesktopApplication> applications() override {
    QList<DesktopApplication> out;
    QHash<qint64, qsizetype> byPid;
    const std::vector<uint32_t> windows = x_->words("_NET_CLIENT_LIST", x_->root(), XCB_ATOM_WINDOW);
    // Every question about every window goes out before the first answer is read: one round
    // trip for the whole list instead of several per window.
    xcb_connection_t* c = x_->connection();
    struct Asked {
      xcb_get_property_cookie_t type, transient, state, pid;
      std::optional<xcb_res_query_client_ids_cookie_t> client;
    };
    std::vector<Asked> asked;
    asked.reserve(windows.size());
    const auto ask = [&](xcb_window_t window, const char* name, xcb_atom_t type) {
      return xcb_get_property(c, 0, window, x_->atom(name), type, 0, 64);
    };
    const xcb_query_extension_reply_t* resources = xcb_get_extension_data(c, &xcb_res_id);
    const bool serverKnowsClients = resources && resources->present;
    for (const xcb_window_t window : windows) {
      Asked a{ask(window, "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM), ask(window, "WM_TRANSIENT_FOR", XCB_ATOM_WINDOW),
              ask(window, "_NET_WM_STATE", XCB_ATOM_ATOM), ask(window, "_NET_WM_PID", XCB_ATOM_CARDINAL), std::nullopt};
      if (serverKnowsClients) {
        xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
        a.client = xcb_res_query_client_ids(c, 1, &spec);
      }
      asked.push_back(a);
    }
    for (size_t i = 0; i < windows.size(); ++i) {
      const std::vector<uint32_t> types = answer(asked[i].type);
      const std::vector<uint32_t> transient = answer(asked[i].transient);
      const std::vector<uint32_t> state = answer(asked[i].state);
      const std::vector<uint32_t> claimed = answer(asked[i].pid);
      const qint64 client = asked[i].client ? clientProcess(*asked[i].client) : 0;
      if (!isOrdinary(types, transient, state)) continue;
      // A window names its process itself (_NET_WM_PID), and any program may name any number
      // there; what is listed here is ended by number when the user asks. So the process is the
      // one the X server knows made the window, and a window naming another one is left out.
      // Older programs name none; the server's word is enough for them.
      if (client <= 0 || (!claimed.empty() && qint64(claimed.front()) != client)) continue;
      const qint64 process = client;
      if (const auto it = byPid.constFind(process); it != byPid.constEnd()) {
        out[*it].windows << windows[i];
        continue;
      }
      DesktopApplication application = describe(windows[i]);
      application.pid = process;
      application.windows << windows[i];
      byPid.insert(process, out.size());
      out << application;
    }
    return out;
  }

  void requestClose(const DesktopApplication& application) override {
    const bool managed = supports("_NET_CLOSE_WINDOW");
    for (const quint64 window : application.windows) {
      if (managed) {
        // Source 2: on the user's behalf. The window manager asks the window to close, and the
        // application may ask to save first.
        x_->sendToRoot(xcb_window_t(window), "_NET_CLOSE_WINDOW", x_->lastEventTime(), 2);
      } else {
        deleteWindow(xcb_window_t(window));
      }
    }
    x_->flushAndDispatch();
  }

 private:
  bool supports(const char* name) {
    const std::vector<uint32_t> supported = x_->words("_NET_SUPPORTED", x_->root(), XCB_ATOM_ATOM);
    return std::find(supported.begin(), supported.end(), x_->atom(name)) != supported.end();
  }

  // The process of the client that made the window, as the X server knows it (X-Resource's local
  // client identifier); 0 when the server cannot say (a client from another machine).
  qint64 clientProcess(xcb_res_query_client_ids_cookie_t cookie) {
    xcb_res_query_client_ids_reply_t* reply = xcb_res_query_client_ids_reply(x_->connection(), cookie, nullptr);
    if (!reply) return 0;
    qint64 pid = 0;
    for (auto it = xcb_res_query_client_ids_ids_iterator(reply); it.rem; xcb_res_client_id_value_next(&it)) {
      if (!(it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID)) continue;
      if (xcb_res_client_id_value_value_length(it.data) > 0) pid = qint64(*xcb_res_client_id_value_value(it.data));
      break;
    }
    std::free(reply);
    return pid;
  }

  std::vector<uint32_t> answer(xcb_get_property_cookie_t cookie) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(x_->connection(), cookie, nullptr);
    std::vector<uint32_t> values;
    if (reply && reply->type != XCB_NONE && reply->format == 32) {
      const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
      values.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return values;
  }

  // A window of the normal type (or of no type and no owner) that belongs on the taskbar.
  bool isOrdinary(const std::vector<uint32_t>& types, const std::vector<uint32_t>& transient, const std::vector<uint32_t>& state) {
    if (types.empty()) {
      if (!transient.empty()) return false;
    } else if (types.front() != x_->atom("_NET_WM_WINDOW_TYPE_NORMAL")) {
      return false;
    }
    return std::find(state.begin(), state.end(), x_->atom("_NET_WM_STATE_SKIP_TASKBAR")) == state.end();
  }

  DesktopApplication describe(xcb_window_t window) {
    const xcb_atom_t utf8 = x_->atom("UTF8_STRING");
    QStringList candidates;
    for (const char* property : {"_GTK_APPLICATION_ID", "_KDE_NET_WM_DESKTOP_FILE"}) {
      const QByteArray value = x_->property(window, property, utf8);
      if (!value.isEmpty()) candidates << QString::fromUtf8(value);
    }
    // WM_CLASS holds the instance and the class, each ending in a zero byte.
    const QList<QByteArray> wmClass = x_->property(window, "WM_CLASS", XCB_ATOM_STRING).split('\0');
    const QString instance = QString::fromUtf8(wmClass.value(0));
    const QString className = QString::fromUtf8(wmClass.value(1));
    for (const QString& name : {className, className.toLower(), instance})
      if (!name.isEmpty() && !candidates.contains(name)) candidates << name;

    DesktopApplication application;
    application.name = className.isEmpty() ? instance : className;
    // The desktop's title first; an older program names only WM_NAME, in Latin-1.
    if (const QByteArray title = x_->property(window, "_NET_WM_NAME", utf8); !title.isEmpty())
      application.title = QString::fromUtf8(title);
    else
      application.title = QString::fromLatin1(x_->property(window, "WM_NAME", XCB_ATOM_STRING));
    for (const QString& id : candidates) {
      const QString path = WorkspaceIcons::applicationPath(QFileInfo(id).fileName());
      if (path.isEmpty()) continue;
      application.desktopId = QFileInfo(path).completeBaseName();
      if (const auto entry = DesktopEntry::read(path); entry && !entry->name.isEmpty()) application.name = entry->name;
      return application;
    }
    application.desktopId = candidates.value(0);
    return application;
  }

  // Without a window manager: the window's own close protocol, when it speaks it.
  void deleteWindow(xcb_window_t window) {
    const xcb_atom_t deleteAtom = x_->atom("WM_DELETE_WINDOW");
    const std::vector<uint32_t> protocols = x_->words("WM_PROTOCOLS", window, XCB_ATOM_ATOM);
    if (std::find(protocols.begin(), protocols.end(), deleteAtom) == protocols.end()) return;
    xcb_client_message_event_t message;
    std::memset(&message, 0, sizeof message);
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = x_->atom("WM_PROTOCOLS");
    message.data.data32[0] = deleteAtom;
    message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(x_->connection(), 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
  }

  std::unique_ptr<X11Connection> owned_;
  X11Connection* x_;
};
}  // namespace

std::unique_ptr<DesktopApplications> DesktopApplications::makeX11(const QByteArray& displayName) {
  std::optional<X11Connection::Handle> handle = X11Connection::open(displayName);
  if (!handle) return nullptr;
  return std::make_unique<X11DesktopApplications>(std::move(*handle));
}
