#pragma once
// Trace lines for the system log, written only while diagnostic logging is switched on. Every
// line first loses the query part of its addresses, so search terms and keys carried in
// addresses never reach the log, and every API key ("sk-or-…", or the word after "Bearer") reads
// "[redacted]".
#include <QString>
#include <functional>

namespace BrevaneLog {
void trace(const QString& text);
// The private part never reaches the log: the system log here cannot hide it, so it is
// replaced by "<private>".
void trace(const QString& text, const QString& privateText);
QString redacted(const QString& text);

// Tests read the lines that would reach the system log through this sink (nullptr: syslog).
void setSinkForTesting(std::function<void(const QString&)> sink);
}  // namespace BrevaneLog
