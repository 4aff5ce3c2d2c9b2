#pragma once
// Whether the search benchmark is running. The sources' `installForBenchmark` hooks replace their
// contents only while it is, so nothing else can swap a live catalogue or index.
namespace SearchBenchmark {
bool isRunning();
void setRunning(bool running);
}  // namespace SearchBenchmark
