#pragma once
// One run of a command-line tool as a child process, without a shell. The child gets a process
// group of its own, standard input from the given bytes or the null device, and its standard
// output and error are drained together as they arrive, so neither pipe can fill and block it.
// Output reaches the caller line by line; error output as it comes. A run may have a time limit,
// an idle limit (no output of either kind for that long) and may be stopped from another thread;
// each ends the child and everything it started in its group (a terminate request, then a kill
// two seconds later). Whatever is left in the group when the run ends is killed with it.
//
// Nothing a run starts outlives this process, however it ends: the child is killed by the kernel
// when this process dies (its parent-death signal), and the group guard (GroupGuard.h) ends the
// rest of its group.
#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace ChildProcess {

struct Spec {
  QString program;  // an absolute path; nothing is looked up
  QStringList arguments;
  QString workingDirectory;                    // empty: this process's
  std::optional<QByteArrayList> environment;   // "NAME=value" entries; nothing: this process's
  std::optional<QByteArray> input;             // written whole, then closed; nothing: the null device
  std::chrono::milliseconds timeLimit{0};      // zero: none
  // How long the child may stay silent, on both output streams, before it is ended; zero: no
  // limit. A tool that keeps writing may run as long as it needs.
  std::chrono::milliseconds idleLimit{0};
  qsizetype maxLineBytes = 16 * 1024 * 1024;   // a longer output line is dropped whole
  // How many bytes the child may write, on both streams together, before it is ended; zero: no
  // limit. What lies past the limit is not handed on.
  qint64 outputLimit = 0;
  // A flag another thread may set to end the run, looked at every 50 ms (a `Stop` ends it at once).
  const std::atomic<bool>* stopFlag = nullptr;
};

// Ends a run early from any thread. One stop serves one run; asking again changes nothing.
class Stop {
 public:
  Stop();
  ~Stop();
  Stop(const Stop&) = delete;
  Stop& operator=(const Stop&) = delete;
  void request();
  bool requested() const { return requested_.load(); }
  int descriptor() const { return fd_; }  // readable once a stop was asked for

 private:
  std::atomic<bool> requested_{false};
  int fd_ = -1;
};

struct Outcome {
  bool started = false;
  QString startError;      // the system's words for why the child could not start
  int exitStatus = -1;     // the exit code, or the number of the signal that ended the child
  bool signalled = false;
  bool timedOut = false;   // the time limit ended the child
  bool idledOut = false;   // the idle limit ended the child
  bool stopped = false;    // a stop request ended the child
  bool overOutputLimit = false;  // the output limit ended the child
  qsizetype outputBytes = 0;
};

struct Handlers {
  // Each output line without its line feed, in order, as it arrives, and a last line that has no
  // line feed once the output ends. Answer false to end the run; the rest of the output is then
  // ignored and the child ended.
  std::function<bool(QByteArrayView line)> line;
  // Error output as it arrives.
  std::function<void(QByteArrayView bytes)> error;
};

// Runs the child to its end on the calling thread. Every line the child wrote before it exited is
// handed on before this returns.
Outcome run(const Spec& spec, const Handlers& handlers, const std::shared_ptr<Stop>& stop = nullptr);

// Ends every run of this process that is still going, each with its whole group: a terminate
// request at once, a kill for whatever is left after `grace`; a run started afterwards is ended as
// soon as it starts. Returns once every run has ended or the kill has gone out. The process's own
// end calls it (a `Shutdown` hook), so a tool that is answering never outlives the program.
void endAll(std::chrono::milliseconds grace);

// The first `cap` bytes of a stream kept whole, the rest counted and dropped; the text cut back
// to a whole UTF-8 character at the cap.
class Head {
 public:
  explicit Head(qsizetype cap) : cap_(cap) {}
  void append(QByteArrayView bytes);
  const QByteArray& bytes() const { return data_; }
  bool truncated() const { return truncated_; }
  // The kept bytes as text; empty when they are not UTF-8.
  QString text() const;

 private:
  qsizetype cap_;
  QByteArray data_;
  bool truncated_ = false;
};
}  // namespace ChildProcess
