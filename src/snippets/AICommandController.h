#pragma once
// One opening of the AI command panel at a time: reads the text selected in the working
// application, lets the user pick a command by typing, arrows or a click, sends the command's
// instruction with the text to the assistant, follows the streamed answer, then puts the answer
// in place of the selection, copies it, or drops it. It owns the panel's global shortcut, its
// key handling and its control-channel report. Main thread only.
//
// Every opening and every answer takes a new generation number; a callback that arrives for an
// older one (a selection read, a piece of an answer, a delayed replacement) does nothing.
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

#include "frontapp/WorkingApplication.h"
#include "snippets/AICommands.h"
#include "updates/UsageData.h"

class AICommandPanel;
class AICommandView;
class HotKey;

class AICommandController : public QObject {
  Q_OBJECT
 public:
  enum class State { working, result, message, closed, reading, choosing };

  static AICommandController& shared();
  ~AICommandController() override;

  // The most text, in characters, the panel sends with a command: a selection it reads, or a
  // text another program hands it. More is refused before anything runs.
  static constexpr qsizetype kLongestText = 200000;
  // The sentence refusing a text longer than `kLongestText`, or nothing for one it takes.
  static std::optional<QString> refusalForLength(const QString& text);

  // ---- What the panel shows ----
  State state = State::closed;
  QString answerOrMessage;  // the answer so far (working), the answer (result) or the sentence (message)
  QString selectedText;     // exactly as read
  QString filter;
  qint64 selection = 0;
  std::optional<AICommand> runningCommand;
  UsageData::Event origin = UsageData::Event::aiCommandFromShortcut;
  QString lastOutcome = QStringLiteral("nothing done yet");
  qint64 generation = 0;
  QString hotKeyProblem;

  // ---- The shortcut ----
  // Registers the stored shortcut (its problem goes to `hotKeyProblem`).
  void registerShortcut();
  // Stores and registers a shortcut text (empty for none): nothing, or why it was refused, in
  // which case the previous shortcut stays stored and registered.
  std::optional<QString> setShortcut(const QString& text);
  const HotKey* hotKey() const { return hotKey_.get(); }

  // ---- Opening ----
  void open(const std::optional<AICommand>& command, UsageData::Event from);
  // On text handed over by another program (the D-Bus entry).
  void open(const QString& text, const std::optional<AICommand>& command);

  // ---- The list and the keys ----
  QList<AICommand> visibleCommands() const;
  bool choose(const QString& name);
  void runSelected();
  void acceptResult();
  // Whether Return on the result only copies it: the target's window is a terminal, where the
  // text would run as a command.
  bool resultStaysOnClipboard();
  void copyResult();
  void cancel();
  // A key of the panel by its classic key code; true when it was used.
  bool handleKey(int keyCode);
  // The field's text changed.
  void setFilter(const QString& text);

  QString snapshot() const;
  static QString stateName(State state);
  // "ChatGPT", "Claude" or "OpenRouter": who answers when no route is chosen.
  static QString answererName();

  AICommandPanel* panel();
  AICommandView* view();
  // Milliseconds before a replacement in another application (its window takes the keyboard back first).
  int replaceDelayMs = 150;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  AICommandController();
  bool prepare();
  void show();
  void run(const AICommand& command);
  void close();
  void redraw();
  void setMessage(const QString& sentence);
  void selectionArrived(const WorkingApplication::Selection& read, const std::optional<AICommand>& command, bool byKeystroke);
  void installKeyMonitor();
  void removeKeyMonitor();
  bool targetIsThisProcess() const;

  std::unique_ptr<HotKey> hotKey_;
  bool keyMonitor_ = false;
  std::unique_ptr<AICommandPanel> panel_;
};
