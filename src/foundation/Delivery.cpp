/*
 * Wraps the main thread, a caller's queue or the shared pool in one callable type; the serial
 * wrapper keeps only a reference to its queue.
 */
#include "foundation/Delivery.h"

#include "foundation/MainThread.h"
#include "foundation/SerialQueue.h"

namespace DeliveryQueues {
DeliveryQueue main() {
  return [](std::function<void()> work) { MainThread::async(std::move(work)); };
}

DeliveryQueue serial(SerialQueue& queue) {
  return [&queue](std::function<void()> work) { queue.async(std::move(work)); };
}

DeliveryQueue global() {
  return [](std::function<void()> work) { GlobalQueue::async(std::move(work)); };
}
}  // namespace DeliveryQueues
