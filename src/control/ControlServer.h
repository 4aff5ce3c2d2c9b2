#pragma once
// The control channel: a Unix-domain stream socket on which a test driver sends one text command
// per connection and reads one text reply. Listens only when BREVANE_CONTROL is "1".
//
// A command is whole at its first line feed, or when the client ends its sending side; one that
// is neither by its time limit, or whose client closes its whole connection first, runs nothing.
// Every connection is read on its own, so a client that is slow, silent, half way through its
// line or never reads its reply holds up nobody else (while every place is taken, a connection
// whose command is not whole gives its place to a newcomer); the commands themselves run
// one at a time on the main thread, in the order they arrived whole. A command that waits for
// another program (the clipboard's owner) answers later: the commands after it run meanwhile, and
// a client that goes away before that answer gives its place back at once.
#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "foundation/Testing.h"

class SerialQueue;

class ControlServer {
 public:
  using Handler = std::function<QString(const QString& command)>;

  // How long each step of a connection may take.
  struct Limits {
    // The whole command must have arrived this long after its connection was accepted; one that
    // has not ended by then runs nothing and is answered `kIncomplete`. A connection that has sent
    // nothing by then is closed without a reply.
    int commandMilliseconds = 2000;
    // A reply the client takes nothing of for this long is dropped with its connection.
    int sendMilliseconds = 5000;
    // A command whose handler has not answered by then gets an empty reply.
    int replySeconds = 120;
  };

  ControlServer();
  explicit ControlServer(Limits limits);
  ~ControlServer();

  static bool isEnabled() { return Testing::controlEnabled(); }
  // BREVANE_CONTROL_SOCKET when set and not empty, else "control.sock" in the data folder.
  static QString socketPath();

  // Starts listening at `socketPath()` and serving connections on "brevane.control"; the handler
  // runs on the main thread. Returns why the socket could not be made ("<path>: <reason>"), or
  // nothing once it listens or when the channel is off.
  std::optional<QString> start(Handler handler);
  // The same at the path given, whatever the switch says.
  std::optional<QString> listen(const QString& path, Handler handler);
  // Closes the listening socket so the loop ends (at shutdown), and removes the socket file while
  // it is still the one this server made. A reply already being made is still written (the answer
  // to "quit", for one), waiting at most a moment for it.
  void stop();
  bool isListening() const { return listener_.load() >= 0; }

  // For a command whose answer comes later, from work that waits off the main thread: `start`
  // runs at once and is handed the function that answers (on the main thread, once). An answer
  // given before `start` returns is the reply as usual. Otherwise this returns an empty text that
  // is no reply, the commands after this one run meanwhile, and the reply goes out when the
  // answer comes (an empty one when the command's time is up first). Outside a command the server
  // runs (a test calling a handler itself) the main loop turns until the answer has come, or for
  // a command's time at most.
  using Answer = std::function<void(const QString& reply)>;
  static QString answerLater(const std::function<void(Answer)>& start);
  // Whether the command now running on the main thread answers later (its handler's return is no
  // reply).
  static bool answersLater();

  // The longest command, in bytes before the line feed; a longer one runs nothing.
  static constexpr int kMaxCommandBytes = 8192;
  static inline const QString kTooLong = QStringLiteral("command too long");
  static inline const QString kIncomplete =
      QStringLiteral("command incomplete: end it with a line feed, or close the sending side, within the time limit");

 private:
  struct Loop;
  void serve(Handler handler);

  const Limits limits_;
  std::atomic<int> listener_{-1};
  // The socket file this server made (its device and inode), removed at the end if still there.
  QByteArray socketFile_;
  dev_t socketDevice_ = 0;
  ino_t socketInode_ = 0;
  std::shared_ptr<Loop> loop_;
  std::mutex loopLock_;
  std::condition_variable loopEnded_;
  bool loopRunning_ = false;
  std::unique_ptr<SerialQueue> queue_;
};
