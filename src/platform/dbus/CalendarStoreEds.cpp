// The desktop's calendar: Evolution Data Server over the session bus. Its source registry lists
// the calendars (local ones, CalDAV, the online accounts); the calendar factory opens each and
// answers the events of a time window as iCalendar text, which libical reads and whose repeating
// events it unfolds into their occurrences.
#include <libical/ical.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QTimeZone>
#include <mutex>

#include "foundation/BrevaneLog.h"
#include "foundation/MainThread.h"
#include "platform/dbus/CalendarStore.h"
#include "platform/dbus/CalendarStoreEds.h"

namespace {
const QString kNamePrefix = QStringLiteral("org.gnome.evolution.dataserver.");
const QString kSourceManagerPath = QStringLiteral("/org/gnome/evolution/dataserver/SourceManager");
const QString kSourceInterface = QStringLiteral("org.gnome.evolution.dataserver.Source");
const QString kFactoryPath = QStringLiteral("/org/gnome/evolution/dataserver/CalendarFactory");
const QString kFactoryInterface = QStringLiteral("org.gnome.evolution.dataserver.CalendarFactory");
const QString kCalendarInterface = QStringLiteral("org.gnome.evolution.dataserver.Calendar");
constexpr int kCallMilliseconds = 3000;
constexpr qint64 kSourcesSeconds = 60;  // how long the list of calendars is kept before it is read again

// The service of a kind ("Sources", "Calendar") with the highest interface version on the bus,
// running or startable: each release of the server moves the number on.
QString serviceName(QDBusConnection& bus, const QString& kind) {
  QDBusConnectionInterface* daemon = bus.interface();
  if (!daemon) return {};
  QStringList names = daemon->registeredServiceNames().value();
  names << daemon->activatableServiceNames().value();
  // The lazy first group leaves all trailing digits to the second: "Calendar10" splits into
  // "Calendar" and 10, where a greedy group would take "Calendar1" and leave 0.
  static const QRegularExpression versioned(QStringLiteral("^org\\.gnome\\.evolution\\.dataserver\\.(\\w+?)(\\d+)$"));
  QString best;
  int bestVersion = -1;
  for (const QString& name : names) {
    const QRegularExpressionMatch m = versioned.match(name);
    if (!m.hasMatch() || m.captured(1) != kind) continue;
    // Versions are compared as numbers, so 10 beats 8, which a text comparison would get wrong.
    // Starting from -1 lets even a version 0 be chosen.
    if (const int version = m.captured(2).toInt(); version > bestVersion) {
      best = name;
      bestVersion = version;
    }
  }
  // Empty when no name fits; the callers take that as the service not being installed.
  return best;
}

// The groups and keys of a source's key-file text.
QHash<QString, QHash<QString, QString>> keyFile(const QString& text) {
  QHash<QString, QHash<QString, QString>> groups;
  QString group;
  for (const QString& raw : text.split(u'\n')) {
    const QString line = raw.trimmed();
    if (line.isEmpty() || line.startsWith(u'#')) continue;
    if (line.startsWith(u'[') && line.endsWith(u']')) {
      group = line.mid(1, line.size() - 2);
      // Creates the group even if no key follows, because readSources() recognises a calendar by
      // the mere presence of its "Calendar" group.
      groups[group];
      continue;
    }
    const qsizetype equals = line.indexOf(u'=');
    // Splits at the first equals sign, so a value may contain more of them: "a=b=c" gives key "a"
    // and value "b=c". Lines without a sign, or with nothing before it, are dropped.
    if (equals > 0) groups[group][line.left(equals).trimmed()] = line.mid(equals + 1).trimmed();
  }
  return groups;
}

QDateTime fromSeconds(time_t seconds) { return QDateTime::fromSecsSinceEpoch(qint64(seconds), Qt::UTC); }

// The form the server's make-time expects, always in UTC: 14:30 in a zone two hours ahead ends in
// "T123000Z".
QString icalTimeText(const QDateTime& when) {
  return when.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
}

QString textOf(const char* value) { return value ? QString::fromUtf8(value) : QString(); }

// The zone a time property names, from the calendar's own zones or libical's.
const icaltimezone* zoneOf(icalcomponent* calendar, icalproperty* property) {
  // A zone definition carried in the calendar wins over libical's built-in ones, which are tried
  // first by libical's own identifier and then by plain location name such as "Europe/Berlin". The
  // result is null when none of them knows the zone, so the caller needs a fallback.
  icalparameter* parameter = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER);
  if (!parameter) return icaltimezone_get_utc_timezone();  // a time with "Z", or one without a zone read as such
  const char* tzid = icalparameter_get_tzid(parameter);
  if (!tzid) return nullptr;
  if (icaltimezone* own = icalcomponent_get_timezone(calendar, tzid)) return own;
  if (icaltimezone* known = icaltimezone_get_builtin_timezone_from_tzid(tzid)) return known;
  return icaltimezone_get_builtin_timezone(tzid);
}

// What collectOccurrence() needs, passed through libical's untyped data pointer. Both pointers are
// borrowed and must stay valid for the whole icalcomponent_foreach_recurrence() call.
struct Occurrences {
  const CalendarEvent* pattern;
  bool floating;
  QSet<qint64> replaced;  // starts of occurrences that a detached instance stands in for
  QList<CalendarEvent>* out;
};

// libical calls this for each occurrence in the window. The times come from the span and
// everything else is copied from the pattern, so the occurrences of a series share title, place
// and notes.
void collectOccurrence(icalcomponent*, struct icaltime_span* span, void* data) {
  auto* o = static_cast<Occurrences*>(data);
  // Compared in whole seconds since the epoch, the same measure in which eventsOf() stores the
  // replaced starts.
  if (o->replaced.contains(qint64(span->start))) return;
  CalendarEvent e = *o->pattern;
  e.start = fromSeconds(span->start);
  e.end = fromSeconds(span->end);
  // libical counts such a time as if it were UTC, so 09:00 arrives as 09:00 UTC. Building it again
  // from its date and time alone gives 09:00 in the local zone, without shifting the hour.
  if (o->floating) {
    // A time without a zone is the wall-clock time wherever the user is.
    e.start = QDateTime(e.start.date(), e.start.time());
    e.end = QDateTime(e.end.date(), e.end.time());
  }
  *o->out << e;
}
}  // namespace

// ---------------------------------------------------------------------------------------------

EdsCalendar::EdsCalendar(QDBusConnection bus) : bus_(std::move(bus)) {}
EdsCalendar::~EdsCalendar() { closeCalendars(); }

CalendarStore::Access EdsCalendar::access() {
  if (!bus_.isConnected()) return Access::noService;
  // Both services are needed: one lists the calendars, the other opens them. Names that are only
  // startable count too, so this can be fullAccess before either is running.
  return serviceName(bus_, QStringLiteral("Sources")).isEmpty() || serviceName(bus_, QStringLiteral("Calendar")).isEmpty()
             ? Access::noService
             : Access::fullAccess;
}

void EdsCalendar::requestAccess(std::function<void(bool)> completion) {
  // Nothing to grant here: the request starts the calendar service when it is installed.
  if (bus_.isConnected() && bus_.interface()) {
    for (const QString& kind : {QStringLiteral("Sources"), QStringLiteral("Calendar")}) {
      const QString name = serviceName(bus_, kind);
      if (!name.isEmpty()) bus_.interface()->startService(name);
    }
  }
  // Asked after the start attempts, but by access()'s own rule: it tells that both services can be
  // found, not that they started.
  const bool granted = access() == Access::fullAccess;
  MainThread::async([completion = std::move(completion), granted] { completion(granted); });
}

QList<EdsCalendar::Source> EdsCalendar::readSources() {
  const QString service = serviceName(bus_, QStringLiteral("Sources"));
  if (service.isEmpty()) return {};
  QDBusMessage call = QDBusMessage::createMethodCall(service, kSourceManagerPath,
                                                     QStringLiteral("org.freedesktop.DBus.ObjectManager"),
                                                     QStringLiteral("GetManagedObjects"));
  const QDBusMessage reply = bus_.call(call, QDBus::Block, kCallMilliseconds);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    BrevaneLog::trace(QStringLiteral("calendar: the source registry did not answer: ") + reply.errorMessage());
    return {};
  }
  QList<Source> sources;
  // The reply is a map from object path to a map from interface name to properties, hence the two
  // nested loops. The argument has to be const: that selects QDBusArgument's reading overloads,
  // while the non-const ones of the same name write.
  const QDBusArgument objects = reply.arguments().first().value<QDBusArgument>();
  objects.beginMap();
  while (!objects.atEnd()) {
    objects.beginMapEntry();
    QDBusObjectPath path;
    objects >> path;
    objects.beginMap();
    while (!objects.atEnd()) {
      objects.beginMapEntry();
      QString interface;
      QVariantMap properties;
      objects >> interface >> properties;
      // Closed before any of the checks below can skip the entry; otherwise the read position
      // would be left inside it and the rest of the reply would be misread.
      objects.endMapEntry();
      if (interface != kSourceInterface) continue;
      const auto groups = keyFile(properties.value(QStringLiteral("Data")).toString());
      const auto data = groups.value(QStringLiteral("Data Source"));
      // Calendars only (not task or memo lists), and not those the user switched off.
      if (!groups.contains(QStringLiteral("Calendar"))) continue;
      // A source without the key counts as enabled; only an explicit "false", in any letter case,
      // excludes it.
      if (data.value(QStringLiteral("Enabled"), QStringLiteral("true")).compare(u"false", Qt::CaseInsensitive) == 0)
        continue;
      sources << Source{properties.value(QStringLiteral("UID")).toString(), data.value(QStringLiteral("DisplayName"))};
    }
    objects.endMap();
    objects.endMapEntry();
  }
  objects.endMap();
  return sources;
}

void EdsCalendar::refreshCalendars() {
  // The timer is invalid until its first start, so the first call always reads. After that the
  // opened calendars are reused for 60 * 1000 = 60000 ms.
  if (sourcesAge_.isValid() && sourcesAge_.elapsed() < kSourcesSeconds * 1000) return;
  closeCalendars();
  // Started before anything can fail, so an empty or failed read also stands until the time is up,
  // and a silent service does not block every call to events().
  sourcesAge_.start();
  const QString factory = serviceName(bus_, QStringLiteral("Calendar"));
  if (factory.isEmpty()) return;
  for (const Source& source : readSources()) {
    if (source.uid.isEmpty()) continue;
    QDBusMessage open = QDBusMessage::createMethodCall(factory, kFactoryPath, kFactoryInterface, QStringLiteral("OpenCalendar"));
    open << source.uid;
    const QDBusMessage opened = bus_.call(open, QDBus::Block, kCallMilliseconds);
    if (opened.type() != QDBusMessage::ReplyMessage || opened.arguments().size() < 2) {
      BrevaneLog::trace(QStringLiteral("calendar: a calendar could not be opened: ") + opened.errorMessage());
      continue;
    }
    // OpenCalendar answers the object path first and the bus name second, while Opened holds the
    // service first; hence the crossed indexes.
    Opened calendar{opened.arguments().at(1).toString(), opened.arguments().at(0).toString(), source.title};
    QDBusMessage start = QDBusMessage::createMethodCall(calendar.service, calendar.path, kCalendarInterface, QStringLiteral("Open"));
    // Waits for the answer or the timeout, so that events() does not query the calendar before the
    // server has dealt with the opening.
    bus_.call(start, QDBus::Block, kCallMilliseconds);
    calendars_ << calendar;
  }
}

// Tells the server that each opened calendar is no longer used, without waiting for replies, so
// neither a refresh nor the destructor is held up.
void EdsCalendar::closeCalendars() {
  for (const Opened& calendar : std::as_const(calendars_)) {
    bus_.call(QDBusMessage::createMethodCall(calendar.service, calendar.path, kCalendarInterface, QStringLiteral("Close")),
              QDBus::NoBlock);
  }
  calendars_.clear();
}

QString EdsCalendar::timezone(const Opened& calendar, const QString& tzid) {
  QDBusMessage call = QDBusMessage::createMethodCall(calendar.service, calendar.path, kCalendarInterface,
                                                     QStringLiteral("GetTimezone"));
  call << tzid;
  const QDBusMessage reply = bus_.call(call, QDBus::Block, kCallMilliseconds);
  // An empty text stands for failure; eventsOf() then adds no definition for the zone and
  // libical's own zones have to serve.
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
  return reply.arguments().first().toString();
}

QList<CalendarEvent> EdsCalendar::events(const QDateTime& from, const QDateTime& to) {
  if (access() != Access::fullAccess) return {};
  refreshCalendars();
  // The server only picks out events that touch the window; a repeating one comes back as a single
  // component with its rule, which eventsOf() unfolds over the same window.
  const QString query = QStringLiteral("(occur-in-time-range? (make-time \"%1\") (make-time \"%2\"))")
                            .arg(icalTimeText(from), icalTimeText(to));
  QList<CalendarEvent> events;
  for (const Opened& calendar : std::as_const(calendars_)) {
    QDBusMessage call = QDBusMessage::createMethodCall(calendar.service, calendar.path, kCalendarInterface,
                                                       QStringLiteral("GetObjectList"));
    call << query;
    const QDBusMessage reply = bus_.call(call, QDBus::Block, kCallMilliseconds);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
      BrevaneLog::trace(QStringLiteral("calendar: events could not be read: ") + reply.errorMessage());
      // One calendar that fails is left out, and the others still deliver their events.
      continue;
    }
    events << eventsOf(reply.arguments().first().toStringList(), calendar.title, from, to,
                       [&](const QString& tzid) { return timezone(calendar, tzid); });
  }
  return events;
}

// Works on text alone and gets zones through the callback, so it needs no bus. It parses
// everything first, then collects the replaced occurrences, and only then unfolds: a detached
// instance may be listed after its series, or in another component.
QList<CalendarEvent> EdsCalendar::eventsOf(const QStringList& components, const QString& calendarTitle,
                                           const QDateTime& from, const QDateTime& to,
                                           const std::function<QString(const QString&)>& timezoneText) {
  // From DTSTART;TZID="Europe/Berlin":... this captures Europe/Berlin, with or without the quotes.
  static const QRegularExpression tzidParameter(QStringLiteral(";TZID=\"?([^\";:]+)\"?[;:]"));
  // The zones the events name, asked for once each, are put beside them so libical can read
  // their times in the right zone.
  QHash<QString, QString> zones;
  QList<icalcomponent*> parsed;
  for (const QString& text : components) {
    auto it = tzidParameter.globalMatch(text);
    while (it.hasNext()) {
      const QString tzid = it.next().captured(1);
      // A failed lookup is stored as well, as an empty text, so that zone is not asked for again
      // with each event.
      if (!zones.contains(tzid)) zones.insert(tzid, timezoneText ? timezoneText(tzid) : QString());
    }
  }
  QString zoneBlock;
  for (const QString& zone : std::as_const(zones))
    if (zone.contains(QStringLiteral("BEGIN:VTIMEZONE"))) zoneBlock += zone.trimmed() + QStringLiteral("\r\n");

  for (const QString& text : components) {
    // A whole calendar is parsed as it is. A bare event gets a calendar around it that also holds
    // the zone definitions, since libical looks for a zone in the enclosing component.
    const QString wrapped = text.contains(QStringLiteral("BEGIN:VCALENDAR"))
                                ? text
                                : QStringLiteral("BEGIN:VCALENDAR\r\nVERSION:2.0\r\n") + zoneBlock + text.trimmed() +
                                      QStringLiteral("\r\nEND:VCALENDAR\r\n");
    // Text that cannot be parsed is dropped. The others are owned by this list until the last loop
    // frees them.
    if (icalcomponent* calendar = icalcomponent_new_from_string(wrapped.toUtf8().constData())) parsed << calendar;
  }

  // Occurrences that a detached instance replaces, by event identifier.
  QHash<QString, QSet<qint64>> replaced;
  for (icalcomponent* calendar : std::as_const(parsed)) {
    for (icalcomponent* e = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT); e;
         e = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT)) {
      icalproperty* property = icalcomponent_get_first_property(e, ICAL_RECURRENCEID_PROPERTY);
      if (!property) continue;
      const icaltimetype rid = icalproperty_get_recurrenceid(property);
      if (icaltime_is_null_time(rid)) continue;
      const icaltimezone* zone = zoneOf(calendar, property);
      // Stored as the moment the series would have used: an original time of 10:00 in a zone one
      // hour ahead becomes 09:00 UTC in seconds, which equals the span start libical reports for
      // that occurrence.
      replaced[textOf(icalcomponent_get_uid(e))].insert(
          qint64(icaltime_as_timet_with_zone(rid, zone ? zone : icaltimezone_get_utc_timezone())));
    }
  }

  QList<CalendarEvent> events;
  const icaltimetype start = icaltime_from_timet_with_zone(time_t(from.toSecsSinceEpoch()), 0, icaltimezone_get_utc_timezone());
  const icaltimetype end = icaltime_from_timet_with_zone(time_t(to.toSecsSinceEpoch()), 0, icaltimezone_get_utc_timezone());
  for (icalcomponent* calendar : std::as_const(parsed)) {
    for (icalcomponent* e = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT); e;
         e = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT)) {
      const icaltimetype dtstart = icalcomponent_get_dtstart(e);
      // Without a start there is nothing to place in the window.
      if (icaltime_is_null_time(dtstart)) continue;
      CalendarEvent pattern;
      pattern.title = textOf(icalcomponent_get_summary(e));
      pattern.location = textOf(icalcomponent_get_location(e));
      pattern.notes = textOf(icalcomponent_get_description(e));
      if (icalproperty* url = icalcomponent_get_first_property(e, ICAL_URL_PROPERTY)) {
        const QString address = textOf(icalproperty_get_url(url));
        if (!address.isEmpty()) pattern.url = address;
      }
      pattern.allDay = icaltime_is_date(dtstart);
      pattern.calendar = calendarTitle;
      // Floating means a clock time with neither UTC nor a zone. All-day events have no zone
      // either but are kept out, so their dates stay at midnight UTC and are not rebuilt as local
      // times.
      Occurrences o{&pattern, !icaltime_is_utc(dtstart) && !icaltime_get_timezone(dtstart) && !pattern.allDay, {}, &events};
      // A detached instance stands alone; the series it came from skips its original time.
      if (icaltime_is_null_time(icalcomponent_get_recurrenceid(e)))
        o.replaced = replaced.value(textOf(icalcomponent_get_uid(e)));
      // Applies the repeat rules and exceptions, and reports an event that does not repeat once if
      // it falls in the window. The callback runs within this call, so pointing at the locals is
      // fine.
      icalcomponent_foreach_recurrence(e, start, end, collectOccurrence, &o);
    }
    // Only now, as every text taken from the component has been copied into a QString.
    icalcomponent_free(calendar);
  }
  return events;
}

std::unique_ptr<CalendarStore> CalendarStore::makeDesktop() {
  return std::make_unique<EdsCalendar>(QDBusConnection::sessionBus());
}
