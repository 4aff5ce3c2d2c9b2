#pragma once
// A listen-only watch on the keyboard and the mouse of the whole desktop, for the typing
// expander: it sees every key the user presses and every mouse button going down, and changes
// nothing (events reach their windows as before).
//
// - X11: the RECORD extension on a connection of our own, read on the main thread; keys are
//   turned into text with the server's keyboard map (xkbcommon), following the modifiers and
//   locks as the keys come. Keys the program posted itself are recognised through
//   `SyntheticKeys::claimOwnEvent` and reported as `own`.
// - None (headless runs, the control channel, no display): nothing is watched.
//
// The watch also says when typing must not be looked at: while a password field has the focus
// (the accessibility bus names its role) or while another client holds the keyboard grabbed, as
// screen lockers and password prompts do.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

class KeyboardWatch {
 public:
  struct Event {
    enum class Kind {
      key,          // a key went down
      button,       // a mouse button went down
      focusChange,  // the keyboard focus moved to another field or window
    };
    Kind kind = Kind::key;
    bool own = false;      // a key the program posted itself
    uint32_t keysym = 0;   // the X keysym the key gives with the modifiers held
    QString text;          // the text the key types (empty for keys that type none)
    bool control = false;  // Control held
    bool super = false;    // Super (the Command counterpart) held
    static Event of(Kind kind) {
      Event e;
      e.kind = kind;
      return e;
    }
  };
  using Handler = std::function<void(const Event&)>;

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
  // Starts watching; events arrive on the main thread. False when the server refused.
  virtual bool start(Handler handler) = 0;
  virtual void stop() = 0;
  virtual bool isListening() const = 0;
  // Whether typing is private now: a password field has the focus, or another client holds the
  // keyboard grabbed.
  virtual bool secureInput() = 0;
};
