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
#include <QPointer>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/dbus/Accessibility.h"
#include "platform/x11/RunningApplications.h"
#include "platform/x11/SyntheticKeys.h"

class Pasteboard;
class QObject;
struct ClipboardSnapshot;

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
    qsizetype typed = 0;  // characters of the text that went in
    bool pasted = false;  // the text went in as a paste
    bool clipboardKept = true;  // a paste put back everything the clipboard held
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
  // Every delivery to another process runs off the main thread, one at a time, aimed at the
  // window of the target that has the keyboard when it starts: it stops as soon as another window
  // has it. The synchronous forms answer at once for this process; for another process they queue
  // the keys and answer `posted` (the outcome is traced).
  KeyDelivery type(const QString& text);
  KeyDelivery deleteBackward(qint64 count);
  KeyDelivery pressReturn();
  KeyDelivery moveLeft(qint64 count);

  // What the typing expander and the snippet shortcuts put in at the caret: `erase` characters
  // erased before it, the text, then Return or `left` presses of Left Arrow (the snippet's
  // cursor). A text typing could not put in quickly (long, or of many characters no key of the
  // keyboard gives) goes in as a paste, except into a terminal.
  struct Placement {
    qint64 erase = 0;
    QString text;
    bool pressReturn = false;
    qint64 left = 0;
    // The typing expander's trigger (the keyboard watch's index of its last key): what the user
    // typed after it comes after the text, where they meant it.
    std::optional<quint64> keepKeysAfter{};
  };
  // `done` runs on the main thread once the keys have gone (at once for this process).
  void place(const Placement& placement, std::function<void(const KeyDelivery&)> done);
  // Stops the keys on their way (the panel's shortcut was pressed): what has gone stays.
  void stopKeys();
  // One keystroke (classic key code, `HotKeySpec` modifiers) for the process; `done` gets whether
  // it went, on the main thread.
  void press(uint32_t keyCode, uint32_t modifiers, qint64 processId, std::function<void(bool)> done);
  // Borrows the clipboard: saves everything on it, puts the text there, sends the paste key, and
  // puts back what was saved a moment later unless the user copied meanwhile. When the clipboard
  // cannot be saved whole, a text that can be typed quickly and safely is typed instead and the
  // clipboard left as it is; any other is still pasted, and the outcome says that what the
  // clipboard held could not all be kept. `done` runs on the main thread once the keys have gone
  // (or could not).
  void paste(const QString& text, std::function<void(const Replacement&)> done);
  // Whether a text must be pasted rather than typed: typed, a line break would press Return (send
  // a message, press a default button) and a tab would move the focus.
  static bool pastesOnly(const QString& text);
  // Whether typing puts the text in quickly: short enough, and with few enough characters that
  // no key of the keyboard gives.
  static bool typesQuickly(const QString& text);
  // The most characters typed rather than pasted, where a paste is possible.
  static constexpr qsizetype kMostTyped = 400;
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
  uint32_t clipboardModifiers();
  void afterCopyKeystroke(QPointer<QObject> steps, const ClipboardSnapshot& snapshot, qint64 count, Pasteboard* target,
                          std::function<void(const Selection&)> completion);
  // Sends the steps to the target: into the test host for this process (directly without trust),
  // through the synthetic keys for another.
  void send(const QString& action, SyntheticKeys::Delivery delivery, const std::function<void()>& directEdit,
            std::function<void(const KeyDelivery&)> done);
  KeyDelivery sendNow(const QString& action, SyntheticKeys::Delivery delivery, const std::function<void()>& directEdit);
  KeyDelivery outcomeOf(const SyntheticKeys::Outcome& outcome, qsizetype length, qint64 processId) const;
  void pasteWith(const QString& text, const Placement& around, std::function<void(const KeyDelivery&)> done);
  // What the delayed steps (putting back a borrowed clipboard, reading a keystroke copy) run
  // against: a reset drops the steps still waiting, whose pasteboard may be gone by then.
  std::unique_ptr<QObject> pending_;
};
