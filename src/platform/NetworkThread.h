#pragma once
// The thread the program's web requests run on: one event loop that owns one network access
// manager, so that requests go on and their replies arrive whatever the main thread is doing (a
// control command may hold the main thread while it waits for an answer from the service).
#include <functional>

class QNetworkAccessManager;

namespace NetworkThread {
// Queues the work on the network thread, which is started at first use and ends when the
// application quits. The manager it is given lives on that thread and must be used only there.
void post(std::function<void(QNetworkAccessManager&)> work);
bool isCurrent();
}  // namespace NetworkThread
