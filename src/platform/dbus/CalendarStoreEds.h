#pragma once
// The desktop calendar over the session bus (Evolution Data Server); see CalendarStoreEds.cpp.
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QStringList>

#include "platform/dbus/CalendarStore.h"

class EdsCalendar : public CalendarStore {
 public:
  explicit EdsCalendar(QDBusConnection bus);
  ~EdsCalendar() override;
  Access access() override;
  QList<CalendarEvent> events(const QDateTime& from, const QDateTime& to) override;
  void requestAccess(std::function<void(bool)> completion) override;

  // The occurrences inside the window of events given as iCalendar text (each a VEVENT or a
  // whole calendar); `timezoneText` gives the VTIMEZONE of a zone the events name.
  static QList<CalendarEvent> eventsOf(const QStringList& components, const QString& calendarTitle,
                                       const QDateTime& from, const QDateTime& to,
                                       const std::function<QString(const QString& tzid)>& timezoneText);

 private:
  struct Source {
    QString uid;
    QString title;
  };
  struct Opened {
    QString service;
    QString path;
    QString title;
  };
  QList<Source> readSources();
  void refreshCalendars();
  void closeCalendars();
  QString timezone(const Opened& calendar, const QString& tzid);

  QDBusConnection bus_;
  QList<Opened> calendars_;
  QElapsedTimer sourcesAge_;
};
