#pragma once
// Calendar meetings: when the query asks for a meeting, the next events of the user's calendar
// with the online-meeting address found in each; Return joins one. Without calendar access one
// row offers to ask for it.
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

#include "answers/LinkOpening.h"
#include "foundation/SearchResult.h"

namespace Meetings {
struct Meeting {
  QString title;  // "Untitled" when the event has none
  QDateTime start;
  std::optional<QUrl> link;
  QString calendar;
};

QList<SearchResult> results(const QString& query, int limit);
QList<Meeting> upcoming(double withinHours, int limit);
// The first address in the text whose host is one of the meeting services (or below one).
std::optional<QUrl> meetingLink(const QString& text);
// What Return on a row did: whether the panel may hide, and a sentence for the status line.
struct Activation {
  bool done = true;
  std::optional<QString> message;
  bool operator==(const Activation&) const = default;
};
// The permission row asks for access (the panel stays); a meeting row hands its link to the
// desktop's default handler for the address, or says why nothing could take it (the panel then
// stays to show that). Whenever it is done, `answered` (if given) follows once: at once when
// nothing was handed over (no link, or recorded under the control channel), otherwise with the
// desktop's answer (LinkOpening::carryOut).
Activation activate(const SearchResult& row, LinkOpening::Answered answered = {});
void requestAccess(std::function<void(bool granted)> completion);
// The control channel's wording of the calendar access.
QString accessDescription();

// Under the control channel: the last address or request recorded instead of carried out.
std::optional<QString> takeRecordedForTesting();
}  // namespace Meetings
