#pragma once
// The command line's informational switches, answered before any window or store exists:
// "-h"/"--help" prints how to run Brevane, "--version" its version; both exit with status 0.
#include <QString>
#include <optional>

namespace CommandLine {
// The usage text printed by --help.
QString usage();
// The exit status when an argument asked for information only (which has then been printed),
// nothing when the program should start.
std::optional<int> answerWithoutStarting(int argc, char** argv);
}  // namespace CommandLine
