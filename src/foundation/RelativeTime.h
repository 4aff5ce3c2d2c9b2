#pragma once
// How long ago something happened, in the short units a list row has room for: "5 sec. ago",
// "3 min. ago", "2 hr. ago", "1 day ago", "2 wk. ago", "4 mo. ago", "1 yr. ago"; a moment not
// yet past reads "in 0 sec.". The largest unit with a whole count is used.
#include <QDateTime>
#include <QString>

namespace RelativeTime {
QString abbreviated(const QDateTime& date, const QDateTime& now);
}  // namespace RelativeTime
