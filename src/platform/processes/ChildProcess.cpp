#include "platform/processes/ChildProcess.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sched.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QStringDecoder>
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "foundation/BrevaneLog.h"
#include "foundation/PathBytes.h"
#include "foundation/Shutdown.h"
#include "platform/processes/GroupGuard.h"

extern char** environ;

namespace ChildProcess {
namespace {
using Clock = std::chrono::steady_clock;
constexpr auto kKillGrace = std::chrono::seconds(2);
// Without a process descriptor to wait on, the child's exit is looked for this often.
constexpr int kExitTickMs = 100;
constexpr int kFlagTickMs = 50;
// Reads of 64 KiB taken from one pipe before the run looks at its stop and time limit again, and
// at most after the child exited.
constexpr int kReadsPerTurn = 16;
constexpr int kReadsAfterExit = 1024;
// What a tool gets at the program's end to finish on a terminate request before it is killed.
constexpr auto kQuitGrace = std::chrono::milliseconds(500);

// The groups of the runs going on now. A run leaves it, under the lock, before it collects its
// child; until then the child's process number cannot be reused, so a signal sent to a group
// found here always reaches that run's group.
struct Runs {
  std::mutex lock;
  std::condition_variable left;
  std::set<pid_t> groups;
  bool endingAll = false;
};

Runs& runs() {
  static auto* all = new Runs;  // never destroyed: runs may still end while the process exits
  return *all;
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

struct Child {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
  int in = -1;  // our end of the input pipe, when there is input
  bool guardTold = false;      // the child itself told the guard of its start
  quint64 guardGeneration = 0;  // the guard it told
};

// Keeps a write to a closed input pipe from ending this program: the signal is held back on this
// thread while the run lasts, and one raised meanwhile is taken off the thread before it ends.
class PipeSignalGuard {
 public:
  PipeSignalGuard() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &previous_);
  }
  ~PipeSignalGuard() {
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE) && !sigismember(&previous_, SIGPIPE)) {
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      const timespec now{0, 0};
      while (sigtimedwait(&pipe, nullptr, &now) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }

 private:
  sigset_t previous_;
};

// The group guard (GroupGuard.h): started at the first run, and again after it was lost or could
// not keep up. It keeps the groups it was told of, each with its leader's descriptor, so that a
// new guard learns of every group still going on.
class Guard {
 public:
  // A descriptor of the guard's socket for a child about to start (close-on-exec, the caller's to
  // close), and the guard it reaches; -1 without a guard.
  int descriptorForChild(quint64* generation) {
    std::lock_guard guard(lock_);
    if (fd_ < 0) start();
    *generation = generation_;
    return fd_ < 0 ? -1 : ::fcntl(fd_, F_DUPFD_CLOEXEC, 3);
  }

  // A run's leader has started, and its child told the guard `generation` of it (`told`) or not.
  void started(pid_t group, int leader, bool told, quint64 generation) {
    std::lock_guard guard(lock_);
    held_[group] = leader >= 0 ? ::fcntl(leader, F_DUPFD_CLOEXEC, 3) : -1;
    if (fd_ < 0) start();
    if (fd_ >= 0 && (!told || generation != generation_)) deliver({GroupGuard::Message::started, int32_t(group)}, held_[group]);
  }

  // A run is about to collect its leader, after which the number may be given out again: the
  // guard has the message (or is replaced) before this returns.
  void collected(pid_t group) {
    std::lock_guard guard(lock_);
    if (const auto it = held_.find(group); it != held_.end()) {
      if (it->second >= 0) ::close(it->second);
      held_.erase(it);
    }
    if (fd_ >= 0) deliver({GroupGuard::Message::collected, int32_t(group)}, -1);
  }

 private:
  static QByteArray program() {
    // Beside this program (so a copy runs its own guard), else where this build installs it.
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
      const QByteArray exe(self, n);
      const QByteArray beside = exe.left(exe.lastIndexOf('/') + 1) + GroupGuard::kProgramName;
      if (::access(beside.constData(), X_OK) == 0) return beside;
    }
#ifdef BREVANE_GROUP_GUARD_INSTALLED
    const QByteArray installed = QByteArray(BREVANE_GROUP_GUARD_INSTALLED "/") + GroupGuard::kProgramName;
    if (::access(installed.constData(), X_OK) == 0) return installed;
#endif
    return {};
  }

  void start() {
    const QByteArray path = program();
    if (path.isEmpty()) {
      if (!reported_) BrevaneLog::trace(QStringLiteral("group guard: %1 was not found").arg(GroupGuard::kProgramName));
      reported_ = true;
      return;
    }
    pid_t pid = -1;
    int error = 0;
    const int ours = GroupGuard::start(path.constData(), &pid, &error);
    if (ours < 0) {
      BrevaneLog::trace(QStringLiteral("group guard: could not start: ") + QString::fromLocal8Bit(std::strerror(error)));
      return;
    }
    fd_ = ours;
    pid_ = pid;
    ++generation_;
    // A guard started again learns of the groups going on.
    for (const auto& [group, leader] : held_) {
      if (GroupGuard::send(fd_, {GroupGuard::Message::started, int32_t(group)}, leader, MSG_DONTWAIT) != 0) {
        BrevaneLog::trace(QStringLiteral("group guard: a new guard could not be told of a running tool"));
        break;
      }
    }
  }

  // Waits for room rather than dropping a message: a guard that missed the end of a group would
  // later take the group's number for it. One that is gone, or takes nothing for `kTellWait`, is
  // replaced.
  void deliver(const GroupGuard::Message& message, int leader) {
    const auto until = std::chrono::steady_clock::now() + GroupGuard::kTellWait;
    for (;;) {
      const int error = GroupGuard::send(fd_, message, leader, MSG_DONTWAIT);
      if (error == 0) return;
      if (error == EINTR) continue;
      if (error != EAGAIN) break;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd room{fd_, POLLOUT, 0};
      ::poll(&room, 1, int(left.count()) + 1);
    }
    BrevaneLog::trace(QStringLiteral("group guard: the guard did not take a message and is replaced"));
    replace();
  }

  // The old guard is killed, not let go: let go, it would end the groups it holds, and might hold
  // one that has ended. The new one is told of every group going on.
  void replace() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    ::close(fd_);
    fd_ = -1;
    pid_ = -1;
    start();
  }

  std::mutex lock_;
  int fd_ = -1;
  pid_t pid_ = -1;
  quint64 generation_ = 0;  // grows with every guard started
  std::map<pid_t, int> held_;  // the groups going on, with their leaders' descriptors
  bool reported_ = false;
};

Guard& groupGuard() {
  static auto* one = new Guard;  // never destroyed: its socket must stay open to the process's end
  return *one;
}

// What the child does between its creation and the tool's start, worked out beforehand: it shares
// this process's memory until then, so it only makes system calls.
struct Launch {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* folder = nullptr;  // nullptr: this process's
  int in = -1;                   // -1: the null device
  int out = -1;
  int err = -1;
  pid_t parent = -1;
  int guard = -1;                   // our own descriptor of the guard's socket
  bool guardTold = false;           // the child told the guard of its start
  std::vector<int> defaultSignals;  // set back to their default action
  int error = 0;                    // why the tool could not start, written by the child
};

[[noreturn]] void failLaunch(Launch& launch, int error) {
  launch.error = error;
  ::syscall(SYS_exit_group, 127);
  __builtin_unreachable();
}

int launchChild(void* argument) {
  Launch& launch = *static_cast<Launch*>(argument);
  // Nothing of this program may run in the child: a handler of ours would run in our memory.
  const struct {
    unsigned long handler = 0, flags = 0, restorer = 0, mask = 0;
  } byDefault;
  for (const int s : launch.defaultSignals) ::syscall(SYS_rt_sigaction, s, &byDefault, nullptr, sizeof byDefault.mask);
  // A group of its own, so that ending the run also ends what the tool started.
  if (::syscall(SYS_setpgid, 0, 0) != 0) failLaunch(launch, errno);
  // The tool ends with this process however it ends. The signal comes when the thread that made
  // the child ends; that thread waits in `run` until the child is collected, so it ends first
  // only with the whole process.
  if (::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) failLaunch(launch, errno);
  // Gone before the signal was set: it would never come.
  if (pid_t(::syscall(SYS_getppid)) != launch.parent) failLaunch(launch, ESRCH);
  // The guard hears of the group before the tool can start anything in it, with this process's
  // own descriptor, which names it and nothing else. Without room the program tells it instead.
  if (launch.guard >= 0) {
    const pid_t self = pid_t(::syscall(SYS_getpid));
    const int descriptor = GroupGuard::processDescriptor(self);
    launch.guardTold = GroupGuard::send(launch.guard, {GroupGuard::Message::started, int32_t(self)}, descriptor, MSG_DONTWAIT) == 0;
    if (descriptor >= 0) ::syscall(SYS_close, descriptor);
  }
  int in = launch.in;
  if (in < 0 && (in = int(::syscall(SYS_openat, AT_FDCWD, "/dev/null", O_RDONLY | O_CLOEXEC))) < 0)
    failLaunch(launch, errno);
  // Each source moves above the standard three first, so that one dup cannot close another.
  int sources[3] = {in, launch.out, launch.err};
  for (int& fd : sources) {
    if (fd < 3 && (fd = int(::syscall(SYS_fcntl, fd, F_DUPFD_CLOEXEC, 3))) < 0) failLaunch(launch, errno);
  }
  for (int target = 0; target < 3; ++target)
    if (::syscall(SYS_dup3, sources[target], target, 0) < 0) failLaunch(launch, errno);
  if (launch.folder && ::syscall(SYS_chdir, launch.folder) != 0) failLaunch(launch, errno);
  const uint64_t none = 0;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
  ::syscall(SYS_execve, launch.program, launch.argv, launch.envp);
  failLaunch(launch, errno);
}

std::optional<Child> spawn(const Spec& spec, QString* failure) {
  int outPipe[2] = {-1, -1};
  int errPipe[2] = {-1, -1};
  int inPipe[2] = {-1, -1};
  const auto fail = [&](int error) {
    for (int* fd : {&outPipe[0], &outPipe[1], &errPipe[0], &errPipe[1], &inPipe[0], &inPipe[1]}) closeFd(*fd);
    *failure = QString::fromLocal8Bit(std::strerror(error));
    return std::nullopt;
  };
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) return fail(errno);
  if (spec.input && ::pipe2(inPipe, O_CLOEXEC) != 0) return fail(errno);

  const QByteArray program = PathBytes::native(spec.program);
  std::vector<QByteArray> argBytes{program};
  // Paths among the arguments go as their own bytes (PathBytes); other text is UTF-8 as ever.
  for (const QString& a : spec.arguments) argBytes.push_back(PathBytes::native(a));
  std::vector<char*> argv;
  for (QByteArray& a : argBytes) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<QByteArray> envBytes;
  if (spec.environment) {
    for (const QByteArray& e : *spec.environment) envBytes.push_back(e);
  } else {
    for (char** e = environ; e && *e; ++e) envBytes.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (QByteArray& e : envBytes) envp.push_back(e.data());
  envp.push_back(nullptr);
  const QByteArray folder = PathBytes::native(spec.workingDirectory);

  Launch launch;
  launch.program = program.constData();
  launch.argv = argv.data();
  launch.envp = envp.data();
  launch.folder = folder.isEmpty() ? nullptr : folder.constData();
  launch.in = spec.input ? inPipe[0] : -1;
  launch.out = outPipe[1];
  launch.err = errPipe[1];
  launch.parent = ::getpid();
  quint64 guardGeneration = 0;
  launch.guard = groupGuard().descriptorForChild(&guardGeneration);
  // Default handling of whatever this process handles itself, and of the signals it may ignore
  // or block that a tool expects to end it.
  for (int s = 1; s < NSIG; ++s) {
    struct sigaction action{};
    if (::sigaction(s, nullptr, &action) != 0) continue;
    const bool handled = (action.sa_flags & SA_SIGINFO) || (action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN);
    if (handled || s == SIGPIPE || s == SIGTERM || s == SIGINT || s == SIGHUP) launch.defaultSignals.push_back(s);
  }

  // The child runs on a stack of its own while this thread waits for it to start the tool (or
  // fail), with every signal held back so that no handler runs in it meanwhile.
  constexpr size_t kStackBytes = 256 * 1024;
  void* stack = ::mmap(nullptr, kStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) {
    const int error = errno;
    closeFd(launch.guard);
    return fail(error);
  }
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::clone(launchChild, static_cast<char*>(stack) + kStackBytes, CLONE_VM | CLONE_VFORK | SIGCHLD, &launch);
  const int cloneError = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::munmap(stack, kStackBytes);
  closeFd(outPipe[1]);
  closeFd(errPipe[1]);
  closeFd(inPipe[0]);
  closeFd(launch.guard);
  if (pid < 0) return fail(cloneError);
  if (launch.error != 0) {
    // The child has ended without starting the tool: it is collected here, and was never a run.
    groupGuard().collected(pid);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return fail(launch.error);
  }
  Child child{pid, outPipe[0], errPipe[0], inPipe[1], launch.guardTold, guardGeneration};
  setNonBlocking(child.out);
  setNonBlocking(child.err);
  if (child.in >= 0) setNonBlocking(child.in);
  return child;
}

void decodeStatus(int status, Outcome& outcome) {
  if (WIFEXITED(status)) {
    outcome.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    outcome.exitStatus = WTERMSIG(status);
    outcome.signalled = true;
  }
}

// Cuts output into lines as it arrives; an over-long line is dropped whole.
class LineSplitter {
 public:
  LineSplitter(const Handlers& handlers, qsizetype maxLine) : handlers_(handlers), maxLine_(maxLine) {}
  bool wanted() const { return wanted_; }

  void feed(QByteArrayView bytes) {
    while (wanted_ && !bytes.isEmpty()) {
      const qsizetype lf = bytes.indexOf('\n');
      const QByteArrayView head = lf < 0 ? bytes : bytes.first(lf);
      if (!dropping_) {
        if (pending_.size() + head.size() > maxLine_) {
          dropping_ = true;
          pending_.clear();
        } else {
          pending_.append(head);
        }
      }
      if (lf < 0) return;
      if (!dropping_) emit();
      dropping_ = false;
      pending_.clear();
      bytes = bytes.sliced(lf + 1);
    }
  }

  void finish() {
    if (wanted_ && !dropping_ && !pending_.isEmpty()) emit();
    pending_.clear();
  }

 private:
  void emit() {
    if (handlers_.line && !handlers_.line(pending_)) wanted_ = false;
  }

  const Handlers& handlers_;
  qsizetype maxLine_;
  QByteArray pending_;
  bool dropping_ = false;
  bool wanted_ = true;
};
}  // namespace

Stop::Stop() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Stop::~Stop() {
  if (fd_ >= 0) ::close(fd_);
}

void Stop::request() {
  if (requested_.exchange(true)) return;
  if (fd_ >= 0) {
    const uint64_t one = 1;
    (void)!::write(fd_, &one, sizeof one);
  }
}

Outcome run(const Spec& spec, const Handlers& handlers, const std::shared_ptr<Stop>& stop) {
  Outcome outcome;
  std::optional<PipeSignalGuard> guard;
  if (spec.input) guard.emplace();
  auto child = spawn(spec, &outcome.startError);
  if (!child) return outcome;
  outcome.started = true;
  int pidFd = GroupGuard::processDescriptor(child->pid);
  groupGuard().started(child->pid, pidFd, child->guardTold, child->guardGeneration);
  static std::once_flag atExit;
  std::call_once(atExit, [] { Shutdown::onExit([] { endAll(kQuitGrace); }); });
  {
    std::lock_guard guard(runs().lock);
    runs().groups.insert(child->pid);
    if (runs().endingAll) ::kill(-child->pid, SIGKILL);
  }

  LineSplitter lines(handlers, spec.maxLineBytes);
  const QByteArray input = spec.input.value_or(QByteArray());
  qsizetype written = 0;
  if (child->in >= 0 && input.isEmpty()) closeFd(child->in);

  const auto start = Clock::now();
  const auto deadline = spec.timeLimit.count() > 0 ? start + spec.timeLimit : Clock::time_point::max();
  // The idle limit counts from the last output of either kind.
  auto lastOutput = start;
  const auto idleDeadline = [&] {
    return spec.idleLimit.count() > 0 ? lastOutput + spec.idleLimit : Clock::time_point::max();
  };
  auto killAt = Clock::time_point::max();
  bool ending = false;  // a terminate request went to the group
  bool exited = false;
  int status = 0;
  char buffer[65536];

  const auto endGroup = [&](bool& reason) {
    if (ending) return;
    reason = true;
    ending = true;
    ::kill(-child->pid, SIGTERM);
    killAt = Clock::now() + kKillGrace;
  };
  // The bytes of both streams together, against the output limit: how many of `n` bytes just read
  // may be handed on (all of them while within it); once past it the run ends.
  qint64 outputSoFar = 0;
  const auto withinLimit = [&](ssize_t n) -> ssize_t {
    if (spec.outputLimit <= 0) return n;
    const qint64 room = spec.outputLimit - outputSoFar;
    outputSoFar += n;
    if (n <= room) return n;
    outcome.overOutputLimit = true;
    return ssize_t(std::max<qint64>(room, 0));
  };
  // Reads what the pipe holds now, a bounded amount at a time so that a flood of output cannot
  // keep a stop or the time limit waiting; false once the pipe is closed or the output limit is
  // passed.
  const auto readOut = [&](int reads) {
    while (reads-- > 0) {
      const ssize_t n = ::read(child->out, buffer, sizeof buffer);
      if (n > 0) {
        lastOutput = Clock::now();
        const ssize_t kept = withinLimit(n);
        outcome.outputBytes += kept;
        lines.feed(QByteArrayView(buffer, kept));
        if (!lines.wanted() || outcome.overOutputLimit) return false;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return true;
      lines.finish();
      return false;
    }
    return true;
  };
  const auto readErr = [&](int reads) {
    while (reads-- > 0) {
      const ssize_t n = ::read(child->err, buffer, sizeof buffer);
      if (n > 0) {
        lastOutput = Clock::now();
        const ssize_t kept = withinLimit(n);
        if (handlers.error && kept > 0) handlers.error(QByteArrayView(buffer, kept));
        if (outcome.overOutputLimit) return false;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      return n < 0 && errno == EAGAIN;
    }
    return true;
  };
  // Whether the child has exited, leaving it unreaped so that its group can still be named.
  const auto hasExited = [&]() {
    siginfo_t info{};
    for (;;) {
      const int r = ::waitid(P_PID, id_t(child->pid), &info, WEXITED | WNOHANG | WNOWAIT);
      if (r == 0) return info.si_pid == child->pid;
      if (errno != EINTR) return true;  // nothing left to wait for
    }
  };

  while (!exited) {
    if ((stop && stop->requested()) || (spec.stopFlag && spec.stopFlag->load())) endGroup(outcome.stopped);
    const auto now = Clock::now();
    if (now >= deadline) endGroup(outcome.timedOut);
    if (now >= idleDeadline()) endGroup(outcome.idledOut);
    if (ending && now >= killAt) {
      ::kill(-child->pid, SIGKILL);
      killAt = Clock::time_point::max();
    }

    pollfd fds[5];
    nfds_t count = 0;
    int outSlot = -1, errSlot = -1, inSlot = -1, pidSlot = -1;
    if (child->out >= 0) fds[outSlot = int(count++)] = {child->out, POLLIN, 0};
    if (child->err >= 0) fds[errSlot = int(count++)] = {child->err, POLLIN, 0};
    if (child->in >= 0) fds[inSlot = int(count++)] = {child->in, POLLOUT, 0};
    if (pidFd >= 0) fds[pidSlot = int(count++)] = {pidFd, POLLIN, 0};
    if (stop && stop->descriptor() >= 0 && !ending) fds[count++] = {stop->descriptor(), POLLIN, 0};
    auto next = std::min({deadline, idleDeadline(), killAt});
    if (pidFd < 0 || (stop && stop->descriptor() < 0)) next = std::min(next, now + std::chrono::milliseconds(kExitTickMs));
    if (spec.stopFlag && !ending) next = std::min(next, now + std::chrono::milliseconds(kFlagTickMs));
    const int timeout =
        next == Clock::time_point::max()
            ? -1
            : int(std::clamp<qint64>(std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1, 0,
                                     24 * 3600 * 1000));
    const int ready = ::poll(fds, count, timeout);
    if (ready < 0 && errno != EINTR) break;

    if (outSlot >= 0 && fds[outSlot].revents && !readOut(kReadsPerTurn)) closeFd(child->out);
    if (errSlot >= 0 && fds[errSlot].revents && !outcome.overOutputLimit && !readErr(kReadsPerTurn)) closeFd(child->err);
    if (!lines.wanted() || outcome.overOutputLimit) {
      // The caller needs nothing more, or the child has written all it may: it is ended at once.
      ::kill(-child->pid, SIGKILL);
      break;
    }
    if (inSlot >= 0 && fds[inSlot].revents) {
      if (fds[inSlot].revents & (POLLERR | POLLHUP)) {
        closeFd(child->in);
      } else {
        const ssize_t n = ::write(child->in, input.constData() + written, size_t(input.size() - written));
        if (n > 0) written += n;
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || written >= input.size()) closeFd(child->in);
      }
    }
    if ((pidSlot < 0 || fds[pidSlot].revents) && hasExited()) exited = true;
  }

  if (exited) {
    // What the child wrote before it exited is still in the pipes: read it to the end (a helper it
    // left behind may hold a pipe open, so the end is where nothing more is waiting).
    if (child->out >= 0) {
      if (readOut(kReadsAfterExit)) lines.finish();
    }
    if (child->err >= 0) readErr(kReadsAfterExit);
  }
  {
    std::lock_guard guard(runs().lock);
    // Whatever the tool started in its group ends with the run, however the run ended: a helper
    // left behind by a tool that finished would otherwise run on with nobody to end it.
    ::kill(-child->pid, SIGKILL);
    runs().groups.erase(child->pid);
  }
  runs().left.notify_all();
  groupGuard().collected(child->pid);
  while (::waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
  }
  decodeStatus(status, outcome);
  closeFd(child->out);
  closeFd(child->err);
  closeFd(child->in);
  closeFd(pidFd);
  return outcome;
}

void endAll(std::chrono::milliseconds grace) {
  Runs& all = runs();
  std::unique_lock guard(all.lock);
  all.endingAll = true;
  for (const pid_t group : all.groups) ::kill(-group, SIGTERM);
  all.left.wait_for(guard, grace, [&] { return all.groups.empty(); });
  for (const pid_t group : all.groups) ::kill(-group, SIGKILL);
}

void Head::append(QByteArrayView bytes) {
  const qsizetype room = cap_ - data_.size();
  if (bytes.size() > room) truncated_ = true;
  if (room > 0) data_.append(bytes.first(std::min(room, bytes.size())));
}

QString Head::text() const {
  QByteArrayView kept = data_;
  if (truncated_) {
    // A character cut at the cap is left out rather than spoiling the whole text.
    qsizetype end = kept.size();
    qsizetype back = 0;
    while (back < 4 && end - back - 1 >= 0 && (uchar(kept[end - back - 1]) & 0xC0) == 0x80) ++back;
    if (end - back - 1 >= 0) {
      const uchar lead = uchar(kept[end - back - 1]);
      const int needed = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      if (needed > back + 1) kept = kept.first(end - back - 1);
    }
  }
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(kept);
  return decoder.hasError() ? QString() : text;
}
}  // namespace ChildProcess
