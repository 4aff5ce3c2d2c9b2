#pragma once
// Keystrokes the program makes itself, for the application the user works in.
//
// - X11: XTest events on our own connection; the keyboard focus decides which window gets them.
//   A character the keyboard map lacks is put on a spare key code for the moment it is typed.
// - This process: Qt key events posted to the program's own focus object, for the test hosts.
//
// Every keystroke carries the program's marker (the four-character code that also signs its
// global hot keys) so that the program can tell its own keys from the user's: in this process
// the events come from a keyboard device whose system identifier is the marker; on the X server,
// where an XTest event can carry nothing of ours, the keys posted are kept in a short ledger
// (`OwnKeyLedger`) that `claimOwnEvent` answers from.
//
// Modifier bits are those of `HotKeySpec` (control, option, shift, command); key codes are the
// classic desktop key codes it stores (36 Return, 51 Delete, 123 Left arrow, 8 C, 9 V).
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <deque>
#include <memory>

#include "platform/x11/GlobalHotKeys.h"

class QKeyEvent;
class QInputDevice;

class SyntheticKeys {
 public:
  static constexpr uint32_t marker = GlobalHotKeys::programSignature;

  // X11 when a display answers and no test switch is on; otherwise a service that can post
  // nothing. Main thread only.
  static SyntheticKeys& shared();
  static void setSharedForTesting(std::unique_ptr<SyntheticKeys> service);
  // nullptr when the display cannot be reached or lacks the XTest extension.
  static std::unique_ptr<SyntheticKeys> makeX11(const QByteArray& displayName);

  virtual ~SyntheticKeys() = default;
  // Whether keystrokes can be made at all.
  virtual bool available() const = 0;
  // One keystroke (down, then up) of a key code with modifiers held; false when the events
  // cannot be made (the key is not on this keyboard).
  virtual bool postKey(uint32_t keyCode, uint32_t modifiers) = 0;
  // The characters of a text, in order; false when one cannot be made (those before it stay
  // typed).
  virtual bool postText(const QString& text) = 0;
  // Waits, `timeoutMs` at most, until no key but the modifiers is held down: the last key of a
  // trigger or the letter of a shortcut is often still down when typing starts, and the server
  // ignores a press of a key that is already down, so that letter would be lost from the text.
  // False when a key is still down at the end; a key that outlasted one wait is not waited for
  // again by the keys sent within the next second.
  virtual bool waitForHeldKeys(int /*timeoutMs*/) { return true; }
  // Lets go of the modifier keys the keyboard holds down now (the Ctrl and Alt of a shortcut that
  // is still pressed), so that the text typed next is not read as shortcuts.
  virtual void releaseHeldModifiers() {}
  // Whether a key event the server reported (its X key code, press or release) is one of ours;
  // a claimed keystroke leaves the ledger. The typing expander asks this.
  virtual bool claimOwnEvent(uint8_t /*keycode*/, bool /*press*/) { return false; }
};

// The keys posted to the X server, in order, until the keyboard watch sees each come back. The
// server drops some (a press of a key that is already down, a release of one that is up): a key
// seen that matches a later entry proves the entries before it lost, and they leave with it, so
// that one lost key never makes every key after it look like the user's typing.
class OwnKeyLedger {
 public:
  // How long an entry waits to be seen.
  static constexpr qint64 kKeepMs = 2000;
  // The longest ledger; the oldest entries go first.
  static constexpr size_t kMostEntries = 4096;

  void posted(uint8_t keycode, bool press, qint64 atMs);
  // Whether the key the server reported is one of ours; a claimed entry leaves the ledger, with
  // the lost ones before it.
  bool claim(uint8_t keycode, bool press, qint64 nowMs);
  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    uint8_t keycode;
    bool press;
    qint64 at;
  };
  std::deque<Entry> entries_;
};

// The program's own marked keys, posted to itself.
namespace OwnProcessKeys {
// A key-down and key-up pair for the classic key code with modifiers and text, posted to the
// focus object of this process (the application object when nothing has the focus). Text alone
// (key code 0) is typed as one event carrying the whole text. False when the key code is none
// this process knows.
bool post(uint32_t keyCode, uint32_t modifiers, const QString& text = QString());
// Whether a key event was made by `post`.
bool isMarked(const QKeyEvent* event);
}  // namespace OwnProcessKeys
