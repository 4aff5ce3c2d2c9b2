#pragma once
// The control channel: a Unix-domain stream socket on which a test driver sends one text command
// per connection, ended by a line feed, and reads one text reply. Listens only when
// BREVANE_CONTROL is "1".
//
// Every connection is read on its own, so a client that is slow, silent or never reads its reply
// holds up nobody else; the commands themselves run one at a time on the main thread, in the
// order they arrived complete.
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

  ControlServer();
  ~ControlServer();

  static bool isEnabled() { return Testing::controlEnabled(); }
  // BREVANE_CONTROL_SOCKET when set and not empty, else "control.sock" in the data folder.
  static QString socketPath();

  // Starts listening and serving connections on "brevane.control"; the handler runs on the main
  // thread. Returns why the socket could not be made ("<path>: <reason>"), or nothing once it
  // listens or when the channel is off.
  std::optional<QString> start(Handler handler);
  // Closes the listening socket so the loop ends (at shutdown), and removes the socket file while
  // it is still the one this server made. A reply already being made is still written (the answer
  // to "quit", for one), waiting at most a moment for it.
  void stop();
  bool isListening() const { return listener_.load() >= 0; }

  // The longest command, in bytes before the line feed; a longer one runs nothing.
  static constexpr int kMaxCommandBytes = 8192;
  // A command must have arrived whole, line feed included, this long after its connection was
  // accepted. One still without its line feed then (or when the client stops sending) runs
  // nothing and is answered `kIncomplete`.
  static constexpr int kCommandMilliseconds = 2000;
  // A reply the client takes nothing of for this long is dropped with its connection.
  static constexpr int kSendMilliseconds = 5000;
  static constexpr int kReplySeconds = 120;
  static inline const QString kTooLong = QStringLiteral("command too long");
  static inline const QString kIncomplete = QStringLiteral("command incomplete: it must end with a line feed");

 private:
  struct Loop;
  void serve(Handler handler);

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
