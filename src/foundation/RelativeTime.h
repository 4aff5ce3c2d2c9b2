#pragma once
// How long ago something happened, or how soon it comes, in the largest unit with a whole count,
// worded by the locale dates are worded in (see LocalePatterns). Abbreviated, for a list row:
// "5 sec. ago", "3 min. ago", "2 hr. ago", "1 day ago", "2 wk. ago", "4 mo. ago", "1 yr. ago",
// and a moment not yet past "in 0 sec."; in full: "3 days ago", "in 2 minutes", "in 0 seconds".
#include <QDateTime>
#include <QString>

namespace RelativeTime {
QString abbreviated(const QDateTime& date, const QDateTime& now);
QString full(const QDateTime& date, const QDateTime& now);
}  // namespace RelativeTime
