/*
 * Supplies a calendar store with nothing behind it: no events, and an access request is refused
 * before the call returns.
 */
#include "platform/CalendarStore.h"

namespace {
class DesktopCalendar : public CalendarStore {
 public:
  Access access() override { return Access::noService; }
  QList<CalendarEvent> events(const QDateTime&, const QDateTime&) override { return {}; }
  void requestAccess(std::function<void(bool)> completion) override { completion(false); }
};
}  // namespace

std::unique_ptr<CalendarStore> CalendarStore::makeDesktop() { return std::make_unique<DesktopCalendar>(); }
