#include "foundation/SearchBenchmarkState.h"

#include <atomic>

namespace {
std::atomic<bool> gRunning{false};
}

namespace SearchBenchmark {
bool isRunning() { return gRunning.load(); }
void setRunning(bool running) { gRunning.store(running); }
}  // namespace SearchBenchmark
