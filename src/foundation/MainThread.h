#pragma once
// The GUI thread is the program's main thread; these queue work onto it.
#include <functional>

namespace MainThread {
bool isCurrent();
// Queues the function behind the work already waiting on the main thread.
void async(std::function<void()> fn);
// Runs the function on the main thread and waits; runs inline when already there.
void sync(const std::function<void()>& fn);
// Queues after a delay (milliseconds).
void after(int milliseconds, std::function<void()> fn);
// Keeps the main event loop turning for the given time (the "run the run loop" pause).
void pump(int milliseconds);
}  // namespace MainThread

inline void runOnMain(std::function<void()> fn) { MainThread::async(std::move(fn)); }
