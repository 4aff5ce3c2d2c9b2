#pragma once
// The developer modes of the executable, chosen by a switch anywhere on the command line before
// the application starts. Each runs once and gives the process's exit status.
#include <optional>

namespace BenchmarkModes {
// The exit status when a mode's switch was given (the mode has then run), nothing otherwise.
std::optional<int> runIfAsked(int argc, char** argv);
}  // namespace BenchmarkModes
