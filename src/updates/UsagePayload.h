#pragma once
// The daily usage report: one JSON text per finished day, holding only bucketed counts and a
// few coarse facts about the installation (never anything typed or found).
#include <QJsonObject>
#include <QList>
#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <utility>

#include "foundation/Assistant.h"

class Defaults;

namespace UsagePayload {
// One day's counts as the report needs them.
struct Day {
  qint64 day = 0;
  QString identifier;
  std::map<QString, qint64> counts;
  QList<qint64> latencies;
  qint64 activeDays7 = 0;
  qint64 activeDays28 = 0;
};

// The facts about the installation at the moment a report is built.
struct Facts {
  QString appVersion;      // "0.0.0" unless a plain dotted version
  QString assistant;       // "codex", "claudeCode", "openRouter" or "none"
  QString hardware;        // the kind of machine, or "unknown"
  QString system;          // the system's major.minor version
  qint64 indexSize = 0;    // entries in the file-name index
  std::optional<qint64> installDay;
};

// Reads the facts now: the chosen assistant from the preferences, the program's version, the
// system and the file-name index; the install day is the counter's.
Facts currentFacts(const Defaults& defaults, std::optional<qint64> installDay);
// The report, pretty-printed with sorted keys; "{}" if it cannot be written.
QString text(const Day& day, const Facts& facts);

// Features that are not part of the counter answer these; each installs its answer when it
// starts. Without one the index counts as empty, and an assistant as set up when its tool is on
// the search path (codex, claude) or never (the OpenRouter key).
void setIndexSizeProvider(std::function<qint64()> provider);
void setAssistantConfiguredProvider(std::function<bool(Assistant)> provider);

// The pieces, for the tests.
inline constexpr qint64 kCountEdges[] = {1, 10, 50, 200, 1000};
inline constexpr qint64 kIndexEdges[] = {10000, 50000, 100000, 250000, 500000};
QString bucket(qint64 value, std::span<const qint64> edges);
QString daysSinceInstall(qint64 days);
// (p50, p95) of the latencies, each clamped to 0...10000000; nothing for an empty list.
std::optional<std::pair<qint64, qint64>> percentiles(QList<qint64> latencies);
QString appVersion(const QString& shortVersion);
// The stored assistant choice ("claude", "apiKey", anything else meaning codex) as the report
// names it, or "none" when that assistant is not set up.
QString assistantName(const QString& storedChoice, const std::function<bool(Assistant)>& configured);
// The machine kind from the firmware's chassis type number and the processor architecture,
// such as "laptop-x86_64"; "unknown" when the architecture is not a plain name.
QString hardwareKind(const QString& chassisType, const QString& architecture);
// "major.minor" of a dotted version ("12" gives "12.0"); "0.0" when it holds no number.
QString systemVersion(const QString& productVersion);
// The writer of the report's form: two-space indentation, one member per line, sorted keys.
QString prettySorted(const QJsonObject& object);
}  // namespace UsagePayload
