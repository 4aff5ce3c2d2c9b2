// A stage for the group guard where process numbers are given out again on purpose: a process
// namespace of its own (inside a user namespace, where that needs no privilege), whose numbers
// nothing else takes. Its first process plays the system: once a group the guard was told of has
// ended, it hands the group's number to an unrelated group and sees whether the guard signals it.
// Prints what happened, one fact a line, or "skip: " and why when the system offers no such stage.
//
//   brevane_group_reuse lost   the message that a group ended never reaches the guard
//   brevane_group_reuse full   the program runs tools while its guard takes no messages
//
// The guard is the one beside this program, as the program finds its own.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/processes/ChildProcess.h"
#include "platform/processes/GroupGuard.h"

#ifndef PIDFD_SIGNAL_PROCESS_GROUP
#define PIDFD_SIGNAL_PROCESS_GROUP (1U << 2)
#endif

namespace {
void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string besideThisProgram(const char* name) {
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return name;
  const std::string exe(self, size_t(n));
  return exe.substr(0, exe.rfind('/') + 1) + name;
}

bool writeFile(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
  ::close(fd);
  return written;
}

// The next process made gets `number` (when nothing holds it).
bool giveOutNext(pid_t number) { return writeFile("/proc/sys/kernel/ns_last_pid", std::to_string(number - 1)); }

// A group of its own that only waits.
pid_t newGroup() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::close_range(3, ~0U, 0);  // holding nothing of the stage open, the guard's socket least
    for (;;) ::pause();
  }
  if (pid > 0) ::setpgid(pid, pid);
  return pid;
}

bool running(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == 0; }

// Starts the guard on one end of a new socket, as the program does; our end, or -1.
int startGuard(pid_t* guard) {
  int error = 0;
  return GroupGuard::start(besideThisProgram(GroupGuard::kProgramName).c_str(), guard, &error);
}

// A group whose leader tells the guard of itself, as a tool's child does, then waits.
pid_t guardedGroup(int socket) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    const int self = GroupGuard::processDescriptor(::getpid());
    const char told = GroupGuard::send(socket, {GroupGuard::Message::started, ::getpid()}, self, 0) == 0 ? 'y' : 'n';
    (void)!::write(ready[1], &told, 1);
    ::close_range(3, ~0U, 0);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char told = 'n';
  if (pid < 0 || ::read(ready[0], &told, 1) != 1 || told != 'y') {
    ::close(ready[0]);
    return -1;
  }
  ::close(ready[0]);
  return pid;
}

// The guard is told of two groups; one ends and the message saying so is lost; its number goes
// to an unrelated group; then the program's end of the socket closes.
int lostMessage() {
  pid_t guard = -1;
  const int socket = startGuard(&guard);
  if (socket < 0) {
    say("skip: the guard could not be started");
    return 0;
  }
  const pid_t ended = guardedGroup(socket);
  const pid_t going = guardedGroup(socket);
  if (ended < 0 || going < 0) {
    say("skip: the guard could not be told of a group");
    return 0;
  }
  ::kill(ended, SIGKILL);
  ::waitpid(ended, nullptr, 0);
  giveOutNext(ended);
  const pid_t unrelated = newGroup();
  say(std::string("number given out again: ") + (unrelated == ended ? "yes" : "no"));
  ::close(socket);
  ::waitpid(guard, nullptr, 0);
  say(std::string("unrelated group signalled: ") + (running(unrelated) ? "no" : "yes"));
  say(std::string("group going on ended: ") + (running(going) ? "no" : "yes"));
  return 0;
}

// The guards this process started that are still running, by their numbers in this namespace.
// /proc is the outer namespace's: it names processes by their outer numbers, and its NSpid line
// gives the inner one last.
std::vector<pid_t> ownGuards() {
  std::vector<pid_t> found;
  char self[64] = {};
  if (::readlink("/proc/self", self, sizeof self - 1) <= 0) return found;
  const std::string guard = besideThisProgram(GroupGuard::kProgramName);
  DIR* all = ::opendir("/proc");
  if (!all) return found;
  while (const dirent* e = ::readdir(all)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    const std::string proc = std::string("/proc/") + e->d_name;
    char exe[4096];
    const ssize_t n = ::readlink((proc + "/exe").c_str(), exe, sizeof exe - 1);
    if (n <= 0 || std::string(exe, size_t(n)) != guard) continue;
    std::FILE* status = std::fopen((proc + "/status").c_str(), "re");
    if (!status) continue;
    char line[512];
    std::string parent, inner, state;
    while (std::fgets(line, sizeof line, status)) {
      std::string text(line);
      if (!text.empty() && text.back() == '\n') text.pop_back();
      if (text.rfind("PPid:", 0) == 0) parent = text.substr(text.find_first_not_of(" \t", 5));
      if (text.rfind("State:", 0) == 0) state = text.substr(text.find_first_not_of(" \t", 6), 1);
      if (text.rfind("NSpid:", 0) == 0) inner = text.substr(text.find_last_of(" \t") + 1);
    }
    std::fclose(status);
    if (parent == self && state != "Z" && !inner.empty()) found.push_back(pid_t(std::stoi(inner)));
  }
  ::closedir(all);
  return found;
}

// The program's part: while one tool goes on, tools run to their end one after another, more of
// them than the socket holds messages for, while the guard is stopped. Writes each tool's group,
// then the guards still running, to `report`, and ends once told to.
[[noreturn]] void programPart(int report, int go) {
  const auto runTool = [](const char* script, std::atomic<pid_t>* started) {
    ChildProcess::Spec spec;
    spec.program = QStringLiteral("/bin/sh");
    spec.arguments = {QStringLiteral("-c"), QString::fromLatin1(script)};
    pid_t group = -1;
    ChildProcess::Handlers handlers;
    handlers.line = [&](QByteArrayView line) {
      group = pid_t(line.toByteArray().toInt());
      if (started) *started = group;
      return true;
    };
    ChildProcess::run(spec, handlers);
    return group;
  };
  runTool("echo $$", nullptr);  // starts the guard
  const std::vector<pid_t> first = ownGuards();
  for (const pid_t guard : first) ::kill(guard, SIGSTOP);
  std::vector<pid_t> groups;
  // The one that goes on ends once the others have run, when it reads a line from `hold`.
  const char* temporary = std::getenv("TMPDIR");
  std::string folder = std::string(temporary && *temporary ? temporary : "/tmp") + "/brevane-group-reuse-XXXXXX";
  if (!::mkdtemp(folder.data())) ::_exit(4);
  const std::string hold = folder + "/hold";
  ::mkfifo(hold.c_str(), 0600);
  const std::string waiting = "echo $$; read line < '" + hold + "'";
  std::atomic<pid_t> along{0};
  std::thread alongside([&] { runTool(waiting.c_str(), &along); });
  while (along == 0) ::usleep(1000);
  for (int i = 0; i < 300; ++i) groups.push_back(runTool("echo $$", nullptr));
  const int release = ::open(hold.c_str(), O_WRONLY | O_CLOEXEC);
  (void)!::write(release, "\n", 1);
  ::close(release);
  alongside.join();
  ::unlink(hold.c_str());
  ::rmdir(folder.c_str());
  groups.push_back(along);
  for (const pid_t guard : first) ::kill(guard, SIGCONT);
  std::string text;
  for (const pid_t group : groups) text += std::to_string(group) + ' ';
  text += "|";
  for (const pid_t guard : ownGuards()) text += ' ' + std::to_string(guard);
  text += '\n';
  (void)!::write(report, text.data(), text.size());
  ::close(report);
  char byte;
  (void)!::read(go, &byte, 1);
  ::_exit(first.empty() ? 3 : 0);
}

int fullSocket() {
  int report[2], go[2];
  if (::pipe(report) != 0 || ::pipe(go) != 0) return 1;
  const pid_t program = ::fork();
  if (program == 0) {
    ::close(report[0]);
    ::close(go[1]);
    programPart(report[1], go[0]);
  }
  ::close(report[1]);
  ::close(go[0]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
  const size_t bar = text.find('|');
  if (program < 0 || bar == std::string::npos) {
    say("skip: the program's part did not report");
    return 0;
  }
  std::vector<pid_t> groups, guards;
  std::istringstream before(text.substr(0, bar)), after(text.substr(bar + 1));
  for (pid_t pid; before >> pid;) groups.push_back(pid);
  for (pid_t pid; after >> pid;) guards.push_back(pid);
  // Every ended group's number goes to an unrelated group.
  std::vector<pid_t> unrelated;
  int reused = 0;
  for (const pid_t group : groups) {
    if (group <= 1 || !giveOutNext(group)) continue;
    const pid_t pid = newGroup();
    if (pid == group) ++reused;
    unrelated.push_back(pid);
  }
  (void)!::write(go[1], "x", 1);
  int status = 0;
  ::waitpid(program, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    say("skip: the program's part found no guard of its own");
    return 0;
  }
  // The program is gone: its guards end what they hold, then themselves.
  for (const pid_t guard : guards) ::waitpid(guard, nullptr, 0);
  int signalled = 0;
  for (const pid_t pid : unrelated)
    if (!running(pid)) ++signalled;
  say("tools run: " + std::to_string(groups.size()));
  say("numbers given out again: " + std::to_string(reused));
  say("unrelated groups signalled: " + std::to_string(signalled));
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode != "lost" && mode != "full") {
    std::fprintf(stderr, "usage: brevane_group_reuse lost|full\n");
    return 2;
  }
  if (mode == "lost") {
    const int self = GroupGuard::processDescriptor(::getpid());
    if (self < 0 || (::syscall(SYS_pidfd_send_signal, self, 0, nullptr, PIDFD_SIGNAL_PROCESS_GROUP) != 0 && errno == EINVAL)) {
      say("skip: this system cannot signal a group through a process descriptor");
      return 0;
    }
    ::close(self);
  }
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWPID) == 0) {
    writeFile("/proc/self/setgroups", "deny");
    writeFile("/proc/self/uid_map", std::to_string(uid) + ' ' + std::to_string(uid) + " 1");
    writeFile("/proc/self/gid_map", std::to_string(gid) + ' ' + std::to_string(gid) + " 1");
  } else if (::unshare(CLONE_NEWPID) != 0) {
    say(std::string("skip: no process namespace of our own: ") + std::strerror(errno));
    return 0;
  }
  const pid_t first = ::fork();
  if (first == 0) ::_exit(mode == "lost" ? lostMessage() : fullSocket());
  int status = 0;
  ::waitpid(first, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
