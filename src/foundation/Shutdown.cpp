#include "foundation/Shutdown.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>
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

void exitProcess(int status) {
  runHooks();
  std::fflush(nullptr);
  ::_exit(status);
}
}  // namespace Shutdown
