/*
 * Runs an AI command on the text selected in another application and puts the answer in its place.
 * An opening goes from `reading` to `choosing`, `working` and `result`, and turns to `message`
 * wherever a step cannot go on; the panel draws whatever `state` says. `WorkingApplication` must
 * have remembered the front application before `open` is called, since reading, replacing and
 * giving the keyboard back all refer to it. Reading and asking finish later through callbacks,
 * which compare the `generation` they began with to the current one, so that those of a closed or
 * replaced run change nothing.
 */
#include "snippets/AICommandController.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QTimer>
#include <memory>

#include "ai/AI.h"
#include "foundation/Characters.h"
#include "foundation/HotKeySpec.h"
#include "foundation/Testing.h"
#include "foundation/Text.h"
#include "frontapp/TextTestHost.h"
#include "platform/x11/FloatingWindow.h"
#include "platform/x11/HotKey.h"
#include "platform/x11/Pasteboard.h"
#include "platform/x11/RunningApplications.h"
#include "snippets/AICommandPanel.h"
#include "snippets/TextActionSettings.h"
#include "ui/BrevaneTextField.h"
#include "ui/ScreenNotice.h"
#include "ui/ThinkingOrb.h"

namespace {
// The key codes `handleKey` understands; `eventFilter` turns Qt's keys into these before calling
// it.
constexpr int kReturn = 36, kEnter = 76, kEscape = 53, kDown = 125, kUp = 126;

const QString kPermission = QStringLiteral(
    "Brevane needs the Accessibility permission to read the text you selected and put the result "
    "in its place. Switch on the desktop's accessibility (screen reader support) in its settings, then try again.");
// Put straight after a command's instruction in `run`, hence the space it begins with.
const QString kReplyOnly = QStringLiteral(
    " Reply with only the resulting text, with no preamble, no explanation and no quotation marks around it.");

const QString kSelectFirst = QStringLiteral(" Select some text first, then try again.");

// An application without a name (a window whose process is not known) is left unnamed.
QString noTextIn(const QString& name) {
  if (name.trimmed().isEmpty()) return QStringLiteral("No text is selected.") + kSelectFirst;
  return QStringLiteral("No text is selected in ") + name + u'.' + kSelectFirst;
}
const QString kCopiedForTerminal = QStringLiteral(
    "The result is on the clipboard: Brevane puts no text into a terminal, where it could run as a command.");

QString couldNotRead(const QString& reason) { return QStringLiteral("Could not read the selected text: ") + reason + u'.'; }

// A result that could not be put in place after the panel closed is not lost: it waits on the
// clipboard, whose earlier content the clipboard history keeps, and the screen says so.
void keepUnplaced(const QString& answer, const WorkingApplication::Replacement& outcome) {
  using Kind = WorkingApplication::Replacement::Kind;
  // Only these two outcomes leave the answer without a place; for the others the clipboard is not
  // touched here.
  if (outcome.kind != Kind::failed && outcome.kind != Kind::refused) return;
  Pasteboards::general().setString(answer);
  ScreenNotice::show(QStringLiteral("The result was not put in place (") + outcome.message +
                     QStringLiteral("). It is on the clipboard."));
}
}  // namespace

// Answers the sentence to show for a text that is too long, or nothing when it may be used. Length
// is counted in characters, not UTF-16 units: an "e" followed by a combining accent is two units
// but one character, so a text with more units than the limit can still pass.
std::optional<QString> AICommandController::refusalForLength(const QString& text) {
  // A character is at least one UTF-16 unit, so only a longer text needs counting, and the count
  // stops at the limit: a text of a hundred megabytes is refused as quickly as a short one.
  if (text.size() <= kLongestText || !Characters::endOfFirst(text, kLongestText)) return std::nullopt;
  // The English locale groups the digits whatever the desktop's language, as the sentence is
  // English: 100000 would read 100,000.
  return QStringLiteral("The text is longer than %1 characters, the most an AI command takes. Select less text, "
                        "then try again.")
      .arg(QLocale(QLocale::English).toString(kLongestText));
}

// Made at the first call and never deleted, so it is not torn down among the other statics when
// the program exits.
AICommandController& AICommandController::shared() {
  static auto* controller = new AICommandController();
  return *controller;
}

AICommandController::AICommandController() = default;
AICommandController::~AICommandController() = default;

// Makes the panel at the first call. Code that must not create a window, such as `redraw`, `close`
// and `snapshot`, tests `panel_` itself instead.
AICommandPanel* AICommandController::panel() {
  if (!panel_) panel_ = std::make_unique<AICommandPanel>(new AICommandView(*this));
  return panel_.get();
}

AICommandView* AICommandController::view() { return panel()->view(); }

QString AICommandController::stateName(State s) {
  switch (s) {
    case State::working: return QStringLiteral("working");
    case State::result: return QStringLiteral("result");
    case State::message: return QStringLiteral("message");
    case State::closed: return QStringLiteral("closed");
    case State::reading: return QStringLiteral("reading");
    case State::choosing: return QStringLiteral("choosing");
  }
  return {};
}

// Reads the default route at the moment of the call; `run` uses the name to say who sent an empty
// answer.
QString AICommandController::answererName() {
  switch (AI::shared().defaultRoute().assistant) {
    case Assistant::codex: return QStringLiteral("ChatGPT");
    case Assistant::claude: return QStringLiteral("Claude");
    case Assistant::apiKey: return QStringLiteral("OpenRouter");
  }
  return {};
}

// True when the remembered application is this program itself. Then there is no other window to
// send keystrokes to or to hand the keyboard back to, and the steps that do so are skipped.
bool AICommandController::targetIsThisProcess() const {
  return WorkingApplication::shared().pid == RunningApplications::thisProcessIdentifier();
}

void AICommandController::redraw() {
  if (panel_) panel_->view()->refresh();
}

// The sentence takes the place of any answer, as both live in `answerOrMessage` and `state` tells
// which it is. This does not bring the panel on screen; that is left to the caller.
void AICommandController::setMessage(const QString& sentence) {
  state = State::message;
  answerOrMessage = sentence;
  redraw();
}

// ---- The shortcut ----

void AICommandController::registerShortcut() {
  // The old shortcut is let go before anything else, so the same keys can be taken again, and
  // every early return below leaves no shortcut registered.
  hotKey_.reset();
  hotKeyProblem.clear();
  // Without a screen no keys are taken, and the problem stays empty, so `setShortcut` counts the
  // change as done.
  if (Testing::isHeadless()) return;
  const QString text = TextActionSettings::current().aiCommandShortcut;
  if (text.isEmpty()) return;
  const std::optional<HotKeySpec> spec = HotKeySpec::parse(text);
  if (!spec) {
    hotKeyProblem = text + QStringLiteral(" is not a shortcut.");
    return;
  }
  // The front application is remembered before `open` shows the panel, which may itself come to
  // the front.
  HotKey::Made made = HotKey::make(*spec, [] {
    WorkingApplication::shared().remember(RunningApplications::shared().frontmostApplication());
    AICommandController::shared().open(std::nullopt, UsageData::Event::aiCommandFromShortcut);
  });
  if (made.hotKey) hotKey_ = std::move(made.hotKey);
  else hotKeyProblem = made.error ? made.error->message() : QStringLiteral("That shortcut could not be taken.");
}

// Answers why the shortcut cannot be used, or nothing once it is in force. Whether the keys can be
// had shows only on registering, so the new setting is stored and tried, and the previous one is
// put back when that fails. An empty text skips the checks and switches the shortcut off.
std::optional<QString> AICommandController::setShortcut(const QString& text) {
  QString normalised;
  if (!text.isEmpty()) {
    const std::optional<HotKeySpec> spec = HotKeySpec::parse(text);
    if (!spec) return text + QStringLiteral(" is not a shortcut.");
    if (const auto reason = spec->refusalReason()) return reason;
    // The parsed form is stored rather than the text as typed.
    normalised = spec->spec();
  }
  const TextActionSettings previous = TextActionSettings::current();
  TextActionSettings changed = previous;
  changed.aiCommandShortcut = normalised;
  TextActionSettings::setCurrent(changed);
  registerShortcut();
  if (hotKeyProblem.isEmpty()) return std::nullopt;
  // Copied first, because the second `registerShortcut()` clears `hotKeyProblem`.
  const QString problem = hotKeyProblem;
  TextActionSettings::setCurrent(previous);
  registerShortcut();
  return problem;
}

// ---- Opening ----

bool AICommandController::prepare() {
  // From here on, callbacks of an earlier reading or question no longer match and drop what they
  // bring.
  ++generation;
  selectedText.clear();
  filter.clear();
  selection = 0;
  runningCommand.reset();
  answerOrMessage.clear();
  view()->field()->setText(QString());
  WorkingApplication& working = WorkingApplication::shared();
  // Here the selection can also be copied with a keystroke, which needs no permission of its own.
  if (targetIsThisProcess() || working.isTrusted() || working.canPostKeys()) return true;
  // On this path the message is already on screen when false is answered, so callers simply
  // return. On success `state` is left for the caller to set.
  working.requestPermissionIfNeeded();
  setMessage(kPermission);
  show();
  return false;
}

// Called more than once in an opening: first while the selection is read, without the keyboard,
// then again from `selectionArrived` to take it. `state` must therefore be set before the call.
void AICommandController::show() {
  AICommandPanel* window = panel();
  redraw();
  window->positionOnActiveScreen();
  if (Testing::isHeadless()) {
    // Drawn for the checks but never seen, never clicked, never in the window cycle.
    window->setWindowOpacity(0.0);
    window->setAttribute(Qt::WA_TransparentForMouseEvents);
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    window->show();
  } else {
    // Remembered before `show()`, since the window manager steps on either side of it are only for
    // a panel that was hidden.
    const bool wasVisible = window->isVisible();
    if (!wasVisible) FloatingWindow::prepareToShow(window->winId());
    // While the selection is read the application keeps the keyboard: a copy keystroke goes to
    // the window that has it.
    const bool takeKeyboard = state != State::reading;
    // Set at each call, as the same window is shown first without and then with activation.
    window->setAttribute(Qt::WA_ShowWithoutActivating, !takeKeyboard);
    window->show();
    window->raise();
    if (!wasVisible) FloatingWindow::joinAllWorkspaces(window->winId());
    if (takeKeyboard) {
      window->activateWindow();
      FloatingWindow::activate(window->winId());
      view()->field()->setFocus();
    }
  }
  installKeyMonitor();
}

// Reads the selection, over the accessibility bus first and by another way if that settles
// nothing, then offers the commands or runs the given one. `reading` is set before `show()` so
// that the panel leaves the keyboard where it is.
void AICommandController::open(const std::optional<AICommand>& command, UsageData::Event from) {
  if (!prepare()) return;
  origin = from;
  state = State::reading;
  show();
  // Taken after `prepare` has counted up. If this opening is 5 and the panel is closed meanwhile,
  // `generation` is 6 and the reading that arrives late is dropped.
  const qint64 opening = generation;
  WorkingApplication& working = WorkingApplication::shared();
  const WorkingApplication::Selection read = working.selectionByAccessibility();
  using Kind = WorkingApplication::Selection::Kind;
  // An application that offers no text to the accessibility bus reads as an empty selection
  // there, so an empty answer is checked by the reading without the bus too.
  const bool keysCanAsk = working.canPostKeys();
  // Text and a refusal are final. An empty reading is final only if no keystroke can be sent and
  // the target is another program; with keystrokes allowed it goes on to `readSelection`. A
  // missing permission likewise ends here only without keystrokes.
  const bool settled = read.kind == Kind::text || read.kind == Kind::refused ||
                       (read.kind == Kind::permissionRequired && !keysCanAsk) || (read.kind == Kind::empty && !keysCanAsk && !targetIsThisProcess());
  if (settled) {
    selectionArrived(read, command, false);
    return;
  }
  if (targetIsThisProcess()) {
    // The control channel's test host stands in for the front application.
    TextTestHost* host = TextTestHost::existing();
    // Noted by hand, as this branch does not go through `readSelection`.
    working.lastReadPath = QStringLiteral("direct");
    if (!host) selectionArrived({Kind::unavailable, QStringLiteral("the test host window has not been created")}, command, true);
    else {
      const QString text = host->selectedText();
      selectionArrived(text.isEmpty() ? WorkingApplication::Selection{Kind::empty, {}} : WorkingApplication::Selection{Kind::text, text},
                       command, true);
    }
    return;
  }
  QPointer<AICommandController> weak(this);
  // Without the accessibility bus: the PRIMARY selection, and a copy keystroke only where one
  // copies (never into a terminal).
  working.readSelection([weak, opening, command](const WorkingApplication::Selection& copied) {
    if (!weak || weak->generation != opening) return;
    weak->selectionArrived(copied, command, true);
  });
}

// Both ways of reading end here, with `state` turned to `choosing` or `message`. `byKeystroke` is
// true for a result that did not come from the accessibility bus.
void AICommandController::selectionArrived(const WorkingApplication::Selection& read,
                                           const std::optional<AICommand>& command, bool byKeystroke) {
  using Kind = WorkingApplication::Selection::Kind;
  const QString name = WorkingApplication::shared().name;
  switch (read.kind) {
    case Kind::text:
      // A refused text is not kept: `selectedText` stays empty, as `prepare` left it.
      if (const auto refusal = refusalForLength(read.text)) {
        setMessage(*refusal);
        break;
      }
      selectedText = read.text;
      state = State::choosing;
      redraw();
      break;
    case Kind::refused: setMessage(read.text); break;
    case Kind::empty: setMessage(noTextIn(name)); break;
    case Kind::permissionRequired:
      // Permission is requested only after the reading over the bus; the second way just shows the
      // sentence.
      if (!byKeystroke) WorkingApplication::shared().requestPermissionIfNeeded();
      setMessage(kPermission);
      break;
    case Kind::unavailable: setMessage(couldNotRead(read.text)); break;
  }
  // The reading is over: the panel takes the keyboard.
  if (panel_ && panel_->isVisible()) show();
  // A command given in advance runs only if the text was accepted; after a message `state` is no
  // longer `choosing`.
  if (state == State::choosing && command) run(*command);
}

// For text handed over directly, so no selection is read. `state` is settled before `show()` and
// is never `reading`, so the panel takes the keyboard at once.
void AICommandController::open(const QString& text, const std::optional<AICommand>& command) {
  if (!prepare()) return;
  origin = UsageData::Event::aiCommandFromServices;
  if (!text.trimmed().isEmpty()) {
    selectedText = text;
    state = State::choosing;
    if (command) run(*command);
  } else {
    setMessage(noTextIn(WorkingApplication::shared().name));
  }
  show();
}

// ---- The list ----

QList<AICommand> AICommandController::visibleCommands() const {
  const QList<AICommand> commands = AICommand::all();
  // Only the copy used for comparing is trimmed and lowered; `filter` stays as typed for the
  // report and for the language lookup.
  const QString folded = Text::trimBlanks(filter).toLower();
  if (folded.isEmpty()) return commands;
  QList<AICommand> out;
  for (const AICommand& c : commands)
    if (c.name.toLower().contains(folded)) out << c;
  // The filter is tried as a language only when no command's name contains it, so a translation
  // offered this way is the sole row and never mixes with matches.
  if (out.isEmpty()) {
    if (const auto language = AICommand::requestedLanguage(filter)) out << AICommand::translation(*language);
  }
  return out;
}

void AICommandController::setFilter(const QString& text) {
  filter = text;
  // `selection` is an index into `visibleCommands()`, and a new filter changes that list, so it
  // goes back to the first row.
  selection = 0;
  redraw();
}

// Looks for the whole name, ignoring case, among the commands the filter leaves visible. True
// means the name was found; `runSelected` still starts nothing unless `state` is `choosing`.
bool AICommandController::choose(const QString& name) {
  const QList<AICommand> commands = visibleCommands();
  for (qsizetype i = 0; i < commands.size(); ++i) {
    if (commands[i].name.compare(name, Qt::CaseInsensitive) != 0) continue;
    selection = i;
    runSelected();
    return true;
  }
  return false;
}

void AICommandController::runSelected() {
  if (state != State::choosing) return;
  const QList<AICommand> commands = visibleCommands();
  // The list is built anew at each call, so the index is checked against the present one; an empty
  // list runs nothing.
  if (selection < 0 || selection >= commands.size()) return;
  run(commands[selection]);
}

void AICommandController::run(const AICommand& command) {
  if (selectedText.trimmed().isEmpty()) {
    setMessage(noTextIn(QString()));
    return;
  }
  // Each run gets its own number. After an opening numbered 7 this run is 8, and pieces of an
  // answer arriving once `close()` has made it 9 are ignored.
  const qint64 number = ++generation;
  runningCommand = command;
  state = State::working;
  answerOrMessage.clear();
  redraw();
  UsageData& usage = UsageData::shared();
  usage.record(UsageData::Event::aiCommandRun);
  usage.record(origin);
  // A built-in translation is known only by how its name begins, so renaming those commands would
  // stop this count. Saved prompts with such a name are left out.
  if (!command.isSaved && command.name.startsWith(u"Translate to ")) usage.record(UsageData::Event::translationRun);
  // The user's text comes last, set off from the instruction by a blank line.
  const QString question = command.instruction + kReplyOnly + QStringLiteral("\n\n") + selectedText;
  QPointer<AICommandController> weak(this);
  // Shared by the callbacks, which outlive this function. Pieces gather here rather than in
  // `answerOrMessage`, which a later opening clears.
  auto collected = std::make_shared<QString>();
  // A failure is only noted when it is reported; the last callback looks at it and decides what to
  // show.
  auto failure = std::make_shared<std::optional<AIFailure>>();
  AI::shared().ask(
      question, {}, {}, std::nullopt, DeliveryQueues::main(),
      [weak, number, collected](const QString& piece) {
        if (!weak || weak->generation != number) return;
        *collected += piece;
        // The whole text so far is shown after each piece, untrimmed; blanks at the ends go only
        // when the answer is complete.
        weak->answerOrMessage = *collected;
        weak->redraw();
      },
      [failure](const AIFailure& failed) { *failure = failed; },
      [weak, number, collected, failure] {
        if (!weak || weak->generation != number) return;
        // A failure is never an answer: it must not take the place of the user's text, nor an
        // answer cut short by it.
        if (*failure) {
          weak->setMessage((*failure)->shown());
          return;
        }
        // An answer of nothing but blanks is empty after trimming and becomes a message, so it
        // cannot replace the selection with nothing.
        const QString answer = collected->trimmed();
        if (answer.isEmpty()) {
          weak->setMessage(QStringLiteral("No answer came back from ") + answererName() + u'.');
          return;
        }
        weak->state = State::result;
        weak->answerOrMessage = answer;
        weak->redraw();
      });
}

// ---- Finishing ----

void AICommandController::close() {
  // Counting up first makes a reading or question still on its way come to nothing. The texts are
  // kept until the next `prepare`.
  ++generation;
  removeKeyMonitor();
  if (panel_) panel_->hide();
  state = State::closed;
  redraw();
  if (targetIsThisProcess() || Testing::controlEnabled()) return;
  RunningApplications& desktop = RunningApplications::shared();
  // If another program has become active meanwhile, the keyboard is left there rather than pulled
  // back to the remembered application.
  if (!desktop.thisProcessIsActive()) return;
  // The application may have quit since it was remembered; then there is nothing to activate.
  if (const auto application = desktop.application(WorkingApplication::shared().pid)) desktop.activate(*application);
}

// Three ways to finish: a terminal gets the text by the clipboard only and the panel stays, this
// program's own window is changed at once, and another application is changed after a delay.
void AICommandController::acceptResult() {
  if (state != State::result) return;
  // A copy, because the replacement runs after the panel has closed, and by then a new opening may
  // have cleared `answerOrMessage`.
  const QString answer = answerOrMessage;
  WorkingApplication& working = WorkingApplication::shared();
  QPointer<AICommandController> weak(this);
  const auto replaced = [weak](const WorkingApplication::Replacement& outcome) {
    if (weak) weak->lastOutcome = outcome.describe();
  };
  if (resultStaysOnClipboard()) {
    // The replacement only copies there; the panel stays to say where the result went.
    working.replaceSelection(answer, replaced);
    // `state` becomes `message`, so the next Return closes the panel instead of accepting again.
    setMessage(kCopiedForTerminal);
    return;
  }
  close();
  // No other application has to take the keyboard back, so there is no delay.
  if (targetIsThisProcess()) {
    working.replaceSelection(answer, replaced);
    return;
  }
  // The application takes the keyboard back before its selection is replaced.
  QTimer::singleShot(replaceDelayMs, this, [answer, replaced] {
    WorkingApplication::shared().replaceSelection(answer, [answer, replaced](const WorkingApplication::Replacement& outcome) {
      keepUnplaced(answer, outcome);
      replaced(outcome);
    });
  });
}

bool AICommandController::resultStaysOnClipboard() {
  return !targetIsThisProcess() && WorkingApplication::shared().targetIsTerminal();
}

void AICommandController::copyResult() {
  if (state != State::result) return;
  Pasteboard& board = Pasteboards::general();
  board.clearContents();
  board.setString(answerOrMessage);
  // Counts characters as `refusalForLength` does, not UTF-16 units. `close()` leaves `lastOutcome`
  // alone, so the report can still show it afterwards.
  lastOutcome = QStringLiteral("copied %1 characters").arg(Characters::count(answerOrMessage));
  close();
}

void AICommandController::cancel() {
  // Only a question still being answered is stopped; cancelling from a list, message or finished
  // result leaves the assistant alone.
  if (state == State::working) AI::shared().stopRunning();
  lastOutcome = QStringLiteral("cancelled");
  close();
}

// Answers whether the key was used up. Return and Enter are used up in every state, so while
// reading or working they do nothing and do not reach the field either.
bool AICommandController::handleKey(int keyCode) {
  switch (keyCode) {
    case kReturn:
    case kEnter:
      if (state == State::result) acceptResult();
      else if (state == State::message) close();
      else if (state == State::choosing) runSelected();
      return true;
    case kEscape:
      cancel();
      return true;
    case kDown:
    case kUp: {
      // Outside the list the arrows are passed on to the field.
      if (state != State::choosing) return false;
      const qsizetype count = visibleCommands().size();
      // Must come before the clamp: with no rows its upper bound would be -1, below the lower one,
      // which `std::clamp` does not allow.
      if (count == 0) return true;
      // The selection stops at the ends instead of wrapping: with three rows, Down on row 2 gives
      // 3 and is held at 2, and Up on row 0 stays at 0.
      selection = std::clamp<qint64>(selection + (keyCode == kDown ? 1 : -1), 0, count - 1);
      redraw();
      return true;
    }
    default: return false;
  }
}

// ---- The key monitor ----

void AICommandController::installKeyMonitor() {
  // `show()` can run several times in one opening, so any earlier filter is taken off first and
  // one is in place afterwards.
  removeKeyMonitor();
  // On the application object the filter sees events for every widget, so `eventFilter` has to
  // pick out its own.
  qApp->installEventFilter(this);
  keyMonitor_ = true;
}

void AICommandController::removeKeyMonitor() {
  if (!keyMonitor_) return;
  qApp->removeEventFilter(this);
  keyMonitor_ = false;
}

bool AICommandController::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress || !panel_) return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  // Only the panel's own key presses, each once (the press reaches the window before the field).
  if (!widget || widget != panel_->view()->field()) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  const bool command = key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
  // Checked before the key is translated, so that in the result state the field does not get the
  // keystroke as a copy of its own. In other states it goes on to the field.
  if (command && key->key() == Qt::Key_C && state == State::result) {
    copyResult();
    return true;
  }
  const std::optional<uint32_t> code = HotKeySpec::keyCodeForQtKey(key->key());
  // A key without a code here is left to the field.
  if (!code) return false;
  // The keypad's Enter is given its own code directly, whatever the lookup answered; `handleKey`
  // treats it like Return.
  return handleKey(key->key() == Qt::Key_Enter ? kEnter : int(*code));
}

// ---- Report ----

QString AICommandController::snapshot() const {
  // Read without `panel()`, so asking for a report makes no window; before the first opening the
  // parts drawn from the view are empty or false.
  const AICommandPanel* window = panel_.get();
  QStringList lines;
  lines << QStringLiteral("aiCommandState: ") + stateName(state);
  lines << QStringLiteral("panelVisible: ") + Text::boolean(window && window->isVisible());
  const qreal alpha = window ? window->windowOpacity() : 1.0;
  // Whole values keep one decimal and others are written as they are: 0 gives "0.0", 1 gives "1.0"
  // and 0.5 gives "0.5".
  lines << QStringLiteral("panelAlpha: ") + (alpha == qRound(alpha) ? QString::number(alpha, 'f', 1) : QString::number(alpha));
  // The window with the keyboard (a tool window shares its activation, so it is asked directly).
  lines << QStringLiteral("panelIsKey: ") + Text::boolean(window && QApplication::activeWindow() == window);
  lines << QStringLiteral("target: ") + WorkingApplication::shared().name;
  // `replace` changes the string it is called on, so it works on a copy. Line breaks become a
  // visible sign to keep the text on one line of the report.
  QString shown = selectedText;
  lines << QStringLiteral("selectedText: ") + shown.replace(u'\n', QChar(0x23CE));
  lines << QStringLiteral("filter: '") + filter + u'\'';
  AICommandView* content = window ? window->view() : nullptr;
  switch (state) {
    case State::working:
      lines << QStringLiteral("working: ") + (runningCommand ? runningCommand->name : QString());
      lines << QStringLiteral("orbAnimating: ") + Text::boolean(content && content->orb()->isAnimating());
      lines << QStringLiteral("orbMoving: ") + Text::boolean(content && content->orb()->timerRunning());
      lines << QStringLiteral("waiting: ") + (content ? content->workingText() : QString());
      lines << QStringLiteral("partial: ") + answerOrMessage;
      break;
    case State::result: {
      QString answer = answerOrMessage;
      lines << QStringLiteral("command: ") + (runningCommand ? runningCommand->name : QString());
      lines << QStringLiteral("result: ") + answer.replace(u'\n', QChar(0x23CE));
      break;
    }
    case State::message: lines << QStringLiteral("message: ") + answerOrMessage; break;
    case State::choosing: {
      const QList<AICommand> commands = visibleCommands();
      // The selected number counts from 0, and the same row is marked with `>` in the list below.
      lines << QStringLiteral("rows: %1, selected: %2").arg(commands.size()).arg(selection);
      for (qsizetype i = 0; i < commands.size(); ++i)
        lines << QStringLiteral("  ") + (i == selection ? u'>' : u' ') + u' ' + commands[i].name +
                     (commands[i].isSaved ? QStringLiteral("  (saved prompt)") : QString());
      break;
    }
    case State::closed:
    case State::reading: break;
  }
  lines << QStringLiteral("footer: ") + (content ? content->footerText() : QString());
  lines << QStringLiteral("lastOutcome: ") + lastOutcome;
  return lines.join(u'\n');
}
