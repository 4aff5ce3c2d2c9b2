/*
 * Answers queries that overlap a trigger word with meeting rows and carries out the chosen one.
 * results checks the query and the calendar access, then makes a row of each Meeting that upcoming
 * finds; upcoming searches an event's text with meetingLink. A found address travels in the row's
 * payload, and activate has LinkOpening make a plan of it before anything is opened. What would be
 * opened under the control channel, or was asked of a simulated calendar, lands in one shared slot
 * that takeRecordedForTesting empties.
 */
#include "answers/Meetings.h"

#include <QRegularExpression>
#include <QStringList>

#include "answers/LinkOpening.h"
#include "foundation/DateStyles.h"
#include "foundation/Testing.h"
#include "platform/dbus/CalendarStore.h"

namespace {
// The search window opens 15 minutes before now, so meetings that have just begun can still be
// listed.
constexpr double kLookBackSeconds = 900;
constexpr double kRowHours = 12;
constexpr int kRowMeetings = 5;
const QString kSeparator = QStringLiteral("  \u00b7  ");

const QStringList& triggers() {
  static const QStringList words = {"meeting", "join", "calendar", "next meeting", "call"};
  return words;
}

// The public host under which each service's meeting or invitation addresses live.
const QStringList& serviceHosts() {
  static const QStringList hosts = {
      "zoom.us",            // Zoom
      "meet.google.com",    // Google Meet
      "teams.microsoft.com",  // Microsoft Teams, work and school
      "teams.live.com",     // Microsoft Teams, personal
      "webex.com",          // Webex
      "whereby.com",        // Whereby
      "around.co",          // Around
      "gather.town",        // Gather
      "chime.aws",          // Amazon Chime
      "bluejeans.com",      // BlueJeans
      "goto.com",           // GoTo
      "gotomeeting.com",    // GoTo Meeting
      "riverside.fm",       // Riverside
      "meet.jit.si",        // Jitsi Meet
      "discord.gg",         // Discord invitations
      "slack.com",          // Slack
  };
  return hosts;
}

std::optional<QString>& recorded() {
  static std::optional<QString> value;
  return value;
}

bool isServiceHost(const QString& host) {
  const QString lower = host.toLower();
  // The leading dot keeps the match on a label boundary: "us02web.zoom.us" ends with ".zoom.us"
  // and passes, "myzoom.us" does not.
  for (const QString& service : serviceHosts())
    if (lower == service || lower.endsWith(u'.' + service)) return true;
  return false;
}

// The links a reader sees in free text: addresses with a scheme, and bare host names with an
// optional path ("zoom.us/j/1" reads as "http://zoom.us/j/1"). Closing punctuation after an
// address belongs to the sentence.
QList<QUrl> detectedLinks(const QString& text) {
  static const QRegularExpression link(QStringLiteral(
      "(?:\\b[a-zA-Z][a-zA-Z0-9+.-]*://[^\\s<>\"'`]+)|(?:\\b(?:[a-zA-Z0-9](?:[a-zA-Z0-9-]*[a-zA-Z0-9])?\\.)+[a-zA-Z]{2,}"
      "(?::\\d+)?(?:/[^\\s<>\"'`]*)?)"));
  QList<QUrl> links;
  auto it = link.globalMatch(text);
  while (it.hasNext()) {
    const QRegularExpressionMatch m = it.next();
    // Part of an email address is no link of its own.
    if (m.capturedStart() > 0 && text[m.capturedStart() - 1] == u'@') continue;
    // Trimmed from the end one character at a time: "zoom.us/j/1)." loses the full stop, then the
    // bracket, and gives "zoom.us/j/1".
    QString found = m.captured(0);
    while (!found.isEmpty() && QStringLiteral(".,;:!?)]}>").contains(found.back())) found.chop(1);
    // Without a scheme QUrl would take the host for part of a path, and meetingLink would see an
    // empty host().
    if (!found.contains(QStringLiteral("://"))) found.prepend(QStringLiteral("http://"));
    const QUrl url(found, QUrl::TolerantMode);
    if (url.isValid()) links << url;
  }
  return links;
}

QString startText(const QDateTime& start) { return DateStyles::shortTime(start.toLocalTime().time()); }

SearchResult permissionRow() {
  SearchResult row;
  row.id = QStringLiteral("meeting:permission");
  row.title = QStringLiteral("Join a meeting from your calendar");
  row.subtitle = QStringLiteral("Set up a calendar in GNOME Calendar or Evolution and Brevane lists its meetings here");
  row.kind = ResultKind::hint;
  return row;
}

SearchResult meetingRow(const Meetings::Meeting& m) {
  const QString time = startText(m.start);
  SearchResult row;
  row.id = QStringLiteral("meeting:") + m.title + time;
  row.kind = ResultKind::hint;
  if (m.link) {
    row.title = QStringLiteral("Join ") + m.title;
    row.subtitle = time + kSeparator + m.link->host();
    row.payload = m.link->toString(QUrl::FullyEncoded);
  } else {
    row.title = m.title;
    row.subtitle = time + QStringLiteral("  \u00b7  no meeting link in this event");
  }
  return row;
}

// Prefixes count both ways: "cal" begins "calendar", and "join standup" begins with "join". An
// empty query matches too, since every word starts with it.
bool matches(const QString& query) {
  const QString lower = query.toLower();
  for (const QString& word : triggers())
    if (word.startsWith(lower) || lower.startsWith(word)) return true;
  return false;
}
}  // namespace

namespace Meetings {
QList<SearchResult> results(const QString& query, int limit) {
  if (!matches(query)) return {};
  // upcoming would return an empty list here, which could not be told from a free calendar, so the
  // access is checked first and one row stands in for the list.
  if (CalendarStore::shared().access() != CalendarStore::Access::fullAccess) return {permissionRow()};
  QList<SearchResult> rows;
  for (const Meeting& m : upcoming(kRowHours, kRowMeetings)) {
    if (rows.size() >= limit) break;
    rows << meetingRow(m);
  }
  return rows;
}

QList<Meeting> upcoming(double withinHours, int limit) {
  CalendarStore& store = CalendarStore::shared();
  if (store.access() != CalendarStore::Access::fullAccess) return {};
  const QDateTime now = QDateTime::currentDateTime();
  QList<CalendarEvent> events =
      store.events(now.addMSecs(qint64(-kLookBackSeconds * 1000)), now.addMSecs(qint64(withinHours * 3600 * 1000)));
  // All-day events are removed and the rest sorted before the limit applies, so the earliest timed
  // meetings are kept. Events with the same start keep the store's order.
  events.removeIf([](const CalendarEvent& e) { return e.allDay; });
  std::stable_sort(events.begin(), events.end(),
                   [](const CalendarEvent& a, const CalendarEvent& b) { return a.start < b.start; });
  QList<Meeting> meetings;
  for (const CalendarEvent& e : events) {
    if (meetings.size() >= limit) break;
    Meeting m;
    m.title = e.title.isEmpty() ? QStringLiteral("Untitled") : e.title;
    m.start = e.start;
    m.calendar = e.calendar;
    QStringList texts;
    // The order sets the priority, as meetingLink returns the first match: location, notes, then
    // the event's own address. The line break put between them ends an address, so two fields
    // never run together into one.
    for (const QString& t : {e.location, e.notes, e.url.value_or(QString())})
      if (!t.isEmpty()) texts << t;
    m.link = meetingLink(texts.join(u'\n'));
    // With no known service in the text, the event's own address is used whatever its host; the
    // isValid test drops an empty or malformed one.
    if (!m.link && e.url) {
      const QUrl own(*e.url, QUrl::TolerantMode);
      if (own.isValid()) m.link = own;
    }
    meetings << m;
  }
  return meetings;
}

std::optional<QUrl> meetingLink(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  for (const QUrl& url : detectedLinks(text))
    if (!url.host().isEmpty() && isServiceHost(url.host())) return url;
  return std::nullopt;
}

Activation activate(const SearchResult& row, LinkOpening::Answered answered) {
  if (row.id == u"meeting:permission") {
    // The result of the request is ignored here: the panel stays without a message, and answered
    // is not called.
    requestAccess([](bool) {});
    return {false, std::nullopt};
  }
  // Done with nothing handed to the desktop: the answer is in at once.
  const auto doneAtOnce = [&answered]() -> Activation {
    if (answered) answered(std::nullopt);
    return {};
  };
  if (!row.payload) return doneAtOnce();
  // An event's text comes from whoever sent the invitation: its link goes to the handler of its
  // scheme (a meeting service's own application, a phone), and a program it names is only shown.
  const std::optional<LinkOpening::Plan> plan = LinkOpening::plan(*row.payload);
  if (!plan) return {false, QStringLiteral("This meeting's link is not an address that can be opened.")};
  // Checked after the plan is made, so an address that cannot be opened is refused under the
  // control channel as well.
  if (Testing::controlEnabled()) {
    recorded() = QStringLiteral("would ") + LinkOpening::describe(*plan);
    return doneAtOnce();
  }
  // answered is given away here, so doneAtOnce, which holds it by reference, must not be used from
  // this point on.
  if (const std::optional<QString> failed = LinkOpening::carryOut(*plan, std::move(answered))) return {false, *failed};
  return {};
}

void requestAccess(std::function<void(bool granted)> completion) {
  CalendarStore& store = CalendarStore::shared();
  store.requestAccess(std::move(completion));
  // Only a SimulatedCalendar passes the cast; with another store it gives null and the recorded
  // value stays as it was.
  if (auto* simulated = dynamic_cast<SimulatedCalendar*>(&store)) recorded() = simulated->lastRequest();
}

QString accessDescription() {
  switch (CalendarStore::shared().access()) {
    case CalendarStore::Access::notDetermined: return QStringLiteral("not yet asked");
    case CalendarStore::Access::restricted: return QStringLiteral("restricted by this computer's settings");
    case CalendarStore::Access::denied: return QStringLiteral("denied");
    case CalendarStore::Access::fullAccess: return QStringLiteral("granted");
    case CalendarStore::Access::writeOnly: return QStringLiteral("write only, which is not enough to read events");
    case CalendarStore::Access::noService: break;
  }
  return QStringLiteral("unknown");
}

std::optional<QString> takeRecordedForTesting() { return std::exchange(recorded(), std::nullopt); }
}  // namespace Meetings
