#pragma once
// What a benchmark report says about the machine it ran on, read from the kernel's files: the
// hardware model, the processor, its cores and memory, the system's version, and how much memory
// this process holds.
#include <QString>
#include <cstdint>
#include <optional>

namespace MachineFacts {
// The firmware's product name ("unknown" when the firmware does not say).
QString model();
// The processor's name as the kernel reports it ("" when it does not).
QString chip();
// Processors online; 0 when unknown.
int64_t cores();
// Physical memory in whole gibibytes, rounded down; 0 when unknown.
int64_t memoryGB();
// The distribution's name and version, then the kernel release in brackets.
QString system();
// Bytes of this process resident in memory; nothing when they cannot be read.
std::optional<int64_t> residentBytes();
}  // namespace MachineFacts
