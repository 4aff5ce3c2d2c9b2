/*
 * Opens an XCB connection, finds the root window of the screen the display name picks, and passes
 * arriving events to the registered handlers. Events reach dispatch by two paths: the socket
 * notifier leads to readEvents, which reads the socket, while flushAndDispatch takes only what the
 * library has already queued. Property and message helpers get their atoms from a cache that asks
 * the server on a miss. Methods that talk to the server check isValid first, so a failed or lost
 * connection yields empty results.
 */
#include "platform/x11/X11Connection.h"

#include <QAbstractEventDispatcher>
#include <QSocketNotifier>
#include <cstdlib>
#include <algorithm>
#include <cstring>

X11Connection* X11Connection::shared() {
  // The static runs this once, so a failed attempt is remembered too: later calls return nullptr
  // without trying again.
  static X11Connection* instance = [] () -> X11Connection* {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) return nullptr;
    auto* made = new X11Connection(QByteArray());
    if (!made->isValid()) {
      delete made;
      return nullptr;
    }
    // Lives for the whole process: the services that speak through it are process-wide too and
    // still unregister through it while the program ends.
    return made;
  }();
  return instance;
}

std::optional<X11Connection::Handle> X11Connection::open(const QByteArray& displayName) {
  if (displayName.isEmpty()) {
    X11Connection* connection = shared();
    if (!connection) return std::nullopt;
    // With no owned object the handle merely borrows the shared connection, and destroying the
    // handle leaves it open.
    return Handle{connection, nullptr};
  }
  auto own = std::make_unique<X11Connection>(displayName);
  if (!own->isValid()) return std::nullopt;
  // Taken before the move, which empties own; the object itself stays at the same address.
  X11Connection* connection = own.get();
  return Handle{connection, std::move(own)};
}

void X11Connection::sendToRoot(xcb_window_t window, const char* type, uint32_t d0, uint32_t d1, uint32_t d2,
                               uint32_t d3, uint32_t d4) {
  if (!isValid()) return;
  xcb_client_message_event_t message;
  std::memset(&message, 0, sizeof message);
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = atom(type);
  message.data.data32[0] = d0;
  message.data.data32[1] = d1;
  message.data.data32[2] = d2;
  message.data.data32[3] = d3;
  message.data.data32[4] = d4;
  xcb_send_event(connection_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&message));
  // May run handlers before returning, since the wait for a new atom can have queued events.
  flushAndDispatch();
}

QByteArray X11Connection::property(xcb_window_t window, const char* name, xcb_atom_t type) {
  if (!isValid()) return {};
  // The length counts 32-bit units, so at most 4096 * 4 = 16384 bytes are returned and a longer
  // value is cut there.
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      connection_, xcb_get_property(connection_, 0, window, atom(name), type, 0, 4096), nullptr);
  QByteArray value;
  // A window that is gone gives no reply, and a missing property gives type XCB_NONE; both leave
  // the value empty.
  if (reply && reply->type != XCB_NONE) {
    const int length = xcb_get_property_value_length(reply);
    value = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)), length);
  }
  std::free(reply);
  return value;
}

std::vector<uint32_t> X11Connection::words(const char* name, xcb_window_t window, xcb_atom_t type) {
  const QByteArray raw = property(window ? window : root_, name, type);
  // Only whole items count: 10 bytes give 2 items and the last 2 bytes are dropped.
  std::vector<uint32_t> out(size_t(raw.size()) / sizeof(uint32_t));
  if (!out.empty()) std::memcpy(out.data(), raw.constData(), out.size() * sizeof(uint32_t));
  return out;
}

qint64 X11Connection::processOf(xcb_window_t window) {
  const std::vector<uint32_t> pid = words("_NET_WM_PID", window, XCB_ATOM_CARDINAL);
  return pid.empty() ? 0 : qint64(pid.front());
}

bool X11Connection::supports(const char* atomName) {
  const std::vector<uint32_t> supported = words("_NET_SUPPORTED", root_, XCB_ATOM_ATOM);
  return std::find(supported.begin(), supported.end(), atom(atomName)) != supported.end();
}

bool X11Connection::exists(xcb_window_t window) {
  if (!isValid()) return false;
  xcb_get_window_attributes_reply_t* reply =
      xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr);
  const bool found = reply != nullptr;
  std::free(reply);
  return found;
}

X11Connection::X11Connection(const QByteArray& displayName) {
  int screenNumber = 0;
  connection_ = xcb_connect(displayName.isEmpty() ? nullptr : displayName.constData(), &screenNumber);
  // Even a failed xcb_connect returns an object to be released, so the pointer is kept for the
  // destructor; root_ stays 0 and isValid is false.
  if (!connection_ || xcb_connection_has_error(connection_)) return;
  const xcb_setup_t* setup = xcb_get_setup(connection_);
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
  // Each step lowers rem: screen number 2 on a server with two screens ends at rem 0, and the
  // connection stays invalid.
  for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return;
  root_ = it.data->root;
  screenNumber_ = screenNumber;
  notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection_), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { readEvents(); });
  // Any wait for a reply on this connection, wherever it is made, reads the events that came
  // before the reply off the socket into the library's queue. The socket is then not readable
  // again, so the notifier stays silent and such an event (a press of the shortcut, a tray that
  // starts) would wait for the next one to arrive. They are taken from the queue whenever the
  // thread's event loop wakes or is about to sleep.
  if (QAbstractEventDispatcher* loop = QAbstractEventDispatcher::instance(thread())) {
    QObject::connect(loop, &QAbstractEventDispatcher::aboutToBlock, this, [this] { flushAndDispatch(); });
    QObject::connect(loop, &QAbstractEventDispatcher::awake, this, [this] { flushAndDispatch(); });
  }
}

X11Connection::~X11Connection() {
  // The notifier goes first because xcb_disconnect closes the descriptor it watches.
  notifier_.reset();
  if (connection_) xcb_disconnect(connection_);
}

void X11Connection::selectRootEvents(uint32_t mask) {
  if (!isValid() || (rootEventMask_ & mask) == mask) return;
  // The server replaces this client's mask with the one sent, so the union is sent: holding 1 and
  // asked for 2, it sends 3.
  rootEventMask_ |= mask;
  xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &rootEventMask_);
  xcb_flush(connection_);
}

bool X11Connection::isValid() const { return connection_ && !xcb_connection_has_error(connection_) && root_ != 0; }

xcb_atom_t X11Connection::atom(const char* name) {
  const QByteArray key(name);
  if (auto it = atoms_.constFind(key); it != atoms_.constEnd()) return *it;
  if (!isValid()) return XCB_ATOM_NONE;
  xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection_, 0, uint16_t(key.size()), key.constData());
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection_, cookie, nullptr);
  xcb_atom_t value = XCB_ATOM_NONE;
  if (reply) {
    value = reply->atom;
    std::free(reply);
  }
  atoms_.insert(key, value);
  return value;
}

int X11Connection::addEventHandler(EventHandler handler) {
  // Tokens start at 1 and rise, so the map's key order is registration order and 0 never names a
  // handler.
  const int token = nextToken_++;
  handlers_.emplace(token, std::move(handler));
  return token;
}

void X11Connection::removeEventHandler(int token) { handlers_.erase(token); }

void X11Connection::flushAndDispatch() {
  if (!isValid()) return;
  xcb_flush(connection_);
  while (xcb_generic_event_t* event = xcb_poll_for_queued_event(connection_)) dispatch(event);
}

void X11Connection::sync() {
  if (!isValid()) return;
  // The answer is thrown away; the server handles a client's requests in order, so its arrival
  // shows the earlier ones are done.
  std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  flushAndDispatch();
}

void X11Connection::readEvents() {
  if (!isValid()) {
    // The server went away: stop listening rather than spin on a dead socket.
    if (notifier_) notifier_->setEnabled(false);
    return;
  }
  while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) dispatch(event);
  // The poll returns null both for an empty queue and for a broken connection, so the error is
  // checked after the loop.
  if (xcb_connection_has_error(connection_) && notifier_) notifier_->setEnabled(false);
}

void X11Connection::dispatch(xcb_generic_event_t* event) {
  // The top bit marks events sent by another client: 0x9c becomes 0x1c, the same type as one from
  // the server.
  const uint8_t type = event->response_type & 0x7f;
  if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
    lastEventTime_ = reinterpret_cast<const xcb_key_press_event_t*>(event)->time;
  } else if (type == XCB_PROPERTY_NOTIFY) {
    lastEventTime_ = reinterpret_cast<const xcb_property_notify_event_t*>(event)->time;
  }
  // Copy: a handler may add or remove handlers.
  const auto handlers = handlers_;
  for (const auto& [token, handler] : handlers) handler(event);
  // The event is freed here, so a handler must copy whatever it wants to keep.
  std::free(event);
}
