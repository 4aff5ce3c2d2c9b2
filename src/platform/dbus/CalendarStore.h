#pragma once
// The user's calendar as the meetings read it: whether events may be read, and the events of a
// time window over every calendar. On this desktop the calendar lives in Evolution Data Server
// (the store behind GNOME Calendar, Evolution and the online accounts), reached over the session
// bus. Under the control channel a simulated calendar takes its place; tests script its events.
#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

struct CalendarEvent {
  QString title;
  QDateTime start;
  QDateTime end;
  bool allDay = false;
  QString location;
  QString notes;
  std::optional<QString> url;  // the event's own address
  QString calendar;            // the title of its calendar
};

class CalendarStore {
 public:
  enum class Access { notDetermined, restricted, denied, fullAccess, writeOnly, noService };

  virtual ~CalendarStore() = default;
  virtual Access access() = 0;
  // The events that occur in the window, each occurrence of a repeating event on its own, in the
  // store's order. Blocking.
  virtual QList<CalendarEvent> events(const QDateTime& from, const QDateTime& to) = 0;
  // Asks for access; the completion runs once on the main thread with whether it is granted.
  virtual void requestAccess(std::function<void(bool)> completion) = 0;

  // The simulated calendar under the control channel, the desktop's calendar otherwise.
  static CalendarStore& shared();
  static std::unique_ptr<CalendarStore> makeDesktop();
  // Puts another store in place of the shared one (nullptr: back to the usual one).
  static void setSharedForTesting(CalendarStore* store);
};

// The calendar the control channel scripts: an access state and a list of events.
class SimulatedCalendar : public CalendarStore {
 public:
  Access access() override { return access_; }
  QList<CalendarEvent> events(const QDateTime& from, const QDateTime& to) override;
  void requestAccess(std::function<void(bool)> completion) override;

  void setAccessForTesting(Access access) { access_ = access; }
  void addEventForTesting(const CalendarEvent& event) { events_ << event; }
  void clearForTesting() { events_.clear(); }
  // The last access request, recorded instead of asked.
  const QString& lastRequest() const { return lastRequest_; }

 private:
  Access access_ = Access::notDetermined;
  QList<CalendarEvent> events_;
  QString lastRequest_;
};
