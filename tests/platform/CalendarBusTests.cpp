// The desktop calendar over a private session bus, against a small stand-in for the calendar
// server: its source registry lists calendars (one switched off, one a task list), its factory
// opens them, and each answers iCalendar text for the time window it is asked about.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QThread>

#include "platform/dbus/CalendarStoreEds.h"
#include "support/PrivateBus.h"

namespace {
using Interfaces = QMap<QString, QVariantMap>;
using Objects = QMap<QDBusObjectPath, Interfaces>;

// The second group's name tells what kind of source it is, which is how a task list differs from a
// calendar; Enabled is the switch.
QString source(const QString& name, const QString& group, bool enabled) {
  return QStringLiteral("[Data Source]\nDisplayName=") + name + QStringLiteral("\nEnabled=") +
         (enabled ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral("\nParent=local-stub\n\n[") + group +
         QStringLiteral("]\nBackendName=local\n");
}

// Every object of the stand-in server; it answers on its own thread, as a separate process would.
class FakeServer : public QDBusVirtualObject {
 public:
  // One entry for each GetObjectList call: the object path, a space, then the query. It is filled
  // on the server's thread before the reply goes out, so a test reads it only after its call has
  // returned.
  QStringList queries;
  QString introspect(const QString&) const override { return {}; }
  // Chooses by member name alone, ignoring path and interface, so one object can serve every
  // registered path. It returns true even for unknown members, as it has already sent the error
  // itself.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    const QString member = message.member();
    QDBusMessage reply;
    if (member == u"GetManagedObjects") {
      Objects objects;
      const auto add = [&](const char* path, const QString& uid, const QString& data) {
        objects[QDBusObjectPath(QString::fromLatin1(path))][QStringLiteral("org.gnome.evolution.dataserver.Source")] =
            QVariantMap{{QStringLiteral("UID"), uid}, {QStringLiteral("Data"), data}};
      };
      add("/org/gnome/evolution/dataserver/SourceManager/Source_1", "work", source("Work", "Calendar", true));
      // Right kind but switched off; the next one is switched on but the wrong kind. Only "work"
      // passes both conditions.
      add("/org/gnome/evolution/dataserver/SourceManager/Source_2", "old", source("Old", "Calendar", false));
      add("/org/gnome/evolution/dataserver/SourceManager/Source_3", "tasks", source("Tasks", "Task List", true));
      reply = message.createReply(QVariant::fromValue(objects));
    } else if (member == u"OpenCalendar") {
      const QString uid = message.arguments().value(0).toString();
      // The answer is an object path and the bus name to find it on: "work" gives a path ending in
      // Calendar/work, on this connection's unique name.
      reply = message.createReply(QVariantList{QStringLiteral("/org/gnome/evolution/dataserver/Calendar/") + uid,
                                               connection.baseService()});
    } else if (member == u"GetObjectList") {
      queries << message.path() + u' ' + message.arguments().value(0).toString();
      // The event runs from 30 to 60 minutes from now, whatever window was asked for, so the
      // test's two-hour window holds it.
      const QDateTime soon = QDateTime::currentDateTimeUtc().addSecs(1800);
      const QString start = soon.toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
      const QString end = soon.addSecs(1800).toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
      // Wrapped in one QVariant so the list travels as a single string array argument.
      reply = message.createReply(QVariant(QStringList{
          QStringLiteral("BEGIN:VEVENT\r\nUID:1\r\nDTSTAMP:20260101T000000Z\r\nSUMMARY:Planning\r\nDESCRIPTION:Join "
                         "https://meet.google.com/abc-defg-hij\r\nDTSTART:") +
          start + QStringLiteral("\r\nDTEND:") + end + QStringLiteral("\r\nEND:VEVENT\r\n")}));
    } else if (member == u"Open" || member == u"Close") {
      reply = message.createReply();
    } else {
      reply = message.createErrorReply(QDBusError::UnknownMethod, member);
    }
    connection.send(reply);
    return true;
  }
};

// Each test gets its own bus and server thread, but the names are taken only when it calls
// serve(), which leaves a bus without a calendar service to test against.
class CalendarBus : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PrivateBus::available()) GTEST_SKIP() << "dbus-daemon is needed";
    // Both nested map types must be registered before a reply carrying them can be marshalled.
    qDBusRegisterMetaType<Interfaces>();
    qDBusRegisterMetaType<Objects>();
    bus = std::make_unique<PrivateBus>();
    ASSERT_FALSE(bus->address().isEmpty());
    serverThread.start();
    server = new FakeServer;
    server->moveToThread(&serverThread);
  }
  // Runs after a skipped SetUp too, when the thread never started and the pointers are null. The
  // connections go first, and the server is deleted only once its thread has finished, so no
  // message can be in its hands.
  void TearDown() override {
    QDBusConnection::disconnectFromBus(QStringLiteral("calendar-server"));
    QDBusConnection::disconnectFromBus(QStringLiteral("calendar-client"));
    serverThread.quit();
    serverThread.wait();
    delete server;
    bus.reset();
  }

  // Puts the stand-in on the bus under the server's names.
  void serve() {
    QDBusConnection connection = QDBusConnection::connectToBus(bus->address(), QStringLiteral("calendar-server"));
    ASSERT_TRUE(connection.isConnected());
    ASSERT_TRUE(connection.registerService(QStringLiteral("org.gnome.evolution.dataserver.Sources5")));
    ASSERT_TRUE(connection.registerService(QStringLiteral("org.gnome.evolution.dataserver.Calendar8")));
    // SubPath sends calls on child paths to the same object, which is how the path for "work" is
    // reached without registering it.
    for (const char* path : {"/org/gnome/evolution/dataserver/SourceManager", "/org/gnome/evolution/dataserver/CalendarFactory",
                             "/org/gnome/evolution/dataserver/Calendar"})
      ASSERT_TRUE(connection.registerVirtualObject(QString::fromLatin1(path), server, QDBusConnection::SubPath));
  }

  std::unique_ptr<PrivateBus> bus;
  QThread serverThread;
  FakeServer* server = nullptr;
};

TEST_F(CalendarBus, NoCalendarServiceMeansNoAccess) {
  EdsCalendar calendar(QDBusConnection::connectToBus(bus->address(), QStringLiteral("calendar-client")));
  EXPECT_EQ(calendar.access(), CalendarStore::Access::noService);
  EXPECT_TRUE(calendar.events(QDateTime::currentDateTime(), QDateTime::currentDateTime().addSecs(3600)).isEmpty());
}

TEST_F(CalendarBus, EnabledCalendarsAreAskedForTheWindow) {
  serve();
  EdsCalendar calendar(QDBusConnection::connectToBus(bus->address(), QStringLiteral("calendar-client")));
  EXPECT_EQ(calendar.access(), CalendarStore::Access::fullAccess);
  // A fixed UTC time makes the second read's query text predictable, which the current time would
  // not.
  const QDateTime from = QDateTime::fromString(QStringLiteral("2026-01-05T09:00:00Z"), Qt::ISODate);
  const QList<CalendarEvent> events = calendar.events(QDateTime::currentDateTime(), QDateTime::currentDateTime().addSecs(7200));
  ASSERT_EQ(events.size(), 1);
  EXPECT_EQ(events[0].title, "Planning");
  EXPECT_EQ(events[0].calendar, "Work");
  EXPECT_TRUE(events[0].notes.contains(QStringLiteral("meet.google.com")));
  calendar.events(from, from.addSecs(3600));
  ASSERT_EQ(server->queries.size(), 2);  // only the enabled calendar, once a read
  // The window of 3600 seconds from 09:00 becomes 09:00 to 10:00, written in UTC.
  EXPECT_EQ(server->queries[1].toStdString(),
            "/org/gnome/evolution/dataserver/Calendar/work (occur-in-time-range? (make-time \"20260105T090000Z\") "
            "(make-time \"20260105T100000Z\"))");
}
}  // namespace
