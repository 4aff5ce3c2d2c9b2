/*
 * Keeps track of whether a tray can take icons, by two independent routes: the owner of an X
 * selection and a property on the session bus. X events and bus signals only trigger a reader,
 * which asks for the whole current state again, stores it and emits changed() if something
 * differs. The constructor subscribes on each route before its first read, so a tray that starts
 * in between is not missed.
 */
#include "platform/x11/TrayHost.h"

#include <xcb/xcb.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <cstdlib>

#include "foundation/Testing.h"
#include "platform/x11/X11Connection.h"

namespace {
const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
}  // namespace

// Exists only once the X connection has opened; a null x11_ means that this route is not watched.
struct TrayHost::X11Watch {
  X11Connection::Handle handle;
  xcb_atom_t selection = XCB_ATOM_NONE;
  xcb_atom_t manager = XCB_ATOM_NONE;
  xcb_atom_t colours = XCB_ATOM_NONE;
  xcb_atom_t visual = XCB_ATOM_NONE;
  xcb_window_t owner = XCB_WINDOW_NONE;
  // The visual the tray asks icons to use (one with alpha where it blends them itself), when it says.
  std::optional<uint32_t> iconVisual;
  int token = 0;
  X11Connection* x() const { return handle.connection; }
};

// The instance is never deleted, so its destructor does not run at exit. In a headless run both
// routes are off and isPresent() stays false.
TrayHost& TrayHost::shared() {
  static TrayHost* instance = Testing::isHeadless() ? new TrayHost(QByteArray(), false, false)
                                                    : new TrayHost(QByteArray(), true, true);
  return *instance;
}

TrayHost::TrayHost(const QByteArray& displayName, bool watchX11, bool watchSessionBus) {
  if (watchX11) {
    if (auto handle = X11Connection::open(displayName)) {
      x11_ = std::make_unique<X11Watch>();
      x11_->handle = std::move(*handle);
      X11Connection* x = x11_->x();
      // Each screen has its own tray selection: screen 0 gives "_NET_SYSTEM_TRAY_S0".
      const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(x->screenNumber());
      x11_->selection = x->atom(name.constData());
      x11_->manager = x->atom("MANAGER");
      x11_->colours = x->atom("_NET_SYSTEM_TRAY_COLORS");
      x11_->visual = x->atom("_NET_SYSTEM_TRAY_VISUAL");
      // A tray that starts announces itself to every client listening on the root window.
      x->selectRootEvents(XCB_EVENT_MASK_STRUCTURE_NOTIFY);
      x11_->token = x->addEventHandler([this](const xcb_generic_event_t* event) {
        // The top bit marks events sent by another client, as MANAGER messages are. Unmasked, such
        // a client message would read 161 instead of 33 and match no branch.
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_CLIENT_MESSAGE) {
          const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
          // Managers of other selections announce themselves with MANAGER too; the second data
          // word names the selection taken.
          if (message->type == x11_->manager && message->data.data32[1] == x11_->selection) readXEmbedTray();
        } else if (type == XCB_DESTROY_NOTIFY) {
          if (reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window == x11_->owner) readXEmbedTray();
        } else if (type == XCB_PROPERTY_NOTIFY) {
          const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
          if (change->window == x11_->owner && (change->atom == x11_->colours || change->atom == x11_->visual))
            readXEmbedTray();
        }
      });
      // Nobody can be connected to changed() during construction, so a new listener has to query
      // the state once itself.
      readXEmbedTray();
    }
  }
  if (watchSessionBus) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
      auto* watcher = new QDBusServiceWatcher(kWatcherService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
      connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] { readStatusNotifierHost(); });
      // A watcher may start before the panel that hosts the icons; the host registers later.
      bus.connect(kWatcherService, kWatcherPath, kWatcherService, QStringLiteral("StatusNotifierHostRegistered"), this,
                  SLOT(readStatusNotifierHost()));
      readStatusNotifierHost();
    }
  }
}

TrayHost::~TrayHost() {
  // The handler holds a raw `this`, so it must go before the members it uses are destroyed.
  if (x11_ && x11_->x()) x11_->x()->removeEventHandler(x11_->token);
}

void TrayHost::readXEmbedTray() {
  X11Connection* x = x11_ ? x11_->x() : nullptr;
  if (!x || !x->isValid()) return;
  xcb_connection_t* c = x->connection();
  xcb_window_t owner = XCB_WINDOW_NONE;
  if (auto* reply = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, x11_->selection), nullptr)) {
    owner = reply->owner;
    std::free(reply);
  }
  std::optional<QColor> colour;
  std::optional<uint32_t> visual;
  if (owner != XCB_WINDOW_NONE) {
    // Told when the tray goes away or changes its colours or its visual.
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Selected before the properties are read, so a later change still brings an event and another
    // read.
    xcb_change_window_attributes(c, owner, XCB_CW_EVENT_MASK, &mask);
    // Twelve cardinals: the normal, error, warning and success colours, 16 bits per channel.
    const auto colours = xcb_get_property(c, 0, owner, x11_->colours, XCB_ATOM_CARDINAL, 0, 12);
    // Both requests go out before either reply is awaited, which saves a round trip.
    const auto visualId = xcb_get_property(c, 0, owner, x11_->visual, XCB_ATOM_VISUALID, 0, 1);
    if (auto* reply = xcb_get_property_reply(c, colours, nullptr)) {
      // The length is in bytes: 12 covers the three channels of the normal colour, the only ones
      // used.
      if (reply->format == 32 && xcb_get_property_value_length(reply) >= 12) {
        const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply));
        colour = QColor::fromRgba64(quint16(values[0]), quint16(values[1]), quint16(values[2]));
      }
      std::free(reply);
    }
    if (auto* reply = xcb_get_property_reply(c, visualId, nullptr)) {
      if (reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
        visual = *static_cast<const uint32_t*>(xcb_get_property_value(reply));
      std::free(reply);
    }
  }
  x->flushAndDispatch();
  const bool present = owner != XCB_WINDOW_NONE;
  // Another visual changes how the icons are blended into the tray, and so what shows around them.
  const bool differs = present != xembedPresent_ || colour != iconColour_ || visual != x11_->iconVisual;
  x11_->iconVisual = visual;
  // Stored even when nothing differs: a new tray with the same colour and visual emits no signal,
  // yet its window must be the one later events are matched against.
  x11_->owner = owner;
  xembedPresent_ = present;
  iconColour_ = colour;
  if (differs) Q_EMIT changed();
}

// Connected by name through SLOT(), so a rename here would fail only at run time.
void TrayHost::readStatusNotifierHost() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  bool present = false;
  // Asked first because a call to an absent service could make the bus start it.
  if (bus.interface() && bus.interface()->isServiceRegistered(kWatcherService)) {
    QDBusMessage get = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << kWatcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    // Blocks the calling thread for up to two seconds; a timeout or error counts as no host.
    const QDBusMessage reply = bus.call(get, QDBus::Block, 2000);
    present = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
              reply.arguments().first().value<QDBusVariant>().variant().toBool();
  }
  if (present == statusNotifierPresent_) return;
  statusNotifierPresent_ = present;
  // Listeners may find isPresent() unchanged, for instance when an XEmbed tray was already there.
  Q_EMIT changed();
}
