#pragma once
// Types a finished text into the application the user is in, as if the user had typed it, and
// presses Return on request. The snippet shortcuts and the control channel's snippet commands
// type through it.
//
// The keys go through the working application: aimed at the window of the process that has the
// keyboard, sent off the main thread only while that window still has it, and marked as the
// program's own so that the typing expander never reads them back as the user's typing. A long
// text goes in as a paste (not into a terminal). Under the control channel and in headless runs
// nothing is posted: the text goes into the text test host when there is one, and the outcome is
// reported as typed. Main thread only.
#include <QString>
#include <QStringList>
#include <functional>

namespace TextTyper {
struct Outcome {
  enum class Kind { typed, permissionRequired, failed, nothingToType };
  Kind kind = Kind::nothingToType;
  qsizetype count = 0;  // characters typed
  QString message;      // for permissionRequired and failed
  QString describe() const;
  bool operator==(const Outcome&) const = default;
};

// The outcome at once: under the test switches, and for nothing to type or no permission.
Outcome type(const QString& text);
Outcome pressReturn();
// Types the text and, when asked, presses Return after it; `done` runs on the main thread once
// the keys have gone (at once under the test switches).
void type(const QString& text, bool thenReturn, std::function<void(const Outcome&)> done);
// Traces the problem once per run where keys cannot reach other applications.
void requestPermissionIfNeeded();
// The text in pieces of `size` user-perceived characters; a character is never split.
QStringList chunks(const QString& text, int size);
// The sentence of `permissionRequired`, in this desktop's words.
QString permissionMessage();

// Whether keys can reach other applications (replaced by tests).
std::function<bool()>& canSendKeys();
bool hasRequestedPermission();
void resetForTesting();
}  // namespace TextTyper
