#pragma once
// The command line's informational switches, answered before any window or store exists:
// "-h"/"--help" prints how to run Brevane, "--version" its version; both exit with status 0. Any
// other argument that is neither a benchmark switch nor one of Qt's own is refused with status 2.
#include <QString>
#include <QStringList>
#include <optional>

namespace CommandLine {
// The usage text printed by --help.
QString usage();
// The exit status when an argument asked for information only (which has then been printed),
// nothing when the program should start.
std::optional<int> answerWithoutStarting(int argc, char** argv);
// The arguments left once Qt has taken its own (-platform, -display, -style …), without the
// program's name: none may remain. Prints "brevane: unknown option …" and the usage to standard
// error and gives 2 when one does; nothing otherwise.
std::optional<int> refuseLeftovers(const QStringList& leftovers);
// Whether the arguments name a display for Qt to connect to (-display or --display).
bool namesDisplay(int argc, char** argv);
}  // namespace CommandLine
