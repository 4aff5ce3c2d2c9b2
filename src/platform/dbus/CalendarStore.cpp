/*
 * Chooses the one calendar store the program shares and implements the scripted store. A
 * replacement set for testing wins over the store that shared() creates on its first call and
 * keeps.
 */
#include "platform/dbus/CalendarStore.h"

#include <memory>

#include "foundation/MainThread.h"
#include "foundation/Testing.h"

namespace {
CalendarStore* gReplacement = nullptr;
}

CalendarStore& CalendarStore::shared() {
  if (gReplacement) return *gReplacement;
  // Never deleted, so references handed out stay valid until the process ends.
  static CalendarStore* store = Testing::controlEnabled() ? new SimulatedCalendar : makeDesktop().release();
  return *store;
}

void CalendarStore::setSharedForTesting(CalendarStore* store) { gReplacement = store; }

QList<CalendarEvent> SimulatedCalendar::events(const QDateTime& from, const QDateTime& to) {
  if (access_ != Access::fullAccess) return {};
  // An event without an end counts as a moment at its start; one that starts exactly at the
  // window's end is left out.
  QList<CalendarEvent> found;
  // Like a real store: an event belongs to the window when it overlaps it.
  for (const CalendarEvent& e : events_)
    if (e.start < to && (e.end.isValid() ? e.end : e.start) >= from) found << e;
  return found;
}

void SimulatedCalendar::requestAccess(std::function<void(bool)> completion) {
  lastRequest_ = QStringLiteral("would ask for calendar access");
  const bool granted = access_ == Access::fullAccess;
  MainThread::async([completion = std::move(completion), granted] { completion(granted); });
}
