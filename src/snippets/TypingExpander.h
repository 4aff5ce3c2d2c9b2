#pragma once
// The typing expander: when what the user just typed in any application ends with the expansion
// prefix and a snippet's trigger (";" and "dd" with the defaults), the typed characters are
// erased in that application and the snippet's text is typed in their place, with the caret
// put where the text's "{cursor}" stood (or Return pressed when the snippet asks for it).
//
// What it keeps of the typing: at most as many characters as the prefix and the longest trigger
// together, in memory only, never logged; emptied by every key that ends a word, every key with
// Control or Super, a mouse click, a change of application or field, every expansion and every
// change of the setting. Nothing is kept while a password field has the focus or another client
// holds the keyboard. Its own keystrokes never reach it.
//
// The expansion goes in off the main thread: the trigger is acted on at once, and what the user
// types after it, however fast and however the keys overlap, comes after the expansion in order.
//
// Off until the user switches expansion on (the text-action settings). Main thread only.
#include <QDateTime>
#include <QString>
#include <memory>
#include <optional>

#include "platform/x11/KeyboardWatch.h"
#include "platform/x11/RunningApplications.h"
#include "snippets/SnippetStore.h"

class QTimer;

class TypingExpander {
 public:
  struct Input {
    enum class Kind { text, backspace, boundary, click, applicationSwitch };
    Kind kind = Kind::boundary;
    QString text;        // for `text`
    quint64 index = 0;   // the key's place in the watch's order (0 when not from the watch)
    bool operator==(const Input&) const = default;
    static Input typed(const QString& t, quint64 index = 0) { return {Kind::text, t, index}; }
  };

  static TypingExpander& shared();
  // Posted on the main thread when the listener has come up or gone, or its problem changed.
  static inline const QString listenerDidChange = QStringLiteral("brevane.typingListener.didChange");

  QString buffer;
  int expansions = 0;
  QString lastExpansion = QStringLiteral("nothing expanded yet");
  std::optional<bool> secureInputForTesting;
  QString listenerProblem;

  // Installs the listener when the setting is on; `asking` says whether the user may be asked
  // to switch accessibility on now (not at launch).
  void start(bool asking);
  void stop();
  // Stores the setting, empties the buffer, starts (asking) or stops; answers the status.
  QString setEnabled(bool enabled);
  // Nothing when the prefix was stored, else the sentence that refuses it.
  std::optional<QString> setPrefix(const QString& prefix);
  void receive(const Input& input);
  // Eight report lines.
  QString status();
  // The prefix's characters plus the longest trigger's.
  qsizetype capacity();
  bool isListening() const;

  // What the watch saw, as the expander reads it: nothing for the program's own keys and for
  // keys that change no state of the typing (Shift, locks and the like).
  static std::optional<Input> input(const KeyboardWatch::Event& event);
  // Whether the buffer ends with the prefix and the trigger of a snippet; the snippet that wins
  // when several do (the longest trigger first, then store order).
  static std::optional<Snippet> match(const QString& buffer, const QString& prefix, const QList<Snippet>& snippets);

  void resetForTesting();

 private:
  TypingExpander() = default;
  void matchAndExpand(quint64 triggerIndex);
  void expand(const Snippet& snippet, qsizetype typedCount, const std::optional<RunningApplication>& into,
              quint64 triggerIndex);
  // Puts the expansion in place of the typed trigger; nothing (and says why) when the clipboard
  // it shows could not be read. What the user typed after the trigger, while the clipboard was
  // read or the keys were on their way, comes after the expansion.
  void deliver(const Snippet& snippet, qsizetype typedCount, const std::optional<RunningApplication>& into,
               const std::optional<SnippetStore::Expansion>& expansion, quint64 triggerIndex);
  void scheduleRetry();
  bool secureInput();
  void observeSwitches();

  QTimer* retryTimer_ = nullptr;
  bool observingSwitches_ = false;
};
