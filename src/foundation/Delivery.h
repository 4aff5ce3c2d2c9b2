#pragma once
// Where a caller wants its callbacks run. Work that streams results back (an assistant's answer,
// a fetched list) takes one of these and queues every callback through it, each as its own item,
// so a serial target sees them in order.
#include <functional>

class SerialQueue;

using DeliveryQueue = std::function<void(std::function<void()>)>;

namespace DeliveryQueues {
// The main thread, behind the work already waiting there.
DeliveryQueue main();
// A serial queue of the caller's; the queue must outlive every callback queued on it.
DeliveryQueue serial(SerialQueue& queue);
// Any thread of the shared pool (no order between items).
DeliveryQueue global();
}  // namespace DeliveryQueues
