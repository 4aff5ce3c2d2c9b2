#pragma once
// A concurrent loop over the shared thread pool: runs body(0) ... body(count - 1), as many at
// once as there are free pool threads, and returns when every one has finished. The calling
// thread takes its share, so the loop completes even when the pool is busy.
#include <cstddef>
#include <functional>

namespace ConcurrentLoop {
void run(size_t count, const std::function<void(size_t)>& body);
}
