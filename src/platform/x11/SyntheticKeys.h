#pragma once
// Keystrokes the program makes itself, for the application the user works in.
//
// A delivery is a list of steps (characters to type, keys to press) for the window of one
// process. Deliveries run one at a time on a thread of their own, never on the main thread, and
// each is aimed at one window: before every piece the keyboard focus must still be on the window
// the first piece went to, and a delivery stops as soon as it is not, saying how much went.
//
// - X11: XTest events on a connection of the delivery's own. Each piece is sent while the server
//   is held for us alone (a server grab of a few milliseconds), so nothing the user types and no
//   change of focus can come between the check of the focus and the last key of the piece. Keys
//   are found in the keyboard map and layout group in use; a character the map lacks is given to
//   a spare key code for as long as the application needs to read it; a key the user still holds
//   is let go first, so that it neither swallows a press of the same key nor changes the
//   characters typed. The keyboard watch sees markers around each piece: it tells the program's
//   keys from the user's, and it tells which of the user's keys reached the window before the
//   delivery, so that the typing expander can erase them with its trigger and type them again
//   after the expansion, where the user meant them. A character that is no line break or tab
//   but a control character is never sent.
// - This process: Qt key events posted to the program's own focus object, for the test hosts.
//
// Modifier bits are those of `HotKeySpec` (control, option, shift, command); key codes are the
// classic desktop key codes it stores (36 Return, 51 Delete, 123 Left arrow, 8 C, 9 V).
#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/x11/GlobalHotKeys.h"

class QKeyEvent;
class QInputDevice;

class SyntheticKeys {
 public:
  static constexpr uint32_t marker = GlobalHotKeys::programSignature;

  struct Step {
    enum class Kind { text, key };
    Kind kind = Kind::text;
    QString text;           // `text`: a line break is Return, a tab is Tab
    uint32_t keyCode = 0;   // `key`: the classic key code with `HotKeySpec` modifiers, pressed `count` times
    uint32_t modifiers = 0;
    qint64 count = 1;
    static Step typing(const QString& text) { return {Kind::text, text, 0, 0, 1}; }
    static Step key(uint32_t keyCode, qint64 count = 1, uint32_t modifiers = 0) {
      return {Kind::key, {}, keyCode, modifiers, count};
    }
    bool operator==(const Step&) const = default;
  };

  struct Delivery {
    qint64 pid = 0;  // the process whose window must have the keyboard
    QList<Step> steps{};
    // The typing expander's trigger: the watch's index of its last key. The user's keys handled
    // after it and before the delivery are erased before the first step and typed again after
    // the last, in their order; a key that cannot be given again that way (Return, an arrow, a
    // shortcut, another window) stops the delivery before anything is sent.
    std::optional<quint64> keepKeysAfter{};
    // Called on the delivery's thread after the step with index `waitAfterStep`, for as long as it
    // answers false, a second at most: a paste whose clipboard has not been read yet.
    int waitAfterStep = -1;
    std::function<bool()> ready{};
  };

  struct Outcome {
    enum class Kind {
      delivered,      // every step went
      windowChanged,  // the keyboard focus left the window (or was never on the process's window)
      stopped,        // the user stopped it (Escape, the panel's shortcut) or typed on in between
      typingWentOn,   // the user's keys after the trigger could not be kept: nothing was sent
      failed,         // the keys could not be made
    };
    Kind kind = Kind::delivered;
    qsizetype typed = 0;  // characters of the text steps that went
    QString message;
  };

  // X11 when a display answers and no test switch is on; otherwise a service that can post
  // nothing.
  static SyntheticKeys& shared();
  // Where the keys lent to characters are written down while they are lent; a run that finds it at
  // its start makes the service, which gives them back.
  static QString lentKeysRecord();
  static void setSharedForTesting(std::unique_ptr<SyntheticKeys> service);
  // nullptr when the display cannot be reached or lacks the XTest extension.
  static std::unique_ptr<SyntheticKeys> makeX11(const QByteArray& displayName);

  virtual ~SyntheticKeys() = default;
  // Whether keystrokes can be made at all.
  virtual bool available() const = 0;
  // Queues the delivery behind those already queued; `done` runs on the main thread once it has
  // gone, or stopped.
  virtual void deliver(Delivery delivery, std::function<void(const Outcome&)> done) = 0;
  // Stops the delivery under way after its current piece and drops those queued; each says
  // `stopped`.
  virtual void stopAll() {}
  // How many different characters of the text no key of the keyboard map in use gives: each
  // borrows a spare key while it is typed. Any thread.
  virtual int missingCharacters(const QString& text) { (void)text; return 0; }
  // How many characters can borrow spare keys at once.
  virtual int spareKeys() { return 0; }

  // The characters a delivery may type: control characters other than line breaks and tabs are
  // left out, and a carriage return with a line feed is one line break.
  static QString typeable(const QString& text);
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
