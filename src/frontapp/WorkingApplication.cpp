#include "frontapp/WorkingApplication.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTextBoundaryFinder>
#include <QThread>
#include <QTimer>
#include <algorithm>

#include "foundation/BrevaneLog.h"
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
constexpr uint32_t kKeyReturn = 36, kKeyDelete = 51, kKeyLeft = 123, kKeyC = 8, kKeyV = 9;
// How long typing waits for a key the user still holds to come up: longer than a person holds a
// key that ends a word, short enough that a key held on purpose does not stall the program.
constexpr int kHeldKeyWaitMs = 1000;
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
  return std::any_of(names.cbegin(), names.cend(), [](const QString& name) { return kTerminals.contains(name.toLower()); });
}

// Keys the user still holds would spoil what is sent next: a letter still down swallows the same
// letter typed (the server ignores a press of a key that is already down), and a modifier still
// down turns letters into shortcuts. The letters are waited for, a moment at most; the modifiers
// are let go.
void letGoOfTheKeyboard() {
  SyntheticKeys& keys = SyntheticKeys::shared();
  keys.waitForHeldKeys(kHeldKeyWaitMs);
  keys.releaseHeldModifiers();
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
    return std::any_of(kToolkits.cbegin(), kToolkits.cend(), [&](const QString& t) { return file.startsWith(t); });
  });
}

// The form a quoted literal takes in a report: backslashes and quotes escaped.
QString quoted(const QString& text) {
  QString out = text;
  out.replace(u'\\', QStringLiteral("\\\\"));
  out.replace(u'"', QStringLiteral("\\\""));
  out.replace(u'\n', QStringLiteral("\\n"));
  return u'"' + out + u'"';
}
}  // namespace

QString WorkingApplication::Replacement::describe() const {
  switch (kind) {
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

WorkingApplication::WorkingApplication() { resetForTesting(); }

WorkingApplication::~WorkingApplication() = default;

void WorkingApplication::resetForTesting() {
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
  frontProcess = [] {
    const auto front = RunningApplications::shared().frontmostApplication();
    return front ? front->processIdentifier : qint64(0);
  };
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
  if (!application || application->processIdentifier == ownPid()) return;
  pid = application->processIdentifier;
  name = application->localizedName.isEmpty() ? QStringLiteral("the application in front") : application->localizedName;
}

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
  hasRequestedPermission = true;
  BrevaneLog::trace(QStringLiteral("working application: asking for the Accessibility permission"));
  Accessibility::requestTrust();
}

std::optional<AXElement> WorkingApplication::focusedElement(qint64 processId) {
  if (!permits(pid, QStringLiteral("an Accessibility call"))) return std::nullopt;
  if (isOwn(processId)) ++callsToOwnProcess;
  else ++callsToOtherProcesses;
  const AXElement application = Accessibility::application(int32_t(processId));
  application.setMessagingTimeout(1.0);
  AXElement focused;
  const int32_t code = application.focusedElement(focused);
  if (code == AXError::success && focused.isValid()) return focused;
  lastAccessibilityProblem =
      QStringLiteral("no focused element in ") + name + QStringLiteral(" (") + describe(code) + u')';
  return std::nullopt;
}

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
  if (element && element->setSelectedText(text) == AXError::success) return settle({Kind::accessibility, {}});
  if (isOwn(pid)) {
    TextTestHost* host = TextTestHost::existing();
    if (!host) return settle({Kind::failed, kNoHost});
    host->insertText(text);
    return settle({Kind::testHost, {}});
  }
  paste(text, settle);
}

void WorkingApplication::copySelectionByKeystroke(std::function<void(const Selection&)> completion) {
  using Kind = Selection::Kind;
  Pasteboard* target = &board();
  QPointer<QObject> steps(pending_.get());
  const qint64 into = pid;
  ClipboardSnapshot::take(*target, [this, steps, target, into, completion](const ClipboardSnapshot& snapshot) {
    if (!steps) return;
    const qint64 count = target->changeCount();
    if (!press(kKeyC, clipboardModifiers(), into)) {
      completion({Kind::unavailable, name + QStringLiteral(" could not be asked to copy its selection")});
      return;
    }
    QTimer::singleShot(copyWaitMs, steps, [this, steps, snapshot, count, target, completion] {
      Q_ASSERT(QCoreApplication::instance()->thread() == QThread::currentThread());
      lastReadPath = QStringLiteral("copy");
      // Nothing was copied: the clipboard is still the user's own, and stays as it is.
      if (target->changeCount() == count) {
        completion({Kind::empty, {}});
        return;
      }
      const auto read = [steps, snapshot, target, completion](const Pasteboard::Text& copied) {
        if (!steps) return;
        snapshot.restore(*target);
        if (copied.unanswered) completion({Kind::unavailable, Pasteboard::kUnansweredReason});
        else if (copied.tooLarge) completion({Kind::unavailable, kTooLong});
        else completion(copied.text.isEmpty() ? Selection{Kind::empty, {}} : Selection{Kind::text, copied.text});
      };
      target->readText(PrimarySelection::kMostBytes, read);
    });
  });
}

void WorkingApplication::selectionByPrimary(std::function<void(const Selection&)> completion) {
  using Kind = Selection::Kind;
  if (!permits(pid, QStringLiteral("reading the selection"))) return completion({Kind::refused, lastRefusal});
  const auto read = [this, completion](const std::optional<QString>& text) {
    if (!text) return completion({Kind::unavailable, name + QStringLiteral(" holds no selection of its own")});
    lastReadPath = QStringLiteral("primary");
    completion(text->isEmpty() ? Selection{Kind::empty, {}} : Selection{Kind::text, *text});
  };
  if (isOwn(pid)) return read(std::nullopt);
  primaryText(read);
}

bool WorkingApplication::targetIsTerminal() { return !isOwn(pid) && isTerminal(frontWindowNames()); }

bool WorkingApplication::copiesByKeystroke() {
  if (isOwn(pid)) return true;
  return !isTerminal(frontWindowNames()) && toolkitCopies();
}

void WorkingApplication::readSelection(std::function<void(const Selection&)> completion) {
  using Kind = Selection::Kind;
  const auto afterPrimary = [this, completion](const Selection& primary) {
    if (primary.kind == Kind::text || primary.kind == Kind::refused) return completion(primary);
    if (copiesByKeystroke()) return copySelectionByKeystroke(completion);
    // What the window holds is all there is: no key may ask it for more.
    BrevaneLog::trace(QStringLiteral("working application: no copy keystroke for ") + name +
                      QStringLiteral(", whose window does not copy with one"));
    completion({Kind::empty, {}});
  };
  if (isOwn(pid)) return afterPrimary({Kind::unavailable, {}});
  selectionByPrimary(afterPrimary);
}

QStringList WorkingApplication::chunks(const QString& text, int size) {
  QStringList pieces;
  if (size < 1) return pieces;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  QString piece;
  int inPiece = 0;
  qsizetype start = 0;
  while (start < text.size()) {
    qsizetype end = finder.toNextBoundary();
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

std::optional<QString> WorkingApplication::frontWindowProblem(qint64 processId) {
  if (frontProcess() == processId) return std::nullopt;
  const QString who = processId == pid && !name.isEmpty() ? name : QStringLiteral("process ") + QString::number(processId);
  return who + QStringLiteral(" is no longer the application in front, so Brevane sent it no keys");
}

uint32_t WorkingApplication::clipboardModifiers() {
  if (isOwn(pid)) return HotKeySpec::control;
  return HotKeySpec::control | (isTerminal(frontWindowNames()) ? HotKeySpec::shift : 0u);
}

WorkingApplication::KeyDelivery WorkingApplication::deliver(const QString& action,
                                                            const std::function<void()>& directEdit,
                                                            const std::function<bool(bool ownProcess)>& send) {
  using Kind = KeyDelivery::Kind;
  if (!permits(pid, action)) return {Kind::refused, lastRefusal};
  if (isOwn(pid)) {
    if (!TextTestHost::existing()) return {Kind::failed, kNoHost};
    if (!isTrusted()) {
      directEdit();
      lastDelivery = QStringLiteral("direct");
      return {Kind::direct, {}};
    }
  } else {
    if (!canPostKeys()) return {Kind::failed, kNoEvent};
    letGoOfTheKeyboard();
    if (const auto problem = frontWindowProblem(pid)) {
      BrevaneLog::trace(QStringLiteral("working application: ") + *problem);
      return {Kind::failed, *problem};
    }
  }
  lastDelivery = QStringLiteral("posted");
  // Under the control channel the events stay inside this process.
  return send(Testing::controlEnabled()) ? KeyDelivery{Kind::posted, {}} : KeyDelivery{Kind::failed, kNoEvent};
}

WorkingApplication::KeyDelivery WorkingApplication::type(const QString& text) {
  return deliver(
      QStringLiteral("typing"), [&] { TextTestHost::existing()->insertText(text); },
      [&](bool ownProcess) {
        for (const QString& piece : chunks(text, kTypingPiece)) {
          const bool ok = ownProcess ? OwnProcessKeys::post(0, 0, piece) : SyntheticKeys::shared().postText(piece);
          if (!ok) return false;
        }
        return true;
      });
}

namespace {
// The same key `count` times, in this process or on the desktop.
bool sendRepeated(uint32_t keyCode, qint64 count, bool ownProcess) {
  for (qint64 i = 0; i < count; ++i) {
    const bool ok = ownProcess ? OwnProcessKeys::post(keyCode, 0) : SyntheticKeys::shared().postKey(keyCode, 0);
    if (!ok) return false;
  }
  return true;
}
}  // namespace

WorkingApplication::KeyDelivery WorkingApplication::deleteBackward(qint64 count) {
  if (count < 1) return {KeyDelivery::Kind::posted, {}};
  return deliver(
      QStringLiteral("deleting"),
      [&] {
        for (qint64 i = 0; i < count; ++i) TextTestHost::existing()->deleteBackward();
      },
      [&](bool ownProcess) { return sendRepeated(kKeyDelete, count, ownProcess); });
}

WorkingApplication::KeyDelivery WorkingApplication::pressReturn() {
  return deliver(
      QStringLiteral("pressing Return"), [&] { TextTestHost::existing()->insertText(QStringLiteral("\n")); },
      [&](bool ownProcess) { return sendRepeated(kKeyReturn, 1, ownProcess); });
}

WorkingApplication::KeyDelivery WorkingApplication::moveLeft(qint64 count) {
  if (count < 1) return {KeyDelivery::Kind::posted, {}};
  return deliver(
      QStringLiteral("moving the cursor"),
      [&] {
        for (qint64 i = 0; i < count; ++i) TextTestHost::existing()->moveLeft();
      },
      [&](bool ownProcess) { return sendRepeated(kKeyLeft, count, ownProcess); });
}

bool WorkingApplication::press(uint32_t keyCode, uint32_t modifiers, qint64 processId) {
  if (!permits(processId, QStringLiteral("a keystroke"))) return false;
  if (isOwn(processId)) return OwnProcessKeys::post(keyCode, modifiers);
  if (!canPostKeys()) return false;
  letGoOfTheKeyboard();
  if (const auto problem = frontWindowProblem(processId)) {
    BrevaneLog::trace(QStringLiteral("working application: ") + *problem);
    return false;
  }
  return SyntheticKeys::shared().postKey(keyCode, modifiers);
}

bool WorkingApplication::pastesOnly(const QString& text) {
  return std::any_of(text.cbegin(), text.cend(), [](QChar c) {
    return c == u'\n' || c == u'\r' || c == u'\t' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
  });
}

void WorkingApplication::paste(const QString& text, std::function<void(const Replacement&)> done) {
  using Kind = Replacement::Kind;
  Pasteboard* target = &board();
  QPointer<QObject> steps(pending_.get());
  const qint64 into = pid;
  ClipboardSnapshot::take(*target, [this, steps, target, into, text, done](const ClipboardSnapshot& snapshot) {
    if (!steps) return;
    // Taking the clipboard for the paste would lose what could not be saved: typed, the text
    // leaves the clipboard with its owner.
    if (!snapshot.whole && !pastesOnly(text)) {
      const KeyDelivery typed = type(text);
      switch (typed.kind) {
        case KeyDelivery::Kind::posted:
        case KeyDelivery::Kind::direct: return done({Kind::typed, {}});
        case KeyDelivery::Kind::refused: return done({Kind::refused, typed.message});
        case KeyDelivery::Kind::failed: return done({Kind::failed, typed.message});
        case KeyDelivery::Kind::permissionRequired: return done({Kind::failed, kNoEvent});
      }
    }
    ClipboardSnapshot::writeTransient(text, *target);
    if (!press(kKeyV, clipboardModifiers(), into)) {
      snapshot.restore(*target);
      done({Kind::failed, QStringLiteral("could not send the paste keystroke")});
      return;
    }
    QTimer::singleShot(pasteRestoreDelayMs, steps, [snapshot, target, text] {
      Q_ASSERT(QCoreApplication::instance()->thread() == QThread::currentThread());
      // A copy the user made in the meantime stays: only our own borrowed text is replaced.
      if (ClipboardSnapshot::holdsTransient(text, *target)) snapshot.restore(*target);
    });
    done({snapshot.whole ? Kind::pasted : Kind::pastedUnkept, {}});
  });
}

void WorkingApplication::setTargetForTesting(qint64 processId) {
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
    TextTestHost* host = TextTestHost::existing();
    if (!steps || !host) return done(QStringLiteral("the paste rehearsal only runs against the test host"));
    // As a paste into another application goes: typed where the clipboard could not be saved.
    if (!snapshot.whole && !pastesOnly(text)) {
      host->insertText(text);
      lastReplacement = Replacement{Kind::typed, {}}.describe();
      return done(lastReplacement);
    }
    ClipboardSnapshot::writeTransient(text, *target);
    if (pollClipboardHistory) pollClipboardHistory();
    // The borrowed text is this program's own copy, in memory.
    host->insertText(target->string());
    snapshot.restore(*target);
    lastReplacement = Replacement{snapshot.whole ? Kind::pasted : Kind::pastedUnkept, {}}.describe();
    done(lastReplacement);
  });
}

QString WorkingApplication::describe() const {
  const auto yes = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
  QStringList lines;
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
