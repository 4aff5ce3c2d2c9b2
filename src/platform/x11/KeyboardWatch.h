#pragma once
// A listen-only watch on the keyboard and the mouse of the whole desktop: it sees every key the
// server handles and every mouse button going down, in the server's own order, and changes
// nothing (events reach their windows as before).
//
// Two users share it. The typing expander listens to the user's typing. The key delivery holds it
// while it sends keys, to learn which of the user's keys reached a window before its own and to
// tell its keys from the user's: it brackets what it sends with markers (requests of its own that
// do nothing), and the watch sees those markers in the same stream as the keys.
//
// - X11: the RECORD extension on connections of our own, read on a thread of the watch. A key is
//   read as text with the server's keyboard map (xkbcommon) in the state the server recorded with
//   it, its layout group included, so the text follows every layout and every switch between
//   layouts; a new keyboard map (setxkbmap, a borrowed key) is read again as soon as it comes.
// - None (headless runs, the control channel, no display): nothing is watched.
//
// The watch also says when typing must not be looked at: while a password field has the focus
// (the accessibility bus names its role) or while another client holds the keyboard grabbed, as
// screen lockers and password prompts do.
#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class KeyboardWatch {
 public:
  struct Event {
    enum class Kind {
      key,          // a key went down
      button,       // a mouse button went down
      focusChange,  // the keyboard focus moved to another field or window
    };
    Kind kind = Kind::key;
    bool own = false;      // a key the program sent itself
    uint32_t keysym = 0;   // the X keysym the key gives with the modifiers held
    QString text;          // the text the key types (empty for keys that type none)
    bool control = false;  // Control held
    bool super = false;    // Super (the Command counterpart) held
    quint64 index = 0;     // the key's place among every key the watch has seen, in the server's order
    static Event of(Kind kind) {
      Event e;
      e.kind = kind;
      return e;
    }
  };
  using Handler = std::function<void(const Event&)>;

  // A key, or a move of the focus between windows, as the server handled it; for the key delivery.
  struct Handled {
    quint64 index = 0;
    bool press = true;
    bool own = false;
    bool focusChange = false;  // a window took or lost the keyboard focus
    bool mapRead = false;      // the watched client read the keyboard map
    uint8_t keycode = 0;
    uint32_t keysym = 0;
    QString text;
    bool control = false;
    bool super = false;
  };
  struct HandledRun {
    QList<Handled> handled;
    quint64 until = 0;  // the index of the newest key handled before the marker
  };

  // X11 when a display answers and no test switch is on; otherwise a watch that never listens.
  static KeyboardWatch& shared();
  static void setSharedForTesting(std::unique_ptr<KeyboardWatch> watch);
  // nullptr when the display cannot be reached.
  static std::unique_ptr<KeyboardWatch> makeX11(const QByteArray& displayName);

  virtual ~KeyboardWatch() = default;

  // Whether the watch may start without asking the user: the server offers the RECORD extension
  // and the desktop's accessibility is on, so that password fields can be recognised.
  virtual bool permitted() = 0;
  // Asks the desktop to switch accessibility on (the counterpart of a permission prompt).
  virtual void requestPermission() = 0;
  // Starts the expander's listening; events arrive on the main thread. False when the server
  // refused. Main thread.
  virtual bool start(Handler handler) = 0;
  virtual void stop() = 0;
  virtual bool isListening() const = 0;
  // Whether typing is private now: a password field has the focus, or another client holds the
  // keyboard grabbed.
  virtual bool secureInput() = 0;

  // ---- For the key delivery, from its own thread ----
  // Keeps the recording going while a delivery runs, also when the expander does not listen;
  // false when there is no recording to be had. Each hold is given back with `release`.
  virtual bool hold() { return false; }
  virtual void release() {}
  // The index of the newest key the watch has seen.
  virtual quint64 newestIndex() { return 0; }
  // Waits, `timeoutMs` at most, until the marker with this number (sent by the delivery on its own
  // connection) has come through, and answers the keys and focus moves handled after the key with
  // index `after` and before the marker; nothing when the marker did not come in time.
  virtual std::optional<HandledRun> handledBefore(uint32_t marker, quint64 after, int timeoutMs) {
    (void)marker, (void)after, (void)timeoutMs;
    return std::nullopt;
  }
  // Watches the keyboard maps the client owning `window` asks the server for, until
  // `stopWatchingMapReads`: a client reads the map again after a key has been given a character,
  // and only once it has may that key be given another.
  virtual void watchMapReads(uint32_t window) { (void)window; }
  virtual void stopWatchingMapReads() {}
  // Waits, `timeoutMs` at most, until the watched client has read the map after the marker with
  // this number came through, once for each of the `changes` made just before it; a client that
  // reads once for several changes has read them all when no further read follows its last for a
  // moment. False when it did not read in time.
  virtual bool mapReadAfter(uint32_t marker, int changes, int timeoutMs) {
    (void)marker, (void)changes, (void)timeoutMs;
    return false;
  }

  // The words of a marker request: a NoOperation request carrying these two words, then the
  // marker's kind and number.
  static constexpr uint32_t kMarkerMagic = 0x4e565242;  // "BRVN"
  enum class MarkerKind : uint32_t { sync = 1, ownBegins = 2, ownEnds = 3 };
};
