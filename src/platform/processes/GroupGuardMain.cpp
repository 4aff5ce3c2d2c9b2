// brevane-group-guard: ends what the program's tools left running once the program is gone.
//
// A tool's leader ends with the program by itself (its parent-death signal), but whatever it
// started in its group would be left to run on under init: nothing in the kernel ends a group with
// its leader. This guard holds the list of the groups the program has going and ends them when
// the program's end of the socket closes. It uses nothing of the program but the message layout.
#include <errno.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <vector>

#include "platform/processes/GroupGuard.h"

namespace {
bool anyLeft(const std::vector<pid_t>& groups) {
  return std::any_of(groups.begin(), groups.end(), [](pid_t group) { return ::kill(-group, 0) == 0; });
}
}  // namespace

int main() {
  std::vector<pid_t> groups;
  for (;;) {
    GroupGuard::Message message;
    const ssize_t n = ::recv(GroupGuard::kDescriptor, &message, sizeof message, 0);
    if (n < 0 && errno == EINTR) continue;
    // Nothing more to read: the program is gone (or this was not started by it).
    if (n != ssize_t(sizeof message)) break;
    if (message.group <= 1) continue;
    if (message.op == GroupGuard::Message::started) {
      groups.push_back(message.group);
    } else if (message.op == GroupGuard::Message::collected) {
      groups.erase(std::remove(groups.begin(), groups.end(), message.group), groups.end());
    }
  }
  // A group's number stays taken while anything in the group is left, so these still name the
  // tools' groups and nothing else.
  for (const pid_t group : groups) ::kill(-group, SIGTERM);
  const auto step = std::chrono::milliseconds(20);
  for (auto waited = std::chrono::milliseconds(0); waited < GroupGuard::kGrace && anyLeft(groups); waited += step) {
    const timespec pause{0, long(std::chrono::nanoseconds(step).count())};
    ::nanosleep(&pause, nullptr);
  }
  for (const pid_t group : groups) ::kill(-group, SIGKILL);
  return 0;
}
