#include "platform/processes/ChildProcess.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QStringDecoder>
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "foundation/PathBytes.h"
#include "foundation/Shutdown.h"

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

int openPidDescriptor(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(int(fd), F_SETFD, FD_CLOEXEC);
    return int(fd);
  }
#endif
  (void)pid;
  return -1;
}

struct Child {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
  int in = -1;  // our end of the input pipe, when there is input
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

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (spec.input) posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  const QByteArray folder = PathBytes::native(spec.workingDirectory);
  if (!folder.isEmpty()) posix_spawn_file_actions_addchdir_np(&actions, folder.constData());

  // A group of its own, so that ending the run also ends what the tool started; default signal
  // handling whatever this process ignores or blocks.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGTERM, SIGINT, SIGHUP}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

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

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.constData(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  closeFd(outPipe[1]);
  closeFd(errPipe[1]);
  closeFd(inPipe[0]);
  if (rc != 0) return fail(rc);
  Child child{pid, outPipe[0], errPipe[0], inPipe[1]};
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
  static std::once_flag atExit;
  std::call_once(atExit, [] { Shutdown::onExit([] { endAll(kQuitGrace); }); });
  {
    std::lock_guard guard(runs().lock);
    runs().groups.insert(child->pid);
    if (runs().endingAll) ::kill(-child->pid, SIGKILL);
  }

  int pidFd = openPidDescriptor(child->pid);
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
  // Reads what the pipe holds now, a bounded amount at a time so that a flood of output cannot
  // keep a stop or the time limit waiting; false once the pipe is closed.
  const auto readOut = [&](int reads) {
    while (reads-- > 0) {
      const ssize_t n = ::read(child->out, buffer, sizeof buffer);
      if (n > 0) {
        lastOutput = Clock::now();
        outcome.outputBytes += n;
        lines.feed(QByteArrayView(buffer, n));
        if (!lines.wanted()) return false;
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
        if (handlers.error) handlers.error(QByteArrayView(buffer, n));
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

    if (outSlot >= 0 && fds[outSlot].revents && !readOut(kReadsPerTurn)) {
      closeFd(child->out);
      if (!lines.wanted()) {
        // The caller needs nothing more: the child is ended at once.
        ::kill(-child->pid, SIGKILL);
        break;
      }
    }
    if (errSlot >= 0 && fds[errSlot].revents && !readErr(kReadsPerTurn)) closeFd(child->err);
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
    // Whatever the tool started in its group goes with it when the run was ended on purpose.
    if (!exited || ending || runs().endingAll) ::kill(-child->pid, SIGKILL);
    runs().groups.erase(child->pid);
  }
  runs().left.notify_all();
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
