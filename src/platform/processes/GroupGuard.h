#pragma once
// What the program tells its group guard, the small program "brevane-group-guard" that ends the
// process groups of the tools still running once the program is gone, however it ended (a crash,
// a kill). The program starts the guard with one end of a packet socket as descriptor
// `kDescriptor`, and tells it of every tool's group as the tool starts and as its run collects it.
// The guard learns that the program is gone when every other end of the socket has closed, and
// then ends the groups it still holds: a terminate request, then a kill for whatever is left.
//
// A group is named by its leader's number, and a number is given out again once nothing of the
// group is left. So the start of a group carries the leader's process descriptor (a pidfd, passed
// along with the message), through which the guard signals that very group whatever has become of
// its number; and the program tells of a group's end before it collects the leader, waiting for
// room in the socket rather than dropping the message. A guard that cannot take a message in
// `kTellWait` is ended (by a kill, so that it ends nothing) and a new one is told of every group
// still going on: no guard ever holds a group that has ended.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>

namespace GroupGuard {
// The guard's file name, beside the program's executable.
inline constexpr const char* kProgramName = "brevane-group-guard";
inline constexpr int kDescriptor = 3;
// What a tool gets to finish on the terminate request before it is killed.
inline constexpr std::chrono::milliseconds kGrace{500};
// How long the program waits for room in the guard's socket before it replaces the guard.
inline constexpr std::chrono::milliseconds kTellWait{2000};

struct Message {
  enum Op : int32_t { started = 1, collected = 2 };
  int32_t op = 0;
  int32_t group = 0;  // the process group, whose number is its leader's
};

// Sends one message, with the leader's process descriptor when `pidfd` is one, through system
// calls alone: a tool's child sends its own start before it runs the tool, while it still shares
// the program's memory. Nothing when it was sent, else the error number.
inline int send(int socket, const Message& message, int pidfd, int flags) {
  iovec part{const_cast<Message*>(&message), sizeof message};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  msghdr header{};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  if (pidfd >= 0) {
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    cmsghdr* passed = CMSG_FIRSTHDR(&header);
    passed->cmsg_level = SOL_SOCKET;
    passed->cmsg_type = SCM_RIGHTS;
    passed->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(passed), &pidfd, sizeof(int));
  }
  if (::syscall(SYS_sendmsg, socket, &header, flags | MSG_NOSIGNAL) == long(sizeof message)) return 0;
  return errno != 0 ? errno : EIO;
}

// Starts the guard program at `path` with the other end of a new packet socket as `kDescriptor`,
// nothing else open, no signal blocked, in a session of its own: a terminal's interrupt that
// reaches the program does not reach the guard, which must outlive it. Our end of the socket, or
// -1 with the error number in `*error`.
inline int start(const char* path, pid_t* guard, int* error) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
    *error = errno;
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
  posix_spawn_file_actions_adddup2(&actions, ends[1], kDescriptor);
  posix_spawn_file_actions_addclosefrom_np(&actions, kDescriptor + 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
  char* argv[] = {const_cast<char*>(kProgramName), nullptr};
  char* envp[] = {nullptr};
  const int rc = ::posix_spawn(guard, path, &actions, &attr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(ends[1]);
  if (rc != 0) {
    ::close(ends[0]);
    *error = rc;
    return -1;
  }
  return ends[0];
}

// A descriptor of the process `pid` (close-on-exec), or -1 where the system has none.
inline int processDescriptor(pid_t pid) {
#ifdef SYS_pidfd_open
  return int(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}
}  // namespace GroupGuard
