/*
 * Reads, replaces and types text in one target process, held in `pid` and `name` and chosen by
 * `remember`. A selection is read from the primary selection first and then, where the toolkit is
 * known to copy with a key, through a borrowed clipboard; a replacement tries the accessibility
 * element before a paste. Keys go through `send` or `press`, which keep events for this process
 * inside it and hand the others to SyntheticKeys. `permits` stands before these actions, so that
 * under the control channel they stay within this process. Steps that finish later hold a pointer
 * to `pending_` and give up once `resetForTesting` has replaced it.
 */
#include "frontapp/WorkingApplication.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTextBoundaryFinder>
#include <memory>
#include <QThread>
#include <QTimer>
#include <algorithm>

#include "foundation/BrevaneLog.h"
#include "foundation/Characters.h"
#include "foundation/HotKeySpec.h"
#include "foundation/Testing.h"
#include "frontapp/ClipboardSnapshot.h"
#include "frontapp/TextTestHost.h"
#include "platform/processes/ProcessTable.h"
#include "platform/x11/DesktopWindows.h"
#include "platform/x11/Pasteboard.h"
#include "platform/x11/PrimarySelection.h"
#include "platform/x11/SyntheticKeys.h"
#include "search/AppCatalog.h"

namespace {
// The same codes go both to SyntheticKeys and to OwnProcessKeys, so a change here has to suit both
// deliveries.
constexpr uint32_t kKeyReturn = 36, kKeyDelete = 51, kKeyLeft = 123, kKeyC = 8, kKeyV = 9;
const QString kNoHost = QStringLiteral("the test host window has not been created");
const QString kNoEvent = QStringLiteral("could not create a keyboard event");
const QString kTooLong = QStringLiteral("the copied text is longer than Brevane reads");

qint64 ownPid() { return QCoreApplication::applicationPid(); }

// Terminals keep Ctrl+C and Ctrl+V for the programs running in them and copy and paste with
// Shift added. A window is a terminal when the desktop entry of its application says so
// (TerminalEmulator among its categories); the names below stand in where no entry is installed
// or the catalogue has not been read yet.
bool isTerminal(const QStringList& names) {
  if (AppCatalog::shared().isTerminal(names)) return true;
  static const QStringList kTerminals{
      QStringLiteral("xterm"),          QStringLiteral("uxterm"),         QStringLiteral("gnome-terminal"),
      QStringLiteral("gnome-terminal-server"), QStringLiteral("org.gnome.terminal"), QStringLiteral("org.gnome.console"),
      QStringLiteral("kgx"),            QStringLiteral("konsole"),        QStringLiteral("org.kde.konsole"),
      QStringLiteral("xfce4-terminal"), QStringLiteral("mate-terminal"),  QStringLiteral("lxterminal"),
      QStringLiteral("qterminal"),      QStringLiteral("terminator"),     QStringLiteral("tilix"),
      QStringLiteral("alacritty"),      QStringLiteral("kitty"),          QStringLiteral("urxvt"),
      QStringLiteral("rxvt"),           QStringLiteral("st-256color"),    QStringLiteral("foot"),
      QStringLiteral("wezterm"),        QStringLiteral("org.wezfurlong.wezterm"), QStringLiteral("terminology"),
      QStringLiteral("sakura"),         QStringLiteral("guake"),          QStringLiteral("tilda"),
      QStringLiteral("yakuake"),        QStringLiteral("cool-retro-term"), QStringLiteral("ptyxis"),
      QStringLiteral("org.gnome.ptyxis"), QStringLiteral("com.mitchellh.ghostty"), QStringLiteral("ghostty"),
      QStringLiteral("io.elementary.terminal"), QStringLiteral("tabby"), QStringLiteral("hyper")};
  // Whole names are compared after lower-casing: "XTerm" matches, "xterm-256color" does not.
  // Entries must therefore be written in lower case, and each variant of a name needs an entry of
  // its own.
  return std::any_of(names.cbegin(), names.cend(), [](const QString& name) { return kTerminals.contains(name.toLower()); });
}

// Toolkits whose text fields copy with Ctrl+C, known by a library the process loads: GTK, Qt and
// the Mozilla engine.
bool loadsCopyingToolkit(qint64 processId) {
  static const QStringList kToolkits{QStringLiteral("libgtk-3.so"),       QStringLiteral("libgtk-4.so"),
                                     QStringLiteral("libgtk-x11-2.0.so"), QStringLiteral("libQt5Widgets.so"),
                                     QStringLiteral("libQt6Widgets.so"),  QStringLiteral("libQt5Quick.so"),
                                     QStringLiteral("libQt6Quick.so"),    QStringLiteral("libxul.so")};
  const QStringList libraries = ProcessTable::sharedLibraries(processId);
  return std::any_of(libraries.cbegin(), libraries.cend(), [](const QString& file) {
    // A prefix is enough because library files carry version suffixes: "libgtk-3.so.0" matches
    // "libgtk-3.so". The names compared must be bare file names, since a full path would not start
    // with any entry.
    return std::any_of(kToolkits.cbegin(), kToolkits.cend(), [&](const QString& t) { return file.startsWith(t); });
  });
}

// The form a quoted literal takes in a report: backslashes and quotes escaped.
QString quoted(const QString& text) {
  QString out = text;
  // Backslashes have to go first. Done after the quotes, this step would double the backslashes
  // that escape them: a"b would come out as a\\"b instead of a\"b.
  out.replace(u'\\', QStringLiteral("\\\\"));
  out.replace(u'"', QStringLiteral("\\\""));
  out.replace(u'\n', QStringLiteral("\\n"));
  return u'"' + out + u'"';
}
}  // namespace

QString WorkingApplication::Replacement::describe() const {
  switch (kind) {
    // The message is given without a prefix because it comes from `lastRefusal`, which already
    // begins with "refused".
    case Kind::refused: return message;
    case Kind::failed: return QStringLiteral("failed: ") + message;
    case Kind::accessibility: return QStringLiteral("replaced through the Accessibility selected-text attribute");
    case Kind::testHost: return QStringLiteral("replaced directly in the test host");
    case Kind::pasted: return QStringLiteral("replaced by pasting, and the clipboard was put back");
    case Kind::copied: return QStringLiteral("copied to the clipboard instead, since the window is a terminal");
    case Kind::typed:
      return QStringLiteral("replaced by typing, since what the clipboard held could not all be saved, and the "
                            "clipboard was left as it was");
    case Kind::pastedUnkept:
      return QStringLiteral("replaced by pasting, but what the clipboard held before could not all be kept");
  }
  return {};
}

QString WorkingApplication::KeyDelivery::describe() const {
  switch (kind) {
    case Kind::refused: return QStringLiteral("refused(") + quoted(message) + u')';
    case Kind::failed: return QStringLiteral("failed(") + quoted(message) + u')';
    case Kind::posted: return QStringLiteral("posted");
    case Kind::direct: return QStringLiteral("direct");
    case Kind::permissionRequired: return QStringLiteral("permissionRequired");
  }
  return {};
}

WorkingApplication& WorkingApplication::shared() {
  static WorkingApplication instance;
  return instance;
}

// Defaults live in one place, so a fresh instance and a reset one start from the same state.
WorkingApplication::WorkingApplication() { resetForTesting(); }

WorkingApplication::~WorkingApplication() = default;

void WorkingApplication::resetForTesting() {
  // Destroying the old object clears every QPointer taken from it and cancels the timers that use
  // it as their context. Steps begun before the reset then end quietly, mostly without calling
  // their completion, and cannot write into the new state.
  pending_ = std::make_unique<QObject>();
  pid = 0;
  name.clear();
  refusals = 0;
  lastRefusal = QStringLiteral("none");
  callsToOwnProcess = callsToOtherProcesses = 0;
  lastReplacement = QStringLiteral("nothing replaced yet");
  hasRequestedPermission = false;
  lastReadPath = lastDelivery = lastAccessibilityProblem = QStringLiteral("none");
  isTrusted = [] { return Accessibility::isTrusted(); };
  canPostKeys = [] { return SyntheticKeys::shared().available(); };
  // These functions read `pid` and the wait times through `this` when they are called, so they
  // follow later changes of target. Being replaceable members, they can also be swapped after a
  // reset without touching the code that uses them.
  frontWindowNames = [this] {
    DesktopWindows& desktop = DesktopWindows::shared();
    return desktop.applicationNames(desktop.focusedWindow(pid));
  };
  primaryText = [this](std::function<void(std::optional<QString>)> done) {
    const quint64 window = DesktopWindows::shared().focusedWindow(pid);
    PrimarySelection::shared().readTextOwnedBy(window, primaryWaitMs, std::move(done));
  };
  toolkitCopies = [this] { return loadsCopyingToolkit(pid); };
  pollClipboardHistory = nullptr;
  // Null makes `board` fall back to the general clipboard.
  pasteboard = nullptr;
  pasteRestoreDelayMs = 500;
  copyWaitMs = 250;
  primaryWaitMs = 500;
}

bool WorkingApplication::isOwn(qint64 processId) const { return processId == ownPid(); }

Pasteboard& WorkingApplication::board() { return pasteboard ? *pasteboard : Pasteboards::general(); }

void WorkingApplication::remember(const std::optional<RunningApplication>& application) {
  if (Testing::controlEnabled()) {
    pid = ownPid();
    name = QStringLiteral("Test host");
    return;
  }
  // When nothing is in front, or this process itself is, the earlier target stands. Opening a
  // window of this program therefore does not lose the application the user was working in.
  if (!application || application->processIdentifier == ownPid()) return;
  pid = application->processIdentifier;
  name = application->localizedName.isEmpty() ? QStringLiteral("the application in front") : application->localizedName;
}

// Outside the control channel this lets everything through. A refusal is counted and its sentence
// left in `lastRefusal`, which callers copy into their result at once, before another refusal can
// overwrite it.
bool WorkingApplication::permits(qint64 processId, const QString& action) {
  if (!Testing::controlEnabled() || isOwn(processId)) return true;
  ++refusals;
  lastRefusal = QStringLiteral("refused ") + action + QStringLiteral(" aimed at process ") + QString::number(processId) +
                QStringLiteral(": the test channel only acts on this process");
  BrevaneLog::trace(QStringLiteral("working application: ") + lastRefusal);
  return false;
}

void WorkingApplication::requestPermissionIfNeeded() {
  if (Testing::controlEnabled() || Testing::isHeadless() || isTrusted() || hasRequestedPermission) return;
  // Set before asking, so the request is made at most once until a reset, whatever the user
  // answers.
  hasRequestedPermission = true;
  BrevaneLog::trace(QStringLiteral("working application: asking for the Accessibility permission"));
  Accessibility::requestTrust();
}

// Gives the element that has the keyboard focus, or nothing with the reason left in
// `lastAccessibilityProblem`, which `selectionByAccessibility` passes on. The call is counted
// before it is made, so failed calls show in the totals as well.
std::optional<AXElement> WorkingApplication::focusedElement(qint64 processId) {
  if (!permits(pid, QStringLiteral("an Accessibility call"))) return std::nullopt;
  if (isOwn(processId)) ++callsToOwnProcess;
  else ++callsToOtherProcesses;
  const AXElement application = Accessibility::application(int32_t(processId));
  // Set before the first question, so that an application that does not reply holds the caller for
  // a bounded time.
  application.setMessagingTimeout(1.0);
  AXElement focused;
  const int32_t code = application.focusedElement(focused);
  // A success code alone is not enough: a reply with an invalid element is treated as no focused
  // element.
  if (code == AXError::success && focused.isValid()) return focused;
  lastAccessibilityProblem =
      QStringLiteral("no focused element in ") + name + QStringLiteral(" (") + describe(code) + u')';
  return std::nullopt;
}

// Tells an element with nothing selected (empty) from one that cannot say (unavailable). The
// missing permission is considered only after no element was found, and only for another process.
WorkingApplication::Selection WorkingApplication::selectionByAccessibility() {
  using Kind = Selection::Kind;
  if (!permits(pid, QStringLiteral("reading the selection"))) return {Kind::refused, lastRefusal};
  if (const std::optional<AXElement> element = focusedElement(pid)) {
    QString text;
    const int32_t code = element->selectedText(text);
    if (code == AXError::success) return text.isEmpty() ? Selection{Kind::empty, {}} : Selection{Kind::text, text};
    lastAccessibilityProblem = name + QStringLiteral(" does not report its selected text (") + describe(code) + u')';
    return {Kind::unavailable, lastAccessibilityProblem};
  }
  if (!isOwn(pid) && !isTrusted()) return {Kind::permissionRequired, {}};
  return {Kind::unavailable, lastAccessibilityProblem};
}

// Tries the ways in a fixed order: clipboard for a terminal, the focused element, the test host
// for this process, and a paste for the rest. Each ending goes through `settle`, which records
// `lastReplacement` before the caller hears of it.
void WorkingApplication::replaceSelection(const QString& text, std::function<void(const Replacement&)> done) {
  using Kind = Replacement::Kind;
  const auto settle = [this, done](const Replacement& result) {
    lastReplacement = result.describe();
    if (done) done(result);
  };
  if (!permits(pid, QStringLiteral("replacing the selection"))) return settle({Kind::refused, lastRefusal});
  if (targetIsTerminal()) {
    // A terminal runs what is put into it, whether pasted or set through the accessibility bus:
    // the text waits on the clipboard instead.
    board().setString(text);
    return settle({Kind::copied, {}});
  }
  const std::optional<AXElement> element = focusedElement(pid);
  // When there is no focused element, or it declines the text, control falls through to the ways
  // below instead of failing.
  if (element && element->setSelectedText(text) == AXError::success) return settle({Kind::accessibility, {}});
  if (isOwn(pid)) {
    TextTestHost* host = TextTestHost::existing();
    if (!host) return settle({Kind::failed, kNoHost});
    host->insertText(text);
    return settle({Kind::testHost, {}});
  }
  // `settle` is passed on as the completion, so `lastReplacement` changes when the paste has
  // ended, not when this returns.
  paste(text, settle);
}

void WorkingApplication::copySelectionByKeystroke(std::function<void(const Selection&)> completion) {
  using Kind = Selection::Kind;
  Pasteboard* target = &board();
  QPointer<QObject> steps(pending_.get());
  // Saving the clipboard may take a while and `remember` may change the target meanwhile; the
  // keystroke still goes to the process that was asked about.
  const qint64 into = pid;
  ClipboardSnapshot::take(*target, [this, steps, target, into, completion](const ClipboardSnapshot& snapshot) {
    if (!steps) return;
    // Taken after the snapshot and before the key, so that a later difference points to the copy.
    // If it is 7 here and still 7 after the wait, nothing was copied; 8 means there is something
    // to read. Taken after the key, a quick copy would be missed.
    const qint64 count = target->changeCount();
    press(kKeyC, clipboardModifiers(), into, [this, steps, snapshot, count, target, completion](bool sent) {
      if (!steps) return;
      if (!sent) {
        // The key did not go out, so the clipboard was not borrowed and there is nothing to put
        // back.
        completion({Kind::unavailable, name + QStringLiteral(" could not be asked to copy its selection")});
        return;
      }
      afterCopyKeystroke(steps, snapshot, count, target, completion);
    });
  });
}

void WorkingApplication::afterCopyKeystroke(QPointer<QObject> steps, const ClipboardSnapshot& snapshot, qint64 count,
                                            Pasteboard* target, std::function<void(const Selection&)> completion) {
  using Kind = Selection::Kind;
  // The application needs time to handle the key and claim the clipboard, and no reply announces
  // that it has nothing to copy, hence a fixed wait. With `steps` as the context, a reset cancels
  // the timer.
  QTimer::singleShot(copyWaitMs, steps, [this, steps, snapshot, count, target, completion] {
      Q_ASSERT(QCoreApplication::instance()->thread() == QThread::currentThread());
      lastReadPath = QStringLiteral("copy");
      // Nothing was copied: the clipboard is still the user's own, and stays as it is.
      if (target->changeCount() == count) {
        completion({Kind::empty, {}});
        return;
      }
      // The copied text is already in `copied`, so the clipboard can be restored before the
      // completion runs, and a completion that uses the clipboard itself finds it handed back. The
      // restore also happens when the text was too large or the owner did not answer.
      const auto read = [steps, snapshot, target, completion](const Pasteboard::Text& copied) {
        if (!steps) return;
        snapshot.restore(*target);
        if (copied.unanswered) completion({Kind::unavailable, Pasteboard::kUnansweredReason});
        else if (copied.tooLarge) completion({Kind::unavailable, kTooLong});
        else completion(copied.text.isEmpty() ? Selection{Kind::empty, {}} : Selection{Kind::text, copied.text});
      };
      // The same size limit as for the primary selection; longer text is reported as unavailable
      // rather than cut short.
      target->readText(PrimarySelection::kMostBytes, read);
  });
}

// A missing value means the window holds no selection of its own and becomes unavailable; an empty
// string becomes empty. `lastReadPath` changes only when a value arrived.
void WorkingApplication::selectionByPrimary(std::function<void(const Selection&)> completion) {
  using Kind = Selection::Kind;
  if (!permits(pid, QStringLiteral("reading the selection"))) return completion({Kind::refused, lastRefusal});
  const auto read = [this, completion](const std::optional<QString>& text) {
    if (!text) return completion({Kind::unavailable, name + QStringLiteral(" holds no selection of its own")});
    lastReadPath = QStringLiteral("primary");
    completion(text->isEmpty() ? Selection{Kind::empty, {}} : Selection{Kind::text, *text});
  };
  // This process is answered without asking the desktop, in the same way as a window that holds
  // nothing.
  if (isOwn(pid)) return read(std::nullopt);
  primaryText(read);
}

bool WorkingApplication::targetIsTerminal() { return !isOwn(pid) && isTerminal(frontWindowNames()); }

bool WorkingApplication::copiesByKeystroke() {
  if (isOwn(pid)) return true;
  // The terminal test is needed beside the toolkit test: a terminal such as gnome-terminal loads
  // GTK too and would pass the second one, yet there Ctrl+C interrupts the running program.
  return !isTerminal(frontWindowNames()) && toolkitCopies();
}

void WorkingApplication::readSelection(std::function<void(const Selection&)> completion) {
  using Kind = Selection::Kind;
  const auto afterPrimary = [this, completion](const Selection& primary) {
    // Text ends the search, and so does a refusal, since a keystroke would be refused as well.
    // Empty and unavailable both go on to the copy key, because a toolkit may show a selection
    // without offering it as the primary one.
    if (primary.kind == Kind::text || primary.kind == Kind::refused) return completion(primary);
    if (copiesByKeystroke()) return copySelectionByKeystroke(completion);
    // What the window holds is all there is: no key may ask it for more.
    BrevaneLog::trace(QStringLiteral("working application: no copy keystroke for ") + name +
                      QStringLiteral(", whose window does not copy with one"));
    completion({Kind::empty, {}});
  };
  // For this process the primary step is skipped by handing on an unavailable result, which leads
  // straight to the copy keystroke.
  if (isOwn(pid)) return afterPrimary({Kind::unavailable, {}});
  selectionByPrimary(afterPrimary);
}

// Splits text into pieces of at most `size` graphemes: "abcde" with size 2 gives "ab", "cd", "e".
// Counting graphemes rather than code units keeps an emoji or a letter with its combining accent
// in one piece. A size below 1 gives no pieces.
QStringList WorkingApplication::chunks(const QString& text, int size) {
  QStringList pieces;
  if (size < 1) return pieces;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  QString piece;
  int inPiece = 0;
  qsizetype start = 0;
  while (start < text.size()) {
    qsizetype end = finder.toNextBoundary();
    // The finder answers -1 when it has no further boundary. Taking the rest of the text then
    // keeps it from being lost and lets the loop end.
    if (end < 0) end = text.size();
    piece += text.mid(start, end - start);
    start = end;
    if (++inPiece == size) {
      pieces << piece;
      piece.clear();
      inPiece = 0;
    }
  }
  if (!piece.isEmpty()) pieces << piece;
  return pieces;
}

uint32_t WorkingApplication::clipboardModifiers() {
  if (isOwn(pid)) return HotKeySpec::control;
  return HotKeySpec::control | (isTerminal(frontWindowNames()) ? HotKeySpec::shift : 0u);
}

void WorkingApplication::stopKeys() { SyntheticKeys::shared().stopAll(); }

namespace {
using Step = SyntheticKeys::Step;

// The keys of this process's own delivery, posted to its focus object.
bool postOwn(const QList<Step>& steps) {
  // Stops at the first event that cannot be posted; the steps before it have already gone and are
  // not undone.
  for (const Step& step : steps) {
    if (step.kind == Step::Kind::text) {
      for (const QString& piece : WorkingApplication::chunks(step.text, WorkingApplication::kTypingPiece))
        if (!OwnProcessKeys::post(0, 0, piece)) return false;
      continue;
    }
    for (qint64 i = 0; i < step.count; ++i)
      if (!OwnProcessKeys::post(step.keyCode, step.modifiers)) return false;
  }
  return true;
}

qsizetype textLength(const QList<Step>& steps) {
  qsizetype length = 0;
  // Counts only what is typed, after the same `typeable` filter, so that the total fits the "%1 of
  // %2 characters" message. Erasing 3, typing "abc" and pressing Return counts 3; a paste has no
  // text step and counts 0.
  for (const Step& step : steps)
    if (step.kind == Step::Kind::text) length += Characters::count(SyntheticKeys::typeable(step.text));
  return length;
}

// The order matters: erase what stands before the cursor, put in the text, then move. Erase 3,
// text "hello" and left 2 give Delete three times, the text, and Left twice. Return wins over
// `left`, and counts of zero add no step. `instead` takes the place of the text, which is how a
// paste key gets between the same neighbours.
QList<Step> placementSteps(const WorkingApplication::Placement& placement, std::optional<Step> instead = {}) {
  QList<Step> steps;
  if (placement.erase > 0) steps << Step::key(kKeyDelete, placement.erase);
  steps << (instead ? *instead : Step::typing(placement.text));
  if (placement.pressReturn) steps << Step::key(kKeyReturn);
  else if (placement.left > 0) steps << Step::key(kKeyLeft, placement.left);
  return steps;
}
}  // namespace

WorkingApplication::KeyDelivery WorkingApplication::outcomeOf(const SyntheticKeys::Outcome& outcome, qsizetype length,
                                                              qint64 processId) const {
  using Kind = SyntheticKeys::Outcome::Kind;
  // The target may have changed while the keys were on their way. `name` belongs to the current
  // `pid`, so any other process is named by its number.
  const QString who = processId == pid && !name.isEmpty() ? name : QStringLiteral("process ") + QString::number(processId);
  const QString part = QStringLiteral("Brevane stopped after %1 of %2 characters").arg(outcome.typed).arg(length);
  // Failure is the starting point, and the cases below only add the message. `typed` is kept in
  // every case, so the caller can tell how much of the text had already gone in.
  KeyDelivery delivery{KeyDelivery::Kind::failed, {}, outcome.typed};
  switch (outcome.kind) {
    case Kind::delivered: return {KeyDelivery::Kind::posted, {}, outcome.typed};
    case Kind::windowChanged:
      delivery.message = outcome.typed == 0
                             ? who + QStringLiteral(" is no longer the application in front, so Brevane sent it no keys")
                             : who + QStringLiteral(" is no longer the application in front: ") + part;
      break;
    case Kind::stopped:
      delivery.message = outcome.typed == 0 ? QStringLiteral("stopped before any key went") : QStringLiteral("stopped: ") + part;
      break;
    case Kind::typingWentOn:
      delivery.message = QStringLiteral("the keys typed after it could not be kept after the text");
      break;
    case Kind::failed: delivery.message = outcome.message; break;
  }
  return delivery;
}

// The common way for key sequences, with three routes: a direct edit of the test host, events
// posted within this process, or SyntheticKeys for another process. `done` runs before this
// returns for refusals, early failures and this process, but may run later for another one.
void WorkingApplication::send(const QString& action, SyntheticKeys::Delivery delivery,
                              const std::function<void()>& directEdit, std::function<void(const KeyDelivery&)> done) {
  using Kind = KeyDelivery::Kind;
  if (!permits(pid, action)) return done({Kind::refused, lastRefusal});
  const qsizetype length = textLength(delivery.steps);
  if (isOwn(pid)) {
    // Has to come before `directEdit`, because the edits passed in use the host without checking
    // that it exists.
    if (!TextTestHost::existing()) return done({Kind::failed, kNoHost});
    if (!isTrusted()) {
      // Runs while the caller is still waiting in this call. That is what allows callers to pass
      // lambdas that capture their local variables by reference; it must not be stored for later.
      directEdit();
      lastDelivery = QStringLiteral("direct");
      return done({Kind::direct, {}, length});
    }
    lastDelivery = QStringLiteral("posted");
    // Under the control channel the events stay inside this process.
    return done(postOwn(delivery.steps) ? KeyDelivery{Kind::posted, {}, length} : KeyDelivery{Kind::failed, kNoEvent});
  }
  if (!canPostKeys()) return done({Kind::failed, kNoEvent});
  lastDelivery = QStringLiteral("posted");
  // Callers leave the process at 0; the target is filled in here, after `permits` has agreed to
  // it.
  delivery.pid = pid;
  // Kept separately because `delivery` is moved away and `pid` may change before the outcome
  // arrives.
  const qint64 into = pid;
  QPointer<QObject> steps(pending_.get());
  SyntheticKeys::shared().deliver(std::move(delivery), [this, steps, done, length, into](const SyntheticKeys::Outcome& outcome) {
    if (!steps) return;
    const KeyDelivery result = outcomeOf(outcome, length, into);
    if (result.kind != Kind::posted) BrevaneLog::trace(QStringLiteral("working application: ") + result.message);
    done(result);
  });
}

WorkingApplication::KeyDelivery WorkingApplication::sendNow(const QString& action, SyntheticKeys::Delivery delivery,
                                                            const std::function<void()>& directEdit) {
  // Another process's keys are on their way when this returns: their outcome reaches the trace.
  auto answered = std::make_shared<std::optional<KeyDelivery>>();
  send(action, std::move(delivery), directEdit, [answered](const KeyDelivery& d) { *answered = d; });
  return answered->value_or(KeyDelivery{KeyDelivery::Kind::posted, {}});
}

WorkingApplication::KeyDelivery WorkingApplication::type(const QString& text) {
  return sendNow(QStringLiteral("typing"), {0, {Step::typing(text)}}, [&] { TextTestHost::existing()->insertText(text); });
}

WorkingApplication::KeyDelivery WorkingApplication::deleteBackward(qint64 count) {
  // Nothing to delete counts as done, without the checks in `send` and without changing
  // `lastDelivery`.
  if (count < 1) return {KeyDelivery::Kind::posted, {}};
  return sendNow(QStringLiteral("deleting"), {0, {Step::key(kKeyDelete, count)}}, [&] {
    for (qint64 i = 0; i < count; ++i) TextTestHost::existing()->deleteBackward();
  });
}

WorkingApplication::KeyDelivery WorkingApplication::pressReturn() {
  return sendNow(QStringLiteral("pressing Return"), {0, {Step::key(kKeyReturn)}},
                 [&] { TextTestHost::existing()->insertText(QStringLiteral("\n")); });
}

WorkingApplication::KeyDelivery WorkingApplication::moveLeft(qint64 count) {
  if (count < 1) return {KeyDelivery::Kind::posted, {}};
  return sendNow(QStringLiteral("moving the cursor"), {0, {Step::key(kKeyLeft, count)}}, [&] {
    for (qint64 i = 0; i < count; ++i) TextTestHost::existing()->moveLeft();
  });
}

// Pastes a text that would be slow to type into another application, and types it otherwise. A
// terminal gets typed keys whatever the length. A refused target also takes the typing branch,
// where `send` reports the refusal to `done`.
void WorkingApplication::place(const Placement& placement, std::function<void(const KeyDelivery&)> done) {
  const QString text = SyntheticKeys::typeable(placement.text);
  if (!isOwn(pid) && permits(pid, QStringLiteral("typing")) && !targetIsTerminal() && !typesQuickly(text))
    return pasteWith(text, placement, std::move(done));
  SyntheticKeys::Delivery delivery{0, placementSteps(placement), placement.keepKeysAfter};
  // The direct edit repeats the order of `placementSteps`: erase, insert, then Return or Left. A
  // change to one needs the same change in the other.
  send(QStringLiteral("typing"), std::move(delivery), [&] {
    TextTestHost* host = TextTestHost::existing();
    for (qint64 i = 0; i < placement.erase; ++i) host->deleteBackward();
    host->insertText(placement.text);
    if (placement.pressReturn) host->insertText(QStringLiteral("\n"));
    else
      for (qint64 i = 0; i < placement.left; ++i) host->moveLeft();
  }, std::move(done));
}

// Takes the process as a parameter instead of using `pid`, so a copy begun earlier still reaches
// its own target. `done` gets true only when the key was delivered; the reason for a failure is
// not passed on.
void WorkingApplication::press(uint32_t keyCode, uint32_t modifiers, qint64 processId, std::function<void(bool)> done) {
  if (!permits(processId, QStringLiteral("a keystroke"))) return done(false);
  if (isOwn(processId)) return done(OwnProcessKeys::post(keyCode, modifiers));
  if (!canPostKeys()) return done(false);
  SyntheticKeys::Delivery delivery{processId, {Step::key(keyCode, 1, modifiers)}};
  SyntheticKeys::shared().deliver(std::move(delivery), [done](const SyntheticKeys::Outcome& outcome) {
    done(outcome.kind == SyntheticKeys::Outcome::Kind::delivered);
  });
}

// Typed as keys, a line break may send a message or submit a form, and a Tab may move the focus to
// another field. A paste hands them over as plain characters.
bool WorkingApplication::pastesOnly(const QString& text) {
  return std::any_of(text.cbegin(), text.cend(), [](QChar c) {
    return c == u'\n' || c == u'\r' || c == u'\t' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
  });
}

// Both conditions must hold. A short text can still fail: if it needs 3 characters the keyboard
// lacks and `spareKeys` gives 2, it is not quick to type.
bool WorkingApplication::typesQuickly(const QString& text) {
  SyntheticKeys& keys = SyntheticKeys::shared();
  return Characters::count(text) <= kMostTyped && keys.missingCharacters(text) <= keys.spareKeys();
}

// Runs `pasteWith` with nothing to erase and nothing after, then turns the delivery into a
// replacement. A delivery that succeeded without `pasted` set took the typing way.
void WorkingApplication::paste(const QString& text, std::function<void(const Replacement&)> done) {
  using Kind = Replacement::Kind;
  const auto replaced = [done](const KeyDelivery& delivery) {
    switch (delivery.kind) {
      case KeyDelivery::Kind::posted:
      case KeyDelivery::Kind::direct:
        if (!delivery.pasted) return done({Kind::typed, {}});
        return done({delivery.clipboardKept ? Kind::pasted : Kind::pastedUnkept, {}});
      case KeyDelivery::Kind::refused: return done({Kind::refused, delivery.message});
      case KeyDelivery::Kind::failed: return done({Kind::failed, delivery.message});
      case KeyDelivery::Kind::permissionRequired: return done({Kind::failed, kNoEvent});
    }
  };
  pasteWith(text, Placement{0, text}, replaced);
}

// The clipboard is borrowed for the paste: saved, given the text, and put back a moment after the
// paste key unless the user copied meanwhile. Where it cannot be saved whole, a text typing puts
// in quickly and safely is typed and the clipboard left with its owner.
void WorkingApplication::pasteWith(const QString& text, const Placement& around,
                                   std::function<void(const KeyDelivery&)> done) {
  Pasteboard* target = &board();
  QPointer<QObject> steps(pending_.get());
  ClipboardSnapshot::take(*target, [this, steps, target, text, around, done](const ClipboardSnapshot& snapshot) {
    if (!steps) return;
    // An incomplete snapshot means a restore would lose something the user had. Typing avoids
    // that, but a text with line breaks or tabs, or one slow to type, is still pasted, and the
    // result then says that the clipboard could not all be kept.
    if (!snapshot.whole && !pastesOnly(text) && typesQuickly(text)) {
      Placement typed = around;
      // `place` hands over its filtered text separately, so the text inside `around` may differ
      // from the one to be typed.
      typed.text = text;
      SyntheticKeys::Delivery delivery{0, placementSteps(typed), around.keepKeysAfter};
      return send(QStringLiteral("typing"), std::move(delivery), [&] { TextTestHost::existing()->insertText(text); }, done);
    }
    ClipboardSnapshot::writeTransient(text, *target);
    // The keys after the paste key (Left to the snippet's cursor, what the user typed meanwhile)
    // wait until the application has been handed the text.
    const qint64 handed = target->handedOver();
    // The count is compared with its value from before the paste key: if it was 4, the wait ends
    // once it reaches 5.
    const auto ready = [target, handed] { return target->handedOver() > handed; };
    const auto restore = [this, snapshot, target, text] {
      // An X11 application fetches the clipboard from its owner after the paste key arrives, so
      // restoring at once could make it paste the old contents.
      QTimer::singleShot(pasteRestoreDelayMs, pending_.get(), [snapshot, target, text] {
        Q_ASSERT(QCoreApplication::instance()->thread() == QThread::currentThread());
        // A copy the user made in the meantime stays: only our own borrowed text is replaced.
        if (ClipboardSnapshot::holdsTransient(text, *target)) snapshot.restore(*target);
      });
    };
    const Step pasteKey = Step::key(kKeyV, 1, clipboardModifiers());
    SyntheticKeys::Delivery delivery{0, placementSteps(around, pasteKey), around.keepKeysAfter};
    // The index of the paste key in the list built just above. With something to erase, the steps
    // are Delete (0), paste (1), Left (2); without it the paste key is step 0. It has to follow
    // any change of order in `placementSteps`.
    delivery.waitAfterStep = around.erase > 0 ? 1 : 0;
    delivery.ready = ready;
    const bool kept = snapshot.whole;
    // Counted here because the steps contain a paste key and no text, so `send` would report a
    // length of 0.
    const qsizetype length = Characters::count(text);
    send(QStringLiteral("a keystroke"), std::move(delivery), [] {}, [done, restore, snapshot, target, kept, length](KeyDelivery d) {
      if (d.kind != KeyDelivery::Kind::posted && d.kind != KeyDelivery::Kind::direct) {
        // The delivery did not complete, so the clipboard goes back at once instead of after the
        // delay.
        snapshot.restore(*target);
        if (d.kind == KeyDelivery::Kind::failed && d.typed == 0) d.message = QStringLiteral("could not send the paste keystroke");
        return done(d);
      }
      // Only schedules the restore. `done` below runs while the borrowed text may still be on the
      // clipboard.
      restore();
      d.pasted = true;
      d.clipboardKept = kept;
      d.typed = length;
      done(d);
    });
  });
}

void WorkingApplication::setTargetForTesting(qint64 processId) {
  // Sets the target without the rules of `remember`, so a test can aim at another process and see
  // `permits` refuse it.
  pid = processId;
  name = isOwn(processId) ? QStringLiteral("Test host") : QStringLiteral("process ") + QString::number(processId);
}

void WorkingApplication::pasteIntoTestHost(const QString& text, std::function<void(const QString&)> done) {
  if (!Testing::controlEnabled() || !TextTestHost::existing()) {
    done(QStringLiteral("the paste rehearsal only runs against the test host"));
    return;
  }
  using Kind = Replacement::Kind;
  Pasteboard* target = &board();
  QPointer<QObject> steps(pending_.get());
  ClipboardSnapshot::take(*target, [this, steps, target, text, done](const ClipboardSnapshot& snapshot) {
    // Looked up again because the snapshot may arrive later, when the host may be gone.
    TextTestHost* host = TextTestHost::existing();
    if (!steps || !host) return done(QStringLiteral("the paste rehearsal only runs against the test host"));
    // As a paste into another application goes: typed where the clipboard could not be saved.
    if (!snapshot.whole && !pastesOnly(text)) {
      host->insertText(text);
      lastReplacement = Replacement{Kind::typed, {}}.describe();
      return done(lastReplacement);
    }
    ClipboardSnapshot::writeTransient(text, *target);
    // Has to run between the write and the restore, while the borrowed text is on the clipboard,
    // so that the history meets it as it would during a real paste.
    if (pollClipboardHistory) pollClipboardHistory();
    // The borrowed text is this program's own copy, in memory.
    host->insertText(target->string());
    // The host already has the text, so no delay is needed before putting the clipboard back.
    snapshot.restore(*target);
    lastReplacement = Replacement{snapshot.whole ? Kind::pasted : Kind::pastedUnkept, {}}.describe();
    done(lastReplacement);
  });
}

QString WorkingApplication::describe() const {
  const auto yes = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
  QStringList lines;
  // The values go in through one `arg` call, which replaces all places in a single pass. With
  // chained calls, an application name containing "%2" would be filled in by the next value.
  lines << QStringLiteral("target: %1 (pid %2, %3)")
               .arg(name, QString::number(pid), isOwn(pid) ? QStringLiteral("this process") : QStringLiteral("another process"));
  lines << QStringLiteral("accessibilityPermission: ") + yes(isTrusted());
  lines << QStringLiteral("accessibilityCallsToOwnProcess: ") + QString::number(callsToOwnProcess);
  lines << QStringLiteral("accessibilityCallsToOtherProcesses: ") + QString::number(callsToOtherProcesses);
  lines << QStringLiteral("lastAccessibilityProblem: ") + lastAccessibilityProblem;
  lines << QStringLiteral("refusals: ") + QString::number(refusals);
  lines << QStringLiteral("lastRefusal: ") + lastRefusal;
  lines << QStringLiteral("lastRead: ") + lastReadPath;
  lines << QStringLiteral("lastDelivery: ") + lastDelivery;
  lines << QStringLiteral("lastReplacement: ") + lastReplacement;
  return lines.join(u'\n');
}
