#include "foundation/Shutdown.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <sys/resource.h>

#include <cstdio>
#include <algorithm>
#include <ctime>
#include <mutex>
#include <vector>

namespace {
std::mutex& hooksLock() {
  static auto* lock = new std::mutex;  // never destroyed: hooks may be added while exiting
  return *lock;
}
std::vector<std::function<void()>>& hooks() {
  static auto* list = new std::vector<std::function<void()>>;
  return *list;
}
}  // namespace

namespace Shutdown {
void onExit(std::function<void()> finish) {
  std::lock_guard guard(hooksLock());
  hooks().push_back(std::move(finish));
}

void runHooks() {
  for (;;) {
    std::function<void()> next;
    {
      std::lock_guard guard(hooksLock());
      if (hooks().empty()) return;
      next = std::move(hooks().front());
      hooks().erase(hooks().begin());
    }
    next();
  }
}

namespace {
int gSignalPipe[2] = {-1, -1};

void onSignal(int) {
  const char byte = 1;
  // Only async-signal-safe work here: the main loop reads the pipe.
  [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &byte, 1);
}
}  // namespace

void quitOnTerminationSignals() {
  if (gSignalPipe[0] >= 0 || !QCoreApplication::instance()) return;
  if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, [] {
    char buffer[16];
    while (::read(gSignalPipe[0], buffer, sizeof(buffer)) > 0) {
    }
    QCoreApplication::quit();
  });
  struct sigaction action{};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);
}

namespace {
std::mutex gRelaunchLock;
QByteArrayList gRelaunch;  // the program, then its arguments; empty for none

// Forks a child that closes every inherited descriptor, waits for this process to end and then
// becomes the program. Only async-signal-safe calls run in the child.
void forkRelaunch(const QByteArrayList& command) {
  std::vector<char*> argv;
  for (const QByteArray& part : command) argv.push_back(const_cast<char*>(part.constData()));
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();
  rlimit limit{};
  const int highest = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                          ? int(std::min<rlim_t>(limit.rlim_cur, 65536))
                          : 4096;
  const pid_t child = ::fork();
  if (child != 0) return;  // the parent goes on to exit; a failed fork starts nothing
  for (int fd = 3; fd < highest; ++fd) ::close(fd);
  ::setsid();
  while (::getppid() == parent) {
    const timespec pause{0, 20 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
  ::execv(argv[0], argv.data());
  ::_exit(127);
}
}  // namespace

void relaunchAtExit(const QString& program, const QStringList& arguments) {
  std::lock_guard guard(gRelaunchLock);
  gRelaunch.clear();
  gRelaunch << QFile::encodeName(program);
  for (const QString& argument : arguments) gRelaunch << argument.toLocal8Bit();
}

void exitProcess(int status) {
  runHooks();
  std::fflush(nullptr);
  QByteArrayList relaunch;
  {
    std::lock_guard guard(gRelaunchLock);
    relaunch = gRelaunch;
  }
  if (!relaunch.isEmpty()) forkRelaunch(relaunch);
  ::_exit(status);
}
}  // namespace Shutdown
