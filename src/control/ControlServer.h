#pragma once
// The control channel: a Unix-domain stream socket on which a test driver sends one text command
// per connection and reads one text reply. Listens only when BREVANE_CONTROL is "1".
#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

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

  // Starts listening and serving connections one at a time on "brevane.control". The handler
  // runs on the main thread; a reply not ready after the time limit goes out empty.
  void start(Handler handler);
  // Closes the listening socket so the accept loop ends (at shutdown). A reply already being
  // made is still written (the answer to "quit", for one), waiting at most a moment for it.
  void stop();
  bool isListening() const { return listener_.load() >= 0; }

  static constexpr int kMaxCommandBytes = 8192;
  static constexpr int kReplySeconds = 120;

 private:
  void acceptLoop(Handler handler);
  void serve(int fd, const Handler& handler);

  std::atomic<int> listener_{-1};
  std::atomic<bool> stopping_{false};
  std::mutex loopLock_;
  std::condition_variable loopEnded_;
  bool loopRunning_ = false;
  std::unique_ptr<SerialQueue> queue_;
};
