#pragma once
// The system-wide hot-key service: a key combination registered here reaches the program
// whichever window has the keyboard.
//
// - X11: each registration is a passive grab of the key on the root window, with the modifier
//   mapping ctrl → Control, opt → Alt, shift → Shift, cmd → Super, and again with NumLock and
//   CapsLock on so that those locks never stop a shortcut. A combination another client has
//   grabbed is answered with `hotKeyExistsErr`, exactly as a combination already registered here.
// - Simulated (headless runs, the control channel, or no X display in a test run): a registry of
//   our own that keeps the registrations and answers the same statuses, so that nothing on the
//   user's desktop is taken by a check and every refusal stays reachable.
//
// Keys typed right after the shortcut that opens a window belong to that window, however fast they
// come: from a press of a registration marked with `keepKeysAfter` the keyboard stays with the
// program (on X11 the press freezes it for a moment through a grab of its own, and a thread of its
// own takes it over at once), every key typed meanwhile is kept in order, and `handOverKeys` gives
// them to the window once it has the focus, before anything typed later. Never for long: kept keys
// go to whichever window has the focus two seconds after the press at the latest.
//
// Statuses: 0 on success, `hotKeyExistsErr` when the combination is held, any other value is a
// refusal by the window system (the X error code).
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class GlobalHotKeys {
 public:
  static constexpr int32_t noErr = 0;
  static constexpr int32_t hotKeyExistsErr = -9878;
  // There is no window system to register with (an X display is missing outside test runs).
  static constexpr int32_t noWindowSystemErr = -9870;

  // The program's own four-character code ("BRVN"): it signs every registration of the program
  // and marks the program's own synthetic key events.
  static constexpr uint32_t programSignature = 0x4252564E;

  struct Registration {
    int32_t status = noErr;
    uint64_t ref = 0;  // nonzero when registered
  };
  // Called on the main thread with the signature and number of the registration pressed.
  using PressHandler = std::function<void(uint32_t signature, uint32_t id)>;

  // Chosen once: simulated under the test switches, X11 when a display answers, otherwise a
  // service that refuses every registration with `noWindowSystemErr`.
  static GlobalHotKeys& shared();
  // Tests replace the shared service (nullptr restores the default choice on next use).
  static void setSharedForTesting(std::unique_ptr<GlobalHotKeys> service);

  static std::unique_ptr<GlobalHotKeys> makeSimulated();
  // nullptr when the display cannot be reached.
  static std::unique_ptr<GlobalHotKeys> makeX11(const QByteArray& displayName);

  virtual ~GlobalHotKeys() = default;

  // Key code and modifier bits as `HotKeySpec` holds them.
  virtual Registration registerHotKey(uint32_t keyCode, uint32_t modifiers, uint32_t signature, uint32_t id) = 0;
  virtual void unregisterHotKey(uint64_t ref) = 0;
  // Whether a program other than this one holds the combination; nothing when that cannot be read.
  virtual std::optional<bool> heldByAnotherProgram(uint32_t keyCode, uint32_t modifiers) = 0;
  virtual bool isSimulated() const = 0;
  // "x11", "simulated" or "none".
  virtual QString backendName() const = 0;
  // One line per registration: "<keyCode>/<modifiers> <signature> <id>" (for checks).
  virtual QStringList registrationsForTesting() const = 0;

  // One handler for the process; later calls replace it.
  void setPressHandler(PressHandler handler) { pressHandler_ = std::move(handler); }
  // Delivers a press of a registered combination as the window system would; false when nothing
  // is registered for it.
  virtual bool simulatePress(uint32_t keyCode, uint32_t modifiers) = 0;

  // Marks a registration whose presses keep the keys typed after them (see above).
  virtual void keepKeysAfter(uint32_t /*signature*/, uint32_t /*id*/) {}
  // Whether a press of a marked registration keeps the keys now: off while the window it opens is
  // open (its press then closes it, and the keys go where the focus goes). On at first.
  virtual void setKeepingKeys(bool /*keeping*/) {}
  // Gives the keys kept since the press, in order, to the window (an X window; 0: the window that
  // has the focus) once the keyboard's focus is in it, and lets go of the keyboard; past a longest
  // wait they go where the focus is. Nothing when no keys are kept.
  virtual void handOverKeys(uint64_t /*window*/) {}
  // Whether keys are kept now, waiting for `handOverKeys` (for checks).
  virtual bool keepsKeys() const { return false; }

 protected:
  void deliverPress(uint32_t signature, uint32_t id) {
    if (pressHandler_) pressHandler_(signature, id);
  }

 private:
  PressHandler pressHandler_;
};
