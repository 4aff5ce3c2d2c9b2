#pragma once
// One running program per data folder. The first launch holds a lock on a file in the folder for
// as long as it runs (the kernel lets go of it however the process ends, kill -9 included) and
// listens for later launches. A later launch finds the lock taken, asks the running program to
// reopen, as the desktop does when a running application is started again, and ends, instead of
// running a second copy over the same stores.
//
// A folder this launch cannot write in (read-only, full, or closed to this user) cannot hold the
// lock: a lock file already there is still taken for reading, and without one the launch goes on
// unlocked, for a program that writes nothing there runs no risk beside another.
//
// The running program listens on a socket file inside the owner-only data folder (or, when that
// path is too long for a socket, inside the owner-only runtime folder), never on a name in the
// machine-wide abstract namespace, which any local user could take first. Both ends also check
// that the other is the same user.
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QLocalServer;

class RunningInstance {
 public:
  // Why a claim did not simply take the folder.
  struct Problem {
    enum class Kind {
      none,
      heldByAnother,  // another process holds the lock
      unwritable,     // the folder cannot be written in; the lock is held where a lock file was there
      failed,         // the lock cannot be taken for another reason
    };
    Kind kind = Kind::none;
    QString reason;  // unwritable and failed: why, in words ("it is on a read-only file system")
  };
  // The lock on the folder, or nothing when it cannot be held; `problem` (when given) says why,
  // and for a folder that cannot be written in, also beside a lock held.
  static std::unique_ptr<RunningInstance> claim(const QString& folder, Problem* problem = nullptr);
  // Asks the program that holds the folder's lock to reopen; true once it has answered.
  static bool askToReopen(const QString& folder, int timeoutMs = 5000);

  ~RunningInstance();
  RunningInstance(const RunningInstance&) = delete;
  RunningInstance& operator=(const RunningInstance&) = delete;

  // From now on calls `reopen` on the main thread whenever a later launch of the same user asks.
  bool listen(std::function<void()> reopen);

  // Where the program that holds the folder listens, or nothing when no place fits.
  static std::optional<QString> address(const QString& folder);

 private:
  RunningInstance(QString folder, int lockFd);
  QString folder_;
  int lockFd_ = -1;
  std::unique_ptr<QLocalServer> server_;
};
