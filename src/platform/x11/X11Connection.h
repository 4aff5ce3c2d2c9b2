#pragma once
// One connection of our own to the X server, for the platform services that speak X11 directly
// (global key grabs, the active window). It is separate from Qt's connection so that its events
// and errors never mix with the toolkit's. Events are read on the main thread as the socket
// becomes readable and handed to every registered handler in turn.
//
// Only files in src/platform include this header.
#include <xcb/xcb.h>

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QSocketNotifier;

class X11Connection : public QObject {
 public:
  // The process's connection to $DISPLAY, opened on first use; nullptr when there is no display
  // or it cannot be reached. Main thread only.
  static X11Connection* shared();

  // A connection to the named display ("" means $DISPLAY). Check `isValid`.
  explicit X11Connection(const QByteArray& displayName);

  // What a service speaks through: the shared connection for an empty name, else a connection of
  // its own to that display (tests). Nothing when the display cannot be reached.
  struct Handle {
    X11Connection* connection = nullptr;
    std::unique_ptr<X11Connection> owned;
  };
  static std::optional<Handle> open(const QByteArray& displayName);
  ~X11Connection() override;

  bool isValid() const;
  xcb_connection_t* connection() const { return connection_; }
  xcb_window_t root() const { return root_; }
  // The screen of the display name ("host:0.1" is screen 1), whose root `root` is.
  int screenNumber() const { return screenNumber_; }
  // Adds to the events this connection hears on the root window; each service adds its own, so
  // none replaces what another asked for.
  void selectRootEvents(uint32_t mask);
  xcb_atom_t atom(const char* name);

  // Every event read from the server goes to each handler, in registration order.
  using EventHandler = std::function<void(const xcb_generic_event_t* event)>;
  int addEventHandler(EventHandler handler);
  void removeEventHandler(int token);

  // Sends what is buffered, then reads events the library has already queued (a reply we waited
  // for can bring events along without the socket becoming readable again).
  void flushAndDispatch();
  // Waits until the server has handled every request sent so far (a round trip), so that other
  // clients see their effect, then dispatches what came along.
  void sync();

  // A client message to the root window about `window`, as the window manager expects requests
  // (_NET_ACTIVE_WINDOW, _NET_WM_STATE, ...).
  void sendToRoot(xcb_window_t window, const char* type, uint32_t d0, uint32_t d1 = 0, uint32_t d2 = 0,
                  uint32_t d3 = 0, uint32_t d4 = 0);

  // A window property's bytes (empty when the window lacks it or is gone).
  QByteArray property(xcb_window_t window, const char* name, xcb_atom_t type);
  // A property of 32-bit items (windows, atoms, cardinals); the root window when `window` is 0.
  std::vector<uint32_t> words(const char* name, xcb_window_t window = 0, xcb_atom_t type = XCB_ATOM_WINDOW);
  // The process that owns the window, as the window says (_NET_WM_PID); 0 when it does not.
  qint64 processOf(xcb_window_t window);
  // Whether the running window manager announces the hint (_NET_SUPPORTED), read each time: a
  // window manager may start, stop or be replaced while the program runs.
  bool supports(const char* atomName);
  bool exists(xcb_window_t window);

  // The server time of the last event that carried one, for requests that want a timestamp.
  xcb_timestamp_t lastEventTime() const { return lastEventTime_; }

 private:
  void readEvents();
  void dispatch(xcb_generic_event_t* event);

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  int screenNumber_ = 0;
  uint32_t rootEventMask_ = 0;
  std::unique_ptr<QSocketNotifier> notifier_;
  QHash<QByteArray, xcb_atom_t> atoms_;
  std::map<int, EventHandler> handlers_;
  int nextToken_ = 1;
  xcb_timestamp_t lastEventTime_ = XCB_CURRENT_TIME;
};
