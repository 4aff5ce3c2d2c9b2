/*
 * Replaces a typed prefix and trigger with a snippet's text in whatever application has the
 * keyboard. A key event from the watch goes through input(), which reduces it to an Input, then to
 * receive(), which keeps the tail of the typing in buffer and looks for a match after each typed
 * key. A match goes by way of expand(), whose result arrives in a callback, to deliver(), which
 * hands the erasing and typing to the working application. start(), stop() and a retry timer
 * control the listener, and listenerProblem holds the reason it is not up.
 */
#include "snippets/TypingExpander.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>

#include "foundation/BrevaneLog.h"
#include "foundation/Characters.h"
#include "foundation/MainThread.h"
#include "foundation/Notifications.h"
#include "foundation/Testing.h"
#include "foundation/Text.h"
#include "frontapp/WorkingApplication.h"
#include "snippets/SnippetStore.h"
#include "snippets/TextActionSettings.h"
#include "ui/ScreenNotice.h"
#include "updates/UsageData.h"

namespace {
// How long the retry timer waits between looks at whether listening is permitted.
constexpr int kRetryMs = 3000;
// The most UTF-16 units taken from one key event, not a count of characters.
constexpr int kMaxTextUnits = 4;

// Keys that end a word: Return, Enter, Tab, Escape, Delete, the arrows, Home, End, Page Up and
// Page Down (and their keypad forms).
bool isBoundaryKey(uint32_t keysym) {
  switch (keysym) {
    case 0xff0d: case 0xff8d:                                  // Return, KP_Enter
    case 0xff09: case 0xfe20:                                  // Tab, ISO_Left_Tab
    case 0xff1b:                                               // Escape
    case 0xffff: case 0xff9f:                                  // Delete, KP_Delete
    case 0xff51: case 0xff52: case 0xff53: case 0xff54:        // Left, Up, Right, Down
    case 0xff96: case 0xff97: case 0xff98: case 0xff99:        // keypad arrows
    case 0xff50: case 0xff57: case 0xff55: case 0xff56:        // Home, End, Page Up, Page Down
    case 0xff95: case 0xff9c: case 0xff9a: case 0xff9b:        // keypad Home, End, Page Up, Page Down
      return true;
    default:
      return false;
  }
}

// Shift, Control, Alt, Super, the level and group shifts and the locks: pressing one by itself
// types nothing and ends no word.
bool isModifierKey(uint32_t keysym) {
  return (keysym >= 0xffe1 && keysym <= 0xffee) || (keysym >= 0xfe01 && keysym <= 0xfe0f) || keysym == 0xff7e ||
         keysym == 0xff7f || (keysym >= 0xfe11 && keysym <= 0xfe13);
}

// Kept out of isBoundaryKey because it shortens the buffer by one character instead of emptying
// it.
constexpr uint32_t kBackSpace = 0xff08;

// The snippets that can expand, longest trigger first; equal lengths keep store order.
QList<Snippet> candidates(const QList<Snippet>& snippets) {
  QList<Snippet> out;
  // A snippet without a trigger is left out: the bare prefix would match it as soon as it was
  // typed.
  for (const Snippet& s : snippets)
    if (!s.trigger.isEmpty()) out << s;
  // capacity() takes the first entry as the longest and match() returns the first hit, so both
  // depend on this order.
  std::stable_sort(out.begin(), out.end(), [](const Snippet& a, const Snippet& b) {
    return Characters::count(a.trigger) > Characters::count(b.trigger);
  });
  return out;
}

// Posts `listenerDidChange` as it goes when the listener came up or went, or its problem changed,
// meanwhile: whoever shows the listener's state learns of it when it happens, not at its next look.
class ListenerChange {
 public:
  // Takes copies of the state as it stands now. It must be constructed before the listener or
  // listenerProblem is touched, or the change goes unnoticed.
  explicit ListenerChange(const TypingExpander& expander)
      : expander_(expander), listening_(expander.isListening()), problem_(expander.listenerProblem) {}
  // Runs on every way out of the enclosing function, so early returns in start() are covered too.
  // Nothing is posted when the state ended as it began.
  ~ListenerChange() {
    if (expander_.isListening() != listening_ || expander_.listenerProblem != problem_)
      Notifications::shared().post(TypingExpander::listenerDidChange);
  }

 private:
  const TypingExpander& expander_;
  const bool listening_;
  const QString problem_;
};

// The last `n` characters of the text.
QString lastCharacters(const QString& text, qsizetype n) {
  // With "abcd;dd" and n = 3 the count is 7, so the text after the first 4 characters is kept:
  // ";dd". Counting through Characters rather than QString's units keeps the cut between
  // characters.
  const qsizetype count = Characters::count(text);
  if (count <= n) return text;
  const auto end = Characters::endOfFirst(text, count - n);
  return end ? text.mid(*end) : text;
}

bool delivered(const WorkingApplication::KeyDelivery& d) {
  using Kind = WorkingApplication::KeyDelivery::Kind;
  return d.kind == Kind::posted || d.kind == Kind::direct;
}

QString reason(const WorkingApplication::KeyDelivery& d) {
  if (d.kind == WorkingApplication::KeyDelivery::Kind::permissionRequired)
    return QStringLiteral("the Accessibility permission is needed to type");
  return d.message;
}
}  // namespace

TypingExpander& TypingExpander::shared() {
  static TypingExpander instance;
  return instance;
}

std::optional<TypingExpander::Input> TypingExpander::input(const KeyboardWatch::Event& event) {
  using Kind = KeyboardWatch::Event::Kind;
  // The program's own keystrokes would otherwise enter the buffer and could set off another
  // expansion.
  if (event.own) return std::nullopt;
  switch (event.kind) {
    case Kind::button: return Input{Input::Kind::click, {}};
    case Kind::focusChange: return Input{Input::Kind::boundary, {}};
    case Kind::key: break;
  }
  // Comes before the Control and Super test, so that pressing such a key alone leaves the buffer
  // as it is; only the key pressed with it ends the word.
  if (isModifierKey(event.keysym)) return std::nullopt;
  // Comes before the Backspace test: Backspace with Control may remove more than one character, so
  // the buffer is emptied rather than shortened by one.
  if (event.control || event.super) return Input{Input::Kind::boundary, {}};
  if (event.keysym == kBackSpace) return Input{Input::Kind::backspace, {}};
  if (isBoundaryKey(event.keysym)) return Input{Input::Kind::boundary, {}};
  QString text = event.text.left(kMaxTextUnits);
  // Control characters type nothing a trigger could hold.
  if (std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; }))
    text.clear();
  // A key that yields no text, or only control characters, may still have changed something in the
  // field, so it counts as the end of a word.
  if (text.isEmpty()) return Input{Input::Kind::boundary, {}};
  return Input::typed(text, event.index);
}

// The trigger must directly follow the prefix at the very end of the buffer. With prefix ";" and
// the triggers "a" and ";a", the buffer ";;a" ends with both ";a" and ";;a"; the longer trigger is
// tried first and wins.
std::optional<Snippet> TypingExpander::match(const QString& buffer, const QString& prefix, const QList<Snippet>& snippets) {
  for (const Snippet& s : candidates(snippets))
    if (buffer.endsWith(prefix + s.trigger)) return s;
  return std::nullopt;
}

// With the prefix ";" and a longest trigger of "dd" this is 1 + 2 = 3. It is worked out anew at
// each call, so a change of prefix or snippets counts from the next key on. Without triggers only
// the prefix's length remains.
qsizetype TypingExpander::capacity() {
  const QList<Snippet> list = candidates(SnippetStore::shared().items());
  const qsizetype longest = list.isEmpty() ? 0 : Characters::count(list.first().trigger);
  return Characters::count(TextActionSettings::current().expansionPrefix) + longest;
}

bool TypingExpander::isListening() const { return KeyboardWatch::shared().isListening(); }

bool TypingExpander::secureInput() {
  if (secureInputForTesting) return *secureInputForTesting;
  return KeyboardWatch::shared().secureInput();
}

// The setting and the secure input state are looked at for every input, so typing is dropped as
// soon as either forbids keeping it, even if the listener is still up.
void TypingExpander::receive(const Input& in) {
  if (!TextActionSettings::current().expandWhileTyping) {
    buffer.clear();
    return;
  }
  if (in.kind == Input::Kind::boundary || in.kind == Input::Kind::click || in.kind == Input::Kind::applicationSwitch ||
      secureInput()) {
    buffer.clear();
    return;
  }
  if (in.kind == Input::Kind::backspace) {
    // On an empty buffer there is nothing to take away, and the count passed on would be -1.
    if (!buffer.isEmpty()) buffer = Characters::first(buffer, Characters::count(buffer) - 1);
    return;
  }
  buffer += in.text;
  // Trimmed before matching: no prefix and trigger together are longer than the capacity, so the
  // cut cannot lose a match.
  buffer = lastCharacters(buffer, capacity());
  matchAndExpand(in.index);
}

void TypingExpander::matchAndExpand(quint64 triggerIndex) {
  const QString prefix = TextActionSettings::current().expansionPrefix;
  const std::optional<Snippet> winner = match(buffer, prefix, SnippetStore::shared().items());
  if (!winner) return;
  // Emptied before the expansion starts, so the same trigger cannot match again and the keys that
  // follow begin a new word.
  buffer.clear();
  // The prefix was typed too and goes with the trigger: ";" and "dd" make 3 characters to erase.
  const qsizetype erase = Characters::count(prefix) + Characters::count(winner->trigger);
  // The application the trigger was typed into; the keys go to it and to nothing else.
  const std::optional<RunningApplication> into = RunningApplications::shared().frontmostApplication();
  expand(*winner, erase, into, triggerIndex);
}

void TypingExpander::expand(const Snippet& snippet, qsizetype typedCount, const std::optional<RunningApplication>& into,
                            quint64 triggerIndex) {
  // The callback holds copies because the snippet is a local of matchAndExpand() and need not
  // exist any more when the expansion arrives.
  SnippetStore::expandNow(snippet.body, [this, snippet, typedCount, into, triggerIndex](
                                            const std::optional<SnippetStore::Expansion>& expansion) {
    deliver(snippet, typedCount, into, expansion, triggerIndex);
  });
}

void TypingExpander::deliver(const Snippet& snippet, qsizetype typedCount, const std::optional<RunningApplication>& into,
                             const std::optional<SnippetStore::Expansion>& read, quint64 triggerIndex) {
  // Counted before the outcome is known, so the number includes snippets that were not typed.
  ++expansions;
  if (!read) {
    lastExpansion = snippet.name + QStringLiteral(": not typed, ") + SnippetStore::kClipboardUnanswered;
    // The trigger stays as typed in another program's window, where no window of ours is: the
    // notice on the screen says why.
    ScreenNotice::show(QStringLiteral("\u201c%1\u201d was not typed: ").arg(snippet.name) + SnippetStore::kClipboardUnanswered +
                       u'.');
    BrevaneLog::trace(QStringLiteral("typing expansion: one snippet not typed"));
    return;
  }
  const SnippetStore::Expansion& expansion = *read;
  WorkingApplication& working = WorkingApplication::shared();
  // Must come before place(): the application in front may have changed since the trigger was
  // typed.
  working.remember(into);
  const qsizetype length = Characters::count(expansion.text);
  WorkingApplication::Placement placement;
  placement.erase = typedCount;
  placement.text = expansion.text;
  placement.pressReturn = snippet.pressReturn;
  // The caret ends up after the last character, so it has to go back over what follows the cursor
  // mark: with 10 characters and an offset of 4 it moves 6 to the left. When Return is to be
  // pressed the caret stays at the end.
  if (!snippet.pressReturn && expansion.cursorOffset) placement.left = length - *expansion.cursorOffset;
  // Index 0 marks input that did not come from the watch; there is then no key to count from, and
  // the field stays unset.
  if (triggerIndex) placement.keepKeysAfter = triggerIndex;
  working.place(placement, [this, name = snippet.name, length, pressReturn = snippet.pressReturn](
                               const WorkingApplication::KeyDelivery& delivery) {
    // Use is recorded only for a delivery that was posted or direct; otherwise lastExpansion keeps
    // the reason for the report.
    if (!delivered(delivery)) {
      lastExpansion = name + QStringLiteral(": not typed, ") + reason(delivery);
    } else {
      UsageData::shared().record(UsageData::Event::snippetUsed);
      lastExpansion = name + QStringLiteral(": expanded %1 characters").arg(length) +
                      (pressReturn ? QStringLiteral(", then Return") : QString());
    }
    BrevaneLog::trace(QStringLiteral("typing expansion: expanded one snippet"));
  });
}

// Each way out leaves either a running listener with no problem text or a listenerProblem that
// status() can show. Calling it while already listening changes nothing.
void TypingExpander::start(bool asking) {
  if (!TextActionSettings::current().expandWhileTyping) return;
  const ListenerChange change(*this);
  KeyboardWatch& watch = KeyboardWatch::shared();
  if (watch.isListening()) return;
  if (Testing::controlEnabled() || Testing::isHeadless()) {
    listenerProblem = QStringLiteral("not installed under the test channel");
    return;
  }
  if (watch.permitted()) {
    if (asking) WorkingApplication::shared().requestPermissionIfNeeded();
    const bool started = watch.start([](const KeyboardWatch::Event& event) {
      if (const auto in = input(event)) TypingExpander::shared().receive(*in);
    });
    if (started) {
      listenerProblem.clear();
      // When the retry timer itself led here, its handler has already cleared retryTimer_, so this
      // never deletes a timer in the middle of its own signal.
      delete retryTimer_;
      retryTimer_ = nullptr;
      observeSwitches();
      BrevaneLog::trace(QStringLiteral("typing expansion: listening"));
    } else {
      listenerProblem = QStringLiteral("the desktop refused the keyboard listener");
      scheduleRetry();
    }
    return;
  }
  // No retry timer is set on this path: the listener stays off until start() is called again.
  if (!asking) {
    listenerProblem = QStringLiteral("The desktop's accessibility is off. Switch expansion off and on to switch it on");
    return;
  }
  watch.requestPermission();
  listenerProblem = QStringLiteral("waiting for the desktop's accessibility to come on");
  scheduleRetry();
}

// The timer repeats until listening is permitted or the setting goes off. A second call while one
// is running adds no other.
void TypingExpander::scheduleRetry() {
  if (retryTimer_) return;
  retryTimer_ = new QTimer(QCoreApplication::instance());
  retryTimer_->setInterval(kRetryMs);
  QObject::connect(retryTimer_, &QTimer::timeout, [] {
    TypingExpander& self = TypingExpander::shared();
    if (!TextActionSettings::current().expandWhileTyping) {
      self.stop();
      return;
    }
    if (!KeyboardWatch::shared().permitted()) return;
    // The timer is still inside its own signal, so it is deleted later. The pointer is cleared
    // before start(), which deletes a timer it finds there and, if the listener is refused, needs
    // scheduleRetry() to make a new one.
    self.retryTimer_->deleteLater();
    self.retryTimer_ = nullptr;
    self.start(true);
  });
  retryTimer_->start();
}

void TypingExpander::observeSwitches() {
  // Observers stay for the process: one is enough, and it feeds only while the watch listens.
  if (observingSwitches_) return;
  observingSwitches_ = true;
  RunningApplications::shared().observeActivations([](const RunningApplication&) {
    TypingExpander& self = TypingExpander::shared();
    if (self.isListening()) self.receive({Input::Kind::applicationSwitch, {}});
  });
}

// Also ends a pending wait for permission, so that no later tick brings the listener up again.
void TypingExpander::stop() {
  const ListenerChange change(*this);
  if (retryTimer_) {
    retryTimer_->stop();
    retryTimer_->deleteLater();
    retryTimer_ = nullptr;
  }
  KeyboardWatch::shared().stop();
  buffer.clear();
  listenerProblem.clear();
}

QString TypingExpander::setEnabled(bool enabled) {
  TextActionSettings settings = TextActionSettings::current();
  settings.expandWhileTyping = enabled;
  // Stored before start(), which returns at once while the setting is off.
  TextActionSettings::setCurrent(settings);
  buffer.clear();
  if (enabled) start(true);
  else stop();
  return status();
}

// Surrounding white space is dropped before the checks, so " ;; " is stored as ";;" and a prefix
// of spaces alone is refused.
std::optional<QString> TypingExpander::setPrefix(const QString& prefix) {
  const QString trimmed = prefix.trimmed();
  if (trimmed.isEmpty()) return QStringLiteral("The prefix cannot be empty, or ordinary words would expand.");
  if (Characters::count(trimmed) > 3) return QStringLiteral("Keep the prefix to three characters or fewer.");
  TextActionSettings settings = TextActionSettings::current();
  settings.expansionPrefix = trimmed;
  TextActionSettings::setCurrent(settings);
  // What was typed under the old prefix must not complete a trigger under the new one.
  buffer.clear();
  return std::nullopt;
}

QString TypingExpander::status() {
  const TextActionSettings settings = TextActionSettings::current();
  QString listener;
  if (isListening()) listener = QStringLiteral("listening");
  else if (settings.expandWhileTyping)
    listener = QStringLiteral("not listening, ") +
               (listenerProblem.isEmpty() ? QStringLiteral("not started") : listenerProblem);
  else listener = QStringLiteral("off");
  QStringList lines;
  lines << QStringLiteral("expandWhileTyping: ") + Text::boolean(settings.expandWhileTyping);
  lines << QStringLiteral("prefix: ") + settings.expansionPrefix;
  lines << QStringLiteral("listener: ") + listener;
  lines << QStringLiteral("secureInput: ") + Text::boolean(secureInput());
  lines << QStringLiteral("capacity: ") + QString::number(capacity());
  // Only the length is reported; the typed text itself stays out of the report.
  lines << QStringLiteral("bufferLength: ") + QString::number(Characters::count(buffer));
  lines << QStringLiteral("expansions: ") + QString::number(expansions);
  lines << QStringLiteral("lastExpansion: ") + lastExpansion;
  return lines.join(u'\n');
}

// stop() comes first so that no key arrives while the counters are reset. The stored setting and
// the observer of application switches stay as they are.
void TypingExpander::resetForTesting() {
  stop();
  buffer.clear();
  expansions = 0;
  lastExpansion = QStringLiteral("nothing expanded yet");
  secureInputForTesting.reset();
  listenerProblem.clear();
}
