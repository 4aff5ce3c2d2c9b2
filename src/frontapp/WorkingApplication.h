#pragma once
// The application the user was in when they called the program (the panel opened, a text-action
// or window-layout shortcut was pressed, the typing expander fired): reading its selected text,
// replacing it, copying it with a keystroke, typing into it, sending it keys and pasting into it
// without losing what the user had on the clipboard.
//
// Its selected text is read without a key where the desktop allows: through the accessibility bus,
// else from the PRIMARY selection its window holds. A copy keystroke is the last resort, and only
// for applications whose toolkit copies with Ctrl+C: never for a terminal, where the keystroke
// would reach the running program as an interrupt.
//
// Under the control channel every operation aimed at another process is refused and recorded;
// the program's own process stands in for the front application, with the text test host.
// Main thread only.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/dbus/Accessibility.h"
#include "platform/x11/RunningApplications.h"

class Pasteboard;
class QObject;

class WorkingApplication {
 public:
  static WorkingApplication& shared();

  struct Selection {
    enum class Kind { text, refused, unavailable, empty, permissionRequired };
    Kind kind = Kind::empty;
    QString text;  // the selected text, the refusal or why it is unavailable
  };

  struct Replacement {
    // `typed`: the clipboard could not be saved whole, so the text was typed and the clipboard
    // left alone; `pastedUnkept`: it could not be saved whole, and the text still had to be pasted.
    enum class Kind { refused, failed, accessibility, testHost, pasted, copied, typed, pastedUnkept };
    Kind kind = Kind::failed;
    QString message;  // the refusal or the reason of a failure
    QString describe() const;
  };

  struct KeyDelivery {
    enum class Kind { refused, failed, posted, direct, permissionRequired };
    Kind kind = Kind::posted;
    QString message;
    // The case name, with the message as a quoted literal for refused and failed:
    // failed("could not create a keyboard event").
    QString describe() const;
  };

  // ---- The target ----
  qint64 pid = 0;
  QString name;
  int refusals = 0;
  QString lastRefusal = QStringLiteral("none");
  int callsToOwnProcess = 0;
  int callsToOtherProcesses = 0;
  QString lastReplacement = QStringLiteral("nothing replaced yet");
  bool hasRequestedPermission = false;
  QString lastReadPath = QStringLiteral("none");
  QString lastDelivery = QStringLiteral("none");
  QString lastAccessibilityProblem = QStringLiteral("none");

  void remember(const std::optional<RunningApplication>& application);
  // Whether an operation on the process may go ahead: always outside the control channel, and
  // under it only for this process (a refusal is counted, recorded and traced).
  bool permits(qint64 processId, const QString& action);
  void requestPermissionIfNeeded();
  std::optional<AXElement> focusedElement(qint64 processId);
  static QString describe(int32_t code) { return AXError::describe(code); }
  QString describe() const;

  // ---- Selection ----
  Selection selectionByAccessibility();
  // `done` runs on the main thread with the outcome (kept as `lastReplacement`): at once, except
  // for a paste, once the clipboard it borrows has been saved and the paste key sent.
  void replaceSelection(const QString& text, std::function<void(const Replacement&)> done);
  // The completion runs on the main thread: once the clipboard has been saved and, when the
  // keystroke was sent, a quarter of a second later with what it copied; at once when the
  // clipboard is in memory and the keystroke cannot be sent.
  void copySelectionByKeystroke(std::function<void(const Selection&)> completion);
  // The PRIMARY selection, when the target's window in front holds it: `text` or `empty`, else
  // `unavailable` (or `refused` by the control channel's guard). Sends no key. The completion
  // runs on the main thread once the selection's owner has answered or let its time pass.
  void selectionByPrimary(std::function<void(const Selection&)> completion);
  // Whether the copy keystroke may go to the target: its toolkit is known to copy with it, and
  // its window in front is no terminal.
  bool copiesByKeystroke();
  // Whether the target's window in front is a terminal: no paste keystroke may replace a selection
  // there, where the text would run as commands.
  bool targetIsTerminal();
  // The selection read without the accessibility bus: the PRIMARY selection first; the copy
  // keystroke only where `copiesByKeystroke`; otherwise `empty`. The completion runs on the main
  // thread, once the selection's owner or the keystroke's copy has been read.
  void readSelection(std::function<void(const Selection&)> completion);

  // ---- Keys ----
  KeyDelivery type(const QString& text);
  KeyDelivery deleteBackward(qint64 count);
  KeyDelivery pressReturn();
  KeyDelivery moveLeft(qint64 count);
  // One keystroke (classic key code, `HotKeySpec` modifier bits) for the process.
  bool press(uint32_t keyCode, uint32_t modifiers, qint64 processId);
  // Borrows the clipboard: saves everything on it, puts the text there, sends the paste key, and
  // puts back what was saved a moment later unless the user copied meanwhile. When the clipboard
  // cannot be saved whole, the text is typed instead and the clipboard left as it is, unless it
  // has line breaks or tabs (`pastesOnly`). `done` runs on the main thread once the key was sent
  // (or could not be), at once when the clipboard is in memory.
  void paste(const QString& text, std::function<void(const Replacement&)> done);
  // Whether a text must be pasted rather than typed: typed, a line break would press Return (send
  // a message, press a default button) and a tab would move the focus.
  static bool pastesOnly(const QString& text);
  // The text in pieces of `size` user-perceived characters.
  static QStringList chunks(const QString& text, int size);
  static constexpr int kTypingPiece = 16;

  // ---- Control channel ----
  void setTargetForTesting(qint64 processId);
  // The paste rehearsal: `done` gets the result line, on the main thread.
  void pasteIntoTestHost(const QString& text, std::function<void(const QString&)> done);

  // Seams, each defaulting to the desktop's answer.
  std::function<bool()> isTrusted;             // may other applications' trees be read
  std::function<bool()> canPostKeys;           // can keystrokes reach other applications
  std::function<qint64()> frontProcess;        // the process whose window has the keyboard
  // The names that window's application goes by (`DesktopWindows::applicationNames`): they tell a
  // terminal, which copies and pastes with Shift and must never be typed or pasted into.
  std::function<QStringList()> frontWindowNames;
  // The PRIMARY selection when the target's window in front holds it, handed to the function
  // given on the main thread.
  std::function<void(std::function<void(std::optional<QString>)>)> primaryText;
  // Whether the target's toolkit copies with Ctrl+C.
  std::function<bool()> toolkitCopies;
  // The clipboard history's poll, run by hand in the paste rehearsal (the clipboard feature sets it).
  std::function<void()> pollClipboardHistory;
  Pasteboard* pasteboard = nullptr;            // the general pasteboard unless a test sets one
  // How long a borrowed clipboard stays lent, and how long a keystroke copy waits (milliseconds).
  int pasteRestoreDelayMs = 500;
  int copyWaitMs = 250;
  // How long the owner of the PRIMARY selection has to hand it over (milliseconds).
  int primaryWaitMs = 500;

  void resetForTesting();

 private:
  WorkingApplication();
  ~WorkingApplication();
  bool isOwn(qint64 processId) const;
  Pasteboard& board();
  // Whether the window with the keyboard belongs to the target; text typed anywhere else could
  // run a command in a terminal.
  std::optional<QString> frontWindowProblem(qint64 processId);
  uint32_t clipboardModifiers();
  KeyDelivery deliver(const QString& action, const std::function<void()>& directEdit,
                      const std::function<bool(bool ownProcess)>& send);
  // What the delayed steps (putting back a borrowed clipboard, reading a keystroke copy) run
  // against: a reset drops the steps still waiting, whose pasteboard may be gone by then.
  std::unique_ptr<QObject> pending_;
};
