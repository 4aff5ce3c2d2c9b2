#pragma once
// What the program tells its group guard, the small program "brevane-group-guard" that ends the
// process groups of the tools still running once the program is gone, however it ended (a crash,
// a kill). The program starts the guard once, with one end of a packet socket as descriptor
// `kDescriptor`, and tells it of every tool's group as the tool starts and as its run collects it.
// The guard learns that the program is gone when every other end of the socket has closed, and
// then ends the groups it still holds: a terminate request, then a kill for whatever is left.
#include <sys/types.h>

#include <chrono>
#include <cstdint>

namespace GroupGuard {
// The guard's file name, beside the program's executable.
inline constexpr const char* kProgramName = "brevane-group-guard";
inline constexpr int kDescriptor = 3;
// What a tool gets to finish on the terminate request before it is killed.
inline constexpr std::chrono::milliseconds kGrace{500};

struct Message {
  enum Op : int32_t { started = 1, collected = 2 };
  int32_t op = 0;
  int32_t group = 0;  // the process group, whose number is its leader's
};
}  // namespace GroupGuard
