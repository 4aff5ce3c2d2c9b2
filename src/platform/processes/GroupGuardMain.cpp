// brevane-group-guard: ends what the program's tools left running once the program is gone.
//
// A tool's leader ends with the program by itself (its parent-death signal), but whatever it
// started in its group would be left to run on under init: nothing in the kernel ends a group with
// its leader. This guard holds the list of the groups the program has going and ends them when
// the program's end of the socket closes. It uses nothing of the program but the message layout.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/processes/GroupGuard.h"

#ifndef SYS_pidfd_send_signal
#define SYS_pidfd_send_signal 424
#endif
#ifndef PIDFD_SIGNAL_PROCESS_GROUP
#define PIDFD_SIGNAL_PROCESS_GROUP (1U << 2)
#endif

namespace {
struct Held {
  pid_t group = 0;
  int leader = -1;  // the leader's process descriptor; -1 when none came with the start
};

// Signals the group: through its leader's descriptor where the kernel can (exact, whatever has
// become of the number), else by its number. False when nothing of the group is left.
bool signalGroup(const Held& held, int sig) {
  if (held.leader >= 0) {
    if (::syscall(SYS_pidfd_send_signal, held.leader, sig, nullptr, PIDFD_SIGNAL_PROCESS_GROUP) == 0) return true;
    if (errno == ESRCH) return false;  // the group has ended; its number may be another's now
    // A kernel that cannot signal a group through a descriptor: the number is the group's while
    // its leader is not yet collected, and, once it is, because the program told of every
    // collected group before collecting it.
  }
  return ::kill(-held.group, sig) == 0;
}

bool anyLeft(const std::vector<Held>& held) {
  return std::any_of(held.begin(), held.end(), [](const Held& h) { return signalGroup(h, 0); });
}

void forget(std::vector<Held>& held, pid_t group) {
  for (auto it = held.begin(); it != held.end();) {
    if (it->group != group) {
      ++it;
      continue;
    }
    if (it->leader >= 0) ::close(it->leader);
    it = held.erase(it);
  }
}

// The descriptor that came with a message, or -1.
int passedDescriptor(msghdr& header) {
  int fd = -1;
  for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int passed;
      std::memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof passed);
      if (fd < 0) fd = passed;
      else ::close(passed);
    }
  }
  return fd;
}
}  // namespace

int main() {
  std::vector<Held> held;
  for (;;) {
    GroupGuard::Message message;
    iovec part{&message, sizeof message};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(GroupGuard::kDescriptor, &header, MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) continue;
    const int leader = n > 0 ? passedDescriptor(header) : -1;
    // Nothing more to read: the program is gone (or this was not started by it).
    if (n != ssize_t(sizeof message)) {
      if (leader >= 0) ::close(leader);
      break;
    }
    if (message.group <= 1) {
      if (leader >= 0) ::close(leader);
      continue;
    }
    // A group told of again (to a new guard, or by both the tool's child and the program) is
    // held once.
    forget(held, message.group);
    if (message.op == GroupGuard::Message::started) {
      held.push_back({message.group, leader});
    } else if (leader >= 0) {
      ::close(leader);
    }
  }
  for (const Held& h : held) signalGroup(h, SIGTERM);
  const auto step = std::chrono::milliseconds(20);
  for (auto waited = std::chrono::milliseconds(0); waited < GroupGuard::kGrace && anyLeft(held); waited += step) {
    const timespec pause{0, long(std::chrono::nanoseconds(step).count())};
    ::nanosleep(&pause, nullptr);
  }
  for (const Held& h : held) signalGroup(h, SIGKILL);
  return 0;
}
